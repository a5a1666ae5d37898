#include "aaf/SessionHandOff.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "aaf/AafComposition.h"
#include "aaf/AafWriter.h"
#include "aaf/ReaperHandOff.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"

namespace {

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

int32_t CombinedTrackCount(const EssenceGroups& groups) {
    int32_t count = 0;
    for (const auto& entry : groups.trackChannels) count += entry.second >= 2 ? 1 : 0;
    return count;
}

void AddOverlapCounts(int32_t trimmed, int32_t dropped) {
    ExportRunReport& report = GetExportRunReport();
    std::lock_guard<std::mutex> lock(report.mutex);
    report.clipsTrimmed += trimmed;
    report.clipsDropped += dropped;
}

}  // namespace

bool HandOffToSessionWriters(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    if (in.rppExtras) return HandOffToReaperProject(s);
    const std::string aafPath = s.sessionFolder + "/" + s.name + ".aaf";
    SetAsidePrevious(*s.journal, aafPath);
    // An old file that could not be set aside stays until the save replaces it.
    const bool keepOld = s.journal->excluded.count(aafPath) != 0;
    if (!keepOld) RemoveQuietly(aafPath);
    const size_t clips = s.table.Size();
    std::printf("[AAF] writing '%s'  (essence clips=%d, handles=%d, fillVirtual=%d, aafDir exists=%d)\n",
                aafPath.c_str(), int(clips), in.exportWithHandles ? 1 : 0, in.exportFillVirtual ? 1 : 0,
                FolderExists(s.sessionFolder) ? 1 : 0);
    EssenceGroups& groups = s.groups;
    groups.groupKey.resize(clips, -1);
    groups.groupChannel.resize(clips, 0);
    for (size_t i = 0; i < clips; ++i) {
        if (groups.groupKey[i] < 0) groups.groupKey[i] = -int64_t(i + 1);
    }
    if (groups.anyCombined) {
        std::printf("[AAF] multichannel tracks: %d combined track(s)\n", CombinedTrackCount(groups));
    }
    const int32_t trimmedBefore = AafHeadTrimmedClips().load();
    const int32_t droppedBefore = AafDroppedClips().load();
    const bool shared = in.exportWithHandles || in.exportFillVirtual;
    const bool ok = (shared ? WriteAAFCompositionShared : WriteAAFComposition)(
        aafPath, s.table, groups, s.tracks.names, s.markers, in.sampleRate, in.frameRate, in.startSeconds,
        in.dropFrame);
    AddOverlapCounts(AafHeadTrimmedClips().load() - trimmedBefore, AafDroppedClips().load() - droppedBefore);
    if (!ok) {
        if (!keepOld) RemoveQuietly(aafPath);
        return false;
    }
    s.journal->written.push_back(aafPath);
    if (in.out != nullptr) {
        ExportedFile file;
        file.path = aafPath;
        file.printId = s.identity.printId;
        file.printRef = s.identity.printRef;
        file.printToken = s.identity.printToken;
        file.kind = "aaf";
        file.channelLayout = "aaf";
        file.channels = 0;
        file.sampleRate = in.sampleRate;
        file.durationSeconds = in.projectLength;
        file.startSeconds = double(s.clock.startSamples) / double(in.sampleRate);
        in.out->push_back(file);
    }
    if (GetBackgroundExport().cancelRequested.load()) {
        NoteExportFailure("cancelled");
        return false;
    }
    return true;
}

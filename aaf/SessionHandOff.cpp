#include "aaf/SessionHandOff.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <utility>

#include "aaf/AafComposition.h"
#include "aaf/AafEssenceMobs.h"
#include "aaf/AafWriter.h"
#include "aaf/ReaperHandOff.h"
#include "aaf/sdk/AafDict.h"
#include "aaf/sdk/AafStorage.h"
#include "core/TextUtil.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "engine/Equaliser.h"
#include "protools/PtxFile.h"
#include "protools/PtxSessionWriter.h"

namespace {

ProToolsWriterOverride& WriterOverride() {
    static ProToolsWriterOverride writer;
    return writer;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(path), ec);
}

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

// The essence files the session at aafPath names, by its locators; none when
// there is no such session or it cannot be read. This program's older files
// named their essence from the session's folder.
std::vector<std::string> EssenceOfSession(const std::string& aafPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    if (!fs::is_regular_file(fs::u8path(aafPath), ec)) return paths;
    AafGraph graph;
    std::string error;
    if (!ReadAafGraphFile(aafPath, AafStoredReadLimits{}, &graph, &error)) {
        std::printf("[AAF] the earlier session could not be read (%s) - its essence stays\n", error.c_str());
        return paths;
    }
    const fs::path folder = fs::u8path(aafPath).parent_path();
    for (const AafObject& object : graph.objects) {
        if (object.classId != AUID_AAFNetworkLocator) continue;
        fs::path path = fs::u8path(LocatorToPath(WideToUtf8(GetAafString(object, kPidNetworkLocatorUrl))));
        if (!fs::exists(path, ec)) path = folder / path.relative_path();
        paths.push_back(path.lexically_normal().string());
    }
    return paths;
}

// Moves aside, through the journal, the essence of the session the new one
// replaced that the new one no longer names: a run that fails puts it back, one
// that succeeds removes it. Only files of the session's own essence folder.
void SetAsideEssenceOfEarlierSession(SessionExportState& s, const std::vector<std::string>& earlier) {
    namespace fs = std::filesystem;
    std::set<std::string> current;
    for (const EssenceRow& row : s.table) current.insert(fs::u8path(row.path).lexically_normal().string());
    const fs::path folder = fs::u8path(s.audioFolder).lexically_normal();
    for (const std::string& path : earlier) {
        std::error_code ec;
        if (current.count(path) != 0 || fs::u8path(path).parent_path() != folder ||
            !fs::is_regular_file(fs::u8path(path), ec)) {
            continue;
        }
        SetAsidePrevious(*s.journal, path);
    }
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

void SetSessionNote(const std::string& note) {
    ExportRunReport& report = GetExportRunReport();
    std::lock_guard<std::mutex> lock(report.mutex);
    report.sessionNote = note;
}

// The options the Pro Tools writer gets: the earlier session set aside from
// ptxPath, and each layer's equaliser, in block order, when the export's
// equaliser goes into the session.
PTXSessionOptions ProToolsOptionsFor(const SessionExportState& s, const std::string& ptxPath) {
    PTXSessionOptions options = *s.in.ptxOptions;
    options.setAsideCopy = SetAsideCopyOf(*s.journal, ptxPath);
    options.layerEq.clear();
    if (!options.layerEqWanted || s.in.blocks == nullptr) return options;
    const int32_t blocks = int32_t(s.in.blocks->size());
    for (int32_t j = 0; j < blocks; ++j) {
        const CachedAudio* voice = VoiceForBlock(s.voices, j);
        options.layerEq.push_back(voice != nullptr ? voice->eqSettings : ChannelEQ());
    }
    return options;
}

bool CallProToolsWriter(SessionExportState& s, const std::string& ptxPath, const PTXSessionOptions& options,
                        std::string& failureText, std::string& notice) {
    if (WriterOverride()) return WriterOverride()(ptxPath, options, failureText);
    return WriteProToolsSession(ptxPath, options, s.table, s.tracks.names, s.tracks.sessionTrackBus, s.in.busNames,
                                s.in.sampleRate, s.markers, s.groups, s.clock.startSamples, s.in.frameRate,
                                s.in.dropFrame, &failureText, &GetBackgroundExport().cancelRequested, &notice);
}

bool AnyLayerEq(const PTXSessionOptions& options) {
    return std::any_of(options.layerEq.begin(), options.layerEq.end(), [](const ChannelEQ& eq) { return HasEnvelope(eq); });
}

// The writer's own failures and its exceptions both end as a reason; the
// AAF beside it stands either way. eqLeftOut: the essence lacks an EQ that
// was to travel in the session.
bool WriteProToolsSessionSafely(SessionExportState& s, const std::string& ptxPath, std::string& failureText,
                                std::string& notice, bool& eqLeftOut) {
    eqLeftOut = false;
    try {
        const PTXSessionOptions options = ProToolsOptionsFor(s, ptxPath);
        eqLeftOut = AnyLayerEq(options);
        return CallProToolsWriter(s, ptxPath, options, failureText, notice);
    } catch (const std::bad_alloc&) {
        failureText = "not enough memory to build it";
    } catch (const std::exception& e) {
        failureText = std::string("it could not be built (") + e.what() + ")";
    } catch (...) {
        failureText = "it could not be built";
    }
    return false;
}

void WriteProToolsSessionBeside(SessionExportState& s) {
    std::vector<int32_t>& bus = s.tracks.sessionTrackBus;
    bus.resize(std::max(bus.size(), s.tracks.names.size()), -1);
    // An older session was set aside with the AAF, before any essence, and keeps its name until the new one
    // replaces it.
    const std::string ptxPath = ProToolsSessionPath(s);
    // On record before the writer's partial file exists; without the record nothing is written (the run fails).
    if (!NoteJournalWrite(ptxPath, Ptx::PtxPartialPath(ptxPath))) return;
    std::string failureText;
    std::string notice;
    bool eqLeftOut = false;
    if (!WriteProToolsSessionSafely(s, ptxPath, failureText, notice, eqLeftOut)) {
        // An older session comes back over whatever the writer left and stays; without one, what the writer
        // left goes.
        if (!SetAsideCopyOf(*s.journal, ptxPath).empty())
            PutBackSetAside(*s.journal, ptxPath);
        else
            RemoveQuietly(ptxPath);
        const std::string note =
            kPtxNotWrittenPrefix + failureText + (eqLeftOut ? kPtxNotWrittenEqSuffix : kPtxNotWrittenSuffix);
        SetSessionNote(note);
        std::printf("[PTX] %s\n", note.c_str());
        return;
    }
    s.journal->written.push_back(ptxPath);
    ReportSessionFile(s, ptxPath, "ptx");
    if (!notice.empty()) SetSessionNote(notice);
}

}  // namespace

void SetProToolsWriterOverride(ProToolsWriterOverride writer) { WriterOverride() = std::move(writer); }

std::string SessionFilePath(const SessionExportState& s) {
    return s.in.rppExtras ? ReaperProjectPath(s) : s.sessionFolder + "/" + s.name + ".aaf";
}

std::string ProToolsSessionPath(const SessionExportState& s) { return s.sessionFolder + "/" + s.name + ".ptx"; }

bool SetAsideEarlierSession(SessionExportState& s) {
    std::vector<std::string> paths = {SessionFilePath(s)};
    // The Pro Tools session beside the AAF names the same essence: kept, it
    // would name what the run removes.
    if (s.in.ptxOptions && !s.in.rppExtras) paths.push_back(ProToolsSessionPath(s));
    for (const std::string& path : paths) {
        std::string why;
        // A second name keeps the earlier session at its own while the export
        // runs; a volume without second names moves it away.
        if (SetAsidePrevious(*s.journal, path, SetAsideWay::kKeepNameUntilReplaced, &why)) continue;
        NoteExportFailure("the earlier " + FileNameFromPath(path) + " could not be set aside (" + why +
                          ") - nothing was written, and it stays as it was");
        return false;
    }
    return true;
}

bool HandOffToSessionWriters(SessionExportState& s) {
    const SessionExportInputs& in = s.in;
    const size_t clips = s.table.size();
    const EssenceGroups& groups = s.groups;
    if (!SetAsideEarlierSession(s)) return false;
    if (in.rppExtras) return HandOffToReaperProject(s);
    const std::string aafPath = SessionFilePath(s);
    // Read from its set-aside copy, which is the file itself while it keeps its name.
    const std::string earlierCopy = SetAsideCopyOf(*s.journal, aafPath);
    const std::vector<std::string> earlierEssence = earlierCopy.empty() ? std::vector<std::string>()
                                                                        : EssenceOfSession(earlierCopy);
    // On record before the writer's temporary exists; without the record nothing is written.
    if (!NoteJournalWrite(aafPath, std::string())) return false;
    std::printf("[AAF] writing '%s'  (essence clips=%d, handles=%d, fillVirtual=%d, aafDir exists=%d)\n",
                aafPath.c_str(), int(clips), in.exportWithHandles ? 1 : 0, in.exportFillVirtual ? 1 : 0,
                FolderExists(s.sessionFolder) ? 1 : 0);
    // A clip of no multichannel group is a group of its own, so the writer joins it to nothing.
    for (size_t i = 0; i < clips; ++i) {
        if (s.table[i].groupKey < 0) s.table[i].groupKey = -int64_t(i + 1);
    }
    if (groups.anyCombined) {
        std::printf("[AAF] multichannel tracks: %d combined track(s)\n", CombinedTrackCount(groups));
    }
    const int32_t trimmedBefore = AafHeadTrimmedClips().load();
    const int32_t droppedBefore = AafDroppedClips().load();
    const bool shared = in.exportWithHandles || in.exportFillVirtual;
    // The picture's end, counted as the WAV targets count their frames: the composition stops where they do.
    const float endSeconds = s.rangeValid ? in.rangeEnd : in.projectLength;
    const int64_t endSamples = endSeconds > 0.0f ? int64_t(endSeconds * float(in.sampleRate)) : 0;
    auto layout = std::make_shared<DeliveredLayout>();
    const bool ok = (shared ? WriteAAFCompositionShared : WriteAAFComposition)(
        aafPath, s.table, groups, s.tracks.names, s.markers, in.sampleRate, in.frameRate, in.startSeconds,
        in.dropFrame, endSamples, layout.get());
    AddOverlapCounts(AafHeadTrimmedClips().load() - trimmedBefore, AafDroppedClips().load() - droppedBefore);
    if (!ok) {
        // What the writer left goes; an earlier session comes back from its copy with the run's end.
        if (!earlierCopy.empty()) PutBackSetAside(*s.journal, aafPath);
        else RemoveQuietly(aafPath);
        return false;
    }
    s.journal->written.push_back(aafPath);
    // The print records it, so a reconform of a return need not read the AAF again.
    ExportedSessionLayout() = std::move(layout);
    SetAsideEssenceOfEarlierSession(s, earlierEssence);
    ReportSessionFile(s, aafPath, "aaf");
    const auto cancelled = [] { return GetBackgroundExport().cancelRequested.load(); };
    if (in.ptxOptions && !cancelled()) {
        GetExportRunReport().proToolsStepReached = true;
        WriteProToolsSessionBeside(s);
    }
    if (cancelled()) {
        SetSessionNote("");
        NoteExportFailure("cancelled");
        return false;
    }
    return true;
}

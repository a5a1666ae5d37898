/*
 * Turns a chosen track list into busses and applies them as the project's layout. ImportTrackList
 * starts a worker that runs ReadTrackListForImport into a shared result, and the continuation
 * hands that result to ApplyTrackListRead, which makes the edit. A REAPER project is walked track
 * by track: an outermost folder becomes a bus with its nested tracks as members, while tracks
 * outside folders are gathered as text lines for ImportProToolsTrackList. TrackListImportState
 * carries the open bus, the pending lines and the result through the walk.
 */
#include "ui/export/TrackListImport.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/SoundFileReader.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "core/TrackLayout.h"
#include "edits/BusLayoutEdits.h"
#include "engine/AudioMixerState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {

constexpr int kClass71 = 3;
constexpr int kClass51 = 2;
constexpr int kClassStereo = 1;
constexpr int kClassMono = 0;

// A Windows drive root ("C:\", "C:/"), a network root or a POSIX root.
bool IsRootedPath(const std::string& p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() >= 3 && IsAlnumAscii(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

// A folder child's label: its name without a trailing number and separators;
// empty when that is the folder's own name.
std::string ChildLabel(const std::string& name, const std::string& folderName) {
    // Digits go first, then separators, one pass of each: "Kick_02" gives "Kick", while "Drums 1"
    // inside "Drums" gives an empty label, as does "808".
    std::string label = name;
    while (!label.empty() && IsDigitAscii(label.back())) label.pop_back();
    while (!label.empty() && std::string_view(" _-.").find(label.back()) != std::string_view::npos) label.pop_back();
    if (label.empty() || ToLowerCopy(label) == ToLowerCopy(folderName)) return {};
    return label;
}

}  // namespace

int ReaperTrackChannelClass(const std::string& projectFolder, const ReaperTrackRecord& track) {
    // Six channels and up are settled without opening a file: 6 or 7 give 5.1, 8 or more give 7.1.
    if (track.channelCount > 7) return kClass71;
    if (track.channelCount > 5) return kClass51;
    int opened = 0, mono = 0;
    for (const std::string& file : track.files) {
        std::string path = IsRootedPath(file) ? file : (std::filesystem::path(projectFolder) / file).string();
        // Only regular files are opened: a FIFO named in an outside project would block here.
        SoundReader reader;
        if (!OpenSoundReader(path, reader)) continue;
        ++opened;
        if (reader.info.channels == 1) ++mono;
    }
    // Files that did not open have no say: two mono files and a missing one give mono, a mono and
    // a stereo one give stereo, and so does a track where nothing opened.
    return opened > 0 && mono == opened ? kClassMono : kClassStereo;
}

std::vector<ImportedBus> ImportTrackListForLayout(const std::string& path, bool& found) {
    found = false;
    std::vector<RppTrackEntry> tracks;
    if (!ReadTrackListFile(path, tracks) || tracks.empty()) return {};
    const std::string folder = std::filesystem::path(path).parent_path().string();
    TrackListImportState state;
    int depth = 0;
    for (const RppTrackEntry& track : tracks) {
        const int d = track.folderDepth;
        if (depth == 0) {
            if (d > 0) {
                // Deals with the top-level lines gathered so far before the folder's bus opens, so
                // they come ahead of it.
                ImportProToolsTrackList(state);
                state.busOpen = true;
                state.busName = track.name;
                state.members.clear();
            } else if (!track.name.empty() && (track.videoSources == 0 || !track.files.empty())) {
                state.pendingLines.push_back(track.name + "\t" + SlotFormatName(ReaperTrackChannelClass(folder, track)));
            }
        } else if (d < 1) {
            // A nested folder's own track (d above 0) adds no member, but the tracks inside it
            // join the outermost folder's bus.
            state.members.emplace_back(ReaperTrackChannelClass(folder, track), ChildLabel(track.name, state.busName));
        }
        // Taken from the depth before this track: a last child with d = -1 at depth 1 gives 0 and
        // closes the bus. A plain top-level track also gives 0, which is why busOpen is tested
        // too. The clamp below keeps surplus closing levels from making depth negative.
        const bool closes = depth + d < 1;
        depth = std::max(0, depth + d);
        if (state.busOpen && closes) NameImportedBusses(state);
    }
    // The list may end inside a folder or with lines still pending, so both steps run once more.
    NameImportedBusses(state);
    ImportProToolsTrackList(state);
    // Read before the move, which may leave result empty.
    found = !state.result.empty();
    return std::move(state.result);
}

TrackListRead ReadTrackListForImport(const std::string& path) {
    TrackListRead read;
    const std::string ext = ToLowerCopy(std::filesystem::path(path).extension().string());
    read.busses = ext == ".rpp" ? ImportTrackListForLayout(path, read.found)
                                : ReadProToolsTrackListFile(path, read.found, &read.error);
    return read;
}

void ImportTrackList(ProjectContext& ctx, const std::string& path) {
    ProjectModel& model = ctx.model;
    if (RefuseCommandWhileBusy()) return;
    auto read = std::make_shared<TrackListRead>();
    StartBusyWork(
        kReadingTrackListText,
        [read, path] {
            *read = ReadTrackListForImport(path);
            // The worker's last step: the release order makes the filled result visible to a
            // thread that reads done with acquire.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // Refused (a picture analysis runs): nothing happens.
    if (!GetBusyWork().busy.load()) return;
    ProjectModel* target = &model;
    GetBusyWork().continuation = [target, path, read, &ctx] { ApplyTrackListRead(ctx, path, *read); };
}

void ApplyTrackListRead(ProjectContext& ctx, const std::string& path, const TrackListRead& read) {
    ProjectModel& model = ctx.model;
    const std::vector<ImportedBus>& busses = read.busses;
    StatusToast& toast = GetStatusToast();
    // Tested ahead of found, so that a read error shows its own text rather than the general one.
    if (!read.error.empty()) {
        ShowStatusAndNote(read.error);
        toast.seconds = kTrackListToastSeconds;
        return;
    }
    if (!read.found) {
        ShowStatusAndNote("No track names found in that file");
        toast.seconds = kTrackListToastSeconds;
        return;
    }
    const int count = static_cast<int>(busses.size());
    // Too many busses refuse the whole import; the list is not cut down to fit.
    if (count > kMaxBusses) {
        ShowStatusAndNote("Track list needs " + std::to_string(count) + " busses - the maximum is " +
                          std::to_string(kMaxBusses));
        toast.seconds = kTrackListToastSeconds;
        return;
    }
    const EditResult result =
        ApplyTrackListBusses(ctx, std::filesystem::path(path).stem().string(), busses);
    ApplyEditResult(GetUIState(), model, result);
    toast.text = result.status;
    toast.seconds = kTrackListToastSeconds;
}

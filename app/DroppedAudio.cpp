/*
 * Turns the audio files waiting in UIState into events or a library. StepDroppedAudio first offers
 * the drop to StartMultichannelJoin, which hands multi-mono sets to busy work; a drop without
 * sets, or one already prepared, goes to PlaceDroppedFiles, which picks one destination from the
 * drop's flags. The long jobs share their data with a continuation through shared pointers.
 * StartBusyWork can refuse, which shows as busy staying false, and the drop is then kept in the
 * state and tried again on a later frame.
 */
#include "app/DroppedAudio.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <unordered_map>
#include <utility>

#include "ui/AppState.h"
#include "ui/timeline/ClipPlacement.h"
#include "app/MultichannelAdd.h"
#include "app/SelectionState.h"
#include "core/BusyWork.h"
#include "core/TextUtil.h"
#include "edits/AudioDropEdits.h"
#include "edits/LibraryFileEdits.h"
#include "engine/AudioMixerState.h"
#include "library/AudioFileInfo.h"
#include "library/LibraryCollection.h"
#include "library/LibraryManagement.h"
#include "library/MultichannelJoin.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"

namespace {

// A file whose info cannot be read, or has no positive sample rate, keeps the entry's default
// channel, rate and length values. Otherwise 72000 frames at 48000 give 1.5 s.
DropListEntry DescribeDroppedFile(const std::string& path) {
    DropListEntry entry;
    entry.path = path;
    entry.name = std::filesystem::path(FileNameFromPath(path)).stem().string();
    AudioFileInfo info;
    if (GetAudioFileInfo(path, &info) && info.sampleRate > 0) {
        entry.channels = info.channels;
        entry.sampleRate = static_cast<float>(info.sampleRate);
        entry.duration = static_cast<float>(static_cast<double>(info.frames) / info.sampleRate);
    }
    return entry;
}

void ClearDrop(UIState& ui) {
    ui.droppedAudioFiles.clear();
    ui.dropAsBed = false;
    ui.dropScene = -1;
    ui.dropOnLibrary = ui.dropOnBed = false;
}

// Stage 1: true when the sets went to busy work (the list left the state).
bool StartMultichannelJoin(UIState& ui) {
    std::vector<MultiMonoGroup> groups = MultiMonoGroupsOfDrop(ui.droppedAudioFiles);
    const std::string folder = MultichannelFolder();
    // Declines before anything is moved out of the state, so the caller can go on to place the
    // untouched files.
    if (groups.empty() || folder.empty()) return false;

    auto job = std::make_shared<MultichannelAddJob>();
    job->folder = folder;
    job->bedFlag = ui.dropOnBed;
    job->dropAsBed = ui.dropAsBed;
    job->dropScene = ui.dropScene;
    for (MultiMonoGroup& group : groups) {
        MultichannelSet set;
        set.name = MultiMonoSetName(group.members.front().path);
        set.members = std::move(group.members);
        job->sets.push_back(std::move(set));
    }
    job->files = std::move(ui.droppedAudioFiles);
    ClearDrop(ui);

    BusyWorkState& bw = GetBusyWork();
    StartBusyWork(
        kPreparingMultichannelText,
        [job] {
            BusyWorkState& busy = GetBusyWork();
            RunMultichannelJoins(*job, busy.cancelRequested, &busy.progress);
            busy.done.store(true, std::memory_order_release);
        },
        true, 0.0f);
    if (bw.busy.load()) {
        // Setting the continuation after the start is in time, since the job runs from a later
        // frame. Its copy of the pointer keeps the job's data alive until then.
        bw.continuation = [job] { PrepareMultichannelAdd(*job); };
        return true;
    }
    // Refused: the files go back and are placed one by one on a later frame.
    ui.droppedAudioFiles = std::move(job->files);
    ui.dropAsBed = job->dropAsBed;
    ui.dropScene = job->dropScene;
    // Marks the joining as dealt with, so the next attempt goes straight to placement. dropOnBed
    // was cleared and travels as bedFlag; dropOnLibrary needs no restoring, since such drops do
    // not come here.
    ui.multichannelState.prepared = true;
    ui.multichannelState.bedFlag = job->bedFlag;
    // True here too: the files are back in the state and the caller must not place or clear them
    // this frame.
    return true;
}

// The drop's edit applied; a Bed it selects becomes the one event shown.
void ApplyDropEdit(UIState& ui, const ProjectModel& model, const EditResult& result) {
    ApplyEditResult(ui, model, result);
    if (!result.select.empty()) SelectOnly(ui, result.select.front());
}

// Busy work over a copy of the list; false when it was refused.
bool StartPaletteFromFiles(const std::vector<std::string>& files) {
    // The job owns copies of the paths and the project path, because the caller clears the drop as
    // soon as this returns true.
    auto palette = std::make_shared<SFXLibrary>();
    const std::string projectPath = GetProjectSession().projectPath;
    StartBusyWork(
        kAnalysingFilesText,
        [palette, files, projectPath] {
            *palette = BuildPaletteLibrary(GetLibraryCollection(), files, projectPath, std::string());
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    BusyWorkState& bw = GetBusyWork();
    if (!bw.busy.load()) return false;
    bw.continuation = [palette] {
        LibraryCollection& collection = GetLibraryCollection();
        if (AddPaletteLibrary(collection, std::move(*palette)) <= 0 || collection.libraries.empty()) return;
        UIState& ui = GetUIState();
        ui.selectedLibrary = static_cast<int32_t>(collection.libraries.size()) - 1;
        ui.libraryRenameText = CutUtf8(collection.libraries.back().name, 127);
        ui.libraryRenameOpen = true;
    };
    return true;
}

// ctx is captured by reference in the job and in the continuation, so it must outlive both; added
// carries the new indices from one to the other.
bool StartAddingClips(ProjectContext& ctx, const std::vector<std::string>& files, float time) {
    auto added = std::make_shared<std::vector<int32_t>>();
    StartBusyWork(
        kAddingFilesText, [added, files, time, &ctx] { RunPlaceFilesAsClips(ctx, files, time, added.get()); }, false, -1.0f);
    BusyWorkState& bw = GetBusyWork();
    if (!bw.busy.load()) return false;
    // The job runs from a later frame, so the snapshot still holds the project
    // before it; the job itself passed the gate.
    PushUndoStep(ctx);
    bw.continuation = [added, &ctx] { FinishAddingFiles(ctx, *added); };
    return true;
}

// Stage 2; false when the files wait for a later frame.
bool PlaceDroppedFiles(ProjectContext& ctx, UIState& ui) {
    const bool bedFlag = ui.multichannelState.prepared ? ui.multichannelState.bedFlag : ui.dropOnBed;
    // Reset so that a later drop is searched for sets again; StepDroppedAudio puts it back if this
    // placement is refused.
    ui.multichannelState.prepared = false;
    const ProjectModel& model = ctx.model;
    const std::vector<std::string>& files = ui.droppedAudioFiles;

    // The first destination that applies wins: library, scene, existing Bed, new Bed, then one
    // Clip per file.
    if (ui.dropOnLibrary) return StartPaletteFromFiles(files);
    std::vector<SFXLibrary>* libraries = &GetLibraryCollection().libraries;
    if (ui.dropScene >= 0 && static_cast<size_t>(ui.dropScene) < model.scenes.size()) {
        ApplyDropEdit(ui, model, AddSceneBedWithFiles(ctx, ui.dropScene, files, libraries));
        return true;
    }
    if (bedFlag) {
        const EditResult result = AddFilesToBed(ctx, ui.currentEvent, files, libraries);
        // If the current event took no files, the drop moves on to the choices below.
        if (result.changed) {
            ApplyEditResult(ui, model, result);
            return true;
        }
    }
    if (ui.dropAsBed) {
        const int selected = ui.selectedEvents.size() == 1 ? *ui.selectedEvents.begin() : -1;
        ApplyDropEdit(ui, model, AddFilesAsBed(ctx, selected, ui.playheadTime, files, libraries));
        return true;
    }
    return StartAddingClips(ctx, files, ui.playheadTime);
}

}  // namespace

std::vector<MultiMonoGroup> MultiMonoGroupsOfDrop(const std::vector<std::string>& paths) {
    std::vector<DropListEntry> entries;
    entries.reserve(paths.size());
    for (const std::string& path : paths) entries.push_back(DescribeDroppedFile(path));
    GroupMultiMonoDropList(entries);

    std::vector<MultiMonoGroup> groups;
    std::unordered_map<uint64_t, size_t> slot;  // group id -> index in groups
    for (const DropListEntry& e : entries) {
        if (e.groupId == 0) continue;
        // The size is read before the group is added, so a new id gets the index of the group
        // about to be appended. Ids 7, 0, 9, 7 give a group of two for 7 and one member for 9,
        // which is dropped below.
        auto [it, added] = slot.emplace(e.groupId, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].members.push_back(ChannelMember{e.path, std::string(), e.channelIndex});
    }
    std::vector<MultiMonoGroup> out;
    for (MultiMonoGroup& g : groups) {
        if (g.members.size() < 2) continue;
        std::stable_sort(g.members.begin(), g.members.end(),
                         [](const ChannelMember& a, const ChannelMember& b) { return a.channel < b.channel; });
        out.push_back(std::move(g));
    }
    return out;
}

void StepDroppedAudio(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    if (ui.droppedAudioFiles.empty() || IsBusyOrExporting()) return;
    if (!ui.multichannelState.prepared && !ui.dropOnLibrary && StartMultichannelJoin(ui)) return;
    // Copied first, because PlaceDroppedFiles clears the prepared flag even when the placement is
    // refused.
    const MultichannelDropState stage = ui.multichannelState;
    if (PlaceDroppedFiles(ctx, ui)) {
        ClearDrop(ui);
        return;
    }
    // Refused by the busy work: the drop waits for a later frame rather than being lost.
    ui.multichannelState = stage;
}

void FinishAddingFiles(ProjectContext& ctx, const std::vector<int32_t>& newEvents) {
    UIState& ui = GetUIState();
    const ProjectModel& model = ctx.model;
    // Cleared even when no event was added; currentEvent then keeps its old value.
    ui.selectedEvents.clear();
    for (int32_t idx : newEvents) {
        if (!IsValidEventIndex(model, idx)) continue;
        ui.selectedEvents.insert(idx);
        ui.currentEvent = idx;
    }
    // The files went in on the job's thread, after the step was taken.
    NoteProjectChanged(ctx);
}

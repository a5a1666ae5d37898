/*
 * Turns a Clip event with a pinned file back into the events recorded in that file's print.
 * RestoreEventsFromClip reads the manifest and restores in one call; StartRestoreEventsFromClip
 * reads it in a busy-work job and restores in the job's continuation. Both paths end in
 * RestoreEventsFromManifest, which builds the edit, applies it, selects the new events and reports
 * the status.
 */
#include "ui/timeline/UnbounceToSource.h"

#include <memory>
#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/ShapeType.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/BounceEdits.h"
#include "engine/AudioMixerState.h"
#include "ledger/Manifest.h"
#include "ledger/PrintFinder.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kRestoreReadingText = "Reading the clip's print…";
}  // namespace

int RestoreEventsFromClip(ProjectContext& ctx, int eventIdx) {
    const ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy() || !IsValidEventIndex(model, eventIdx)) return 0;
    const SyncEvent& clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || clip.pinnedFile.empty()) return 0;
    PrintManifest manifest;
    if (!ReadFileManifest(clip.pinnedFile, manifest)) return 0;
    return RestoreEventsFromManifest(ctx, eventIdx, manifest);
}

void StartRestoreEventsFromClip(ProjectContext& ctx, int eventIdx) {
    const ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy() || !IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || clip.pinnedFile.empty()) return;
    // Copied because clip refers into model.events, which can change while the job reads the file;
    // the copy also lets the continuation recognise the clip.
    const std::string path = clip.pinnedFile;
    // Shared by the job and the continuation, both of which can run after this function's locals
    // are gone.
    auto manifest = std::make_shared<PrintManifest>();
    auto found = std::make_shared<bool>(false);
    StartBusyWork(
        kRestoreReadingText,
        [path, manifest, found] {
            *found = ReadFileManifest(path, *manifest);
            // Stored last and with release order, so a thread that reads done with acquire also
            // sees the finished manifest and found.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // With no job running there is nothing to continue, so the continuation is not set.
    if (!GetBusyWork().busy.load()) return;
    GetBusyWork().continuation = [eventIdx, path, manifest, found, &ctx] {
        ProjectModel& now = ctx.model;
        // The clip may have moved or gone while its print was read.
        if (!IsValidEventIndex(now, eventIdx) || now.events[eventIdx].pinnedFile != path) return;
        if (!*found) {
            ShowToastFor("No print found for " + FileNameFromPath(path), kRestoreToastSeconds);
            return;
        }
        RestoreEventsFromManifest(ctx, eventIdx, *manifest);
    };
}

int RestoreEventsFromManifest(ProjectContext& ctx, int eventIdx,
                              const PrintManifest& manifest) {
    const ProjectModel& model = ctx.model;
    if (RefuseEditWhileBusy()) return 0;
    UIState& ui = GetUIState();
    RestoredEvents restored = RestoreEventsFromPrint(ctx, eventIdx, manifest, ui.playheadTime);
    if (!restored.edit.changed) return 0;
    // Taken before the clear below, since SelectReplacementEvents still needs the indices.
    const std::vector<int> made(restored.edit.select.begin(), restored.edit.select.end());
    restored.edit.select.clear();  // selected once, below, with the tab that shows them
    ApplyEditResult(ui, model, restored.edit);
    SelectReplacementEvents(ui, made);
    if (restored.sourcesMissing)
        ShowNoteFor(restored.edit.status, kRestoreToastSeconds);
    else
        ShowToastFor(restored.edit.status, kRestoreToastSeconds);
    return restored.layers;
}

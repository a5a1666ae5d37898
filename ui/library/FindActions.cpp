/*
 * Carries a find result into the project: pinned to an event, added to a bed, swapped into a clip
 * or placed as a new clip. FindActOn and FindPlaceClipAt both go through FindWithFile, which calls
 * the action at once for a plain hit, or first joins a set of channel files on a worker and calls
 * it from the continuation. The action receives the resolved file together with the path the hit
 * had before, because the preview selection is looked up by that earlier path. Time can pass in
 * between, so the actions check for busy work again.
 */
#include "ui/library/FindActions.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/AppState.h"
#include "ui/timeline/ClipPlacement.h"
#include "ui/UIState.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/FileIdentityHook.h"
#include "core/Paths.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/LibraryFileEdits.h"
#include "engine/AudioMixerState.h"
#include "library/ClipEventSource.h"
#include "library/LibraryCollection.h"
#include "library/MultichannelJoin.h"
#include "project/UserFolders.h"
#include "ui/AppliedEdit.h"
#include "ui/library/MaterialPreview.h"
#include "edits/ProjectContext.h"

namespace {
constexpr const char* kPreparingMultichannelText = "Preparing multichannel\xE2\x80\xA6";
constexpr const char* kMultichannelFolderName = "Multichannel";
// A preview selection shorter than this is a click, not a selection.
constexpr float kMinTrimSelection = 0.002f;
constexpr float kMinTrimDuration = 0.02f;
constexpr float kTrimFadeShare = 0.45f;
constexpr float kMaxTrimFade = 0.005f;

void ShowPrepareFailure(const std::string& name, const std::string& reason) {
    ShowStatusAndNote("Could not prepare " + name + " - " + reason);
    GetStatusToast().seconds = kToastSeconds;
}

// The preview's selection when it played this file.
bool PreviewTrimOf(const std::string& hitPath, ClipTrim* trim) {
    const MaterialPreviewState& preview = GetMaterialPreview();
    if (hitPath.empty() || hitPath != preview.playingPath) return false;
    const float start = preview.trimStart, end = preview.trimEnd;
    // Written as negated comparisons so that NaN is refused too; trim stays untouched then.
    if (!(end > start + kMinTrimSelection) || !(start >= 0.0f)) return false;
    trim->offset = start;
    trim->duration = std::max(end - start, kMinTrimDuration);
    // A selection from 1.00 to 1.01 s gets a duration of 0.02 and a fade of 0.005. With the
    // duration at least 0.02 the share is at least 0.009, so the cap decides.
    trim->fade = std::min(kTrimFadeShare * trim->duration, kMaxTrimFade);
    return true;
}

}  // namespace

void JoinFindHitMembers(FindWithFileJob& job, const std::vector<ChannelMember>& members, const std::string& name,
                        const std::string& folder) {
    try {
        job.path = JoinMultichannelWav(members, folder, name, job.error, &GetBusyWork().cancelRequested);
        if (!job.path.empty()) job.fileId = FileIdentityForPath(job.path).id;
    } catch (...) {
        // The join may have set path before the id lookup threw, and an empty path is what
        // FinishFindWithFile takes as failure. Catching here also lets the worker go on to set
        // done.
        job.path.clear();
        job.error = "could not write the file";
    }
}

void FinishFindWithFile(const FindWithFileJob& job, const FindHit& hit, const FindHitAction& then) {
    if (job.path.empty()) {
        // A cancelled join is told apart by this exact text and ends without a message.
        if (job.error != "cancelled") ShowPrepareFailure(hit.name, job.error);
        return;
    }
    FindHit resolved = hit;
    resolved.path = job.path;
    resolved.fileId = job.fileId;
    resolved.members.clear();
    then(resolved, hit.path);
}

void FindWithFile(const FindHit& hit, FindHitAction then) {
    // For a plain hit the action runs before this returns, with no busy check here.
    if (hit.members.size() < kMinJoinMembers) {
        then(hit, hit.path);
        return;
    }
    if (RefuseEditWhileBusy()) return;
    const std::string documents = DocumentsFolder();
    if (documents.empty()) {
        ShowPrepareFailure(hit.name, "no folder for it");
        return;
    }
    auto job = std::make_shared<FindWithFileJob>();
    // The worker gets its own copies of the members and the name, since hit is a reference that
    // may be gone before the join ends. The continuation below keeps a copy of hit for the same
    // reason.
    StartBusyWork(
        kPreparingMultichannelText,
        [job, members = hit.members, name = hit.name, folder = JoinPath(documents, kMultichannelFolderName)] {
            JoinFindHitMembers(*job, members, name, folder);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        true, -1.0f);
    // Refused (an export or a picture analysis runs): nothing more happens.
    if (!GetBusyWork().busy.load()) return;
    GetBusyWork().continuation = [job, hit, then = std::move(then)] { FinishFindWithFile(*job, hit, then); };
}

void FindActOn(ProjectContext& ctx, const FindHit& hit) {
    if (RefuseEditWhileBusy()) return;
    // The target is fixed now, so selecting another event during a join does not redirect the hit;
    // -1 asks for a new clip.
    int eventIdx = GetUIState().currentEvent;
    if (!IsValidEventIndex(ctx.model, eventIdx)) eventIdx = -1;
    StopMaterialPreviewPlayback(ctx);
    FindWithFile(hit, [eventIdx, &ctx](const FindHit& resolved, const std::string& hitPath) {
        ApplyFindHitToEvent(ctx, resolved, hitPath, eventIdx);
    });
}

void FindPlaceClipAt(ProjectContext& ctx, const FindHit& hit, float time, UndoStep undo) {
    FindWithFile(hit, [time, undo, &ctx](const FindHit& resolved, const std::string& hitPath) {
        PlaceFindHitAt(ctx, resolved, time, hitPath, undo);
    });
}

void ApplyFindHitToEvent(ProjectContext& ctx, const FindHit& hit, const std::string& hitPath, int eventIdx) {
    const ProjectModel& model = ctx.model;
    UIState& ui = GetUIState();
    // Events may have been removed during a join: an index now past the end drops the hit, while a
    // negative one goes on to placement.
    if (RefuseEditWhileBusy() || eventIdx >= static_cast<int>(model.events.size())) return;
    if (eventIdx < 0) {
        PlaceFindHitAt(ctx, hit, ui.playheadTime, hitPath, UndoStep::Take);
        return;
    }
    const int32_t shape = model.events[eventIdx].shape;
    if (shape == ShapeBed) {
        AddFindHitToBed(ctx, hit, eventIdx);
    } else if (shape == ShapeClip) {
        // The step is taken once the file is read: a read that fails leaves none.
        ReadClipFileThen(hit.path, [eventIdx, &ctx](const ClipSourceFacts& facts) {
            ProjectModel& project = ctx.model;
            // The playhead is read here, when the file's facts arrive, not when the hit was
            // chosen.
            UIState& state = GetUIState();
            ApplyEditResult(state, project,
                            RepinClipEvent(ctx, eventIdx, facts, state.playheadTime));
        });
    } else {
        ApplyEditResult(ui, model, PinFileForBuild(ctx, eventIdx, hit.path, hit.fileId));
    }
}

void AddFindHitToBed(ProjectContext& ctx, const FindHit& hit, int eventIdx, UndoStep undo) {
    const ProjectModel& model = ctx.model;
    ApplyEditResult(GetUIState(), model,
                    AddFilesToBed(ctx, eventIdx, {hit.path}, &GetLibraryCollection().libraries, undo));
}

void PlaceFindHitAt(ProjectContext& ctx, const FindHit& hit, float time, const std::string& hitPath, UndoStep undo) {
    if (RefuseEditWhileBusy()) return;
    ClipTrim trim;
    // Looks up hitPath rather than hit.path, because after a join the latter names the newly
    // written file.
    const bool trimmed = PreviewTrimOf(hitPath, &trim);
    // The file is read on a worker; the step, when this takes one, once it is read.
    PlaceClipAfterReading(ctx, hit.path, time, trimmed ? &trim : nullptr, undo == UndoStep::Take, [&ctx](int idx) {
        RerouteStaleBusBlocks(ctx.model);
        UIState& ui = GetUIState();
        ui.selectedEvents = {idx};
        ui.currentEvent = idx;
    });
}

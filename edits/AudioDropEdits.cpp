/*
 * Puts dropped audio files into a Bed event and selects it. Both entry points first settle which
 * Bed is meant, creating one if needed, and begin the undo step; the shared helper then adds the
 * files as a continuation of that step, so one undo covers the Bed and its files.
 */
#include "edits/AudioDropEdits.h"

#include "core/EventOps.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/LibraryFileEdits.h"
#include "edits/SceneMarkerEdits.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

namespace {
// A new Bed weighs its intensity to its centre.
constexpr float kDroppedBedWeightCentre = 0.5f;

EditResult DroppedBedFilledAndSelected(ProjectContext& ctx, int bed, const std::vector<std::string>& files,
                             std::vector<SFXLibrary>* libraries) {
    ProjectModel& model = ctx.model;
    EditResult result = AddFilesToBed(ctx, bed, files, libraries, UndoStep::Continue);
    // Reported as changed whatever the file step says, because the caller has already begun the
    // edit and may have added a Bed.
    result.changed = true;
    result.select = {bed};
    return result;
}
}  // namespace

EditResult AddSceneBedWithFiles(ProjectContext& ctx, int scene,
                                const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries,
                                UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!AddSceneBackground(ctx, scene, ShapeBed, undo).changed) return {};
    const int bed = static_cast<int>(model.events.size()) - 1;  // a background is appended
    return DroppedBedFilledAndSelected(ctx, bed, files, libraries);
}

EditResult AddFilesAsBed(ProjectContext& ctx, int bed, float time,
                         const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    // The index is checked before the event is read. From here `bed` means the event that takes
    // the files, old or new.
    if (!IsValidEventIndex(model, bed) || model.events[bed].shape != ShapeBed) {
        bed = AppendEventLocked(mixer, model.events, MakeShapeEvent(time, ShapeBed, kDroppedBedWeightCentre));
        model.events[bed].locked = true;
    }
    return DroppedBedFilledAndSelected(ctx, bed, files, libraries);
}

#include "edits/AudioDropEdits.h"

#include "core/EventOps.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/LibraryFileEdits.h"
#include "edits/SceneMarkerEdits.h"
#include "engine/VoiceLinks.h"
#include "project/Undo.h"

namespace {
// A new Bed weighs its intensity to its centre.
constexpr float kDroppedBedWeightCentre = 0.5f;

EditResult DroppedBedFilledAndSelected(ProjectModel& model, int bed, const std::vector<std::string>& files,
                             std::vector<SFXLibrary>* libraries) {
    EditResult result = AddFilesToBed(model, bed, files, libraries, UndoStep::Continue);
    result.changed = true;
    result.select = {bed};
    return result;
}
}  // namespace

EditResult AddSceneBedWithFiles(ProjectModel& model, AudioMixerState& mixer, int scene,
                                const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries,
                                UndoStep undo) {
    if (!AddSceneBackground(model, mixer, scene, ShapeBed, undo).changed) return {};
    const int bed = static_cast<int>(model.events.size()) - 1;  // a background is appended
    return DroppedBedFilledAndSelected(model, bed, files, libraries);
}

EditResult AddFilesAsBed(ProjectModel& model, AudioMixerState& mixer, int bed, float time,
                         const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries, UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    if (!IsValidEventIndex(model, bed) || model.events[bed].shape != ShapeBed) {
        bed = AppendEventLocked(mixer, model.events, MakeShapeEvent(time, ShapeBed, kDroppedBedWeightCentre));
        model.events[bed].locked = true;
    }
    return DroppedBedFilledAndSelected(model, bed, files, libraries);
}

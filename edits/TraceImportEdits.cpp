/*
 * Appends imported events and scenes to the project as one edit; BeginEdit runs first, so a
 * refused edit returns an empty result with nothing added.
 */
#include "edits/TraceImportEdits.h"

#include <iterator>
#include <utility>

#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kLengthPad = 1.0f;  // seconds past the furthest event end
}  // namespace

EditResult ImportTraceItems(ProjectContext& ctx, TraceImport import, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    {
        // Growing the vector can move the events, and voices point into their curves, so the
        // append stays inside this object's scope.
        EventListEdit edit(mixer, model.events);
        model.events.insert(model.events.end(), std::make_move_iterator(import.events.begin()),
                            std::make_move_iterator(import.events.end()));
    }
    model.scenes.insert(model.scenes.end(), import.scenes.begin(), import.scenes.end());
    for (const SyncEvent& e : model.events)
        if (e.time + e.duration > model.totalDuration) model.totalDuration = e.time + e.duration + kLengthPad;
    return ChangedResult();
}

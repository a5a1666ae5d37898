#include "edits/TraceImportEdits.h"

#include <iterator>
#include <utility>

#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"
#include "project/Undo.h"

namespace {
constexpr float kLengthPad = 1.0f;  // seconds past the furthest event end
}  // namespace

EditResult ImportTraceItems(ProjectModel& model, AudioMixerState& mixer, TraceImport import, UndoStep undo) {
    if (undo == UndoStep::Take) UndoHistory::Push();
    {
        EventListEdit edit(mixer, model.events);
        model.events.insert(model.events.end(), std::make_move_iterator(import.events.begin()),
                            std::make_move_iterator(import.events.end()));
    }
    model.scenes.insert(model.scenes.end(), import.scenes.begin(), import.scenes.end());
    for (const SyncEvent& e : model.events)
        if (e.time + e.duration > model.totalDuration) model.totalDuration = e.time + e.duration + kLengthPad;
    return ChangedResult();
}

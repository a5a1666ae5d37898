#pragma once
// The event's level and pitch spread, as the inspector's drag fields and the
// batch editor change them: live controls, no undo step of their own, each
// counted as a change of the project.
#include <vector>

#include "edits/EditResult.h"

struct ProjectContext;

// The gain fields' floor: a gain at or below 0.001 shows as -24 dB.
inline constexpr float kFieldMinGainDb = -24.0f;
inline constexpr float kFieldPitchSemitones = 24.0f;  // a pitch spread of 1 is ±24 semitones

// The gain field's value: dB of the gain, -24 at or below 0.001.
float GainFieldDb(float gain);
// The gain a field value stands for, 0..1.
float GainFromFieldDb(float db);

// The events' gain (0..1); their voices play it at once.
EditResult SetEventsGain(ProjectContext& ctx, const std::vector<int>& indices, float gain,
                         UndoStep undo = UndoStep::None);
// Each event's gain moved by deltaDb, held between the field's floor and 0 dB.
EditResult ShiftEventsGainDb(ProjectContext& ctx, const std::vector<int>& indices, float deltaDb,
                             UndoStep undo = UndoStep::None);
// The events' pitch spread (0..1); all but a Scatter unlock for the next build.
EditResult SetEventsPitchVariation(ProjectContext& ctx, const std::vector<int>& indices, float variation,
                                   UndoStep undo = UndoStep::None);

#pragma once
// Edits of a Scatter event's own controls: its layer count, its weight, its
// voice and attack, and the parameters of its voice.
#include <cstdint>

#include "edits/EditResult.h"

struct AudioMixerState;
struct LibraryCollection;
struct ProjectContext;
struct ProjectModel;
struct SyncEvent;

inline constexpr const char* kChangingLayersText = "Changing layers…";

// The attack the switch shows: 0..2, anything else held to the nearest.
int ScatterAttackIndex(int attack);

// The wanted layer count, held within the Scatter's limits; nothing changes
// in the layers until the count is settled.
EditResult SetScatterLayerCount(ProjectContext& ctx, int eventIdx, int32_t count, UndoStep undo = UndoStep::Take);
// Once a count was edited: an event without Scatter layers is named to build;
// one whose layer count differs gets a background job that changes them,
// sounds for new layers taken from libraries. Nothing starts while busy or
// while a build holds the layers (the count takes effect at the next one).
EditResult SettleScatterLayerCount(ProjectContext& ctx, int eventIdx,
                                   const LibraryCollection* libraries, float playhead);
// The layer-count job (busy-work thread): the change under the blocks mutex,
// then the engine's integrity check and a seek to the playhead.
void RunScatterLayerJob(ProjectContext& ctx, const LibraryCollection* libraries, int eventIdx,
                        int32_t count, float playhead);

// The whole weight curve at one level (0..1), centred there; the event is unlocked.
EditResult SetScatterWeight(ProjectContext& ctx, int eventIdx, float weight, UndoStep undo = UndoStep::Take);
// Fall (0) or Swarm (1); nothing when it is the voice already. The hits are placed again.
EditResult SetScatterVoice(ProjectContext& ctx, int eventIdx, int32_t voice, UndoStep undo = UndoStep::Take);
// The next of the three attacks after the one shown; the hits are placed again.
EditResult CycleScatterAttack(ProjectContext& ctx, int eventIdx, UndoStep undo = UndoStep::Take);
// One parameter of the voice, as the field stores it; the hits are placed
// again when the field lets go.
EditResult SetScatterParameter(ProjectContext& ctx, int eventIdx, float SyncEvent::*parameter, float value,
                               UndoStep undo = UndoStep::Take);

#pragma once
// Keeps the built layers and the mixer's voices with their events when the
// events move in time.
#include <vector>

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;

// moved[i] is how far event i really moved (0 for events left in place);
// its layers and voices move by the same distance. Locks the blocks mutex
// (recursive, so a holder may call this) and the engine mutex in turn.
void ShiftLayersAndVoices(ProjectContext& ctx, const std::vector<float>& moved);

#pragma once
// The next library sound for one layer after a build, without rebuilding its
// event: the event's keywords, filter, bus, pinned sound, weight and length
// still rule the choice, and the new sound is placed, faded and, when too
// short, turned into a fill the way the build would. Each press reaches
// deeper into the ranking. Runs on the busy-work thread while edits are
// refused; takes no lock.
#include <cstdint>

#include "core/ProjectModel.h"

struct LibraryCollection;

// Places another library sound on the layer. Scatter layers go to
// SwapScatterSounds; Alloy layers and bad indices give false with nothing
// recorded. Otherwise the current source is first kept among the layer's
// alternatives (it stays there when the swap then fails). True when a sound
// was placed, which is the current one again when nothing else fits.
bool SwapLayerSound(ProjectModel& model, int layerIdx, LibraryCollection& libraries);

// Replaces the Scatter layer's member by another sound, not one of the
// event's Scatter members, and regenerates the event's hits. Keywords that
// match nothing in the pool are dropped rather than leaving it without sound.
bool SwapScatterSounds(ProjectModel& model, int layerIdx, LibraryCollection& libraries);

// The draw's seed: the build count, the clock (seconds) and the layer
// record's address mixed and stepped once.
uint32_t SwapSeed(uint32_t buildCount, uint32_t clockSeconds, const void* layer);

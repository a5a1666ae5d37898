#pragma once
// The next library sound for one layer after a build, without rebuilding its
// event: the event's keywords, filter, bus, pinned sound, weight and length
// still rule the choice, and the new sound is placed, faded and, when too
// short, turned into a fill the way the build would. Each press reaches
// deeper into the ranking. Runs on the busy-work thread while edits are
// refused; takes no lock.
#include <cstdint>
#include <vector>

#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"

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

// What every swap does before ranking: the event's weight switch and terms
// into place, the keyword table forgotten, and the pool of the event's bus
// (all buses when that is empty). False when the pool is empty.
bool PrepareSwapPool(ProjectModel& model, const SyncEvent& event, const LibraryCollection& libraries,
                     std::vector<KeywordTerm>& terms, std::vector<const LibraryFile*>& pool);

// The draw's seed: the build count, the clock (seconds) and the layer
// record's address mixed and stepped once.
uint32_t SwapSeed(uint32_t buildCount, uint32_t clockSeconds, const void* layer);

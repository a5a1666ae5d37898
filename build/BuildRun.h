#pragma once
// The build run: turns events into layers of library sounds. It removes the
// old layers of the events it rebuilds, gathers the candidate files of every
// bus once, walks the events in order (pinned layers first, then the plan of
// the event's shape) and ends with a pass over the whole layer list: gains,
// fades, buses, tracks and the memory of recently used sounds.
#include <cstdint>

#include "build/FileMatchScore.h"
#include "core/ProjectModel.h"

struct LibraryCollection;

// Builds one event (eventIdx >= 0, even a locked one) or every unlocked event
// (-1), only those overlapping [rangeStart, rangeEnd] seconds when
// rangeStart >= 0 and rangeEnd > rangeStart. Without lockPerChange the build
// holds the blocks mutex for its whole run and removes the old layers itself;
// with it the caller has removed them, is the only writer, and readers touch
// only layers below publishedBlockCount. keepAnalysisCaches keeps the source
// profile caches; seedSalt varies the draws (0 for ordinary builds).
void BuildEvents(ProjectModel& model, LibraryCollection& collection, int eventIdx, float rangeStart, float rangeEnd,
                 bool lockPerChange, bool keepAnalysisCaches, int seedSalt);

// Whether layers may be longer than their sound (the preference "Extend short
// sources"); the settings copy the preference in.
bool ExtendShortSources();
void SetExtendShortSources(bool on);

// The start state of a build's draws from the clock (seconds), the salt, the
// event built (-1 all) and the model's build count after this build's increment.
uint32_t BuildSeed(uint32_t clockSeconds, int32_t seedSalt, int32_t eventIdx, uint32_t buildCount);

// The event's planned layer count: 3 to 6 by spread, one more above an
// intensity peak of 0.8, half again for a hero, within limit; a Fill event's
// fillLayers raises it.
int32_t PlannedLayerCount(const SyncEvent& event, int32_t limit);

// value unchanged when it is below 0 or amount below 0.001; otherwise moved
// by up to 0.15 x amount either way with one draw, kept in 0..1 (NaN gives 0).
float JitterValue(float value, float amount, uint32_t& seed);

// The layer's fmt: the event's mono or stereo override, else stereo for a
// source of more than one channel.
int32_t LayerStereoFlag(const SyncEvent& event, int32_t channels);

// A Scatter seed for variation salt: never even, equal inputs equal seeds.
uint32_t VariationScatterSeed(uint32_t seed, int32_t salt);

// A stored file weight (0.1..0.9) back on the 0..1 scale; NaN gives 0.
float UnscaleWeight(float weight);

// Sorts the layers by start time unless they already are; takes the blocks mutex.
void SortBlocksByTime(ProjectModel& model);

namespace detail {
// The calendar clock the build seeds from; tests pin it (null restores it).
using BuildClockFn = uint32_t (*)();
void SetBuildClock(BuildClockFn clock);
// The tone around event i placed at start: the layers it overlaps, and the
// overlapping hero events' tilt weighted by their share of it (none for a hero).
ToneProfile SurroundingTone(const ProjectModel& model, const SyncEvent& event, int32_t i, float start);
}  // namespace detail

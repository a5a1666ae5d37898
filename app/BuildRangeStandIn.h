#pragma once
// Stand-ins for the range rebuild, the build notes and the synchronous event
// render until they land with the event render queue.
#include <cstdint>
#include <vector>

struct AudioMixerState;
struct ResultBlock;
struct SyncEvent;

// Rebuilds the unlocked events overlapping [rangeStart, rangeEnd] (every
// unlocked event without a valid range) and renders them into the engine.
void BuildEventsInRange(float rangeStart, float rangeEnd);
// Posts the notes of the last build.
void ReportBuildNotes();
// Renders one event's layers straight into the live engine.
void RenderEventVoices(AudioMixerState& engine, int32_t eventIdx, std::vector<ResultBlock>& layers, int32_t sampleRate,
                       const float* eventGains, int32_t gainCount, const SyncEvent* events, int32_t scaleType,
                       int32_t scaleRoot);

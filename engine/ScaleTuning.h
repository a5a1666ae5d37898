#pragma once
// Tuning a layer to the project's musical scale: the smallest correction
// that lands its detected pitch on a degree of the scale, and the pitch of a
// streamed voice's source, read page by page.
#include <cstdint>

#include "core/ProjectModel.h"

struct CachedAudio;
struct ResultBlock;
struct SyncEvent;

constexpr float kTuneLowestHz = 20.0f;  // a pitch must lie strictly inside
constexpr float kTuneHighestHz = 10000.0f;
constexpr float kTuneMinConfidence = 0.25f;  // and be strictly more confident
constexpr int32_t kScaleTuneOverrideOff = 2;  // the event's setting that turns tuning off for it

// Semitones, -6..6, from the pitch (in MIDI semitones, fractional) to the
// nearest degree of the scale on root; the earlier degree wins a tie. 0 when
// the scale has no degrees.
float NearestScaleOffset(double pitchSemitones, ScaleType scale, int32_t root);

// Records the detected pitch on the block and sets its pitchShift to its
// pitch variation plus the scale correction. Nothing happens for a pitch
// outside (20, 10000) Hz or a confidence of 0.25 or less. events may be null.
void TuneBlockToScale(ResultBlock& block, float pitchHz, float confidence, const SyncEvent* events,
                      int32_t eventCount, ScaleType scale, int32_t root);

// Snaps a streamed fill layer to the scale from its voice's pitch. When that
// shifts it, the voice is re-planned to play the shifted source at a varispeed
// ratio (tuned becomes true); when the plan is already within 50 ms, or the
// re-plan fails (the layer's fill chunks are put back), the voice is read
// into its own buffers for the caller to resample.
void TuneLayerToScale(ResultBlock& layer, int rate, CachedAudio& voice, const SyncEvent* events, int32_t eventCount,
                      int32_t scaleType, int32_t scaleRoot, bool& tuned);

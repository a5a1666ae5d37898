#pragma once
// The level a Fill or Bed layer plays: its voice's overview shaped by the
// voice's gain curves, kept per layer and remade only when those change.
#include <cstdint>
#include <vector>

struct CachedAudio;

// The voice's gain t seconds from its start without its fades: the event's
// intensity curve (or the layer's own curve), the fill curve and, when
// applyDecon, the masking cut. 1 for a voice without length.
float EventEnvelopeAt(const CachedAudio& voice, float t, bool applyDecon);

// The change key of what EventEnvelopeAt and the overview depend on.
uint64_t EnvelopeOverviewKey(const CachedAudio& voice, bool applyDecon);

// The voice's overview times its envelope, one value per overview column,
// for the layer with this uid; the frame number keeps the entry alive.
// Null when the voice has no overview.
const std::vector<float>* EnvelopeOverview(const CachedAudio& voice, int32_t layerUid, bool applyDecon,
                                           uint64_t frame, uint64_t* key);
// Every 600th frame, entries unused for 600 frames are dropped.
void TrimEnvelopeOverviews(uint64_t frame);
// Overviews computed (not reused) over the process.
int64_t& EnvelopeOverviewRecomputes();
void ClearEnvelopeOverviews();

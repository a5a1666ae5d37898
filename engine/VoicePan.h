#pragma once
// A voice's place in the room from its event's pan settings.
struct CachedAudio;
struct SyncEvent;

constexpr float kDefaultPanWidth = 0.61086524f;  // 35 degrees either side
constexpr float kScatterMinWidth = 0.30543262f;
constexpr float kScatterMaxWidth = 1.4f;

// Sets the voice's pan position, height and width from the event (centred in
// front without one, or while the event's pan is not manual). A Scatter
// event's voices face its cloud's centre, spread widest when it is centred.
void ComputeVoicePan(CachedAudio& voice, const SyncEvent* event);

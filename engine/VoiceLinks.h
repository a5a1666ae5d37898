#pragma once
// Keeping engine voices linked to their events: re-pointing their curve
// references when the event list moves, and moving an event's voices out of
// the mixer and back when the event changes shape.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/SyncEvent.h"
#include "engine/AudioMixerState.h"

// Points every linked voice at its event's intensity curve in the list's
// current storage, unlinking a voice whose event is gone. The caller holds
// the engine mutex.
void RepointVoiceEventCurves(AudioMixerState& mixer, std::vector<SyncEvent>& events);

// Appends an event while holding the engine mutex and re-points the voices
// before releasing it. Returns the new event's index.
int AppendEventLocked(AudioMixerState& mixer, std::vector<SyncEvent>& events, SyncEvent event);

// Moves the voices keep() turns down out of the mixer, in order, handing each
// to removed() with its side-list entries (0 where a list has none), and
// closes the gaps in the voices and, alike, in the two side lists, the two
// fade lists and the folded flags, so every entry stays with its voice; each list then ends with
// the last kept voice it has an entry for. keep() may change a voice it keeps.
// The caller holds the engine mutex.
void RemoveVoicesLocked(AudioMixerState& mixer, const std::function<bool(CachedAudio&)>& keep,
                        const std::function<void(CachedAudio&&, int32_t sideA, int32_t sideB)>& removed);

// Takes the event's voices (with their side-list entries) out of the mixer
// under the engine mutex; null when the event has none.
std::shared_ptr<ShapeAudio> TakeEventVoices(AudioMixerState& mixer, int eventIdx);

// Copies remembered voices back into the mixer under the engine mutex: event
// index set, start times moved by shift, curve reference pointed at curve.
// The memory stays intact, since undo snapshots share it.
void RestoreEventVoices(AudioMixerState& mixer, const ShapeAudio& audio, int eventIdx, double shift,
                        const EventCurve* curve);

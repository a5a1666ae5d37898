#pragma once
// Emptying the process-wide decoded-audio caches and the streaming loader's
// queues when a project is opened or created. Thin for now: the caches and
// the loader come with the engine's source reading and streaming.

struct AudioMixerState;

// Destroys the loader's queued requests and finished results and forgets
// the keys in flight, under the loader's mutex; nothing without a loader.
void DropStreamLoaderWork(AudioMixerState& engine);

// Each empties its maps and byte totals under the cache's own mutex. Called
// with the engine mutex held (it is taken before the cache mutexes).
void ClearNativeSourceCache();
void ClearNativeRateCache();
void ClearSpanCache();
void ClearScatterAudioCaches();

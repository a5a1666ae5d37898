#pragma once
// The engine's upkeep of the process-wide decoded-audio caches: their idle
// expiry, and emptying them and the streaming loader's queues when a project
// is opened or created. The caches themselves live in library/ so that the
// build can read sources too.

struct AudioMixerState;

constexpr double kExpirePassSeconds = 2.0;
constexpr double kScatterIdleSeconds = 120.0;

// Drops cached audio nobody used for 120 s; runs at most once every 2 s
// however often it is called. Reads the cache clock, so tests age the caches
// with a fake one. Interface thread, after the page-cache trim.
void ExpireAudioCaches();

// Destroys the loader's queued requests and finished results and forgets
// the keys in flight, under the loader's mutex; nothing without a loader.
void DropStreamLoaderWork(AudioMixerState& engine);

// Each empties its maps and byte totals under the cache's own mutex (the
// first two: the source-audio and the multichannel cache). Called with the
// engine mutex held (it is taken before the cache mutexes).
void ClearNativeSourceCache();
void ClearNativeRateCache();
void ClearSpanCache();
void ClearScatterAudioCaches();

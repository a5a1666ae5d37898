#pragma once
// Waveforms of audio files for drawing: a per-path overview of peak and RMS
// columns kept in a process-wide cache, and the material preview's job that
// measures one sound in the background.
//
// The interface thread reads the cache every frame without locking, so the
// map changes only on that thread: other threads' results and clears wait
// in a queue that ApplyQueuedWaveformOverviews hands over once per frame.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/SoundRegion.h"

constexpr int kOverviewColumnsPerSecond = 200;
constexpr int kOverviewMinColumns = 64;
constexpr int kOverviewMaxColumns = 16000;
constexpr int kWaveJobColumns = 4000;
constexpr int kWaveJobMaxChannels = 64;

struct WaveformOverview {
    std::vector<float> peak;  // per column: largest absolute sample over all channels
    std::vector<float> rms;   // per column: over all channels' samples
    float seconds = 0.0f;
    int32_t channels = 0;
};

// Records the calling thread as the interface thread. Called once at
// start-up on the main thread, before any worker starts; until then every
// result waits in the queue.
void RecordWaveformInterfaceThread();
// Forgets the recorded interface thread, as before start-up (tests).
void ForgetWaveformInterfaceThreadForTests();

// Makes sure the cache holds the file's overview unless it is cached,
// queued or being measured: measured on the calling thread, or, called on
// the interface thread, on a worker whose result the pump hands over at a
// later frame. An empty path or an unreadable file does nothing.
void GetWaveformOverview(const std::string& path);

// Blocks until the worker has measured everything asked of it and joins its
// thread (tests, quit). Not for the interface thread's frames.
void WaitForWaveformOverviews();

// Drops the worker's waiting paths, ends the read under way at its next
// column and joins the worker; the cache keeps what it holds (quit).
void StopWaveformOverviews();

// Empties the cache; from another thread than the interface's, the clear is
// queued behind the measurements queued before it.
void ClearWaveformOverviews();

// Once per frame on the interface thread: applies the queued measurements
// and clears in order. Records the interface thread when none is yet.
void ApplyQueuedWaveformOverviews();

// The cached overview or null. Interface thread only.
const WaveformOverview* FindWaveformOverview(const std::string& path);

// One background measurement for the material preview, shared between the
// panel and the job's thread.
struct WaveJob {
    std::string path;
    float seconds = 0.0f;
    int32_t sampleRate = 0;
    std::vector<float> overview;  // kWaveJobColumns peaks, normalised to the loudest
    std::vector<SoundRegion> regions;
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
};

// Fills the job and sets done, whatever happens short of an exception. A
// cancelled job ends early with a partial overview and no regions.
void RunWaveJob(WaveJob& job);
// Its first pass: the rate, length and overview; false for a file it cannot read.
bool RunWaveOverviewPass(WaveJob& job);

#pragma once
// Rendering many layers into voices on a small pool of threads, moving the
// voices into an engine, and re-linking live voices to their layers' indices.
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/AudioMixerState.h"

constexpr int kMaxRenderWorkers = 6;
constexpr int kRenderThreadsLeftFree = 2;  // for the interface and the audio thread
constexpr float kReleaseWindowScale = 1.5f;  // of lookAheadSeconds either side of the play position

// Render workers for n items on a machine with this many hardware threads:
// all but two threads, 1 to 6, never more than the items, at least 1.
int RenderWorkerCount(unsigned hardwareThreads, int items);

// Renders items 0..n-1 on RenderWorkerCount workers: render(i, slot) puts the
// voices of item i into results[i]. Once *cancel is true the remaining items
// are skipped; *progress (when given) counts the finished items. An item that
// throws does not stop the others; the first error is rethrown after every
// worker joined, as is a worker thread that could not start.
void ParallelForBlocks(int n, const std::function<void(int item, std::vector<CachedAudio>& slot)>& render,
                       std::vector<std::vector<CachedAudio>>& results, const bool* cancel,
                       std::atomic<int32_t>* progress);

namespace detail {
// ParallelForBlocks on a given number of workers.
void ParallelForBlocksOn(int workers, int n, const std::function<void(int, std::vector<CachedAudio>&)>& render,
                         std::vector<std::vector<CachedAudio>>& results, const bool* cancel,
                         std::atomic<int32_t>* progress);
}  // namespace detail

// Measures (when not measured yet) and releases the audio of a freshly
// rendered voice lying wholly outside [windowStart, windowEnd] seconds.
// Streamed, already released, unlinked and Scatter-mix voices are left alone.
void MeasureAndReleaseFarVoice(AudioMixerState& engine, CachedAudio& voice, int sampleRate, float windowStart,
                               float windowEnd);

#pragma once
// The audio of one Alloy band of a layer (at most 12 seconds), rendered on a
// short thread for the inspector to draw, published only while still wanted.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/ResultBlock.h"

inline constexpr float kBandPreviewSeconds = 12.0f;
inline constexpr int32_t kBandPreviewEnvelope = 3;  // the layer's envelope source, read raw

struct BandPreviewJob {
    ResultBlock layer;
    int32_t sampleRate = 48000;
    int32_t band = 0;  // 0..2: a tonal band through the Alloy renderer; 3: the envelope source
    int32_t serial = 0;
    int32_t tag = 0;
};

struct BandPreview {
    std::mutex mutex;
    std::vector<float> samples;
    int32_t sampleRate = 0;
    int32_t tag = 0;
    std::atomic<int32_t> serial{0};  // the request the inspector wants now
};

BandPreview& GetBandPreview();

// Renders or reads the job's band and publishes it when its serial is still
// the wanted one; failures publish nothing. One thread per request.
void BandPreviewThread(BandPreviewJob job);

// Runs BandPreviewThread on a thread of its own. Renders are never cancelled
// (a newer request only outdates them), so every thread stays joinable: the
// frame reaps the finished ones, and shutdown waits for the rest before the
// engine goes away.
void StartBandPreview(BandPreviewJob job);
// Joins the threads that have finished; never waits on a running one.
void ReapBandPreviews();
// Joins every band thread, running or not.
void JoinBandPreviews();
// Threads started and not yet joined.
size_t BandPreviewThreadCount();

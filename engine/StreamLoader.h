#pragma once
// The streaming loader: voices released far from the playhead are refilled on
// one thread, nearest first, and moved back into their live voice only while
// its layer still matches.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"

struct AudioMixerState;

struct StreamRequest {
    int32_t key = -1;  // index of the released voice to fill
    int32_t layerIndex = -1;
    int32_t layerUid = -1;
    float priority = 0.0f;  // smaller is served first
    float duration = 0.0f;
    ResultBlock layer;
    int32_t sampleRate = 0;
    bool streamed = false;
    float streamSpan = 0.0f;
    float nativeSpan = 0.0f;
};

struct StreamResult {
    int32_t key = -1;
    int32_t layerIndex = -1;
    int32_t layerUid = -1;
    CachedAudio voice;
    int32_t sampleRate = 0;
};

struct StreamLoader {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<StreamRequest> requests;
    std::vector<StreamResult> results;
    std::vector<int32_t> inFlight;  // keys queued or being loaded
    bool stop = false;
    std::thread thread;
};

// Fills a fresh voice for a request; the loader's thread uses FillVoice.
using StreamFill = std::function<void(AudioMixerState&, CachedAudio&, const ResultBlock&, int)>;

// The loader thread's body: serves requests until stop is set.
void StreamLoaderThread(AudioMixerState& engine, StreamLoader& loader);
// The engine's loader, made and started on first use. Interface thread.
StreamLoader& EnsureStreamLoader(AudioMixerState& engine);
// Sets stop, wakes and joins the loader's thread; a fill in progress is
// dropped. Nothing without a loader.
void StopStreamLoader(AudioMixerState& engine);
// Moves finished fills into the released voices they were made for while the
// voice, its layer (index and uid) and the engine rate still match; returns
// how many voices were updated. Interface thread, once per streaming pass.
int32_t AdoptStreamedFills(AudioMixerState& engine, const ResultBlock* layers, int32_t count);

namespace detail {
// StreamLoaderThread with the fill given.
void RunStreamLoader(AudioMixerState& engine, StreamLoader& loader, const StreamFill& fill);
}  // namespace detail

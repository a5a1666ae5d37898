/*
 * Refills released voices on one worker thread, away from the live ones. Requests wait in a queue
 * under the loader's mutex, each is filled into a fresh CachedAudio with that mutex released, and
 * AdoptStreamedFills later moves the results into the live voices under the engine mutex. A key
 * stays in inFlight until its result is taken, its fill throws or the work is dropped, so that
 * UpdateStreamingWindow does not queue a voice twice. Adoption takes the two mutexes one after the
 * other, not nested.
 */
#include "engine/StreamLoader.h"

#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"
#include "engine/DecodedAudioCaches.h"
#include "library/SourceAudioCaches.h"

namespace {

constexpr float kMinLiveRate = 0.25f;
constexpr float kMaxLiveRate = 4.0f;

// The caller holds the loader's mutex. A key that is not in the list changes nothing.
void Forget(std::vector<int32_t>& inFlight, int32_t key) {
    inFlight.erase(std::remove(inFlight.begin(), inFlight.end(), key), inFlight.end());
}

// Guards the rate quotients: zero, negative, infinite and NaN rates count as 1, which leaves a
// rate unscaled.
float PositiveOrOne(float v) { return std::isfinite(v) && v > 0.0f ? v : 1.0f; }

// A voice that plays its own samples takes the fill's audio; a live rate
// change the fill already contains ends, one rendered at another pitch rate
// is rescaled to it.
void AdoptHeldFill(CachedAudio& voice, CachedAudio& fill, const ResultBlock& layer) {
    // Swapped, so what the voice held is freed with the fill, outside the engine mutex.
    voice.samplesLeft.swap(fill.samplesLeft);
    voice.samplesRight.swap(fill.samplesRight);
    voice.nativeChannels.swap(fill.nativeChannels);
    voice.nativeRoles = fill.nativeRoles;
    voice.nativeEntry.swap(fill.nativeEntry);
    voice.length = fill.length;
    voice.duration = fill.duration;
    voice.stereo = fill.stereo;
    voice.hasNativeChannels = fill.hasNativeChannels;
    voice.nativeFromReader = fill.nativeFromReader;
    voice.nativeRendererMark = false;  // fresh native channels are not the renderer's to keep
    voice.sourceFailed = fill.sourceFailed;
    voice.readerFlag = fill.readerFlag;
    // Read before the fill's pitch rate replaces it, as the rescale below needs both.
    const float before = PositiveOrOne(voice.pitchRate);
    voice.pitchRate = fill.pitchRate;
    voice.sourceKey = fill.sourceKey;
    if (!voice.liveRate) return;
    // An equal key means the fill was rendered for the layer as it stands now, so the voice takes
    // the layer's placement and drops its live rate; keeping the rate would apply the change
    // twice.
    if (voice.sourceKey == SourceKey::Hash(layer)) {
        voice.placedStart = layer.startTime + layer.deconOffset;
        voice.startTime = layer.startTime;
        voice.duration = std::min(voice.duration, layer.duration);
        voice.liveRate = false;
        voice.liveApplied = false;
        voice.rateFadeLeft = 0;
        return;
    }
    // Keeps pitchRate times rate constant across the swap. From pitch rate 1.0 to a fill at 2.0, e
    // is 0.5 and a live rate of 1.5 becomes 0.75: 1.0 * 1.5 equals 2.0 * 0.75. A fill pitch rate
    // of 0 gives an infinite quotient, which counts as 1.
    const double e = PositiveOrOne(before / voice.pitchRate);
    voice.pendingRate = std::clamp(static_cast<float>(voice.pendingRate * e), kMinLiveRate, kMaxLiveRate);
    voice.rate = std::clamp(voice.rate * e, double(kMinLiveRate), double(kMaxLiveRate));
    voice.previousRate = std::clamp(voice.previousRate * e, double(kMinLiveRate), double(kMaxLiveRate));
}

}  // namespace

void detail::RunStreamLoader(AudioMixerState& engine, StreamLoader& loader, const StreamFill& fill) {
    for (;;) {
        StreamRequest request;
        {
            std::unique_lock<std::mutex> lock(loader.mutex);
            loader.wake.wait(lock, [&] { return loader.stop || !loader.requests.empty(); });
            // Tested before the queue is read, so requests still waiting at a stop are not served.
            if (loader.stop) return;
            // The first of the smallest priority: equal ones keep their queued order.
            const auto next = std::min_element(loader.requests.begin(), loader.requests.end(),
                                               [](const StreamRequest& a, const StreamRequest& b) {
                                                   return a.priority < b.priority;
                                               });
            request = std::move(*next);
            loader.requests.erase(next);
        }
        // Private to this thread until it is pushed as a result, so the fill can take long without
        // blocking the interface thread on the loader's mutex.
        CachedAudio voice;
        voice.duration = request.duration;
        voice.streamed = request.streamed;
        voice.streamSpan = request.streamSpan;
        voice.nativeSpan = request.nativeSpan;
        try {
            fill(engine, voice, request.layer, request.sampleRate);
        } catch (...) {
            // The key leaves the flight list, so the window may ask again.
            std::lock_guard<std::mutex> lock(loader.mutex);
            Forget(loader.inFlight, request.key);
            continue;
        }
        std::lock_guard<std::mutex> lock(loader.mutex);
        // Stop may have been set while the fill ran; its audio is then dropped.
        if (loader.stop) return;
        loader.results.push_back(
            {request.key, request.layerIndex, request.layerUid, std::move(voice), request.sampleRate});
    }
}

void StreamLoaderThread(AudioMixerState& engine, StreamLoader& loader) {
    detail::RunStreamLoader(engine, loader,
                            [](AudioMixerState& e, CachedAudio& voice, const ResultBlock& layer, int rate) {
                                e.FillVoice(voice, layer, rate, true);
                            });
}

namespace {

void Stop(StreamLoader& loader) {
    {
        // Set under the mutex, or the thread could test its wait condition, miss the notification
        // and sleep through the join below.
        std::lock_guard<std::mutex> lock(loader.mutex);
        loader.stop = true;
    }
    loader.wake.notify_all();
    // A second call finds nothing to join, as when the deleter runs after StopStreamLoader.
    if (loader.thread.joinable()) loader.thread.join();
}

}  // namespace

StreamLoader& EnsureStreamLoader(AudioMixerState& engine) {
    if (!engine.streamLoader) {
        // An engine that goes away without the shutdown sequence still stops its loader first.
        engine.streamLoader = std::shared_ptr<StreamLoader>(new StreamLoader, [](StreamLoader* loader) {
            // Destroying a std::thread that is still joinable terminates the process, so the join
            // comes before the delete.
            Stop(*loader);
            delete loader;
        });
        StreamLoader& loader = *engine.streamLoader;
        loader.thread = std::thread([&engine, &loader] { StreamLoaderThread(engine, loader); });
    }
    return *engine.streamLoader;
}

void StopStreamLoader(AudioMixerState& engine) {
    if (!engine.streamLoader) return;
    Stop(*engine.streamLoader);
}

void DropStreamLoaderWork(AudioMixerState& engine) {
    if (!engine.streamLoader) return;
    // Declared outside the locked block, so the dropped work is freed after the mutex is released.
    // A fill already running goes on, and its result has to pass the checks in AdoptStreamedFills.
    std::vector<StreamRequest> requests;
    std::vector<StreamResult> results;
    {
        std::lock_guard<std::mutex> lock(engine.streamLoader->mutex);
        requests.swap(engine.streamLoader->requests);
        results.swap(engine.streamLoader->results);
        engine.streamLoader->inFlight.clear();
    }
}

int32_t AdoptStreamedFills(AudioMixerState& engine, const ResultBlock* layers, int32_t count) {
    if (!engine.streamLoader) return 0;
    std::vector<StreamResult> taken;
    {
        StreamLoader& loader = *engine.streamLoader;
        std::lock_guard<std::mutex> lock(loader.mutex);
        taken.swap(loader.results);
        // Keys leave the list even when their result is rejected below, so the window can ask for
        // those voices again.
        for (const StreamResult& r : taken) Forget(loader.inFlight, r.key);
    }
    if (taken.empty()) return 0;
    int32_t updated = 0;
    std::lock_guard<std::mutex> lock(engine.engineMutex);
    for (StreamResult& r : taken) {
        // The voice list may have become shorter since the request was queued.
        if (r.key < 0 || r.key >= static_cast<int32_t>(engine.voices.size())) continue;
        CachedAudio& voice = engine.voices[static_cast<size_t>(r.key)];
        if (!voice.released || voice.blockIndex != r.layerIndex || r.sampleRate != engine.sampleRate ||
            r.layerIndex < 0 || r.layerIndex >= count || layers[r.layerIndex].uid != r.layerUid)
            continue;
        if (!voice.streamed) {
            AdoptHeldFill(voice, r.voice, layers[r.layerIndex]);
        } else {
            // A fill made while the voice was not streamed does not suit it now. The voice stays
            // released and a later pass can request it again.
            if (!r.voice.streamed) continue;
            voice.nativeEntry.swap(r.voice.nativeEntry);
            voice.nativeMultichannel.swap(r.voice.nativeMultichannel);
            if (voice.nativeMultichannel) voice.hasNativeChannels = true;
            voice.sourceFailed = r.voice.sourceFailed;
            voice.segmentCursor = 0;
        }
        // Cleared for a failed source too, so the window does not request it again on every pass.
        voice.released = false;
        ++updated;
    }
    return updated;
}

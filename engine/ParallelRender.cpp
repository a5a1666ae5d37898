/*
 * Renders layers into voices on several threads and hands the voices to the engine in layer order.
 * Workers draw item numbers from a shared counter and write only to their item's slot, so
 * rendering needs no lock on the results. RenderAllBlocks builds on this: each worker may also
 * measure and release voices far from the play position, and the slots are moved into the engine
 * under engineMutex once the workers are done. RebuildBlockVoiceIndex later matches live voices to
 * layers again by uid.
 */
#include "engine/ParallelRender.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/ParallelFor.h"
#include "core/ThreadGuards.h"
#include "engine/EngineCalls.h"
#include "library/Loudness.h"

namespace {
constexpr float kUnmeasuredBelowLufs = -900.0f;
}

// With 8 hardware threads and 10 items this gives 6 workers, with 4 threads it gives 2.
// hardware_concurrency may report 0, which ends at 1 like zero items do.
int RenderWorkerCount(unsigned hardwareThreads, int items) {
    const int h = static_cast<int>(hardwareThreads);
    int w = h > kRenderThreadsLeftFree ? h - kRenderThreadsLeftFree : 1;
    w = std::clamp(w, 1, kMaxRenderWorkers);
    return std::max(1, std::min(w, items));
}

void ParallelForBlocks(int n, const std::function<void(int, std::vector<CachedAudio>&)>& render,
                       std::vector<std::vector<CachedAudio>>& results, const bool* cancel,
                       std::atomic<int32_t>* progress) {
    detail::ParallelForBlocksOn(RenderWorkerCount(std::thread::hardware_concurrency(), n), n, render, results, cancel,
                                progress);
}

void detail::ParallelForBlocksOn(int workers, int n,
                                 const std::function<void(int, std::vector<CachedAudio>&)>& render,
                                 std::vector<std::vector<CachedAudio>>& results, const bool* cancel,
                                 std::atomic<int32_t>* progress) {
    results.clear();
    // Sized before the workers start and not resized while they run, so references to the slots
    // stay valid.
    results.resize(static_cast<size_t>(std::max(n, 0)));
    if (n <= 0) return;
    std::atomic<int32_t> next{0};
    std::atomic<int32_t> done{0};
    std::mutex errorMutex;
    std::exception_ptr firstError;
    RunWorkers(std::clamp(workers, 1, n), [&](int) {
        RenderWorkerScope scope;
        // fetch_add returns the old value, so each index goes to exactly one worker, and a fast
        // worker simply draws more items.
        for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            if (cancel && *cancel) continue;  // skipped items are not counted
            try {
                render(i, results[static_cast<size_t>(i)]);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                // Only the first error is kept. The failed item still counts as done below, so
                // progress can reach n.
                if (!firstError) firstError = std::current_exception();
            }
            const int32_t finished = done.fetch_add(1);
            if (progress) progress->store(finished + 1);
        }
    });
    if (firstError) std::rethrow_exception(firstError);
}

void MeasureAndReleaseFarVoice(AudioMixerState& engine, CachedAudio& voice, int sampleRate, float windowStart,
                               float windowEnd) {
    // A negative blockIndex marks a voice without a layer, as set by RebuildBlockVoiceIndex.
    if (voice.released || (voice.streamed && voice.pagedSource) || voice.blockIndex < 0 || voice.isScatterMix)
        return;
    // A voice that overlaps the window is kept; touching an edge is no overlap. For a window of 85
    // to 115 seconds, a voice starting at 115 is released.
    if (windowStart < voice.placedStart + voice.duration && voice.placedStart < windowEnd) return;
    const size_t frames = static_cast<size_t>(std::max(voice.length, 0));
    // Measuring has to come before the release, while the samples are still there. It is skipped
    // when the left channel holds fewer samples than the voice's length.
    if (voice.loudness < kUnmeasuredBelowLufs && voice.samplesLeft.size() >= frames) {
        const bool shortRight = voice.stereo && !voice.samplesRight.empty() && voice.samplesRight.size() < frames;
        if (!shortRight) {
            const float* right = voice.samplesRight.empty() ? nullptr : voice.samplesRight.data();
            LoudnessAndPeak(voice.samplesLeft.data(), right, static_cast<int64_t>(frames), sampleRate, voice.loudness,
                            voice.peak);
        }
    }
    ReleaseVoiceAudio(engine, voice);
}

void AudioMixerState::RenderAllBlocks(std::vector<ResultBlock>& layers, int rate, const SyncEvent* events,
                                      int eventCount, int scaleType, int scaleRoot,
                                      bool noTuning, const bool* cancel, std::atomic<int32_t>* progress) {
    const int n = static_cast<int>(layers.size());
    // The play position in seconds; a rate below 1 cannot be converted and counts as the start.
    const float t = rate >= 1 ? static_cast<float>(static_cast<double>(playPosition.load()) / rate) : 0.0f;
    // With a look-ahead of 10 seconds and the position at 100, the window runs from 85 to 115.
    const float windowStart = t - kReleaseWindowScale * lookAheadSeconds;
    const float windowEnd = t + kReleaseWindowScale * lookAheadSeconds;
    std::vector<std::vector<CachedAudio>> results;
    std::exception_ptr error;
    try {
        ParallelForBlocks(
            n,
            [&](int i, std::vector<CachedAudio>& slot) {
                RenderBlock(layers[static_cast<size_t>(i)], i, rate, events, eventCount, scaleType, scaleRoot,
                            noTuning, &slot);
                if (!measureAndRelease) return;
                // Done inside the worker, so far voices give up their audio while other layers are
                // still rendering.
                for (CachedAudio& voice : slot) MeasureAndReleaseFarVoice(*this, voice, rate, windowStart, windowEnd);
            },
            results, cancel, progress);
    } catch (...) {
        error = std::current_exception();  // the finished voices still go to the engine
    }
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        // Walking the slots by index makes the voice order independent of which worker finished
        // first. Skipped layers have empty slots and add nothing.
        for (size_t i = 0; i < results.size(); ++i) {
            for (CachedAudio& voice : results[i]) {
                // The fade lists run parallel to voices: entry i of each belongs to voice i, so
                // the three must grow together.
                voiceFadeIn.push_back(layers[i].fadeIn);
                voiceFadeOut.push_back(layers[i].fadeOut);
                voices.push_back(std::move(voice));
            }
        }
        voiceCount.store(static_cast<int32_t>(voices.size()));
        voiceSerial.fetch_add(1);
    }
    if (error) std::rethrow_exception(error);
}

void RebuildBlockVoiceIndex(AudioMixerState& engine, const std::vector<ResultBlock>& layers) {
    std::unordered_map<int32_t, int32_t> indexOfUid;
    indexOfUid.reserve(layers.size());
    // Built before the lock is taken to hold it briefly. If two layers share a uid, the later one
    // wins.
    for (size_t i = 0; i < layers.size(); ++i) indexOfUid[layers[i].uid] = static_cast<int32_t>(i);
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        for (CachedAudio& voice : engine.voices) {
            auto it = indexOfUid.find(voice.blockUid);
            voice.blockIndex = it == indexOfUid.end() ? -1 : it->second;
        }
    }
    RecordEngineCall([](EngineCallLog& log) { ++log.voiceIndexRebuilds; });
}

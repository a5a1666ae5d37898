// The streaming window: voices near the playhead keep their audio, far ones
// give it up, and released voices coming back into reach are refilled by the
// streaming loader, nearest first.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/StreamLoader.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPeriod = 250ms;
constexpr auto kIdlePassPeriod = 2s;  // the last pass found nothing and the transport is stopped
// A playhead move of this size or more starts a full pass at once instead of waiting for the
// period to end.
constexpr float kSeekJumpSeconds = 0.25f;
constexpr float kWideWindowScale = 1.5f;  // voices between the window and this keep what they have
// Counts voices queued, being filled or waiting to be adopted.
constexpr size_t kMaxQueuedRefills = 6;

// What a refill request needs of a voice, taken under the engine lock.
struct RefillCandidate {
    int32_t voice = -1;
    float distance = 0.0f;  // seconds from the playhead to the voice
    int32_t layer = -1;
    float duration = 0.0f;
    bool streamed = false;
    float streamSpan = 0.0f;
    float nativeSpan = 0.0f;
};

bool Overlaps(float start, float end, float from, float to) { return end > from && start < to; }

// Zero while the playhead is inside the voice, ends included. For a voice from 10 to 14 s, a
// playhead at 7 gives 3, at 12 gives 0 and at 16 gives 2.
float DistanceFrom(float pos, float start, float end) {
    if (start > pos) return start - pos;
    if (pos <= end) return 0.0f;
    return pos - end;
}

}  // namespace

// Sorts the voices into releases and refill candidates under the engine lock, then queues requests
// under the loader's lock, then adopts finished fills. With hold set no new requests are made, but
// releases and adoptions go on.
void AudioMixerState::UpdateStreamingWindow(const ResultBlock* layers, int32_t layerCount, bool hold,
                                            std::chrono::steady_clock::time_point now) {
    if (!voicesReady.load()) return;
    const auto passStart = std::chrono::steady_clock::now();
    // Divided in double: a float no longer holds every sample count above 16777216, about 350 s at
    // 48 kHz.
    const float pos = sampleRate > 0 ? static_cast<float>(static_cast<double>(playPosition.load()) / sampleRate) : 0.0f;
    const auto period = windowIdle && !playing.load() ? std::chrono::steady_clock::duration(kIdlePassPeriod)
                                                      : std::chrono::steady_clock::duration(kPassPeriod);
    const int32_t published = voiceCount.load();
    // Between full passes only finished fills are adopted. A jump of the playhead or a changed
    // voice count ends the wait early.
    if (now - windowPassTime < period && std::fabs(pos - windowPassPosition) < kSeekJumpSeconds &&
        published == windowPassVoices) {
        restoredTotal.fetch_add(AdoptStreamedFills(*this, layers, layerCount));
        return;
    }
    windowPassTime = now;
    windowPassPosition = pos;
    windowPassVoices = published;

    const float h = lookAheadSeconds;
    // The gap between the two windows stops a voice at the edge from being released and refilled
    // in turn. With a look-ahead of 10 s, a voice is released once it lies beyond 15 s and
    // requested again within 10 s.
    const float wide = kWideWindowScale * h;
    std::vector<RefillCandidate> candidates;
    std::vector<VoiceBuffers> discards;  // freed after the engine lock is released
    {
        std::lock_guard<std::mutex> lock(engineMutex);
        for (size_t i = 0; i < voices.size(); ++i) {
            CachedAudio& v = voices[i];
            // A streamed voice plays from its source; held samples only serve a live rate change.
            if (v.streamed && !v.liveRate && (!v.samplesLeft.empty() || !v.samplesRight.empty())) {
                VoiceBuffers& d = discards.emplace_back();
                d.samplesLeft.swap(v.samplesLeft);
                d.samplesRight.swap(v.samplesRight);
            }
            // A voice that reads pages from its source skips both window tests, so it is neither
            // released nor refilled here.
            if (v.streamed && v.pagedSource) continue;
            const float start = v.placedStart;
            const float end = v.placedStart + v.duration;
            if (!v.released && VoiceRefillable(v) && !Overlaps(start, end, pos - wide, pos + wide)) {
                SwapVoiceBuffers(*this, v, discards.emplace_back());
            } else if (v.released && v.blockIndex < layerCount && VoiceRefillable(v) &&
                       Overlaps(start, end, pos - h, pos + h)) {
                candidates.push_back({static_cast<int32_t>(i), DistanceFrom(pos, start, end), v.blockIndex, v.duration,
                                      v.streamed, v.streamSpan, v.nativeSpan});
            }
        }
    }
    // Read before the clear below, which would make a pass that released voices look idle.
    windowIdle = discards.empty() && candidates.empty();
    discards.clear();

    if (!candidates.empty() && !hold) {
        StreamLoader& loader = EnsureStreamLoader(*this);
        // Stable, so voices at equal distance, such as several under the playhead, keep their
        // index order. NaN sorts last, which keeps the comparison a valid ordering for the sort.
        std::stable_sort(candidates.begin(), candidates.end(), [](const RefillCandidate& a, const RefillCandidate& b) {
            if (std::isnan(a.distance)) return false;
            return std::isnan(b.distance) || a.distance < b.distance;
        });
        std::lock_guard<std::mutex> lock(loader.mutex);
        for (const RefillCandidate& c : candidates) {
            // The nearest candidates come first, so the farthest wait for a later pass. With four
            // keys in flight and five new candidates, two are queued.
            if (loader.inFlight.size() >= kMaxQueuedRefills) break;
            if (std::find(loader.inFlight.begin(), loader.inFlight.end(), c.voice) != loader.inFlight.end()) continue;
            const ResultBlock& layer = layers[c.layer];
            StreamRequest& request = loader.requests.emplace_back();
            request.key = c.voice;
            request.layerIndex = c.layer;
            request.layerUid = layer.uid;
            request.priority = c.distance;
            request.duration = c.duration;
            // Copied, because the caller's layer array may change before the loader reaches the
            // request.
            request.layer = layer;
            request.sampleRate = sampleRate;
            request.streamed = c.streamed;
            request.streamSpan = c.streamSpan;
            request.nativeSpan = c.nativeSpan;
            loader.inFlight.push_back(c.voice);
        }
    }
    // Sent after the loader's lock is released, so the woken thread does not run straight into a
    // held mutex.
    if (!candidates.empty() && streamLoader) streamLoader->wake.notify_all();
    const int32_t installed = AdoptStreamedFills(*this, layers, layerCount);
    restoredTotal.fetch_add(installed);
    // Adopted fills can include voices that are no longer candidates, so the difference may fall
    // below zero and is clamped when recorded.
    const int32_t outstanding = static_cast<int32_t>(candidates.size()) - installed;
    RecordEvictionPass(passStart, installed, std::max(outstanding, 0));
}

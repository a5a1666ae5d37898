/*
 * Renders stems for voices on a background thread and works out which cache key a voice's stems
 * belong to. CacheHash turns a voice's content and placement into a key; a request carrying a key
 * goes through Push to the worker, which renders it with the queue's own render function or
 * RenderVoiceStems and puts the finished stems into results. Requests, results, requestedKeys and
 * the stop and workerEnded flags are shared under the queue's mutex, which the worker lets go
 * while it renders.
 */
#include "engine/VoiceStems.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Hash.h"
#include "core/ScatterRenderQueue.h"
#include "core/ThreadGuards.h"
#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "engine/SpeakerLayouts.h"

namespace {

constexpr uint64_t kGridStemsSalt = 0x51deb0a2dull;
constexpr uint64_t kLayoutStemsSalt = 0xba4e5ca7ull;
constexpr double kPlacementSteps = 1000.0;  // placement values count to 1/1000

// Rounds to whole steps before hashing, so 0.1231 and 0.1234 both count as 123 and keep the key,
// while 0.1236 counts as 124 and changes it. The multiply makes the order of the values matter.
uint64_t MixPlacement(uint64_t key, double value) {
    return (static_cast<uint64_t>(std::llround(value * kPlacementSteps)) ^ key) * kFnv1aPrime;
}

}  // namespace

uint64_t ScatterMix::CacheHash(const CachedAudio& voice, int32_t code, bool enable, uint8_t extra, bool kindOne,
                               int32_t& kind) {
    kind = kStemsKindNone;
    if (!enable || !voice.isScatterMix || voice.scatterMixKey == 0 || voice.released) return 0;
    uint64_t key;
    if (kindOne) {
        kind = kStemsKindScatter;
        // The 1 added keeps extra 0 from mixing in nothing: 0 mixes in 1, and 1 mixes in 2.
        key = ((voice.scatterMixKey ^ kGridStemsSalt) * kFnv1aPrime) ^ (static_cast<uint64_t>(extra) + 1);
    } else {
        kind = kStemsKindLayout;
        key = (voice.scatterMixKey ^ kLayoutStemsSalt) * kFnv1aPrime;
        for (double v : {static_cast<double>(code), static_cast<double>(voice.scatterX),
                         static_cast<double>(voice.scatterY), static_cast<double>(voice.scatterZ),
                         static_cast<double>(voice.scatterW), static_cast<double>(voice.panElevation)})
            key = MixPlacement(key, v);
    }
    // 0 is the answer for no stems, so a hash that happens to come out as 0 is moved to 1.
    return key == 0 ? 1 : key;
}

void VoiceStemsQueue::Push(VoiceStemsRequest request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int32_t uid = request.voiceUid;
        // Only waiting requests are replaced; one the worker has already taken runs on and may
        // still post its result.
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [uid](const VoiceStemsRequest& r) { return r.voiceUid == uid; }),
                       requests.end());
        if (request.kind == kStemsKindScatter)
            requests.push_front(std::move(request));
        else
            requests.push_back(std::move(request));
        if (!worker.joinable() || workerEnded) {
            // The old thread set workerEnded as its last use of the mutex, so
            // joining it here cannot wait on us.
            if (worker.joinable()) worker.join();
            // Needed after Stop, whose raised flag would make the new worker return at once.
            stop = false;
            workerEnded = false;
            worker = std::thread([this] {
                NameCurrentThread(kScatterWorkerName);
                RunThreadGuarded(kScatterWorkerName, [this] { VoiceStemsWorker(*this); });
                std::lock_guard<std::mutex> endLock(mutex);
                workerEnded = true;
            });
        }
    }
    wake.notify_one();
}

void VoiceStemsQueue::Stop() { StopQueueWorker(mutex, wake, worker, stop, workerEnded); }

VoiceStemsQueue& GetVoiceStemsQueue() {
    static VoiceStemsQueue queue;
    return queue;
}

bool RenderVoiceStems(const VoiceStemsRequest& request, VoiceStemsResult& result) {
    if (request.kind == kStemsKindScatter)
        return AudioMixerState::LoadAudioScatterStems(request.layer, request.sampleRate, request.flag != 0,
                                                      request.scaleType, request.scaleRoot, result.stems);
    if (request.kind == kStemsKindLayout) {
        const SpeakerLayout& layout = LayoutChannelList(request.layoutCode);
        return RenderBlockStems(request.layer, request.sampleRate, layout.roles, layout.ambisonic, request.placement,
                                request.scaleType, request.scaleRoot, result.stems, result.reportedFlag);
    }
    return false;
}

void VoiceStemsWorker(VoiceStemsQueue& queue) {
    for (;;) {
        VoiceStemsRequest request;
        VoiceStemsRenderFn render;
        {
            std::unique_lock<std::mutex> lock(queue.mutex);
            queue.wake.wait(lock, [&queue] { return queue.stop || !queue.requests.empty(); });
            // Stop wins over waiting requests, which stay in the queue unserved.
            if (queue.stop) return;
            request = std::move(queue.requests.front());
            queue.requests.pop_front();
            // Copied under the lock, so the call below keeps its own function even if queue.render
            // is replaced meanwhile.
            render = queue.render ? queue.render : RenderVoiceStems;
        }
        VoiceStemsResult result;
        result.voiceUid = request.voiceUid;
        result.stemsKey = request.stemsKey;
        result.kind = request.kind;
        result.flag = request.flag;
        result.layoutCode = request.layoutCode;
        bool ok = false;
        std::string message;
        // A throw leaves ok false, so it ends on the same path below as a render that returned
        // false.
        if (!RunCatchingFailure([&] { ok = render(request, result); }, message)) {
            printf("[Thread] %s failed: %s\n", kScatterWorkerName, message.c_str());
            fflush(stdout);
        }
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.stop) return;
        if (ok)
            queue.results.push_back(std::move(result));
        else
            queue.requestedKeys.erase(request.voiceUid);
    }
}

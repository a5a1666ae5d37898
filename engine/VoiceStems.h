#pragma once
// Stems of voices rendered in the background by a second "Scatter worker":
// a Scatter voice's grid stems (15, or 30 with a height layer) or a voice's
// stems for a speaker layout. The spatial upkeep posts requests (noting the
// key it asked for under the queue mutex) and installs the results.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/ResultBlock.h"
#include "engine/DeliveryStems.h"

struct CachedAudio;

inline constexpr int32_t kStemsKindNone = 0;
inline constexpr int32_t kStemsKindScatter = 1;  // grid stems; these jump the queue
inline constexpr int32_t kStemsKindLayout = 2;

namespace ScatterMix {
// The key a voice's stems are valid for, 0 when it can have none (disabled,
// no scatter content, or evicted). kindOne asks for the grid stems (kind 1,
// keyed by the content and extra); otherwise the layout stems (kind 2, keyed
// by the content, the code and the voice's placement).
uint64_t CacheHash(const CachedAudio& voice, int32_t code, bool enable, uint8_t extra, bool kindOne, int32_t& kind);
}  // namespace ScatterMix

struct VoiceStemsRequest {
    int32_t voiceUid = -1;
    uint64_t stemsKey = 0;
    int32_t kind = kStemsKindNone;
    ResultBlock layer;
    int32_t sampleRate = 48000;
    int32_t layoutCode = 0;
    uint8_t flag = 0;  // grid stems: with a height layer
    ScatterPlacement placement;  // handed to the layout render
    int32_t scaleType = 0;
    int32_t scaleRoot = 0;
};

struct VoiceStemsResult {
    int32_t voiceUid = -1;
    uint64_t stemsKey = 0;
    int32_t kind = kStemsKindNone;
    std::vector<std::vector<float>> stems;
    uint8_t flag = 0;           // the request's
    bool reportedFlag = false;  // what the layout render reported (B-format)
    int32_t layoutCode = 0;
};

// Renders a request into result.stems; false when it cannot.
using VoiceStemsRenderFn = std::function<bool(const VoiceStemsRequest& request, VoiceStemsResult& result)>;

struct VoiceStemsQueue {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<VoiceStemsRequest> requests;
    std::vector<VoiceStemsResult> results;
    std::unordered_map<int32_t, uint64_t> requestedKeys;  // voice uid to the stems key last asked for
    std::thread worker;
    bool stop = false;
    bool workerEnded = false;  // the body returned, also after an exception: the next push restarts it
    VoiceStemsRenderFn render;  // null: the engine's renders

    VoiceStemsQueue() = default;
    VoiceStemsQueue(const VoiceStemsQueue&) = delete;
    VoiceStemsQueue& operator=(const VoiceStemsQueue&) = delete;
    ~VoiceStemsQueue() { Stop(); }

    // Replaces any queued request of the same voice; a grid-stems request
    // goes to the front, any other to the back. Starts the worker when none
    // is alive.
    void Push(VoiceStemsRequest request);
    // Raises stop, wakes the worker and joins it. The queue can be used again.
    void Stop();
};

VoiceStemsQueue& GetVoiceStemsQueue();

// The engine's render of a request: the grid stems, or the layout stems.
bool RenderVoiceStems(const VoiceStemsRequest& request, VoiceStemsResult& result);

// Body of the stems worker: serves requests until stop is raised. A failed
// or throwing request posts nothing and leaves the uid map, so it can be
// asked for again.
void VoiceStemsWorker(VoiceStemsQueue& queue);

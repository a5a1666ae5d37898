#pragma once
// Small Scatter events and layers for the tests. The layers carry ready
// slices of the event's slice length, so hits are generated without reading
// any audio file.
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"

namespace scattertest {

inline SyncEvent MakeScatterEvent(float duration = 1.0f, float intensity = 0.5f) {
    SyncEvent e;
    e.shape = ShapeScatter;
    e.time = 2.0f;
    e.duration = duration;
    e.intensity.fill(intensity);
    e.weight.fill(0.5f);
    e.scatterLength = 0.2f;
    e.scatterSeed = 7;
    return e;
}

inline ResultBlock MakeScatterLayer(int eventIdx, int lane, const std::string& path, float sliceLen = 0.2f) {
    ResultBlock b;
    b.eventIdx = eventIdx;
    b.procMode = ProcScatter;
    b.scatterLane = lane;
    b.filepath = path;
    b.scatterSources.push_back({path, "", "member " + path});
    b.scatterSlices = {{0, 0.0f, 0.2f, 0.4f}, {0, 0.5f, 0.2f, 0.6f}};
    b.scatterSliceLen = sliceLen;
    return b;
}

// Polls pred every millisecond until it holds, for at most ten seconds;
// its last answer. For waiting on the Scatter worker thread.
template <class Pred>
bool WaitFor(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// Holds the model's blocks mutex on another thread while it lives, as a
// build or busy job would, so that try-locks here fail.
class BlocksHeldElsewhere {
public:
    explicit BlocksHeldElsewhere(ProjectModel& model)
        : holder_([this, &model] {
              std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
              locked_.set_value();
              release_.get_future().wait();
          }) {
        locked_.get_future().wait();
    }
    ~BlocksHeldElsewhere() {
        release_.set_value();
        holder_.join();
    }
    BlocksHeldElsewhere(const BlocksHeldElsewhere&) = delete;
    BlocksHeldElsewhere& operator=(const BlocksHeldElsewhere&) = delete;

private:
    std::promise<void> locked_, release_;
    std::thread holder_;  // last, so the promises exist before it starts
};

// One Scatter event (index 0 unless events exist) with the given layers.
inline int AddScatterEvent(ProjectModel& model, int layers, float duration = 1.0f) {
    const int idx = static_cast<int>(model.events.size());
    model.events.push_back(MakeScatterEvent(duration));
    for (int i = 0; i < layers; ++i)
        model.blocks.push_back(MakeScatterLayer(idx, i, "/lib/s" + std::to_string(idx) + "_" + std::to_string(i) + ".wav"));
    return idx;
}

}  // namespace scattertest

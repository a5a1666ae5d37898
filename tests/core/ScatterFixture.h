#pragma once
// Small Scatter events and layers for the tests. The layers carry ready
// slices of the event's slice length, so hits are generated without reading
// any audio file.
#include <string>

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

// One Scatter event (index 0 unless events exist) with the given layers.
inline int AddScatterEvent(ProjectModel& model, int layers, float duration = 1.0f) {
    const int idx = static_cast<int>(model.events.size());
    model.events.push_back(MakeScatterEvent(duration));
    for (int i = 0; i < layers; ++i)
        model.blocks.push_back(MakeScatterLayer(idx, i, "/lib/s" + std::to_string(idx) + "_" + std::to_string(i) + ".wav"));
    return idx;
}

}  // namespace scattertest

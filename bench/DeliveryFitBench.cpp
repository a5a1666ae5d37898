// links: tl_delivery
// The delivery fit as the interface runs it (no comp audio) on a session of
// 2,000 layers over 16 busses that all declare tracks: once where every layer
// finds a track, once where 200 folds are needed. The first must take at most
// 2 ms, the second at most 16 ms (one frame at 60 Hz). A plain copy of the
// layers, which every fit makes first, is timed beside them for scale.
#include <cstdio>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/EventGroups.h"
#include "delivery/fit/DeliveryPlan.h"
#include "engine/AudioMixerState.h"

namespace {

constexpr int kBusses = 16;
constexpr int kLayersPerBus = 125;  // 2,000 in all
constexpr int kLayersPerEvent = 5;
constexpr int kFolds = 200;
constexpr int kRuns = 41;
constexpr double kPlainLimitMs = 2.0;
constexpr double kFoldLimitMs = 16.0;

struct Session {
    std::vector<ResultBlock> layers;
    std::vector<SyncEvent> events;
    TrackLayout layout;
};

ResultBlock BenchLayer(int bus, int index, float start, float duration) {
    ResultBlock layer;
    layer.name = "Layer " + std::to_string(bus) + "." + std::to_string(index);
    layer.filepath = "/sounds/" + layer.name + ".wav";
    layer.startTime = start;
    layer.duration = duration;
    layer.group = bus;
    layer.fmt = index % 3 == 0 ? 0 : 1;
    layer.eventIdx = (bus * kLayersPerBus + index) / kLayersPerEvent;
    layer.layerGain = 0.5f + 0.01f * static_cast<float>(index % 7);
    layer.bandEnergy = {0.1f * static_cast<float>(index % 5), 0.2f, 0.4f, 0.2f, 0.1f};
    return layer;
}

// withFolds: each bus declares one stereo track and holds pairs of
// overlapping layers (200 pairs over all busses) before a run of layers one
// after the other; otherwise each bus declares 2 mono + 4 stereo tracks and
// no more than two layers sound at once.
Session MakeSession(bool withFolds) {
    Session s;
    s.layout.busCount = kBusses;
    for (int b = 0; b < kBusses; ++b) {
        BusGroup& bus = s.layout.groups[b];
        bus.busId = b;
        s.layout.busOrder[b] = b;
        if (withFolds) {
            bus.slotCount = 1;
            bus.slots[0] = {1, 1, {}};
        } else {
            bus.slotCount = 2;
            bus.slots[0] = {2, 0, {}};
            bus.slots[1] = {4, 1, {}};
        }
        const int pairs = kFolds / kBusses + (b < kFolds % kBusses ? 1 : 0);
        for (int i = 0; i < kLayersPerBus; ++i) {
            float start, duration;
            if (!withFolds) {
                start = 0.5f * static_cast<float>(i);
                duration = 0.9f;
            } else if (i < 2 * pairs) {
                start = 2.0f * static_cast<float>(i / 2) + 0.2f * static_cast<float>(i % 2);
                duration = 1.0f;
            } else {
                start = 100.0f + static_cast<float>(i);
                duration = 0.9f;
            }
            s.layers.push_back(BenchLayer(b, i, start, duration));
        }
    }
    s.events.resize(static_cast<size_t>(kBusses * kLayersPerBus / kLayersPerEvent));
    CountGroupTracks(s.layout, s.layers);
    return s;
}

double FitMs(const Session& s, const AudioMixerState& mixer, size_t* folds) {
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        DeliveryPlan plan;
        const auto a = bench::Clock::now();
        FitDelivery(plan, s.layers, s.events, s.layout, mixer, 48000, false, false, false);
        const auto b = bench::Clock::now();
        runs.push_back(bench::Seconds(a, b) * 1000.0);
        *folds = plan.folds.size();
    }
    return bench::Median(runs);
}

double CopyMs(const Session& s) {
    std::vector<double> runs;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = bench::Clock::now();
        std::vector<ResultBlock> copy = s.layers;
        const auto b = bench::Clock::now();
        runs.push_back(bench::Seconds(a, b) * 1000.0);
        if (copy.size() != s.layers.size()) return -1.0;
    }
    return bench::Median(runs);
}

}  // namespace

int main() {
    AudioMixerState mixer;
    const Session plain = MakeSession(false), folding = MakeSession(true);
    size_t plainFolds = 0, folds = 0;
    const double copyMs = CopyMs(plain);
    const double plainMs = FitMs(plain, mixer, &plainFolds);
    const double foldMs = FitMs(folding, mixer, &folds);
    std::printf("copy of %zu layers:         %8.3f ms\n", plain.layers.size(), copyMs);
    std::printf("fit, no folds (%zu folds):   %8.3f ms  (limit %.0f ms)\n", plainFolds, plainMs, kPlainLimitMs);
    std::printf("fit, %zu folds:             %8.3f ms  (limit %.0f ms)\n", folds, foldMs, kFoldLimitMs);
    const bool ok = plainFolds == 0 && folds == static_cast<size_t>(kFolds) && plainMs <= kPlainLimitMs &&
                    foldMs <= kFoldLimitMs;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    bench::Verdicts verdicts("DeliveryFitBench");
    verdicts.Add("fit", plainFolds == 0 && plainMs <= kPlainLimitMs);
    verdicts.Add("fit-folds", folds == static_cast<size_t>(kFolds) && foldMs <= kFoldLimitMs);
    verdicts.Print();
    return ok ? 0 : 1;
}

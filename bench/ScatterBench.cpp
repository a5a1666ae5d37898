// links: tl_core
// Scatter hit generation: a full 10 s Fall event at full density with heavy
// bouncing and shattering, a long-lived Swarm event, and the live view's
// per-frame work budget of StepScatterSim against its 8 ms target (half a
// 60 Hz frame on one core), as the median of 20 frames.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchTiming.h"
#include "core/ScatterHits.h"

namespace {

constexpr double kFrameBudgetUnits = 600000.0;  // a step costs live bodies + 16
constexpr double kStepBaseCost = 16.0;
constexpr double kFrameTargetMs = 8.0;
constexpr int kRepeats = 5;
constexpr size_t kBudgetFrames = 20;
constexpr int kMaxBudgetRuns = 20;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

SyncEvent FullDensityEvent(int voice) {
    SyncEvent e;
    e.duration = 10.0f;
    e.intensity.fill(1.0f);
    e.weight.fill(0.5f);
    e.scatterVoice = voice;
    e.scatterBounce = 0.9f;
    e.scatterFloat = 0.0f;
    e.scatterLife = 1.0f;
    e.pitchVariation = 0.2f;
    return e;
}

std::vector<ScatterSlice> Slices() {
    std::vector<ScatterSlice> s;
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 40; ++k) s.push_back({m, 0.05f * k, 0.5f, 0.1f + 0.15f * m});
    return s;
}

void TimeGeneration(const char* label, const SyncEvent& event) {
    ScatterParams params;
    InitScatterParams(params, event, 0.5f);
    std::vector<ScatterSlice> slices = Slices();
    double best = 1e30;
    size_t hits = 0;
    for (int r = 0; r < kRepeats; ++r) {
        std::vector<ScatterHit> out;
        auto t0 = Clock::now();
        GenerateScatterHits(out, params, slices);
        best = std::min(best, Ms(Clock::now() - t0));
        hits = out.size();
    }
    printf("%-34s %9.1f ms  (%zu hits, %.2f us per hit)\n", label, best, hits, best * 1000.0 / std::max<size_t>(hits, 1));
}

// Steps a Fall sim frame by frame as the live view does, each frame spending
// the work budget, and reports the time one full budget takes: the median of
// at least kBudgetFrames full frames, over as many runs of the sim as needed.
// True when the median frame keeps within the target.
bool TimeFrameBudget(const char* label, const SyncEvent& event) {
    ScatterParams params;
    InitScatterParams(params, event, 0.5f);
    std::vector<double> perBudgetMs;
    size_t peakBodies = 0;
    for (int run = 0; run < kMaxBudgetRuns && perBudgetMs.size() < kBudgetFrames; ++run) {
        ScatterSim sim;
        StartScatterSim(sim, params);
        while (!(sim.nextLaunch >= sim.launches.size() && sim.bodies.empty()) &&
               !(sim.clock > params.duration + kScatterRunOutSeconds)) {
            double units = 0.0;
            auto t0 = Clock::now();
            while (units < kFrameBudgetUnits && !(sim.nextLaunch >= sim.launches.size() && sim.bodies.empty())) {
                units += static_cast<double>(sim.bodies.size()) + kStepBaseCost;
                StepScatterSim(sim);
            }
            double ms = Ms(Clock::now() - t0);
            peakBodies = std::max(peakBodies, sim.bodies.size());
            if (units >= kFrameBudgetUnits) perBudgetMs.push_back(ms * kFrameBudgetUnits / units);
        }
    }
    if (perBudgetMs.empty()) {
        printf("frame budget: no full frame\n");
        return false;
    }
    std::vector<double> sorted = perBudgetMs;
    std::sort(sorted.begin(), sorted.end());
    printf("%-34s %9.2f ms median, %.2f ms worst over %zu frames (target %.1f ms; peak %zu bodies)\n",
           label, sorted[sorted.size() / 2], sorted.back(), sorted.size(),
           kFrameTargetMs, peakBodies);
    return sorted[sorted.size() / 2] <= kFrameTargetMs;
}

}  // namespace

int main() {
    TimeGeneration("Fall 10 s, full density, bounce 0.9", FullDensityEvent(0));
    TimeGeneration("Swarm 10 s, full density, life 1", FullDensityEvent(1));
    bench::Verdicts verdicts("ScatterBench");
    verdicts.Add("frame", TimeFrameBudget("StepScatterSim budget, float 0", FullDensityEvent(0)));
    SyncEvent light = FullDensityEvent(0);
    light.scatterFloat = 0.5f;  // fluttering bodies: the sine runs for every body
    verdicts.Add("frame-float", TimeFrameBudget("StepScatterSim budget, float 0.5", light));
    verdicts.Print();
    return 0;
}

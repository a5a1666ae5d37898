// links: tl_ui
// One headless frame of the equaliser plot with 32 listed events whose
// equalisers are active: the inspected curve, 31 other curves of 160 points
// each, the handles and the value grid. Beside it, a frame that draws an
// empty window, so the toolkit's own share can be read. Budget: 1 ms.
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "bench/BenchTiming.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/AppState.h"
#include "ui/events/EqPlot.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int kListed = 32;
constexpr int kFramesPerRun = 100;
constexpr int kRuns = 11;
constexpr double kBudgetMs = 1.0;

template <class Draw>
double MedianMsPerFrame(Draw&& draw) {
    std::vector<double> times;
    for (int r = 0; r < kRuns; ++r) {
        const auto a = bench::Clock::now();
        for (int i = 0; i < kFramesPerRun; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(640, 420));
            ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
            draw();
            ImGui::End();
            ImGui::Render();
        }
        const auto b = bench::Clock::now();
        times.push_back(bench::Seconds(a, b) * 1e3 / kFramesPerRun);
    }
    return bench::Median(times);
}

}  // namespace

int main() {
    headless::CreateContext();
    headless::MouseAt(ImVec2(320, 150), false);  // hovering the plot: the hit test runs too
    ProjectModel& model = TestProject().model;
    model.events.resize(kListed);
    std::vector<int> targets;
    for (int i = 0; i < kListed; ++i) {
        SyncEvent& e = model.events[static_cast<size_t>(i)];
        e.duration = 2.0f;
        e.eqLowCut = 40.0f + static_cast<float>(i);
        e.eqHighCut = 12000.0f - 100.0f * static_cast<float>(i);
        e.eqBell1 = EqBell{300.0f + 10.0f * static_cast<float>(i), 4.0f, 1.2f};
        e.eqBell2 = EqBell{3000.0f, -6.0f, 2.0f};
        targets.push_back(i);
    }
    const double plot = MedianMsPerFrame([&] { DrawEQPlot(TestProject(), ImGui::GetWindowDrawList(), ImVec2(10, 10), ImVec2(630, 410), targets, 0); });
    const double empty = MedianMsPerFrame([] {});
    const bool ok = plot <= kBudgetMs;
    std::printf("equaliser plot, %d listed events: %.3f ms/frame (budget %.1f ms, %s); empty frame %.3f ms\n", kListed,
                plot, kBudgetMs, ok ? "ok" : "OVER", empty);
    ImGui::DestroyContext();
    bench::Verdicts verdicts("EqPlotFrameBench");
    verdicts.Add("frame", ok);
    verdicts.Print();
    return ok ? 0 : 1;
}

// links: tl_ui
// The Library tab drawn headless with 300 libraries of 1,000 files each:
// the median frame after the first (target under 1 ms) and one recomputation
// of the spectral coverage after one library's tick (target under 10 ms),
// with the whole first pass over all 300,000 files shown beside it.
#include <cstdio>
#include <string>
#include <vector>

#include <imgui.h>

#include "bench/BenchTiming.h"
#include "library/LibraryCollection.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/UILayout.h"
#include "ui/library/LibraryTab.h"
#include "ui/library/LibraryTabState.h"
#include "tests/common/TestProject.h"

namespace {

constexpr int kLibraries = 300;
constexpr int kFilesEach = 1000;
constexpr int kFrames = 200;
constexpr int kCoverageRuns = 15;
constexpr double kFrameLimitMs = 1.0;
constexpr double kCoverageLimitMs = 10.0;

void Fill(LibraryCollection& c) {
    c.libraries.resize(kLibraries);
    for (int i = 0; i < kLibraries; ++i) {
        SFXLibrary& lib = c.libraries[i];
        // 7919 shares no factor with 1000, so the 300 names are all different yet out of order: 0,
        // 919, 838, 757 and so on.
        lib.name = "Library " + std::to_string((i * 7919) % 1000);
        lib.folder = "/snd/" + lib.name;
        lib.summaryWords = "Door, Impact, Wood";
        lib.files.resize(kFilesEach);
        // Band values repeat every 17 files and run from 0 to 16/17; file 5, band 2 gives 31 % 17
        // = 14, so about 0.82.
        for (int f = 0; f < kFilesEach; ++f)
            for (int b = 0; b < 5; ++b) lib.files[f].bands[b] = static_cast<float>((f + b * 13) % 17) / 17.0f;
    }
}

// Runs one complete ImGui frame, from NewFrame to Render, so a caller's timing includes building
// the draw data as well as the tab's own work. The window takes its size from the same layout the
// tab draws with.
void Frame(const UILayout& layout) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(layout.panelWidth, layout.videoHeight));
    // NoSavedSettings keeps this window out of ImGui's ini file, so one run leaves no window state
    // for the next.
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    DrawLibraryTab(TestProject(), ImGui::GetWindowDrawList(), layout);
    ImGui::End();
    ImGui::Render();
}

}  // namespace

int main() {
    headless::CreateContext();

    static LibraryCollection collection;
    Fill(collection);
    // The tab is handed a pointer, so the collection has to stay alive until the pointer is
    // cleared after the last measurement.
    SetLibraryTabCollection(&collection);
    UILayout layout;
    layout.panelWidth = 600;
    layout.videoHeight = 700;
    layout.fontSize = ImGui::GetFontSize();

    auto t0 = bench::Clock::now();
    // Timed apart from the loop below, so that one-time work in the first draw does not enter the
    // median.
    Frame(layout);
    const double firstMs = bench::Seconds(t0, bench::Clock::now()) * 1e3;
    std::vector<double> frameMs;
    for (int i = 0; i < kFrames; ++i) {
        t0 = bench::Clock::now();
        Frame(layout);
        frameMs.push_back(bench::Seconds(t0, bench::Clock::now()) * 1e3);
    }

    std::vector<double> coverageMs;
    // A reference to the tab's own state, which the frames above have already used; the assignment
    // below therefore resets that state itself, not a copy.
    LibraryTabState& st = GetLibraryTabState();
    // From nothing: every library's files summed.
    st = LibraryTabState{};
    t0 = bench::Clock::now();
    UpdateCoverage(st, collection.libraries);
    const double fullMs = bench::Seconds(t0, bench::Clock::now()) * 1e3;
    for (int i = 0; i < kCoverageRuns; ++i) {
        // Flipping the same library each time makes every timed call see a different selection
        // from the call before, while the other 299 libraries stay unchanged.
        collection.libraries[0].enabled = !collection.libraries[0].enabled;  // a new signature
        t0 = bench::Clock::now();
        UpdateCoverage(st, collection.libraries);
        coverageMs.push_back(bench::Seconds(t0, bench::Clock::now()) * 1e3);
    }
    // Detach the tab while the collection still exists.
    SetLibraryTabCollection(nullptr);
    ImGui::DestroyContext();

    const double frame = bench::Median(frameMs), coverage = bench::Median(coverageMs);
    std::printf("library tab, %d libraries of %d files: first frame %.2f ms, later frames %.3f ms (limit %.1f)\n",
                kLibraries, kFilesEach, firstMs, frame, kFrameLimitMs);
    std::printf("coverage over %d files: from nothing %.2f ms, after a tick %.3f ms (limit %.0f)\n",
                kLibraries * kFilesEach, fullMs, coverage, kCoverageLimitMs);
    bench::Verdicts verdicts("LibraryTabBench");
    verdicts.Add("frame", frame < kFrameLimitMs);
    verdicts.Add("coverage", coverage < kCoverageLimitMs);
    verdicts.Print();
    // The exit status carries the result: 0 only when both medians are strictly under their
    // limits, so a frame of exactly 1.0 ms gives 1.
    return frame < kFrameLimitMs && coverage < kCoverageLimitMs ? 0 : 1;
}

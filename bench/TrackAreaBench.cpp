// links: tl_ui
// The track area of 300 layers (100 events of three layers, Spot, Fill and
// Bed, each with a played voice) drawn headless with the heat strip on: the
// cold frame (every cache emptied first) against the warm frame of the same
// view (recorded waveforms replayed), in alternating turns. The warm frame
// must cost at most a third of the cold one. Also counts the heat strips and
// shaped Fill/Bed levels computed over warm frames: there must be none.
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "bench/BenchTiming.h"
#include "core/BusLanes.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineLanes.h"
#include "ui/timeline/TrackArea.h"
#include "tests/common/TestProject.h"

namespace {

// Builds one synthetic project in the shared TestProject() and UI state, then times how long
// drawing it takes with empty and with filled caches. MakeProject has to run after the ImGui
// context exists and before the first Frame, which reads the model, mixer and UI state it filled.
// Each turn in main empties the caches, takes one cold sample, lets two frames settle and takes
// four warm samples. Recompute counters read on both sides of the warm samples show whether cached
// work was done again. The medians and the counters decide both the printed verdicts and the exit
// status.
constexpr int kEvents = 100;
constexpr int kLayersPerEvent = 3;
constexpr int kTurns = 15;
constexpr int kWarmFrames = 4;
constexpr double kLimitRatio = 1.0 / 3.0;
constexpr float kWidth = 1600.0f, kHeight = 1000.0f;

void MakeProject() {
    ProjectModel& model = TestProject().model;
    model.totalDuration = 120.0f;
    model.fps = 25.0f;
    const int shapes[kLayersPerEvent] = {ShapeSpot, ShapeFill, ShapeBed};
    for (int e = 0; e < kEvents; ++e) {
        SyncEvent ev;
        // Starts run from 1.0 s to 1.0 + 1.1 * 99 = 109.9 s, so every event begins inside the 0 to
        // 115 s view. At 6 s long and 1.1 s apart, neighbouring events overlap.
        ev.time = 1.0f + 1.1f * static_cast<float>(e);
        ev.duration = 6.0f;
        // The shape is set per event, not per layer: event 0 is Spot, 1 is Fill, 2 is Bed, and 3
        // is Spot again.
        ev.shape = shapes[e % kLayersPerEvent];
        model.events.push_back(ev);
        for (int k = 0; k < kLayersPerEvent; ++k) {
            ResultBlock b;
            b.eventIdx = e;
            // Each later layer starts 0.2 s after the one before and is shorter by the same
            // amount, so the three end together: layer 2 starts 0.4 s late and lasts 5.6 s.
            b.startTime = ev.time + 0.2f * static_cast<float>(k);
            b.duration = ev.duration - 0.2f * static_cast<float>(k);
            // Gives weights from 0.0 to 0.9 in a fixed pattern: event 1 gets 0.7, 0.8 and 0.9.
            b.weight = static_cast<float>((e * 7 + k) % 10) / 10.0f;
            b.fadeIn = 0.3f;
            b.fadeOut = 0.8f;
            model.blocks.push_back(b);
        }
    }
    RerouteStaleBusBlocks(model);

    AudioMixerState& mixer = TestProject().mixer;
    // One voice per block at the same index, so this must wait until the last block has been
    // added.
    mixer.voices.resize(model.blocks.size());
    for (size_t i = 0; i < model.blocks.size(); ++i) {
        CachedAudio& v = mixer.voices[i];
        v.blockIndex = static_cast<int32_t>(i);
        v.duration = model.blocks[i].duration;
        std::vector<float> columns(v.overviewPeak.size());
        // Values stay between 0.05 and 0.95. The factor 1 + i % 5 gives neighbouring layers waves
        // of different frequency.
        for (size_t c = 0; c < columns.size(); ++c)
            columns[c] = 0.5f + 0.45f * std::sin(0.013f * static_cast<float>(c * (1 + i % 5)));
        v.overviewPeak.Assign(columns);
        v.overviewSerial = static_cast<int32_t>(i + 1);
        v.hasIntGain = true;
        for (size_t p = 0; p < v.intGain.size(); ++p) v.intGain[p] = 0.4f + 0.6f * static_cast<float>(p) / 255.0f;
        // Seven gain points at 1/8 to 7/8; gainPointCount below has to match the number pushed
        // here.
        for (int s = 1; s < 8; ++s) {
            v.gainPointTimes.push_back(static_cast<float>(s) / 8.0f);
            v.gainPointValues.push_back(0.02f);
        }
        v.gainPointCount = 7;
    }
    // The count and serial are stored once the voices are filled, and the ready flag goes last.
    mixer.voiceCount.store(static_cast<int32_t>(mixer.voices.size()));
    mixer.voiceSerial.store(1);
    mixer.voicesReady.store(true);

    UIState& ui = GetUIState();
    ui.viewStart = 0.0f;
    ui.viewEnd = 115.0f;
    for (BusGroup& group : TestProject().model.trackLayout.groups) group.rowOpen = true;
    GetPreferences().showSpectralHeatmap = true;
}

double Frame() {
    const auto start = bench::Clock::now();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
    ImGui::Begin("Timeline", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    TimelineFrame f;
    f.drawList = ImGui::GetWindowDrawList();
    f.model = &TestProject().model;
    f.ui = &GetUIState();
    f.width = kWidth;
    f.height = kHeight;
    f.labelWidth = 80.0f;
    // Lanes begin at 88 and are 1600 - 16 - 80 = 1504 wide, so they end at 1592 with 8 left free
    // on the right.
    f.laneX = 8.0f + f.labelWidth;
    f.laneWidth = kWidth - 16.0f - f.labelWidth;
    f.labelFont = ImGui::GetFont();
    f.labelFontSize = 0.9f * ImGui::GetFontSize();
    f.layersHeld = true;  // nothing else runs
    f.drawableLayers = static_cast<uint32_t>(TestProject().model.blocks.size());
    DrawTrackArea(TestProject(), f, 0.0f);
    ImGui::End();
    ImGui::Render();
    return bench::Seconds(start, bench::Clock::now());
}

}  // namespace

int main() {
    headless::CreateContext();
    MakeProject();
    // These times are dropped, which keeps one-off start-up costs out of the first cold sample.
    for (int i = 0; i < 3; ++i) Frame();

    std::vector<double> cold, warm;
    long long warmStrips = 0, warmEnvelopes = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        ClearTrackAreaCaches();
        cold.push_back(Frame());
        for (int i = 0; i < 2; ++i) Frame();  // the second sighting records, the third replays
        // Read after the two settling frames, so what they compute while the caches fill is not
        // charged to the warm frames.
        const TrackAreaRecomputes before = CountTrackAreaRecomputes();
        for (int i = 0; i < kWarmFrames; ++i) warm.push_back(Frame());
        const TrackAreaRecomputes after = CountTrackAreaRecomputes();
        warmStrips += after.heatStrips - before.heatStrips;
        warmEnvelopes += after.envelopes - before.envelopes;
    }
    const double c = bench::Median(cold), w = bench::Median(warm);
    const double ratio = w / c;
    std::printf("track area, %zu layers: cold frame %.3f ms, warm frame %.3f ms, warm/cold %.2f (limit %.2f)\n",
                TestProject().model.blocks.size(), c * 1e3, w * 1e3, ratio, kLimitRatio);
    std::printf("recomputed over %d warm frames: heat strips %lld, shaped levels %lld (limit 0 each)\n",
                kTurns * kWarmFrames, warmStrips, warmEnvelopes);
    TestProject().mixer.voices.clear();
    ImGui::DestroyContext();
    bench::Verdicts verdicts("TrackAreaBench");
    verdicts.Add("warm-frame", ratio <= kLimitRatio);
    verdicts.Add("recomputed", warmStrips == 0 && warmEnvelopes == 0);
    verdicts.Print();
    // Repeats the conditions of the two verdicts above; a changed limit has to be changed in both
    // places.
    return ratio <= kLimitRatio && warmStrips == 0 && warmEnvelopes == 0 ? 0 : 1;
}

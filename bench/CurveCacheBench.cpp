// links: tl_ui
// Cost of a timeline frame of 2,000 visible curve shapes drawn headless:
// replayed from the lane draw cache beside the same frame drawn uncached,
// in alternating turns. The replayed frame, as the program draws it (the
// renderer keeps the recorded shapes in buffers of its own), must cost at
// most 25 % of the uncached one; the replay that copies the shapes into the
// draw list (no renderer) is shown beside it. Also counts the event-order
// hashes over frames whose change flag is clear: there must be none.
#include <cmath>
#include <cstdio>
#include <vector>

#include <imgui.h>

#include "BenchTiming.h"
#include "ui/timeline/CurveShapes.h"
#include "ui/timeline/EventOrder.h"
#include "ui/timeline/LaneDrawCache.h"

namespace {

constexpr int kShapes = 2000;
constexpr int kColumns = 16;
constexpr float kShapeWidth = 110.0f;
constexpr float kLaneHeight = 30.0f;
constexpr int kTimedTurns = 15;
constexpr int kFramesPerTurn = 4;
constexpr double kLimitRatio = 0.25;
constexpr int kOrderEvents = 5000;
constexpr int kOrderFrames = 1000;

std::vector<EventCurve> MakeCurves() {
    std::vector<EventCurve> curves(kShapes);
    for (int s = 0; s < kShapes; ++s)
        for (int i = 0; i < 256; ++i)
            curves[s][i] = 0.5f + 0.45f * std::sin(0.05f * static_cast<float>(i * (1 + s % 7)) + s);
    return curves;
}

int gVertices = 0, gIndices = 0;

// Stands in for the renderer's drawing of a run; headless, nothing renders.
void DrawRunStandIn(const ImDrawList*, const ImDrawCmd*) {}

// One frame of every shape; returns its seconds.
double Frame(const std::vector<EventCurve>& curves, bool cached) {
    const auto start = bench::Clock::now();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("Lanes", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (int s = 0; s < kShapes; ++s) {
        const float x0 = 4.0f + static_cast<float>(s % kColumns) * (kShapeWidth + 6.0f);
        const float top = 4.0f + static_cast<float>(s / kColumns) * (kLaneHeight + 2.0f);
        const bool filled = s % 2 == 0;
        auto draw = cached ? &DrawCurveShapeCached : &DrawCurveShape;
        draw(dl, curves[s], x0, x0 + kShapeWidth, top, kLaneHeight, 0.0f, 4000.0f, 0xFF50A0E0u, s % 5 == 0, 1.0f,
             0.0f, filled, 1.0f, nullptr, 0, 0.0f);
    }
    gVertices = dl->VtxBuffer.Size;
    gIndices = dl->IdxBuffer.Size;
    ImGui::End();
    ImGui::Render();
    return bench::Seconds(start, bench::Clock::now());
}

}  // namespace

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(2000, 4200);
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // more than 64K vertices per list
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    const std::vector<EventCurve> curves = MakeCurves();
    std::vector<double> cachedTimes, copiedTimes, plainTimes;
    int copiedVertices = 0, copiedIndices = 0;
    for (int turn = 0; turn < kTimedTurns + 1; ++turn) {
        for (int i = 0; i < kFramesPerTurn; ++i) {
            const double t = Frame(curves, false);
            if (turn > 0) plainTimes.push_back(t);
        }
        // Three frames make a shape replayable; the generations survive the turn's gap.
        for (int i = 0; i < 3; ++i) Frame(curves, true);
        for (bool renderer : {true, false}) {
            GetLaneReplayRenderer().drawRun = renderer ? &DrawRunStandIn : nullptr;
            for (int i = 0; i < kFramesPerTurn; ++i) {
                const double t = Frame(curves, true);
                if (turn > 0) (renderer ? cachedTimes : copiedTimes).push_back(t);
            }
            if (!renderer) {
                copiedVertices = gVertices;
                copiedIndices = gIndices;
            }
        }
    }
    GetLaneReplayRenderer().drawRun = &DrawRunStandIn;
    const int64_t replaysBefore = DrawCacheReplays();
    Frame(curves, true);
    const int64_t replayed = DrawCacheReplays() - replaysBefore;
    const int cachedVertices = gVertices;
    GetLaneReplayRenderer().drawRun = nullptr;
    Frame(curves, false);

    std::vector<SyncEvent> events(kOrderEvents);
    for (int i = 0; i < kOrderEvents; ++i) events[i].time = static_cast<float>((i * 7919) % kOrderEvents) * 0.1f;
    EventOrderCache order;
    EventsByTime(order, events, true);
    const int64_t hashesBefore = order.hashesTaken;
    for (int i = 0; i < kOrderFrames; ++i) EventsByTime(order, events, false);
    const int64_t quietHashes = order.hashesTaken - hashesBefore;
    ImGui::DestroyContext();

    const double plain = bench::Median(plainTimes) * 1000.0;
    const double cached = bench::Median(cachedTimes) * 1000.0;
    const double copied = bench::Median(copiedTimes) * 1000.0;
    const double ratio = cached / plain;
    std::printf("%d curve shapes: uncached %.2f ms, replayed %.2f ms (%lld of %d replayed), replayed by copy %.2f ms\n",
                kShapes, plain, cached, static_cast<long long>(replayed), kShapes, copied);
    std::printf("vertices per frame: uncached %d (%d indices), replayed %d, replayed by copy %d (%d indices)\n",
                gVertices, gIndices, cachedVertices, copiedVertices, copiedIndices);
    std::printf("replayed / uncached = %.3f (limit %.2f); by copy %.3f\n", ratio, kLimitRatio, copied / plain);
    std::printf("event order: %lld hashes over %d frames with the change flag clear (limit 0)\n",
                static_cast<long long>(quietHashes), kOrderFrames);
    bench::Verdicts verdicts("CurveCacheBench");
    verdicts.Add("replay", ratio <= kLimitRatio);
    verdicts.Add("event-order", quietHashes == 0);
    verdicts.Print();
    return ratio <= kLimitRatio && quietHashes == 0 ? 0 : 1;
}

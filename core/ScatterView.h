#pragma once
// The inspector's live Scatter view: once per interface frame a live
// simulation of the selected Scatter event is stepped, within a fixed work
// budget, either in step with the playhead (playing or scrubbing) or as a
// loop of the event while the transport is idle; its floor contacts become
// fading dots.
#include <cstdint>
#include <vector>

#include "core/ScatterHits.h"
#include "core/SyncEvent.h"

constexpr double kScatterViewTolerance = 1.0 / 960.0;       // seconds
constexpr uint64_t kScatterViewBudget = 600000;             // work units per frame
constexpr uint64_t kScatterStepBaseCost = 16;               // a step costs live bodies + this
constexpr float kScatterViewMaxFrame = 0.1f;                // seconds
constexpr float kScatterViewResyncFrame = 1.0f / 30.0f;     // first frame after a re-synchronisation
constexpr double kScatterViewCatchUp = 0.25;                // simulated seconds per frame, at most
constexpr float kScatterDotFadeRate = 3.0f;                 // per second: dots last 1/3 s
constexpr double kScatterScrubWindow = 0.34;                // seconds of contacts a scrub shows
constexpr double kScatterPlayLagTolerance = 0.03;           // a playing sim may lead this much
constexpr double kScatterFallWindowTail = 5.0;
constexpr double kScatterSwarmWindowTail = 0.4;
constexpr double kScatterSwarmTailDone = 0.45;
constexpr float kScatterMinLoop = 0.05f;
constexpr size_t kScatterMaxTails = 3;
constexpr double kScatterNoSync = -1e9;

struct ScatterDot {
    float x = 0.0f;       // m
    float height = 0.0f;
    float depth = 0.0f;   // m
    float fade = 1.0f;    // 1 down to 0
    float size = 2.0f;    // 2..10 view pixels
};

struct ScatterView {
    int32_t eventIndex = -1;
    int32_t frame = -1;
    LiveScatterSim current;
    LiveScatterSim prepared;
    LiveScatterSim catchingUp;
    std::vector<LiveScatterSim> tails;   // oldest first, at most 3
    std::vector<ScatterDot> dots;
    ScatterParams params;
    uint64_t paramsKey = 0;
    bool live = false;
    bool scrubbing = false;
    bool playheadMoved = false;
    float lastPlayhead = 0.0f;
    double lastSync = kScatterNoSync;
    float reserved = 0.0f;
    bool synced = false;
    bool restart = true;
    bool resynced = false;               // the next frame's time is capped shorter
    uint64_t workSpent = 0;              // units stepped in the last frame
};

// What the frame knows: its number, its length, the transport and the mouse.
struct ScatterViewFrame {
    int32_t frame = 0;
    float frameSeconds = 0.0f;
    float playhead = 0.0f;       // seconds on the timeline
    bool playing = false;
    bool mouseDown = false;      // left button
};

ScatterDot MakeScatterDot(const ScatterSim& sim, const ScatterRawHit& hit, float fade);

// An independent copy (the sim itself is copied, not shared).
LiveScatterSim CopyLiveScatterSim(const LiveScatterSim& live);

// Steps the sim towards the target clock while the budget lasts; true once
// it is within the tolerance of it. spent grows by each step's cost.
bool StepLiveScatterSim(LiveScatterSim& live, double target, uint64_t budget, uint64_t& spent);

// One frame of the view for event i; a second call in the same frame for
// the same event leaves it as it is.
void StepScatterView(ScatterView& view, const SyncEvent& event, int32_t eventIdx, const ScatterViewFrame& frame);

/*
 * Lets tests put traced events and imported markers into the application's own state, draw frames
 * and aim the pointer by the geometry of the last drawn lane. That state is process-wide, so it is
 * reset both before and after a test. At least one frame has to be drawn after loading a trace
 * before the lane positions can be used.
 */
#pragma once
// The Trace tab and the trace lane in headless frames: the timeline fixture
// with the Trace tab current, fresh trace and timeline states, and helpers
// that install a traced picture and markers.
#include <vector>

#include "TimelineFixture.h"
#include "build/Recipes.h"
#include "conform/PictureTrace.h"
#include "conform/trace/PictureTraceRun.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceLane.h"

class TraceFixture : public TimelineFixture {
protected:
    void SetUp() override {
        TimelineFixture::SetUp();
        if (IsSkipped()) return;
        ResetTrace();
        GetUIState().currentTab = TabTrace;
    }
    void TearDown() override {
        // Goes first, so a running analysis is stopped before the base fixture takes its project
        // and interface down.
        ResetTrace();
        TimelineFixture::TearDown();
    }
    static void ResetTrace() {
        // Must come before the block is replaced, because the analysis writes its frames into that
        // block.
        StopTraceAnalysis();
        GetTraceAnalysisThread().cancelRequested = false;
        GetTraceAnalysisThread().failed = false;
        gTraceRunStartHook = nullptr;
        GetPictureTraceBlock() = PictureTraceBlock{};
        GetTimelineState() = TimelineState{};
        GetRecipeList().clear();
    }
    static TraceSuggestion Traced(float time, float composite, int32_t type = TraceSuggestSpot) {
        TraceSuggestion e;
        e.time = time;
        // The strength that the threshold is compared with is stored in sliceHeight.
        e.sliceHeight = composite;
        e.type = type;
        e.suggestedDuration = 1.0f;
        e.suggestedSyncOffset = 0.0f;
        return e;
    }
    // A loaded trace of 20 s at 10 frames per second with these traced events.
    static void LoadTrace(std::vector<TraceSuggestion> events, float threshold = 0.5f, bool above = true) {
        PictureTraceBlock& block = GetPictureTraceBlock();
        PictureTraceAnalysis& a = block.analysis;
        a.present = true;
        a.fps = 10.0f;
        a.duration = 20.0f;
        a.maxCompositeEnergy = 1.0f;
        // 20 s x 10 frames per second gives the 200 frames below. Their composite repeats 0.2,
        // 0.3, 0.4, 0.5, 0.6 every half second.
        a.frames.resize(200);
        for (size_t i = 0; i < a.frames.size(); ++i) {
            a.frames[i].time = static_cast<float>(i) / 10.0f;
            a.frames[i].composite = 0.2f + 0.1f * static_cast<float>(i % 5);
            a.frames[i].adaptiveThr = 0.3f;
        }
        a.suggestions = std::move(events);
        block.detail = threshold;
        block.keepAbove = above;
    }
    static ImportedMarker Marker(float time, float duration = 0.5f) {
        ImportedMarker m;
        m.time = time;
        m.duration = duration;
        m.include = 1;
        return m;
    }
    static float LaneTop() { return LastTraceLaneGeometry().top; }
    static float LaneHeight() { return LastTraceLaneGeometry().height; }
    // A threshold of 1 is at the lane's top and 0 at its bottom: 0.75 in a lane 40 px high lies 10
    // px below the top.
    static float ThresholdY() { return LaneTop() + (1.0f - GetPictureTraceBlock().detail) * LaneHeight(); }
    static TimelineState& State() { return GetTimelineState(); }
};

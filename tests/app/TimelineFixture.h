#pragma once
// The timeline in headless frames through DrawUI: a 60 s project at 25 fps
// with no events or scenes, a fresh interface state showing 0..20 s, undo
// on the project, and helpers that move the pointer over the lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "MainWindowFixture.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "edits/ProjectContext.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineMath.h"
#include "tests/common/TestProject.h"

class TimelineFixture : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        // A picture load another test left behind would change the layout mid-test.
        VideoLoadThread& load = GetVideoLoadThread();
        if (load.thread.joinable()) load.thread.join();
        load.state = VideoLoadIdle;
        // Work another test left running may end in these frames: its
        // continuation would select, and a running job refuses edits.
        Frame();
        ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
        ResetEventRenderQueue(TestProject().mixer);  // queued renders would start "Loading audio"
        Frame();
        rebuilds_ = 0;
        ModelHooks hooks;
        hooks.requestEventBuild = [](int) { ++rebuilds_; };
        SetModelHooks(std::move(hooks));
        ClearUndoHistory(TestProject());
        ProjectModel& model = TestProject().model;
        model.totalDuration = 60.0f;
        model.fps = 25.0f;
        model.scenes.clear();
        model.events.clear();
        {
            // Layers another test left would be taken for this test's events' layers.
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            model.blocks.clear();
        }
        UIState& ui = GetUIState();
        UIState fresh;  // past the start-up steps, which would start work again
        fresh.startupStepsA = ui.startupStepsA;
        fresh.startupStepsB = ui.startupStepsB;
        fresh.frameCounter = ui.frameCounter;
        fresh.launcherDecided = ui.launcherDecided;
        fresh.launcherDismissed = true;
        ui = std::move(fresh);
        ui.viewStart = 0.0f;
        ui.viewEnd = 20.0f;
        GetStatusToast() = StatusToast{};
        Frame();
    }
    void TearDown() override {
        ClearUndoHistory(TestProject());
        SetBusyWorkHooks(BusyWorkHooks{});
        TestProject().model.scenes.clear();
        MainWindowFixture::TearDown();
    }
    static SyncEvent Event(float time, float duration, float syncOffset = 0.0f, int shape = ShapeSpot) {
        SyncEvent e;
        e.time = time;
        e.duration = duration;
        e.syncOffset = syncOffset;
        e.shape = shape;
        return e;
    }
    static void SetEvents(std::vector<SyncEvent> events) {
        TestProject().model.events = std::move(events);
        Frame();
    }
    static float X(float t) { return LastTimelineFrame().TimeToX(t); }
    static float LaneY() { return LastTimelineFrame().eventsTop + 12.0f; }
    static float RulerY() { return LastTimelineFrame().y0 + 14.0f; }
    // Press at `from`, move through `to` in steps, release there.
    static void Drag(ImVec2 from, ImVec2 to, int steps = 4, int holdFrames = 0) {
        headless::MouseAt(from, false);
        Frame();
        headless::MouseAt(from, true);
        Frame();
        for (int i = 1; i <= steps; ++i) {
            const float k = static_cast<float>(i) / steps;
            headless::MouseAt(ImVec2(from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k), true);
            Frame();
        }
        for (int i = 0; i < holdFrames; ++i) Frame();
        headless::MouseAt(to, false);
        Frame();
        headless::MouseAway();
        Frame();
    }
    static size_t UndoSteps() { return TestProject().history.undoStack.size(); }
    static inline int rebuilds_ = 0;
};

#pragma once
// The test project with its undo history empty and the model hooks wired
// to it, the interface state fresh, and the event builds the hooks ask for counted.
#include <gtest/gtest.h>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "tests/common/TestProject.h"
#include "ui/UIState.h"

class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DropBusyWork();
        ResetEventRenderQueue(TestProject().mixer);
        ProjectModel& m = TestProject().model;
        m.events.clear();
        m.blocks.clear();
        m.trackLayout = TrackLayout();  // the buses of a new project, whatever the last test left
        GetUIState() = UIState{};
        ClearUndoHistory(TestProject());
        ModelHooks hooks;
        hooks.requestEventBuild = [](int) { ++rebuilds_; };
        hooks.noteProjectChanged = [] { MarkTestProjectChanged(); };
        SetModelHooks(hooks);
        rebuilds_ = 0;
    }
    void TearDown() override {
        DropBusyWork();
        // An edit's event render ends with its test: its thread reads this
        // test's files, and a job left queued would hold back the next test's.
        ResetEventRenderQueue(TestProject().mixer);
        SetModelHooks(ModelHooks{});
        ClearUndoHistory(TestProject());
        TestProject().model.events.clear();
        GetUIState() = UIState{};
    }
    // Busy work an edit queued is never driven here: it ends with the test, or
    // the next test's edits would be held back as if a build ran.
    static void DropBusyWork() {
        BusyWorkState& bw = GetBusyWork();
        bw.cancelRequested = true;
        JoinBusyThread();
        bw.job = nullptr;
        bw.busy = false;
        bw.done = false;
        bw.cancelRequested = false;
    }
    static ProjectModel& model() { return TestProject().model; }
    static size_t UndoDepth() { return TestProject().history.undoStack.size(); }
    static inline int rebuilds_ = 0;
};

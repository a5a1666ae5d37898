#pragma once
// The open project's model with undo and the model hooks wired to it, the
// interface state fresh, and the event builds the hooks ask for counted.
#include <gtest/gtest.h>

#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/UIState.h"

class ModelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ProjectModel& m = GetProjectModel();
        m.events.clear();
        m.blocks.clear();
        GetUIState() = UIState{};
        UndoContext ctx;
        ctx.model = &m;
        ctx.engineMutex = &GetAudioMixerState().engineMutex;
        ctx.editCounter = &GetAudioMixerState().editCounter;
        ctx.projectModified = &GetUIState().projectModified;
        SetUndoContext(ctx);
        UndoHistory::Clear();
        ModelHooks hooks;
        hooks.model = &m;
        hooks.requestEventBuild = [](int) { ++rebuilds_; };
        SetModelHooks(hooks);
        rebuilds_ = 0;
    }
    void TearDown() override {
        SetModelHooks(ModelHooks{});
        SetUndoContext(UndoContext{});
        UndoHistory::Clear();
        GetProjectModel().events.clear();
        GetUIState() = UIState{};
    }
    static ProjectModel& model() { return GetProjectModel(); }
    static size_t UndoDepth() { return UndoHistory::Get().undoStack.size(); }
    static inline int rebuilds_ = 0;
};

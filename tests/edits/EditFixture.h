#pragma once
// A model and a mixer of the test's own with undo bound to them, so an edit
// runs, is undone and redone without the interface.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "edits/ProjectContext.h"

class EditFixture : public ::testing::Test {
protected:
    // Work an edit started reaches the project: it ends before the project goes,
    // its event render too, which would otherwise hold the next test's back.
    void TearDown() override { EndWork(); }
    void EndWork() {
        JoinBusyThread();
        ResetEventRenderQueue(ctx_->mixer);
    }

    // Events at the times, each a second long with one layer where it sits
    // and one voice playing that layer.
    void AddEvents(const std::vector<float>& times) {
        for (float t : times) {
            SyncEvent e;
            e.time = t;
            e.duration = 1.0f;
            const int idx = static_cast<int>(model().events.size());
            model().events.push_back(e);
            ResultBlock layer;
            layer.eventIdx = idx;
            layer.uid = NextBlockUid();
            layer.startTime = t;
            layer.duration = 1.0f;
            model().blocks.push_back(layer);
            CachedAudio voice;
            voice.eventIndex = idx;
            voice.blockIndex = idx;
            voice.blockUid = layer.uid;
            voice.startTime = voice.placedStart = t;
            mixer().voices.push_back(voice);
        }
        model().hasBlocks = !model().blocks.empty();
    }
    std::vector<float> Times() const {
        std::vector<float> times;
        for (const SyncEvent& e : ctx_->model.events) times.push_back(e.time);
        return times;
    }
    std::vector<float> LayerStarts() const {
        std::vector<float> starts;
        for (const ResultBlock& b : ctx_->model.blocks) starts.push_back(b.startTime);
        return starts;
    }
    std::vector<float> VoiceStarts() const {
        std::vector<float> starts;
        for (const CachedAudio& v : ctx_->mixer.voices) starts.push_back(v.startTime);
        return starts;
    }
    // A fresh project, for the next case of a table.
    void Fresh() {
        EndWork();
        ctx_ = std::make_unique<ProjectContext>();
    }
    ProjectContext& ctx() { return *ctx_; }
    ProjectModel& model() { return ctx_->model; }
    AudioMixerState& mixer() { return ctx_->mixer; }
    size_t UndoDepth() const { return ctx_->history.undoStack.size(); }

    std::unique_ptr<ProjectContext> ctx_ = std::make_unique<ProjectContext>();
};

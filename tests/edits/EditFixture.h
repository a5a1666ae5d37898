#pragma once
// A model and a mixer of the test's own with undo bound to them, so an edit
// runs, is undone and redone without the interface.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"

class EditFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = GetUndoContext();
        UndoContext context;
        context.model = model_.get();
        context.engineMutex = &mixer_->engineMutex;
        context.editCounter = &mixer_->editCounter;
        SetUndoContext(context);
        UndoHistory::Clear();
    }
    void TearDown() override {
        UndoHistory::Clear();
        SetUndoContext(saved_);
    }

    // Events at the times, each a second long with one layer where it sits
    // and one voice playing that layer.
    void AddEvents(const std::vector<float>& times) {
        for (float t : times) {
            SyncEvent e;
            e.time = t;
            e.duration = 1.0f;
            const int idx = static_cast<int>(model_->events.size());
            model_->events.push_back(e);
            ResultBlock layer;
            layer.eventIdx = idx;
            layer.uid = NextBlockUid();
            layer.startTime = t;
            layer.duration = 1.0f;
            model_->blocks.push_back(layer);
            CachedAudio voice;
            voice.eventIndex = idx;
            voice.blockIndex = idx;
            voice.blockUid = layer.uid;
            voice.startTime = voice.placedStart = t;
            mixer_->voices.push_back(voice);
        }
        model_->hasBlocks = !model_->blocks.empty();
    }
    std::vector<float> Times() const {
        std::vector<float> times;
        for (const SyncEvent& e : model_->events) times.push_back(e.time);
        return times;
    }
    std::vector<float> LayerStarts() const {
        std::vector<float> starts;
        for (const ResultBlock& b : model_->blocks) starts.push_back(b.startTime);
        return starts;
    }
    std::vector<float> VoiceStarts() const {
        std::vector<float> starts;
        for (const CachedAudio& v : mixer_->voices) starts.push_back(v.startTime);
        return starts;
    }
    // A fresh model and mixer, for the next case of a table.
    void Fresh() {
        TearDown();
        model_ = std::make_unique<ProjectModel>();
        mixer_ = std::make_unique<AudioMixerState>();
        SetUp();
    }
    ProjectModel& model() { return *model_; }
    AudioMixerState& mixer() { return *mixer_; }
    static size_t UndoDepth() { return UndoHistory::Get().undoStack.size(); }

    std::unique_ptr<ProjectModel> model_ = std::make_unique<ProjectModel>();
    std::unique_ptr<AudioMixerState> mixer_ = std::make_unique<AudioMixerState>();

private:
    UndoContext saved_;
};

#pragma once
// A project model bound to undo, a picture "open" at a start time, and the
// process-wide update records, toast and notes cleared before and after.
#include <gtest/gtest.h>

#include <string>

#include "conform/PictureUpdate.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/UpdateNotes.h"
#include "core/Activity.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "tests/conform/ConformReset.h"
#include "video/VideoPlayer.h"

class PictureUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        savedContext_ = GetUndoContext();
        UndoContext context;
        context.model = &model_;
        context.projectModified = &modified_;
        context.workAreaIn = &workIn_;
        context.workAreaOut = &workOut_;
        context.currentPicture = [](std::string* path, float* start) {
            *path = GetVideoPlayer().currentPath;
            *start = GetVideoPlayer().startTime;
        };
        context.pictureLoaded = [] { return GetVideoPlayer().loaded; };
        context.requestPictureLoad = [this](const std::string& path, float start) {
            requestedPicture_ = path;
            requestedStart_ = start;
        };
        SetUndoContext(context);
        UndoHistory::Clear();
        model_.fps = 24.0f;
        model_.totalDuration = 120.0f;
        OpenPicture("/pictures/reel1 v2.mov", 10.0f);
        Clean();
    }
    void TearDown() override {
        Clean();
        UndoHistory::Clear();
        SetUndoContext(savedContext_);
        GetVideoPlayer() = VideoPlayer{};
        SetPictureUpdateHooks({});
        SetConformMarkHooks({});
    }
    static void Clean() {
        ResetPictureConformForTest();
        ResetLastPictureUpdate();
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        AudioMixerState& mixer = GetAudioMixerState();
        mixer.Seek(0.0);
        mixer.seekPending.store(false);
    }
    static void OpenPicture(const std::string& path, float start) {
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = !path.empty();
        player.currentPath = path;
        player.startTime = start;
    }
    static const std::string& Toast() { return GetStatusToast().text; }

    ProjectModel model_;
    bool modified_ = false;
    float workIn_ = -1.0f;
    float workOut_ = -1.0f;
    std::string requestedPicture_;
    float requestedStart_ = -1.0f;
    UndoContext savedContext_;
};

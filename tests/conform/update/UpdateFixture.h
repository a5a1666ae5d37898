/*
 * Lets tests of the update code run without real media, although that code takes its picture,
 * toast and activity notes from process-wide objects. SetUp ties the undo hooks to fields of the
 * fixture and to the shared player, then opens a default picture at 10 s. OpenPicture only
 * rewrites the player's fields. A derived fixture calls this SetUp first and then opens its own
 * picture or writes its own history. Shared state outlives a test, so TearDown also removes the
 * mark hooks, which may capture the fixture.
 */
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
#include "edits/ProjectContext.h"
#include "tests/conform/ConformReset.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

class PictureUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        context_.undoHooks.workAreaIn = &workIn_;
        context_.undoHooks.workAreaOut = &workOut_;
        context_.undoHooks.currentPicture = [](std::string* path, float* start) {
            *path = GetVideoPlayer().currentPath;
            *start = GetVideoPlayer().startTime;
        };
        context_.undoHooks.pictureLoaded = [] { return GetVideoPlayer().loaded; };
        context_.undoHooks.requestPictureLoad = [this](const std::string& path, float start) {
            requestedPicture_ = path;
            requestedStart_ = start;
        };
        ClearUndoHistory(context_);
        model_.fps = 24.0f;
        model_.totalDuration = 120.0f;
        OpenPicture("/pictures/reel1 v2.mov", 10.0f);
        Clean();
    }
    void TearDown() override {
        Clean();
        ClearUndoHistory(context_);
        GetVideoPlayer() = VideoPlayer{};
        SetPictureUpdateHooks({});
        SetConformMarkHooks({});
    }
    void Clean() {
        ResetPictureConformForTest();
        ResetLastPictureUpdate();
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        AudioMixerState& mixer = context_.mixer;
        mixer.Seek(0.0);
        // Cleared after the Seek, so that a test begins with no seek waiting.
        mixer.seekPending.store(false);
    }
    static void OpenPicture(const std::string& path, float start) {
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = !path.empty();
        player.currentPath = path;
        player.startTime = start;
    }
    static const std::string& Toast() { return GetStatusToast().text; }

    ProjectContext context_;
    // Refers into context_, so it must stay declared after it.
    ProjectModel& model_ = context_.model;
    float workIn_ = -1.0f;
    float workOut_ = -1.0f;
    std::string requestedPicture_;
    float requestedStart_ = -1.0f;
};

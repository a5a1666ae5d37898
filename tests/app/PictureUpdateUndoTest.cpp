// A picture update's move through the running program: the project is set
// up in headless frames, the move is made under the engine mutex after an
// undo step, and Undo through the command dispatch brings the old layers
// back with their voices following, without a full rebuild.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/UndoCommands.h"
#include "conform/NewCut.h"
#include "conform/PictureConform.h"
#include "core/FixedText.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "edits/ProjectContext.h"
#include "tests/conform/CutFixtures.h"
#include "tests/common/TestProject.h"

namespace {

// The project outlives the test, so its layers, scenes and undo steps are cleared at the end. An
// empty history at the start leaves only this test's step to undo.
class PictureUpdateUndoTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        InstallCoreServices(TestProject(), nullptr);
        ClearUndoHistory(TestProject());
    }
    void TearDown() override {
        ClearUndoHistory(TestProject());
        RemoveCoreServices();
        ProjectModel& model = TestProject().model;
        model.blocks.clear();
        model.scenes.clear();
        model.hasBlocks = false;
        MainWindowFixture::TearDown();
    }
};

ResultBlock UndoLayer(int eventIdx, float start, float duration) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.startTime = start;
    layer.duration = duration;
    return layer;
}

TEST_F(PictureUpdateUndoTest, UndoBringsBackTheOldLayersAndTheVoicesFollow) {
    ProjectModel& model = TestProject().model;
    // The Bed fills the scene from 2 to 8 s and is linked to it; the second event, at 12 s, lies
    // outside. The move thus has one event to split and one to shift.
    SceneMarker dock;
    SetFixedText(dock.name, "Dock");
    dock.inTime = 2.0f;
    dock.outTime = 8.0f;
    model.scenes = {dock};
    model.events.assign(2, SyncEvent{});
    model.events[0].shape = ShapeBed;
    model.events[0].time = 2.0f;
    model.events[0].duration = 6.0f;
    model.events[0].sceneLink = 0;
    model.events[1].time = 12.0f;
    Frames(2);
    // Layers as a build leaves them, with a rendered voice each.
    model.blocks = {UndoLayer(0, 2.0f, 6.0f), UndoLayer(1, 12.0f, 1.0f)};
    model.hasBlocks = true;
    AudioMixerState& engine = TestProject().mixer;
    const int rate = engine.sampleRate.load();
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        for (size_t i = 0; i < model.blocks.size(); ++i) {
            CachedAudio voice;
            voice.blockUid = model.blocks[i].uid;
            voice.blockIndex = static_cast<int32_t>(i);
            voice.eventIndex = model.blocks[i].eventIdx;
            voice.startTime = voice.placedStart = model.blocks[i].startTime;
            voice.duration = model.blocks[i].duration;
            // The length is worked out in double, as a float holds whole numbers exactly only up
            // to 16,777,216. At 48,000 frames a second a 6 s layer gives 288,000.
            voice.renderFrames = static_cast<int32_t>(static_cast<double>(rate) * model.blocks[i].duration);
            engine.voices.push_back(std::move(voice));
        }
        engine.voiceFadeIn.assign(2, 0.01f);
        engine.voiceFadeOut.assign(2, 0.05f);
    }
    const std::vector<ResultBlock> before = model.blocks;
    // Recording starts after the setup, so the log holds only what the move and the undo call.
    EngineCallRecorder recorder;

    // What applying a picture update does: one undo step, the move under the
    // engine mutex, then the voices.
    PushUndoStep(TestProject());
    {
        // blocksMutex is taken before engineMutex. Code that holds both must keep one order, or
        // two threads could each wait for the other.
        std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
        std::unique_lock<std::mutex> lock(engine.engineMutex);
        float in = 0.0f, out = 0.0f;
        // A region gives new start, new end and new minus old frame, at 24 fps. Old frames 500 to
        // 524 move up to 120, which pushes old 120 to 500 back by 24. The scene, frames 48 to 192,
        // is cut at 120, hence two scenes below.
        const PictureConform::MatchResult cut = cutfixture::Cut(
            600, {cutfixture::Matched(0, 120, 0), cutfixture::Matched(120, 144, -380), cutfixture::Matched(144, 524, 24),
                  cutfixture::Matched(524, 600, 0)});
        // The 1.0 puts the new picture's start at 1 s: the event at 12 s is frame 288, goes to 312
        // or 13 s, and lands at 14 s.
        MoveEventsToNewCut(model, cut, 0.0, 1.0, in, out, false, [](double) { return std::string("tc"); });
        engine.UnlockAfterEventEdit(lock, model.events);
    }
    SyncVoicesToLayers(TestProject().model, TestProject().mixer);
    Frames(2);
    ASSERT_EQ(model.scenes.size(), 2u);
    EXPECT_FLOAT_EQ(model.events[1].time, 14.0f);
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        // The Bed's layers were laid again under new uids; the Spot's voice moved.
        ASSERT_EQ(engine.voices.size(), 1u);
        EXPECT_EQ(engine.voices[0].blockUid, before[1].uid);
        EXPECT_FLOAT_EQ(engine.voices[0].startTime, 14.0f);
    }

    DispatchCommand(TestProject(), Command::Undo);

    ASSERT_EQ(model.blocks.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(model.blocks[i].uid, before[i].uid);
        EXPECT_FLOAT_EQ(model.blocks[i].startTime, before[i].startTime);
    }
    ASSERT_EQ(model.scenes.size(), 1u);
    EXPECT_FLOAT_EQ(model.events[1].time, 12.0f);
    Frames(2);
    {
        std::lock_guard<std::mutex> lock(engine.engineMutex);
        // The undo restores the Bed's layer but not the voice the move dropped, so the Spot's is
        // still the only one.
        ASSERT_EQ(engine.voices.size(), 1u);
        EXPECT_EQ(engine.voices[0].blockUid, before[1].uid);
        EXPECT_FLOAT_EQ(engine.voices[0].startTime, 12.0f);
        // The curve is a pointer into model.events, which the undo restores, so it must be aimed
        // at the event now there.
        EXPECT_EQ(engine.voices[0].intensityCurve, &model.events[1].intensity);
    }
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty());
    EXPECT_EQ(recorder.log.voiceSyncs, 2);
}

}  // namespace

/*
 * Checks how SyncVoicesToLayers brings the mixer's voices back in step with the project's layers.
 * The fixture feeds it a fixed playhead through the model hooks, Project fills the context with
 * events, layers and voices, and the recorder collects the engine calls that the sync sets off.
 * Busy work and hooks live outside the fixture, so both are put back around each test.
 */
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <vector>

#include "conform/PictureConform.h"
#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

class SyncVoicesToLayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        ModelHooks hooks;
        hooks.playheadSeconds = [] { return 2.5f; };
        SetModelHooks(std::move(hooks));
        ResetEngine();
        context_.mixer.sampleRate = 48000;
    }
    void TearDown() override {
        ResetEngine();
        SetModelHooks(ModelHooks{});
    }
    void ResetEngine() {
        // A rebuild is only queued as busy work (frames would start it): drop it.
        BusyWorkState& bw = GetBusyWork();
        bw.busy = false;
        bw.job = nullptr;
        bw.done = false;
        AudioMixerState& engine = context_.mixer;
        StopPlaybackAndReset(context_.mixer, true);
        {
            std::lock_guard<std::mutex> lock(engine.pendingMutex);
            engine.pendingEventRenders.clear();
        }
        engine.playPosition = 0;
        // INT64_MIN stands for no seek waiting. 0 would be a real position, and a target left over
        // from earlier could pass for one set by the sync.
        engine.pendingSeek = INT64_MIN;
        engine.seekPending = false;
    }
    // events events with one layer each; the first `voiced` have a voice.
    void Project(int events, int voiced, float layerLength = 1.0f) {
        model.events.resize(static_cast<size_t>(events));
        AudioMixerState& engine = context_.mixer;
        for (int e = 0; e < events; ++e) {
            ResultBlock layer;
            layer.eventIdx = e;
            layer.startTime = static_cast<float>(e);
            layer.duration = layerLength;
            layer.filepath = "missing.wav";
            model.blocks.push_back(layer);
            if (e >= voiced) continue;
            CachedAudio v;
            v.blockUid = layer.uid;
            v.eventIndex = e;
            // One second at 48000 Hz, which fits the default layerLength of 1.0; a layer of
            // another length does not match its voice.
            v.renderFrames = 48000;
            engine.voices.push_back(std::move(v));
        }
    }
    ProjectContext context_;
    ProjectModel& model = context_.model;
    EngineCallRecorder recorder;
};

TEST_F(SyncVoicesToLayersTest, VoicesFollowTheirLayersAndPlaybackReseeks) {
    Project(3, 3);
    model.blocks[1].duration = 2.0f;  // no longer fits its voice
    SyncVoicesToLayers(context_.model, context_.mixer);
    AudioMixerState& engine = context_.mixer;
    EXPECT_EQ(engine.voices.size(), 2u);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{1});
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty());
    EXPECT_EQ(recorder.log.rebalances, 1);
    EXPECT_EQ(recorder.log.integrityChecks, 1);
    EXPECT_EQ(engine.voiceCount.load(), 2);
    // The hook's playhead of 2.5 s times 48000 Hz gives frame 120000.
    EXPECT_EQ(engine.playPosition.load(), 120000);
    EXPECT_EQ(engine.pendingSeek.load(), 120000);
    EXPECT_TRUE(engine.seekPending.load());
}

TEST_F(SyncVoicesToLayersTest, ManyVoicelessEventsRebuildEverythingOnce) {
    struct Case {
        int events, voiced;
        // The two rebuilding cases have more than 10 voiceless events that are also more than a
        // quarter of all: 11 of 44 and 12 of 48 are exactly a quarter and go event by event, 13 of
        // 48 is over.
        bool rebuild;
    } cases[] = {{10, 0, false}, {11, 0, true}, {44, 33, false}, {48, 36, false}, {48, 35, true}};
    for (const Case& c : cases) {
        ResetEngine();
        model.events.clear();
        model.blocks.clear();
        // Counts are per case, so calls logged by the case before must not add up.
        recorder.log = EngineCallLog{};
        Project(c.events, c.voiced);
        SyncVoicesToLayers(context_.model, context_.mixer);
        const size_t voiceless = static_cast<size_t>(c.events - c.voiced);
        EXPECT_EQ(recorder.log.cacheRebuilds.size(), c.rebuild ? 1u : 0u) << c.events << " " << c.voiced;
        EXPECT_EQ(recorder.log.staleEventAudio.size(), c.rebuild ? 0u : voiceless) << c.events << " " << c.voiced;
    }
}

}  // namespace

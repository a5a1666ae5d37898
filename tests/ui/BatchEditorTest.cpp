// The batch editor's edits of every selected event: mute, lock, hero,
// rebuild, recipes, keywords, library filter, scale tuning, gain, pitch and
// the bus, with invalid selected indices skipped.
#include "ui/events/BatchEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "ModelFixture.h"
#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/MuteRevision.h"
#include "core/StatusToast.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "ui/events/BottomRow.h"
#include "tests/common/TestProject.h"

namespace {

// Each test fills the model through Add, calls one batch function with a set of indices and checks
// the events. The mixer voices, busy state and render queue live outside the model's event list,
// so they are reset here too. Many sets include an index past the end, which must be skipped
// without disturbing the valid ones.
class BatchEditorTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        // The model starts without built layers; tests that need a rebuild or a retune to be
        // possible turn this on themselves.
        model().hasBlocks = false;
        MuteRevision() = 0;
        model().trackLayout = TrackLayout{};
        TestProject().mixer.voices.clear();
        GetEventRenderQueue().audioUpdateRequested.store(false);
    }
    // The job and its continuation are dropped along with the busy flags, so that no work is left
    // for a later test. The pending renders are cleared under the mutex that guards them.
    void TearDown() override {
        BusyWorkState& bw = GetBusyWork();
        bw.job = nullptr;
        bw.continuation = nullptr;
        bw.busy.store(false);
        bw.done.store(false);
        GetStatusToast() = StatusToast{};
        GetEventRenderQueue().audioUpdateRequested.store(false);
        AudioMixerState& engine = TestProject().mixer;
        engine.voices.clear();
        {
            std::lock_guard<std::mutex> lock(engine.pendingMutex);
            engine.pendingEventRenders.clear();
        }
        model().blocks.clear();
        model().hasBlocks = false;
        ModelFixture::TearDown();
    }
    // Events start at 3, 4, 5 seconds and so on, and last 2 seconds each. The gain is stored as a
    // linear factor: -6 dB becomes 10^(-6/20), about 0.501. Returns the new event's index.
    static int Add(int32_t shape, float gainDb = 0.0f) {
        SyncEvent e;
        e.shape = shape;
        e.time = 3.0f + static_cast<float>(model().events.size());
        e.duration = 2.0f;
        e.gain = std::pow(10.0f, gainDb / 20.0f);
        model().events.push_back(e);
        return static_cast<int>(model().events.size()) - 1;
    }
    // The reference points into the event vector, so a later Add may invalidate it. The index is
    // not checked.
    static SyncEvent& Ev(int i) { return model().events[static_cast<size_t>(i)]; }
};

TEST_F(BatchEditorTest, MuteMutesAllThenUnmutesAllAndReachesTheVoices) {
    Add(ShapeSpot);
    Add(ShapeFill);
    Ev(1).muted = true;
    ResultBlock layer;
    layer.eventIdx = 0;
    model().blocks = {layer, layer};
    model().blocks[1].muted = true;
    CachedAudio a, b, stray;
    a.eventIndex = 0;
    a.blockIndex = 0;
    b.eventIndex = 0;
    b.blockIndex = 1;
    stray.eventIndex = 0;
    stray.blockIndex = 9;  // its layer is gone: left alone
    TestProject().mixer.voices = {a, b, stray};
    // Event 0 is audible and event 1 muted, so the first toggle mutes both instead of swapping
    // them. Index 7 does not exist and must not affect the result.
    const std::set<int> sel{0, 1, 7};

    EXPECT_FALSE(SummariseBatch(model(), sel, -1, false).allMuted);
    BatchToggleMute(TestProject(), sel);
    EXPECT_TRUE(Ev(0).muted);
    EXPECT_TRUE(Ev(1).muted);
    // The revision goes up once for the whole toggle, not once for each event.
    EXPECT_EQ(MuteRevision(), 1u);
    EXPECT_TRUE(TestProject().mixer.voices[0].muted);
    EXPECT_FALSE(TestProject().mixer.voices[2].muted);
    EXPECT_EQ(UndoDepth(), 1u);

    BatchToggleMute(TestProject(), sel);
    EXPECT_FALSE(Ev(0).muted);
    EXPECT_FALSE(Ev(1).muted);
    EXPECT_EQ(MuteRevision(), 2u);
    EXPECT_FALSE(TestProject().mixer.voices[0].muted);
    // A voice is muted when its event or its own layer is. Unmuting event 0 frees voice 0, but
    // layer 1 is still muted by itself.
    EXPECT_TRUE(TestProject().mixer.voices[1].muted) << "a muted layer stays muted";
    EXPECT_EQ(UndoDepth(), 2u);
}

TEST_F(BatchEditorTest, LockAndHeroFollowTheWholeSelection) {
    Add(ShapeSpot);
    Add(ShapeBloom);
    Ev(0).locked = true;
    Ev(0).hero = true;
    const std::set<int> sel{0, 1};
    // One locked event out of two is not "all", so the first toggle locks both and the second
    // unlocks both. Hero works the same way, and also asks for a new layout.
    BatchToggleLock(TestProject(), sel);
    EXPECT_TRUE(Ev(0).locked && Ev(1).locked);
    EXPECT_TRUE(SummariseBatch(model(), sel, -1, false).allLocked);
    BatchToggleLock(TestProject(), sel);
    EXPECT_FALSE(Ev(0).locked || Ev(1).locked);
    BatchToggleHero(TestProject(), sel);
    EXPECT_TRUE(Ev(0).hero && Ev(1).hero);
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestLayout);
    BatchToggleHero(TestProject(), sel);
    EXPECT_FALSE(Ev(0).hero || Ev(1).hero);
}

TEST_F(BatchEditorTest, RebuildIsAllowedOnlyWithNonClipsLayersAndNoBusyWork) {
    Add(ShapeClip);
    Add(ShapeClip);
    model().hasBlocks = true;
    EXPECT_FALSE(SummariseBatch(model(), {0, 1}, -1, false).rebuildAllowed) << "all Clips";
    Add(ShapeSpot);
    EXPECT_TRUE(SummariseBatch(model(), {0, 1, 2}, -1, false).rebuildAllowed);
    EXPECT_FALSE(SummariseBatch(model(), {0, 1, 2}, -1, true).rebuildAllowed) << "busy";
    model().hasBlocks = false;
    EXPECT_FALSE(SummariseBatch(model(), {0, 1, 2}, -1, false).rebuildAllowed) << "no layers";

    Ev(0).locked = Ev(2).locked = true;
    // There are no layers at this point, yet the call still unlocks event 2 and requests its
    // build. So rebuildAllowed is a condition for the caller to check before calling, not one that
    // BatchRebuild enforces.
    BatchRebuild(TestProject(), {0, 1, 2, 9});
    EXPECT_TRUE(Ev(0).locked) << "Clips keep their lock";
    EXPECT_FALSE(Ev(2).locked);
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvents);
    EXPECT_EQ(GetUIState().buildRequest.eventIndices, std::vector<int32_t>{2});
}

TEST_F(BatchEditorTest, TheEqTargetIsThePrimaryWhenSelectedAndOnlyInvalidIndicesShowZero) {
    Add(ShapeSpot, -6.0f);
    Add(ShapeSpot);
    Add(ShapeSpot);
    Ev(0).pitchVariation = 0.5f;
    BatchSummary s = SummariseBatch(model(), {1, 2}, 2, false);
    EXPECT_EQ(s.eqTarget, 2);
    // The pan source is the first valid event, 1, even though the EQ target follows the primary,
    // 2.
    EXPECT_EQ(s.panSource, 1);
    s = SummariseBatch(model(), {1, 2}, 0, false);
    EXPECT_EQ(s.eqTarget, 1) << "an unselected primary gives way to the first";
    s = SummariseBatch(model(), {5, 6}, 5, false);
    EXPECT_EQ(s.eqTarget, -1);
    EXPECT_EQ(s.panSource, -1);
    EXPECT_FALSE(s.rebuildAllowed);
    EXPECT_EQ(BatchGainDb(TestProject(), {5, 6}), 0.0f);
    EXPECT_EQ(BatchPitchSemitones(model(), {5, 6}), 0.0f);
    EXPECT_EQ(BatchCommonBus(TestProject(), {5, 6}), -1);
    // Index 6 is left out of the mean altogether. Counting it as silence would halve the linear
    // gain and show about -12 dB.
    EXPECT_NEAR(BatchGainDb(TestProject(), {0, 6}), -6.0f, 1e-4f) << "a valid one is shown";
    // A variation of 1.0 stands for 24 semitones, so the mean of 0.5 and 0 is 0.25, shown as 6.
    EXPECT_NEAR(BatchPitchSemitones(model(), {0, 1}), 6.0f, 1e-5f);
}

TEST_F(BatchEditorTest, AGainDragShiftsEachEventsOwnDecibelsWithinTheRange) {
    Add(ShapeSpot, -1.0f);
    Add(ShapeSpot, -23.0f);
    Add(ShapeSpot);
    Ev(2).gain = 0.0f;  // counts as -24
    CachedAudio voice;
    voice.eventIndex = 1;
    TestProject().mixer.voices = {voice};
    const std::set<int> sel{0, 1};
    // The mean is taken over linear gains: about (0.891 + 0.071) / 2 = 0.481, or -6.4 dB.
    // Averaging the decibels would give -12.
    const float mean = (std::pow(10.0f, -1.0f / 20) + std::pow(10.0f, -23.0f / 20)) / 2;
    EXPECT_NEAR(BatchGainDb(TestProject(), sel), 20.0f * std::log10(mean), 1e-4f);
    // The shift applies to each event's own value, not to the mean shown: -1 becomes -4, while -23
    // would become -26 and stops at the lower end, -24.
    BatchShiftGainDb(TestProject(), sel, -3.0f);
    EXPECT_NEAR(GainFieldDb(Ev(0).gain), -4.0f, 1e-4f);
    EXPECT_NEAR(GainFieldDb(Ev(1).gain), -24.0f, 1e-4f);
    EXPECT_EQ(TestProject().mixer.EventGainOf(TestProject().mixer.voices[0]), Ev(1).gain)
        << "the voices follow at once";
    EXPECT_EQ(UndoDepth(), 0u) << "a continuous control";
    BatchShiftGainDb(TestProject(), {2}, 5.0f);
    EXPECT_NEAR(GainFieldDb(Ev(2).gain), -19.0f, 1e-4f) << "silence starts from -24 dB";
    // From -4 dB a shift of 30 would reach 26, so it is held at 0 dB, a factor of 1.
    BatchShiftGainDb(TestProject(), sel, 30.0f);
    EXPECT_FLOAT_EQ(Ev(0).gain, 1.0f) << "never above unity";
}

TEST_F(BatchEditorTest, PitchSetsEveryEventAndUnlocksAllButScatter) {
    Add(ShapeSpot);
    Add(ShapeScatter);
    Ev(0).locked = Ev(1).locked = true;
    // 12 of 24 semitones is stored as 0.5. The later 30 would be 1.25 and is held at 1.
    BatchSetPitchSemitones(TestProject(), {0, 1}, 12.0f);
    EXPECT_FLOAT_EQ(Ev(0).pitchVariation, 0.5f);
    EXPECT_FLOAT_EQ(Ev(1).pitchVariation, 0.5f);
    EXPECT_FALSE(Ev(0).locked);
    EXPECT_TRUE(Ev(1).locked);
    BatchSetPitchSemitones(TestProject(), {0, 1}, 30.0f);
    EXPECT_FLOAT_EQ(Ev(0).pitchVariation, 1.0f);
}

TEST_F(BatchEditorTest, ScaleTuningShowsOffOnATieSoTheNextClickFollowsTheProject) {
    // Records the requested cache rebuilds, so the test can count them and read their labels.
    EngineCallRecorder recorder;
    Add(ShapeSpot);
    Add(ShapeBloom);
    Add(ShapeClip);
    Add(ShapeFill);
    Ev(0).scaleTuneOverride = 0;
    Ev(1).scaleTuneOverride = 2;
    Ev(2).scaleTuneOverride = 0;  // a Clip does not count
    Ev(3).scaleTuneOverride = 7;  // counts as 2
    const std::set<int> sel{0, 1, 2};
    // The tie exists only because the Clip is left out: counting its 0 would make two against one.
    // A tie reads as 2, and toggling from there writes 0.
    EXPECT_EQ(BatchScaleTuneState(TestProject(), sel), 2) << "one each";
    BatchToggleScaleTune(TestProject(), sel);
    EXPECT_EQ(Ev(0).scaleTuneOverride, 0);
    EXPECT_EQ(Ev(1).scaleTuneOverride, 0);
    EXPECT_TRUE(recorder.log.cacheRebuilds.empty()) << "no layers, nothing to retune";
    EXPECT_EQ(BatchScaleTuneState(TestProject(), sel), 0);
    model().hasBlocks = true;
    BatchToggleScaleTune(TestProject(), sel);
    EXPECT_EQ(Ev(0).scaleTuneOverride, 2);
    EXPECT_EQ(Ev(2).scaleTuneOverride, 0) << "Clips are left alone";
    ASSERT_EQ(recorder.log.cacheRebuilds.size(), 1u);
    EXPECT_EQ(recorder.log.cacheRebuilds[0], "Retuning\xE2\x80\xA6");
    // Event 0 holds 2 and event 3 holds 7, which is read as 2, so both agree.
    EXPECT_EQ(BatchScaleTuneState(TestProject(), {0, 3}), 2);
    GetBusyWork().busy.store(true);  // a build running: the change waits for it
    BatchToggleScaleTune(TestProject(), sel);
    GetBusyWork().busy.store(false);
    EXPECT_EQ(Ev(0).scaleTuneOverride, 2);
    EXPECT_EQ(recorder.log.cacheRebuilds.size(), 1u);
}

TEST_F(BatchEditorTest, EventsOnTwoBusesShowNoCommonBusUntilOneIsApplied) {
    Add(ShapeSpot);
    Add(ShapeSpot);
    const TrackLayout& layout = model().trackLayout;
    // Needed before groups[0] and groups[1] are read below.
    ASSERT_GE(ActiveBusCount(layout), 2);
    EXPECT_GE(BatchCommonBus(TestProject(), {0, 1}), 0) << "same shape, same home bus";
    Ev(1).groupOverride = layout.groups[1].busId;
    Ev(0).groupOverride = layout.groups[0].busId;
    EXPECT_EQ(BatchCommonBus(TestProject(), {0, 1}), -1);
    Ev(0).locked = true;
    // Unlike the batch functions above, ApplyBusToSelection takes its events from the UI state.
    // Index 4 is past the end and gets skipped.
    GetUIState().selectedEvents = {0, 1, 4};
    ApplyBusToSelection(TestProject(), layout.groups[1].busId);
    EXPECT_EQ(BatchCommonBus(TestProject(), {0, 1}), 1);
    EXPECT_FALSE(Ev(0).locked);
    EXPECT_EQ(UndoDepth(), 1u);
    // Applying -1 removes the override, so the event goes back to its home bus.
    ApplyBusToSelection(TestProject(), -1);
    EXPECT_EQ(Ev(0).groupOverride, -1);
}

TEST_F(BatchEditorTest, KeywordsGoToEveryEventAndTheLibraryFilterOnlyToNonClips) {
    Add(ShapeSpot);
    Add(ShapeClip);
    Ev(0).locked = Ev(1).locked = true;
    BatchCommitKeywords(TestProject(), {0, 1, 3}, "rain, thunder");
    EXPECT_STREQ(Ev(0).keywords, "rain, thunder");
    EXPECT_STREQ(Ev(1).keywords, "rain, thunder");
    EXPECT_FALSE(Ev(0).locked || Ev(1).locked);
    BatchSetLibraryFilter(TestProject(), {0, 1}, "Foley");
    EXPECT_STREQ(Ev(0).libFilter, "Foley");
    EXPECT_STREQ(Ev(1).libFilter, "");
    const std::string longFilter(900, 'x');
    BatchSetLibraryFilter(TestProject(), {0}, longFilter.c_str());
    // The 900 characters are cut to fit the fixed buffer, with the last byte kept for the
    // terminator.
    EXPECT_EQ(std::strlen(Ev(0).libFilter), sizeof Ev(0).libFilter - 1);
    // One step for each of the three calls, however many events a call changes.
    EXPECT_EQ(UndoDepth(), 3u);
}

TEST_F(BatchEditorTest, ASpotRecipeKeepsTimesAndLeavesABuildOfEveryEvent) {
    Add(ShapeClip);
    Add(ShapeSpot);
    Ev(0).pinnedFile = "/missing/clip.wav";
    EventPreset recipe;
    std::snprintf(recipe.name, sizeof recipe.name, "Hits");
    recipe.shape = ShapeSpot;
    // The times checked below are those given by Add, 3 and 4 seconds. The former Clip is built
    // like the Spot, so both indices are in the request, and 8 is not.
    ASSERT_TRUE(ApplyRecipeToSelection(TestProject(), {0, 1, 8}, recipe));
    EXPECT_EQ(Ev(0).time, 3.0f);
    EXPECT_EQ(Ev(1).time, 4.0f);
    EXPECT_EQ(Ev(0).shape, ShapeSpot);
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvents);
    EXPECT_EQ(GetUIState().buildRequest.eventIndices, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(UndoDepth(), 1u);
}

TEST_F(BatchEditorTest, AClipRecipeRebuildsTheClipLayersAtOnce) {
    EngineCallRecorder recorder;
    Add(ShapeClip);
    Add(ShapeSpot);
    Add(ShapeSpot);
    ResultBlock old;
    old.eventIdx = 0;
    old.filepath = "/old/take.wav";
    old.duration = 9.0f;
    ResultBlock kept;
    kept.eventIdx = 2;
    kept.filepath = "/kept.wav";
    model().blocks = {old, kept};
    model().totalDuration = 60.0f;
    EventPreset recipe;
    recipe.shape = ShapeClip;
    recipe.pinnedFile = "/missing/new.wav";
    ASSERT_TRUE(ApplyRecipeToSelection(TestProject(), {0, 1}, recipe));
    EXPECT_EQ(Ev(0).time, 3.0f);
    EXPECT_EQ(Ev(1).time, 4.0f);
    // Two layers come in, for events 0 and 2. The one of event 0 is dropped, and new ones for
    // events 0 and 1 are added after the kept one, so blocks[i] belongs to event i - 1.
    ASSERT_EQ(model().blocks.size(), 3u) << "the old Clip layer is gone, each Clip has its new one";
    EXPECT_EQ(model().blocks[0].filepath, "/kept.wav") << "an unselected event's layer is kept";
    for (size_t i = 1; i < 3; ++i) {
        const ResultBlock& layer = model().blocks[i];
        EXPECT_EQ(layer.eventIdx, static_cast<int32_t>(i - 1));
        EXPECT_NE(layer.filepath, "/old/take.wav");
        EXPECT_EQ(Ev(layer.eventIdx).duration, layer.duration) << "the Clip takes its layer's length";
    }
    // Cached audio is marked stale for each changed event, but the integrity check runs once for
    // the whole batch.
    EXPECT_EQ(recorder.log.staleEventAudio, (std::vector<int>{0, 1}));
    EXPECT_EQ(recorder.log.integrityChecks, 1);
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestNone) << "nothing left to build";
}

TEST_F(BatchEditorTest, ARecipeWaitsWhileBusyWorkRuns) {
    Add(ShapeSpot);
    Add(ShapeBloom);
    GetBusyWork().busy.store(true);
    EventPreset recipe;
    recipe.shape = ShapeFill;
    // The refusal happens before anything is touched: no event changes, no undo step is made, and
    // the user gets a message.
    EXPECT_FALSE(ApplyRecipeToSelection(TestProject(), {0, 1}, recipe));
    EXPECT_EQ(Ev(0).shape, ShapeSpot);
    EXPECT_EQ(UndoDepth(), 0u);
    EXPECT_FALSE(GetStatusToast().text.empty());
}

}  // namespace

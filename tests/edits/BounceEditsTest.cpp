/*
 * Checks the way from events to a bounced Clip and back. ReplaceEventsWithBounce swaps events for
 * one Clip that stores them, timed from its own start. UnbounceClipToRecipe puts those stored
 * events back and asks for them to be built, while RestoreEventsFromPrint brings back events
 * together with their finished layers from a manifest. The tests follow the time shifts, the undo
 * step, the request for new audio and the growth of the project length.
 */
#include "edits/BounceEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/EventOps.h"
#include "core/ShapeType.h"
#include "engine/EventRenderQueue.h"
#include "ledger/Manifest.h"
#include "library/ClipEventSource.h"
#include "library/MissingSources.h"
#include "tests/edits/EditFixture.h"
#include "tests/library/WavFixture.h"

namespace {
class BounceEdits : public EditFixture {
protected:
    // The list of missing sources is global, so it is emptied on both sides of a test; the restore
    // test counts its entries.
    void SetUp() override {
        EditFixture::SetUp();
        GetMissingSources().missingSources.clear();
    }
    void TearDown() override {
        GetMissingSources().missingSources.clear();
        GetEventRenderQueue().audioUpdateRequested.store(false);
        EditFixture::TearDown();
    }
    std::vector<int32_t> Shapes() const {
        std::vector<int32_t> shapes;
        for (const SyncEvent& e : ctx_->model.events) shapes.push_back(e.shape);
        return shapes;
    }
};

TEST_F(BounceEdits, BouncedEventsBecomeOneClipThatKeepsThemFromItsStart) {
    struct Case {
        // A bounce that starts at -0.5 cannot be placed before zero. The Clip goes to 0 and skips
        // the first 0.5 s of its file, so the sound keeps its place in time.
        float start, wantClipTime, wantTrim;
    } cases[] = {{2.5f, 2.5f, 0.0f}, {-0.5f, 0.0f, 0.5f}};
    for (const Case& c : cases) {
        Fresh();
        AddEvents({3.0f, 4.0f, 8.0f});
        ClipSourceFacts facts;
        facts.path = "/nowhere/bounce.wav";
        GetEventRenderQueue().audioUpdateRequested.store(false);
        const EditResult result = ReplaceEventsWithBounce(ctx(), {0, 1}, facts, c.start, 0.0f);
        EXPECT_TRUE(result.changed);
        EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
        // Highest index first, so that events can be erased in this order without shifting the
        // ones still to go.
        EXPECT_EQ(result.removed, (std::vector<int32_t>{1, 0}));
        ASSERT_EQ(model().events.size(), 2u);
        // Once events 0 and 1 are gone, the one at 8 s moves to index 0 and the Clip is added
        // behind it.
        EXPECT_EQ(result.select, (std::vector<int32_t>{1}));
        const SyncEvent& clip = model().events[1];
        EXPECT_EQ(clip.shape, ShapeClip);
        EXPECT_TRUE(clip.locked);
        EXPECT_EQ(clip.pinnedFile, facts.path);
        EXPECT_FLOAT_EQ(clip.time, c.wantClipTime) << c.start;
        EXPECT_FLOAT_EQ(clip.clipSourceOffset, c.wantTrim) << c.start;
        ASSERT_EQ(clip.bounceSource.size(), 2u);
        // With the start at 2.5 the stored times are 0.5 and 1.5; with the Clip held at 0 they
        // stay 3 and 4.
        EXPECT_FLOAT_EQ(clip.bounceSource[0].time, 3.0f - c.wantClipTime) << "timed from the clip";
        EXPECT_FLOAT_EQ(clip.bounceSource[1].time, 4.0f - c.wantClipTime);
        EXPECT_FLOAT_EQ(model().events[0].time, 8.0f) << "not bounced";
        ASSERT_EQ(UndoDepth(), 1u);
        UndoLastStep(ctx());
        EXPECT_EQ(Times(), (std::vector<float>{3.0f, 4.0f, 8.0f}));
        EXPECT_EQ(LayerStarts(), (std::vector<float>{3.0f, 4.0f, 8.0f}));
    }
    ClipSourceFacts facts;
    facts.path = "/nowhere/bounce.wav";
    // One bad index refuses the whole bounce, since the file would stand for events that are not
    // all there.
    EXPECT_FALSE(ReplaceEventsWithBounce(ctx(), {0, 9}, facts, 0.0f, 0.0f).changed) << "one is gone";
    EXPECT_FALSE(ReplaceEventsWithBounce(ctx(), {}, facts, 0.0f, 0.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(BounceEdits, UnbouncingToTheRecipePutsTheStoredEventsBackAfterTheClipsTime) {
    model().events.push_back(MakePlacedEvent(0.5f, ShapeSpot, 1.0f));
    SyncEvent clip = MakePlacedEvent(10.0f, ShapeClip, 1.0f);
    // Stored times count from the Clip, so with the Clip at 10 s these two return at 10 and 12 s.
    clip.bounceSource = {MakePlacedEvent(0.0f, ShapeSpot, 1.0f), MakePlacedEvent(2.0f, ShapeFill, 30.0f)};
    model().events.push_back(clip);
    model().events.back().bounceSource[1].syncOffset = 1.0f;
    model().totalDuration = 30.0f;

    EXPECT_FALSE(UnbounceClipToRecipe(ctx(), 0, 0.0f).changed) << "not a Clip";
    EXPECT_FALSE(UnbounceClipToRecipe(ctx(), 5, 0.0f).changed);
    EXPECT_EQ(UndoDepth(), 0u);

    GetEventRenderQueue().audioUpdateRequested.store(false);
    const EditResult result = UnbounceClipToRecipe(ctx(), 1, 0.0f);
    EXPECT_TRUE(result.changed);
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
    EXPECT_EQ(result.removed, (std::vector<int32_t>{1}));
    EXPECT_EQ(Shapes(), (std::vector<int32_t>{ShapeSpot, ShapeSpot, ShapeFill}));
    EXPECT_EQ(Times(), (std::vector<float>{0.5f, 10.0f, 12.0f}));
    // The Fill starts at 12 - 1 = 11 because of its sync offset and lasts 30 s to 41. One second
    // of room is added, giving 42.
    EXPECT_FLOAT_EQ(model().totalDuration, 12.0f - 1.0f + 30.0f + 1.0f) << "the project grows to hold them";
    EXPECT_EQ(result.select, (std::vector<int32_t>{1, 2}));
    // The stored events carry no layers, so both have to be built.
    EXPECT_EQ(result.build, (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(Shapes(), (std::vector<int32_t>{ShapeSpot, ShapeClip}));
    EXPECT_EQ(model().events[1].bounceSource.size(), 2u);
}

TEST_F(BounceEdits, APrintRestoresItsEventsLockedAndMutesLayersWhoseSourcesAreGone) {
    wavfixture::TempDir dir;
    const std::string there = dir.File("slam.wav");
    ASSERT_TRUE(wavfixture::WriteWav(there, wavfixture::WavSpec{}));
    model().events.push_back(MakePlacedEvent(0.5f, ShapeSpot, 1.0f));
    model().events.push_back(MakePlacedEvent(40.0f, ShapeClip, 2.0f));
    model().totalDuration = 10.0f;
    PrintManifest manifest;
    // Layer times in a manifest count from the print's own timeline, where it began at t0, while
    // event times count from the print's start. A layer at 5.2 is therefore 0.2 s in and lands at
    // 40.2 with the Clip at 40.
    manifest.t0 = 5.0f;
    manifest.events = {MakePlacedEvent(0.0f, ShapeSpot, 1.0f), MakePlacedEvent(1.5f, ShapeSpot, 1.0f),
                       MakePlacedEvent(std::numeric_limits<float>::infinity(), ShapeSpot, 1.0f)};
    // The five layers cover a file that exists, a file that is gone, a Scatter with one of its two
    // sources gone, an Alloy with bands left empty, and a layer whose event has no finite time.
    ResultBlock found, gone, scatter, alloy, timeless;
    found.eventIdx = 0;
    found.startTime = 5.2f;
    found.filepath = there;
    // The stored flag must not be believed: the file exists here, so the layer comes back playable
    // and unmuted.
    found.unplayable = true;  // as it was where the print was made
    gone.eventIdx = 1;
    gone.startTime = 6.5f;
    gone.filepath = dir.File("wind.wav");
    gone.name = "wind.wav";
    gone.fileId = "edits-test-wind";
    scatter.eventIdx = 1;
    scatter.procMode = ProcScatter;
    scatter.filepath = there;
    // One missing source is enough to mute the whole Scatter layer, although slam.wav is there.
    scatter.scatterSources = {{there, "", "slam.wav"}, {dir.File("rain.wav"), "edits-test-rain", "rain.wav"}};
    alloy.eventIdx = 0;
    alloy.procMode = ProcAlloy;
    alloy.filepath = there;
    alloy.alloyMid.filepath = there;  // its other bands name no file
    timeless.eventIdx = 2;
    timeless.filepath = there;
    manifest.results = {found, gone, scatter, alloy, timeless};

    EXPECT_FALSE(RestoreEventsFromPrint(ctx(), 0, manifest, 0.0f).edit.changed) << "not a Clip";
    EXPECT_EQ(UndoDepth(), 0u);
    GetEventRenderQueue().audioUpdateRequested.store(false);
    const RestoredEvents restored = RestoreEventsFromPrint(ctx(), 1, manifest, 0.0f);
    EXPECT_TRUE(restored.edit.changed);
    EXPECT_TRUE(GetEventRenderQueue().audioUpdateRequested.load());
    // Counts the layers that can play. Four come back, but two of them are muted for want of a
    // source.
    EXPECT_EQ(restored.layers, 2);
    EXPECT_TRUE(restored.sourcesMissing);
    EXPECT_EQ(restored.edit.status, "Restored 2 events / 2 layers - 2 sources not found");
    EXPECT_EQ(restored.edit.removed, (std::vector<int32_t>{1}));
    EXPECT_EQ(restored.edit.select, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(Times(), (std::vector<float>{0.5f, 40.0f, 41.5f})) << "the event at no finite time is left out";
    for (int i : {1, 2}) EXPECT_TRUE(model().events[i].locked);
    ASSERT_EQ(model().blocks.size(), 4u) << "the timeless layer went with its event";
    // In manifest order: found, gone, scatter, alloy. An Alloy band without a file name does not
    // count as missing.
    const std::vector<bool> wantMuted = {false, true, true, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model().blocks[i].muted, wantMuted[i]) << i;
        EXPECT_EQ(model().blocks[i].unplayable, wantMuted[i]) << i;
    }
    EXPECT_FLOAT_EQ(model().blocks[0].startTime, 40.2f);
    // The restored events sit behind the untouched Spot at index 0, so the manifest's event 1
    // becomes event 2 in the project.
    EXPECT_EQ(model().blocks[1].eventIdx, 2);
    // wind.wav and rain.wav are each listed once.
    EXPECT_EQ(GetMissingSources().missingSources.size(), 2u);
    // The later event starts at 40 + 1.5 = 41.5 and ends at 42.5, and one second is added.
    EXPECT_FLOAT_EQ(model().totalDuration, 42.5f + 1.0f) << "the project grows to hold them";
    ASSERT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    ASSERT_EQ(model().events.size(), 2u);
    EXPECT_EQ(model().events[1].shape, ShapeClip);

    // The single layer belongs to the event at infinity, which is dropped, so nothing would
    // replace the Clip and no undo step is taken.
    manifest.results = {timeless};
    EXPECT_FALSE(RestoreEventsFromPrint(ctx(), 1, manifest, 0.0f).edit.changed)
        << "a print that restores no layer keeps the clip";
    EXPECT_EQ(UndoDepth(), 0u);
}

// The new length is the latest end plus one second, but never less than the old length. In the
// first case the event ends at 40 + 1.5 - 0.5 + 8 = 49, giving 50. In the second the layer ends at
// 49.2, past the event's 42, giving 50.2. In the third the latest end is 42.5, so the project
// stays at 60.
TEST_F(BounceEdits, TheProjectGrowsToTheFurthestRestoredEventOrLayer) {
    struct Case {
        const char* what;
        float eventDuration, syncOffset, layerDuration, startLength, wantLength;
    } cases[] = {
        {"an event's end, less its sync offset", 8.0f, 0.5f, 1.0f, 10.0f, 40.0f + 1.5f - 0.5f + 8.0f + 1.0f},
        {"a layer's end", 1.0f, 0.5f, 9.0f, 10.0f, 40.2f + 9.0f + 1.0f},
        {"inside the project", 1.0f, 0.0f, 1.0f, 60.0f, 60.0f},
    };
    for (const Case& c : cases) {
        Fresh();
        model().events.push_back(MakePlacedEvent(40.0f, ShapeClip, 2.0f));
        model().totalDuration = c.startLength;
        PrintManifest manifest;
        manifest.t0 = 5.0f;
        SyncEvent stored = MakePlacedEvent(1.5f, ShapeSpot, c.eventDuration);
        stored.syncOffset = c.syncOffset;
        manifest.events = {stored};
        ResultBlock layer;
        layer.eventIdx = 0;
        // 0.2 s after t0, so the layer starts at 40.2 in the project. It names no file, and the
        // restore still goes through.
        layer.startTime = 5.2f;
        layer.duration = c.layerDuration;
        manifest.results = {layer};
        EXPECT_TRUE(RestoreEventsFromPrint(ctx(), 0, manifest, 0.0f).edit.changed) << c.what;
        EXPECT_FLOAT_EQ(model().totalDuration, c.wantLength) << c.what;
    }
}
}  // namespace

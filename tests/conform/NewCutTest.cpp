/*
 * Moves whole projects to a new picture cut and checks what becomes of their scenes, events,
 * layers and work area, all changed in place by MoveEventsToNewCut. Each test fills a model
 * through the Add helpers, applies a match and reads the model back. Events linked to a scene
 * follow it, even when it splits or is parked after the end, while events without one are placed
 * by their own sync. Two further tests cover RemapFillChunks, which lays a fill layer's audio
 * chunks over a piece map.
 */
#include "conform/NewCut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "conform/PictureUpdate.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "tests/conform/CutFixtures.h"

using PictureConform::MatchResult;

namespace {

// The model stores times as float, so equality is loose, yet still far finer than one frame, about
// 0.0417 s at 24 fps.
constexpr double kTol = 1e-4;

std::string Seconds(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "[%.2f]", t);
    return text;
}

// Returns the scene's index, the value an event's sceneLink refers to.
int AddSceneAt(ProjectModel& model, const char* name, float in, float out) {
    SceneMarker scene;
    SetFixedText(scene.name, name);
    scene.inTime = in;
    scene.outTime = out;
    model.scenes.push_back(scene);
    return static_cast<int>(model.scenes.size()) - 1;
}

// A sceneLink of -1 leaves the event without a scene.
int AddEvent(ProjectModel& model, int32_t shape, float time, float duration, int sceneLink = -1) {
    SyncEvent e;
    e.shape = shape;
    e.time = time;
    e.duration = duration;
    e.sceneLink = sceneLink;
    model.events.push_back(e);
    return static_cast<int>(model.events.size()) - 1;
}

// Use the returned reference before the next AddLayer, as a growing container may move its
// elements. Keep the uid to recognise a layer later.
ResultBlock& AddLayer(ProjectModel& model, int eventIdx, float start, float duration, int32_t procMode = ProcPlain) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.startTime = start;
    layer.duration = duration;
    layer.procMode = procMode;
    model.blocks.push_back(layer);
    return model.blocks.back();
}

// Returns null when no layer starts there. With two layers of one event at the same start, the
// earlier one in model.blocks is found.
const ResultBlock* LayerOf(const ProjectModel& model, int eventIdx, float start) {
    for (const ResultBlock& b : model.blocks)
        if (b.eventIdx == eventIdx && std::fabs(b.startTime - start) < kTol) return &b;
    return nullptr;
}

// Passes the work area as not valid, so the two zeros are placeholders that stay unused by the
// caller.
NewCutMove Move(ProjectModel& model, const MatchResult& match, double oldOffset, double newOffset) {
    float in = 0.0f, out = 0.0f;
    return MoveEventsToNewCut(model, match, oldOffset, newOffset, in, out, false, Seconds);
}

// 24 fps, 25 s of old picture. The shot at old 500..524 (20.8 s) was moved
// up into the middle of the scene Dock (old 2 s to 8 s), which falls into two
// pieces of 3 s each.
MatchResult DockCut() {
    // Dock is old 48..192. Its first 72 frames stay at new 48..120 and the rest go to new
    // 144..216; the 24 frames between show old 500..524.
    return cutfixture::Cut(600, {cutfixture::Matched(0, 120, 0), cutfixture::Matched(120, 144, -380),
                                 cutfixture::Matched(144, 524, 24), cutfixture::Matched(524, 600, 0)});
}

TEST(MoveEventsToNewCut, ASceneCutByOtherMaterialSplitsWithItsBed) {
    ProjectModel model;
    AddSceneAt(model, "Dock", 2.0f, 8.0f);
    const int bed = AddEvent(model, ShapeBed, 2.0f, 6.0f, 0);
    model.events[bed].intensity.fill(0.5f);
    model.events[bed].intensity[255] = 1.0f;
    const int spot = AddEvent(model, ShapeSpot, 2.0f, 6.0f, 0);
    // Uids are noted now, since the move replaces the bed's layers with copies and the checks
    // below must tell old from new.
    const int32_t first = AddLayer(model, bed, 2.0f, 6.0f).uid;
    const int32_t second = AddLayer(model, bed, 6.5f, 1.0f).uid;
    ResultBlock& fill = AddLayer(model, bed, 2.0f, 6.0f, ProcFill);
    // One chunk of 6 s at 48 kHz, the full length of the layer.
    fill.fillChunks = {{0, 6 * 48000, 0}};
    const int32_t fillUid = fill.uid;
    AddLayer(model, spot, 3.0f, 1.0f);
    AddLayer(model, spot, 4.0f, 1.0f).foldTarget = second;
    AddLayer(model, spot, 5.0f, 1.0f).foldTarget = fillUid;

    // The new offset of 1 s is added to each mapped time: new frame 48 is 2 s, so the first piece
    // starts at 3 s, and new frame 144 puts the second at 7 s.
    const NewCutMove moved = Move(model, DockCut(), 0.0, 1.0);

    EXPECT_EQ(moved.scenesSplit, 1);
    ASSERT_EQ(model.scenes.size(), 2u);
    EXPECT_STREQ(model.scenes[0].name, "Dock");
    EXPECT_NEAR(model.scenes[0].inTime, 3.0, kTol);
    EXPECT_NEAR(model.scenes[0].outTime, 6.0, kTol);
    EXPECT_STREQ(model.scenes[1].name, "Dock (2)");
    EXPECT_NEAR(model.scenes[1].inTime, 7.0, kTol);
    EXPECT_NEAR(model.scenes[1].outTime, 10.0, kTol);
    // The new picture's end: 600 / 24 + 1 = 26.
    EXPECT_NEAR(moved.latestEnd, 26.0, kTol);

    // Two Bed events, each spanning its own scene.
    ASSERT_EQ(model.events.size(), 3u);
    const int copy = 2;
    for (int e : {bed, copy}) {
        const SyncEvent& b = model.events[static_cast<size_t>(e)];
        const SceneMarker& scene = model.scenes[static_cast<size_t>(b.sceneLink)];
        EXPECT_EQ(b.shape, ShapeBed);
        EXPECT_EQ(b.conformFlags, ConformSceneSplit);
        // The stored signature matches the event as it stands after the split, with its new time,
        // duration and curves.
        EXPECT_EQ(b.conformSig, ConformSignature(b));
        EXPECT_FLOAT_EQ(b.time, scene.inTime);
        EXPECT_FLOAT_EQ(b.duration, scene.outTime - scene.inTime);
    }
    EXPECT_EQ(model.events[bed].sceneLink, 0);
    EXPECT_EQ(model.events[copy].sceneLink, 1);
    // The intensity's last point (the old end) now ends the second piece.
    EXPECT_FLOAT_EQ(model.events[bed].intensity[255], 0.5f);
    EXPECT_FLOAT_EQ(model.events[copy].intensity[255], 1.0f);

    // The linked Spot follows the main piece, which is shorter than the scene was.
    EXPECT_FLOAT_EQ(model.events[spot].time, 3.0f);
    EXPECT_EQ(model.events[spot].sceneLink, 0);
    // The spot lasts 6 s but its piece only 3 s, hence the flag.
    EXPECT_EQ(model.events[spot].conformFlags, ConformAcrossEdit);
    EXPECT_TRUE(LayerOf(model, spot, 4.0f));

    // Plain layers play once, where their start is shown; fills in every piece.
    const ResultBlock* firstCopy = LayerOf(model, bed, 3.0f);
    // The layer at old 6.5 s is frame 156, shown at new 180: 7.5 s plus the offset is 8.5, in the
    // second piece.
    const ResultBlock* secondCopy = LayerOf(model, copy, 8.5f);
    ASSERT_TRUE(firstCopy && secondCopy);
    EXPECT_NE(firstCopy->uid, first);
    int fills = 0;
    const ResultBlock* mainFill = nullptr;
    for (const ResultBlock& b : model.blocks) {
        EXPECT_NE(b.uid, first);
        EXPECT_NE(b.uid, fillUid);
        if (b.procMode != ProcFill) continue;
        ++fills;
        EXPECT_NEAR(b.duration, 3.0, kTol);
        EXPECT_FALSE(b.fillChunks.empty());
        if (b.eventIdx == bed) mainFill = &b;
    }
    EXPECT_EQ(fills, 2);
    ASSERT_TRUE(mainFill);
    // Two plain bed layers, two fills and three spot layers: the plain ones are not doubled by the
    // split.
    EXPECT_EQ(model.blocks.size(), 7u);
    // Fold targets name the copies that play.
    EXPECT_EQ(LayerOf(model, spot, 5.0f)->foldTarget, secondCopy->uid);
    // Both events now have a fill. The spot went with the main piece, so its layer folds into that
    // piece's fill.
    EXPECT_EQ(LayerOf(model, spot, 6.0f)->foldTarget, mainFill->uid);
}

TEST(MoveEventsToNewCut, SplitNamesCutAtACharacterBoundary) {
    ProjectModel model;
    // 55 ASCII bytes, then a two-byte character across the 56-byte limit.
    const std::string longName = std::string(55, 'a') + "\xc3\xa9";
    AddSceneAt(model, longName.c_str(), 2.0f, 8.0f);
    Move(model, DockCut(), 0.0, 0.0);
    ASSERT_EQ(model.scenes.size(), 2u);
    // A cut at byte 56 would leave half of the last character, so it goes back to 55 and drops the
    // character whole before adding the suffix.
    EXPECT_EQ(std::string(model.scenes[1].name), std::string(55, 'a') + " (2)");
}

TEST(MoveEventsToNewCut, AShorterSceneFlagsItsLinkedEvents) {
    struct Case {
        // The frames go from old 100 on, inside Pier's 48..192. Losing one frame is tolerated;
        // losing two flags the linked event.
        int32_t framesRemoved;
        int32_t flags;
    } cases[] = {{1, 0}, {2, ConformAcrossEdit}};
    for (const Case& c : cases) {
        ProjectModel model;
        AddSceneAt(model, "Pier", 2.0f, 8.0f);
        const int spot = AddEvent(model, ShapeSpot, 2.0f, 6.0f, 0);
        // An arbitrary mark that shows what happens to the signature: it survives an unflagged
        // move and becomes 0 with a flag.
        model.events[spot].conformSig = 77;
        const MatchResult match = cutfixture::Cut(
            480, {cutfixture::Matched(0, 100, 0), cutfixture::Matched(100, 480 - c.framesRemoved, -c.framesRemoved)});
        EXPECT_EQ(Move(model, match, 0.0, 0.0).scenesSplit, 0);
        ASSERT_EQ(model.scenes.size(), 1u);
        EXPECT_NEAR(model.scenes[0].outTime - model.scenes[0].inTime, 6.0 - c.framesRemoved / 24.0, kTol);
        EXPECT_EQ(model.events[spot].conformFlags, c.flags) << c.framesRemoved;
        EXPECT_EQ(model.events[spot].conformSig, c.flags ? 0u : 77u) << c.framesRemoved;
    }
}

// Old 0..100 kept; old 100..148 and 300..348 removed.
MatchResult TwoRemovals() {
    // The second region shows old 148..300 and the third old 348..480. The new picture is 384
    // frames, 16 s.
    return cutfixture::Cut(480, {cutfixture::Matched(0, 100, 0), cutfixture::Matched(100, 252, -48),
                                 cutfixture::Matched(252, 384, -96)});
}

TEST(MoveEventsToNewCut, AnEventWhosePictureWasTakenOutStaysAtTheCutFlagged) {
    ProjectModel model;
    const int kept = AddEvent(model, ShapeSpot, 7.0f, 1.0f);
    // Events are added out of time order, so each must find its own cut whatever its place in the
    // list: 4.5 s and 5 s are frames 108 and 120 in the first removal, 13 s is frame 312 in the
    // second.
    const int a = AddEvent(model, ShapeSpot, 4.5f, 0.5f);
    const int later = AddEvent(model, ShapeSpot, 13.0f, 0.5f);
    const int b = AddEvent(model, ShapeSpot, 5.0f, 1.0f);
    AddLayer(model, b, 5.25f, 0.5f);
    model.events[kept].conformFlags = ConformReplaced;

    const NewCutMove moved = Move(model, TwoRemovals(), 0.0, 0.0);

    // Not in a scene: each event maps alone; a clean one keeps its flags.
    EXPECT_NEAR(model.events[kept].time, 5.0, kTol);
    EXPECT_EQ(model.events[kept].conformFlags, ConformReplaced);
    // The signature covers the time, so even an event that keeps its flags needs a fresh one after
    // moving.
    EXPECT_EQ(model.events[kept].conformSig, ConformSignature(model.events[kept]));

    // Old frames 100..148 went at new frame 100, 300..348 at new frame 252:
    // each event's sync lands on its cut, its layers beside it.
    EXPECT_NEAR(model.events[a].time, 100.0 / 24, kTol);
    EXPECT_NEAR(model.events[b].time, 100.0 / 24, kTol);
    EXPECT_TRUE(LayerOf(model, b, static_cast<float>(100.0 / 24 + 0.25)));
    EXPECT_NEAR(model.events[later].time, 252.0 / 24, kTol);
    for (int e : {a, b, later}) {
        EXPECT_EQ(model.events[static_cast<size_t>(e)].conformFlags, ConformRemoved);
        EXPECT_EQ(model.events[static_cast<size_t>(e)].conformSig, ConformSignature(model.events[static_cast<size_t>(e)]));
    }
    // Nothing parked past the 16 s of new picture.
    EXPECT_TRUE(model.scenes.empty());
    EXPECT_NEAR(moved.latestEnd, 16.0, kTol);
}

TEST(MoveEventsToNewCut, AnEventTakenOutAtThePicturesEndStaysOnItsLastFrame) {
    ProjectModel model;
    const int e = AddEvent(model, ShapeSpot, 19.0f, 1.0f);
    AddLayer(model, e, 19.5f, 0.5f);
    // The last 96 of 480 frames taken out.
    const NewCutMove moved = Move(model, cutfixture::Cut(480, {cutfixture::Matched(0, 384, 0)}), 0.0, 2.0);
    // 19 s is old frame 456, in the removed tail. The cut there is new frame 384, one past the
    // end, so the sync is held on 383, and the 2 s new offset is added.
    EXPECT_NEAR(model.events[e].time, 2.0 + 383.0 / 24, kTol);
    EXPECT_TRUE(LayerOf(model, e, static_cast<float>(2.0 + 383.0 / 24 + 0.5)));
    EXPECT_EQ(model.events[e].conformFlags, ConformRemoved);
    EXPECT_NEAR(moved.latestEnd, 18.0, kTol);
}

TEST(MoveEventsToNewCut, RemovedScenesParkAfterTheEndAndTheirEventsWithThem) {
    ProjectModel model;
    AddSceneAt(model, "Gone", 4.25f, 6.0f);  // old frames 102..144: removed
    // The old picture ends at 20 s, so this scene has no frames of its own to follow.
    AddSceneAt(model, "After", 25.0f, 27.0f);  // wholly after the old picture
    const int linked = AddEvent(model, ShapeBed, 4.25f, 1.75f, 0);
    AddLayer(model, linked, 4.5f, 1.0f);
    const int removed = AddEvent(model, ShapeSpot, 13.0f, 0.5f);
    const int tail = AddEvent(model, ShapeBed, 25.0f, 2.0f, 1);

    const NewCutMove moved = Move(model, TwoRemovals(), 0.0, 0.0);

    // The scene after the picture moves with the last solid region (-96 frames).
    EXPECT_NEAR(model.scenes[1].inTime, 21.0, kTol);
    EXPECT_NEAR(model.scenes[1].outTime, 23.0, kTol);
    EXPECT_NEAR(model.events[tail].time, 21.0, kTol);
    // The removed event of no scene stays at its cut.
    EXPECT_NEAR(model.events[removed].time, 252.0 / 24, kTol);
    ASSERT_EQ(model.scenes.size(), 2u);
    // latestEnd 23: the removed scene parks from 33, keeping its length, with its event and layers.
    EXPECT_NEAR(model.scenes[0].inTime, 33.0, kTol);
    EXPECT_NEAR(model.scenes[0].outTime, 34.75, kTol);
    EXPECT_NEAR(model.events[linked].time, 33.0, kTol);
    EXPECT_EQ(model.events[linked].conformFlags, ConformRemoved);
    // Unlike a removed event without a scene, which gets a signature for its place at the cut, a
    // parked one is left with 0.
    EXPECT_EQ(model.events[linked].conformSig, 0u);
    EXPECT_TRUE(LayerOf(model, linked, 33.25f));
    // Parking starts 10 s after the latest end, 23 + 10 = 33, and leaves 5 s behind the scene: 33
    // + 1.75 + 5 = 39.75.
    EXPECT_NEAR(moved.latestEnd, 39.75, kTol);
}

TEST(MoveEventsToNewCut, WorkAreaFollowsWhenValid) {
    for (bool valid : {false, true}) {
        ProjectModel model;
        float in = 10.0f, out = 11.0f;
        MoveEventsToNewCut(model, TwoRemovals(), 0.0, 0.0, in, out, valid, Seconds);
        // 10 s is old frame 240, shown at 192, or 8 s. Out at 11 s moves through its last frame,
        // 263 to 215, and ends at 216, or 9 s.
        EXPECT_NEAR(in, valid ? 8.0 : 10.0, kTol);
        EXPECT_NEAR(out, valid ? 9.0 : 11.0, kTol);
    }
}

TEST(MoveEventsToNewCut, AMatchWithoutAFrameRateChangesNothing) {
    // A zero denominator spoils the rate itself, and a zero numerator the step from frames back to
    // seconds.
    for (const auto& rate : {std::pair<int64_t, int64_t>{24, 0}, std::pair<int64_t, int64_t>{0, 1}}) {
        MatchResult match = TwoRemovals();
        match.fpsNum = rate.first;
        match.fpsDen = rate.second;
        ProjectModel model;
        AddSceneAt(model, "Dock", 2.0f, 8.0f);
        const int e = AddEvent(model, ShapeSpot, 7.0f, 1.0f);
        AddLayer(model, e, 7.0f, 1.0f);
        float in = 10.0f, out = 11.0f;
        // The new offset of 1 s and the valid work area are there on purpose: a move carried out
        // even in part would show in the times below.
        const NewCutMove moved = MoveEventsToNewCut(model, match, 0.0, 1.0, in, out, true, Seconds);
        EXPECT_FLOAT_EQ(model.events[0].time, 7.0f) << rate.first << "/" << rate.second;
        EXPECT_FLOAT_EQ(model.blocks[0].startTime, 7.0f);
        EXPECT_FLOAT_EQ(model.scenes[0].inTime, 2.0f);
        EXPECT_FLOAT_EQ(in, 10.0f);
        EXPECT_FLOAT_EQ(out, 11.0f);
        EXPECT_TRUE(std::isfinite(moved.latestEnd));
    }
}

TEST(RemapFillChunks, FillerNeverStartsNearTheTail) {
    ResultBlock layer;
    layer.procMode = ProcFill;
    layer.duration = 2.0f;
    layer.fillChunks = {{0, 96000, 0}};
    // 48 kHz; tailGuard 12000 frames; an inserted second at 1.9 s of the layer.
    const std::vector<PieceMapEntry> map = {{0, 1.9, true, 0, 1.9}, {1.9, 2.9, false, 1.9, 1.9}, {2.9, 3.0, true, 1.9, 2.0}};
    // Leftover content, to show that the result replaces the list and is not added to it.
    std::vector<FillChunk> out = {{1, 2, 3}};
    ASSERT_TRUE(RemapFillChunks(layer, map, 3.0, out));
    ASSERT_EQ(out.size(), 3u);
    // The fields are start, length and overlap with the chunk before. 1.9 s is 91200 frames. The
    // inserted second takes 48000 + 2400 frames from the start of the source, because going on
    // from 91200 would leave 4800 frames to the tail, under the guard of 12000. The last 4800
    // frames start 2400 early, at 88800. Less the overlaps, that makes 144000 frames, or 3 s.
    const FillChunk want[] = {{0, 91200, 0}, {0, 50400, 2400}, {88800, 7200, 2400}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].s, want[i].s) << i;
        EXPECT_EQ(out[i].l, want[i].l) << i;
        EXPECT_EQ(out[i].x, want[i].x) << i;
    }
}

TEST(RemapFillChunks, FollowsChunksAndRefusesWhatItCannotLay) {
    ResultBlock layer;
    layer.procMode = ProcFill;
    layer.duration = 1.0f;
    // Two chunks overlapping by 480 frames: 48000 fill frames in all.
    layer.fillChunks = {{1000, 24000, 0}, {50000, 24480, 480}};
    std::vector<FillChunk> out;
    ASSERT_TRUE(RemapFillChunks(layer, {{0, 1, true, 0, 1}}, 1.0, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].s, 1000);
    EXPECT_EQ(out[0].l, 24000);
    EXPECT_EQ(out[1].s, 50000);
    EXPECT_EQ(out[1].l, 24480);
    EXPECT_EQ(out[1].x, 480);
    // Starting in the second chunk.
    ASSERT_TRUE(RemapFillChunks(layer, {{0, 0.25, true, 0.75, 1}}, 0.25, out));
    ASSERT_EQ(out.size(), 1u);
    // Old 0.75 s is fill frame 36000. The second chunk begins at 24000 - 480 = 23520 because of
    // its overlap, so the read starts 12480 frames into it, at 62480.
    EXPECT_EQ(out[0].s, 50000 + 36000 - 23520);
    EXPECT_EQ(out[0].l, 12000);

    // An empty map, a zero length and a layer without chunks are each refused. The chunks of the
    // last good call must not stay in out.
    EXPECT_FALSE(RemapFillChunks(layer, {}, 1.0, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(RemapFillChunks(layer, {{0, 1, true, 0, 1}}, 0.0, out));
    layer.fillChunks.clear();
    EXPECT_FALSE(RemapFillChunks(layer, {{0, 1, true, 0, 1}}, 1.0, out));
}

}  // namespace

TEST(MoveEventsToNewCut, TwoSwappedShotsCarryTheirEventsToTheirNewPlaces) {
    // 58 s at 24 fps: 3 s put in front, the 8 s shots at 14 s and 22 s swapped, 5 s at 30 s taken out;
    // the frames at each join are matched but not sure of their offset, as a match of real pictures leaves them.
    using cutfixture::Matched;
    // Each join has a one-frame region on either side of it. The offset 264 carries the shot at
    // old 336 to new 600, 11 s later; -120 carries the one at old 528 to new 408, 5 s earlier; -48
    // is the 72 frames put in front less the 120 taken out.
    std::vector<PictureConform::MatchRegion> regions = {
        cutfixture::NewMaterial(0, 72), Matched(72, 407, 72),   Matched(407, 408, 72),    Matched(408, 409, -120),
        Matched(409, 599, -120),        Matched(599, 600, -120), Matched(600, 601, 264),  Matched(601, 791, 264),
        Matched(791, 792, 264),         Matched(792, 793, -48),  Matched(793, 1344, -48)};
    // These are the one-frame regions. They keep their neighbours' offsets and differ only in this
    // mark.
    for (size_t k : {2u, 3u, 5u, 6u, 8u, 9u}) regions[k].ambiguous = 1;
    const MatchResult match = cutfixture::Cut(1392, regions);
    ProjectModel model;
    const int a = AddEvent(model, ShapeSpot, 5.0f, 0.5f);
    const int b = AddEvent(model, ShapeSpot, 14.0f, 0.5f);
    const int b2 = AddEvent(model, ShapeSpot, 21.5f, 0.5f);
    const int c = AddEvent(model, ShapeBed, 22.0f, 8.0f);
    const int d = AddEvent(model, ShapeSpot, 40.0f, 0.5f);
    const NewCutMove moved = Move(model, match, 0.0, 0.0);
    EXPECT_NEAR(model.events[a].time, 8.0f, kTol);
    // 14 s is old 336, the first frame of its shot and so in a one-frame region: 336 + 264 = 600,
    // or 25 s.
    EXPECT_NEAR(model.events[b].time, 25.0f, kTol);
    EXPECT_NEAR(model.events[b2].time, 32.5f, kTol);
    EXPECT_NEAR(model.events[c].time, 17.0f, kTol);
    // The bed covers old 528..720, three regions of one offset. They count as one run, so it keeps
    // its length and gets no edge flag.
    EXPECT_NEAR(model.events[c].duration, 8.0f, kTol);
    EXPECT_NEAR(model.events[d].time, 38.0f, kTol);
    // Only events on a join's frame, whose offset the match is not sure of, are left to check.
    for (int e : {a, b2, d}) EXPECT_EQ(model.events[e].conformFlags, 0) << e;
    for (int e : {b, c}) EXPECT_EQ(model.events[e].conformFlags, ConformNearStill) << e;
    // The new picture is 1344 frames, 56 s; a larger value would mean something was parked after
    // it.
    EXPECT_LE(moved.latestEnd, 56.0f);
}

/*
 * Checks the switch between an event's ordinary layers and its Alloy form. SetEventAlloyFlag marks
 * the event and picks the file that gives the shape, RestoreLayersFromAlloy puts the kept layers
 * back, and PlanAlloyToggle sorts a selection into background and immediate work. All three work
 * on a ProjectModel, whose blocks point to their event by index. The layers to return to live in
 * the event's preAlloy list, which copies of the event can share.
 */
#include "core/AlloyLayers.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
ResultBlock Layer(int eventIdx, const std::string& path, float gain = 1.0f, float duration = 1.0f) {
    ResultBlock layer;
    layer.eventIdx = eventIdx;
    layer.filepath = path;
    // An empty path also gets an empty id, so such a layer stands for one without any source file.
    layer.fileId = path.empty() ? "" : "id-" + path;
    layer.layerGain = gain;
    layer.duration = duration;
    return layer;
}

SyncEvent Event(int32_t shape) {
    SyncEvent e;
    e.shape = shape;
    e.time = 10.0f;
    e.duration = 2.0f;
    return e;
}
}  // namespace

TEST(AlloyLayers, FlagPathTakesTheLoudestSoundingLayerAsShapeSource) {
    ProjectModel model;
    model.events = {Event(ShapeBloom), Event(ShapeFill)};
    model.events[0].locked = true;
    // An empty list behind a non-null pointer, so the later check shows that setting the flag
    // drops the pointer itself.
    model.events[0].preAlloy = std::make_shared<const SyncEvent::LayerList>();
    // The three layers with gain 9 must all lose: one gets muted, one has no file, one belongs to
    // event 1. That leaves 1.0, 2.0 and 2.0 for event 0, and the first 2.0 wins.
    model.blocks = {Layer(0, "a.wav", 1.0f), Layer(0, "muted.wav", 9.0f), Layer(0, "", 9.0f), Layer(1, "other.wav", 9.0f),
                    Layer(0, "b.wav", 2.0f), Layer(0, "c.wav", 2.0f)};
    model.blocks[1].muted = true;
    model.blocks[4].sourceOffset = 0.25f;

    SetEventAlloyFlag(model, 0, true);
    // This reference is read again after later calls, so it depends on the events vector not being
    // reallocated.
    const SyncEvent& e = model.events[0];
    EXPECT_TRUE(e.alloy);
    EXPECT_FALSE(e.locked);
    EXPECT_FALSE(e.preAlloy);
    EXPECT_EQ(e.alloyShapeFile, "b.wav");  // the later equal one does not win
    EXPECT_EQ(e.alloyShapeId, "id-b.wav");
    EXPECT_FLOAT_EQ(e.alloyShapeOffset, 0.25f);

    SetEventAlloyFlag(model, 0, false);
    EXPECT_FALSE(e.alloy);
    EXPECT_TRUE(e.alloyShapeFile.empty());
    EXPECT_FLOAT_EQ(e.alloyShapeOffset, 0.0f);

    SetEventAlloyFlag(model, 1, true);   // a Fill event
    SetEventAlloyFlag(model, 7, true);   // no such event
    EXPECT_FALSE(model.events[1].alloy);
}

TEST(AlloyLayers, RestoreBringsFreshCopiesShiftedByTheMove) {
    ProjectModel model;
    model.events = {Event(ShapeSpot), Event(ShapeSpot)};
    SyncEvent& e = model.events[0];
    e.alloy = true;
    e.preAlloyStart = 10.0f;
    e.preAlloyDur = 2.0f;
    // The kept layers carry event index 5 on purpose: restoring must rewrite it to the index of
    // the event being restored.
    std::vector<ResultBlock> kept = {Layer(5, "a.wav"), Layer(5, "b.wav")};
    kept[0].startTime = 10.0f;
    kept[1].startTime = 10.5f;
    const int32_t keptUid = kept[0].uid;
    e.preAlloy = std::make_shared<const SyncEvent::LayerList>(kept);
    // This second owner plays the part of an undo snapshot. The restore has to copy the layers,
    // since changing them in place would alter the snapshot too.
    auto shared = e.preAlloy;
    // The shift is the new time less preAlloyStart, 13 - 10 = 3, so layers at 10.0 and 10.5 land
    // at 13.0 and 13.5.
    e.time = 13.0f;  // moved by 3 s

    ResultBlock alloyA = Layer(0, "x.wav");
    alloyA.procMode = ProcAlloy;
    alloyA.alloySeed = 111;
    ResultBlock alloyB = alloyA;
    alloyB.alloySeed = 222;
    // The Alloy blocks sit at positions 1 and 3. Both go away and the restored pair takes the
    // place of the first, so the other event's blocks keep their order around it.
    model.blocks = {Layer(1, "o1.wav"), alloyA, Layer(1, "o2.wav"), alloyB};

    ASSERT_TRUE(RestoreLayersFromAlloy(model, 0));
    ASSERT_EQ(model.blocks.size(), 4u);
    EXPECT_EQ(model.blocks[0].filepath, "o1.wav");
    EXPECT_EQ(model.blocks[1].filepath, "a.wav");
    EXPECT_EQ(model.blocks[2].filepath, "b.wav");
    EXPECT_EQ(model.blocks[3].filepath, "o2.wav");
    EXPECT_FLOAT_EQ(model.blocks[1].startTime, 13.0f);
    EXPECT_FLOAT_EQ(model.blocks[2].startTime, 13.5f);
    EXPECT_EQ(model.blocks[1].eventIdx, 0);
    EXPECT_NE(model.blocks[1].uid, keptUid);
    EXPECT_EQ(e.lastAlloySeed, 111);  // the earliest Alloy's seed
    EXPECT_FALSE(e.alloy);
    EXPECT_TRUE(e.locked);
    EXPECT_FALSE(e.preAlloy);
    EXPECT_EQ(model.layerGeneration, 1);
    // Copies of the event (undo snapshots) still hold the list untouched.
    EXPECT_FLOAT_EQ((*shared)[0].startTime, 10.0f);
    EXPECT_EQ((*shared)[0].uid, keptUid);

    // With two events, -1 and 2 are the indices just outside each end.
    EXPECT_FALSE(RestoreLayersFromAlloy(model, -1));
    EXPECT_FALSE(RestoreLayersFromAlloy(model, 2));
}

TEST(AlloyLayers, ToggleSplitsBetweenBackgroundAndRebuild) {
    ProjectModel model;
    model.events = {Event(ShapeSpot), Event(ShapeContour), Event(ShapeFill), Event(ShapeScatter), Event(ShapeClip),
                    Event(ShapeBed), Event(ShapeBloom), Event(ShapeSpot)};
    model.blocks = {Layer(0, "a.wav"), Layer(1, "s.wav"), Layer(1, "b.wav"), Layer(6, "m.wav")};
    model.blocks[1].procMode = ProcScatter;
    model.blocks[3].muted = true;  // event 6 has no usable layer
    model.events[7].alloy = true;  // already an Alloy

    // Event 7 is already an Alloy, -1 and 99 do not exist, and 2 to 5 have shapes that are left
    // out, so none of them appears in the plan. Event 0 is asked for twice but listed once. The
    // immediate list keeps the order of the request, 6 before 1.
    AlloyTogglePlan make = PlanAlloyToggle(model, {7, 6, -1, 2, 3, 4, 5, 99, 1, 0, 0}, true);
    EXPECT_EQ(make.background, std::vector<int>{0});
    EXPECT_EQ(make.immediate, (std::vector<int>{6, 1}));

    // Back to layers: only with kept layers and the duration kept within 0.005 s.
    for (SyncEvent& e : model.events) {
        // Every event starts out meeting both conditions, so each edit below breaks or strains
        // just one of them.
        e.alloy = true;
        e.preAlloyDur = 2.0f;
        e.preAlloy = std::make_shared<const SyncEvent::LayerList>(std::vector<ResultBlock>{ResultBlock()});
    }
    // Measured against the recorded 2.0 s, a change of 0.005 s sends event 1 to the immediate
    // list, while 0.004 s still leaves event 7 in the background list.
    model.events[1].duration = 2.005f;
    model.events[6].preAlloy.reset();
    model.events[7].duration = 2.004f;
    // Event 2 meets both conditions yet lands in neither list, because its Fill shape is left out
    // in this direction as well.
    AlloyTogglePlan back = PlanAlloyToggle(model, {0, 1, 6, 7, 2}, false);
    EXPECT_EQ(back.background, (std::vector<int>{0, 7}));
    EXPECT_EQ(back.immediate, (std::vector<int>{1, 6}));
}

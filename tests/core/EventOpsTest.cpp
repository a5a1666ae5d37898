/*
 * Checks the operations that change a project's event list: adding with per-shape defaults,
 * deleting, naming chain folders and lengthening the project. Layers refer to events by index, so
 * a deletion has to renumber them along with the events. Names are limited in bytes, not
 * characters, which is why several tests work right at the limit with two-byte letters.
 */
#include "core/EventOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/EventCurves.h"
#include "core/FixedText.h"
#include "core/LayerUpkeep.h"
#include "core/TextUtil.h"

TEST(EventOps, AddBloomFromShapeDefaults) {
    ProjectModel model;
    int idx = AddEventAt(model, 10.0f, ShapeBloom, 0.5f);
    ASSERT_EQ(idx, 0);
    const SyncEvent& e = model.events[0];
    EXPECT_FLOAT_EQ(e.time, 10.0f);
    EXPECT_FLOAT_EQ(e.duration, 4.0f);
    // The sync point sits at half the four seconds, where the curve checked below reaches its
    // peak: 0 at the start, 1 in the middle, 0 at the end.
    EXPECT_FLOAT_EQ(e.syncOffset, 2.0f);
    EXPECT_FLOAT_EQ(e.spread, 0.3f);
    EXPECT_EQ(e.intensityMode, 0);
    EXPECT_EQ(e.userShapeIdx, -1);
    EXPECT_NEAR(e.intensity[0], 0.0f, 1e-6f);
    EXPECT_NEAR(SampleCurve256(e.intensity, 0.5f), 1.0f, 1e-4f);
    EXPECT_NEAR(e.intensity[255], 0.0f, 1e-6f);
    // The weight passed in fills the curve, so a point well inside it is checked.
    EXPECT_FLOAT_EQ(e.weight[100], 0.5f);
}

TEST(EventOps, PerShapeDefaults) {
    struct Case {
        int32_t shape;
        float duration, spread, syncOffset, intensityScale;
        int32_t mode;
    };
    const Case cases[] = {
        {ShapeSpot, 1.5f, 0.0f, 0.0f, 1.0f, 0},   {ShapeContour, 4.0f, 0.3f, 0.0f, 1.0f, 2},
        {ShapeFill, 8.0f, 0.1f, 0.0f, 1.0f, 2},   {ShapeScatter, 4.0f, 0.5f, 2.0f, 0.5f, 0},
        {ShapeClip, 2.0f, 0.0f, 0.0f, 1.0f, 0},   {ShapeBed, 8.0f, 0.0f, 0.0f, 1.0f, 2},
    };
    for (const Case& c : cases) {
        ProjectModel model;
        // The call has finished adding the event before the vector is indexed, so the reference is
        // taken after any growth and stays good for the checks.
        const SyncEvent& e = model.events[AddEventAt(model, 1.0f, c.shape, 0.7f)];
        EXPECT_FLOAT_EQ(e.duration, c.duration) << c.shape;
        EXPECT_FLOAT_EQ(e.spread, c.spread) << c.shape;
        EXPECT_FLOAT_EQ(e.syncOffset, c.syncOffset) << c.shape;
        EXPECT_FLOAT_EQ(e.intensityScale, c.intensityScale) << c.shape;
        EXPECT_EQ(e.intensityMode, c.mode) << c.shape;
    }
}

TEST(EventOps, DeleteRenumbersLaterLayers) {
    ProjectModel model;
    for (int i = 0; i < 5; ++i) AddEventAt(model, static_cast<float>(i), ShapeSpot, 0.5f);
    for (int i = 0; i < 5; ++i) {
        ResultBlock b;
        b.eventIdx = i;
        b.name = "layer" + std::to_string(i);
        model.blocks.push_back(b);
    }
    const int32_t generation = model.layerGeneration;
    DeleteEvent(model, 2);
    // Only a difference is asked for, as the size of the step is no part of the rule.
    EXPECT_NE(model.layerGeneration, generation) << "the layer list changed";
    ASSERT_EQ(model.events.size(), 4u);
    EXPECT_FLOAT_EQ(model.events[2].time, 3.0f);
    ASSERT_EQ(model.blocks.size(), 4u);
    // The layer of event 2 goes with it, and those of events 3 and 4 move down to 2 and 3, still
    // in order.
    const char* names[] = {"layer0", "layer1", "layer3", "layer4"};
    const int idx[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(model.blocks[i].name, names[i]);
        EXPECT_EQ(model.blocks[i].eventIdx, idx[i]);
    }
    const int32_t after = model.layerGeneration;
    // Four events remain, so 4 is one past the end; this and -1 must change nothing, the
    // generation included.
    DeleteEvent(model, 4);
    DeleteEvent(model, -1);
    EXPECT_EQ(model.events.size(), 4u);
    EXPECT_EQ(model.layerGeneration, after) << "nothing deleted";
}

TEST(EventOps, ChainFolderNamesStayDistinct) {
    std::set<std::string> used;
    for (int i = 0; i < 3; ++i) used.insert(UniqueChainFolderName(used, "Hits"));
    EXPECT_EQ(used, (std::set<std::string>{"Hits", "Hits 2", "Hits 3"}));

    std::set<std::string> gap = {"Hits", "Hits 2"};
    // Numbering starts at 2, the bare name counting as the first, and passes over numbers already
    // taken.
    EXPECT_EQ(UniqueChainFolderName(gap, "Hits"), "Hits 3");

    // Names this long leave too little room for a number, so the base has to be shortened, and the
    // results must still differ from each other.
    for (size_t len : {62u, 63u}) {
        std::string name(len, 'x');
        std::set<std::string> long_used;
        for (int i = 0; i < 3; ++i) {
            std::string folder = UniqueChainFolderName(long_used, name);
            EXPECT_LE(folder.size(), kFolderNameMaxBytes);
            EXPECT_TRUE(long_used.insert(folder).second) << folder;
        }
    }
}

TEST(EventOps, NumberedNamesCutAtCharacterBoundaries) {
    // 31 two-byte characters and one more byte: 63 bytes.
    std::string name;
    for (int i = 0; i < 31; ++i) name += "\xC3\xA9";
    name += "x";
    std::set<std::string> used = {name};
    std::string next = UniqueChainFolderName(used, name);
    EXPECT_LE(next.size(), kFolderNameMaxBytes);
    EXPECT_EQ(next.substr(next.size() - 2), " 2");
    // With 63 bytes allowed, " 2" leaves 61 for the base, which would split the 31st letter. The
    // cut has to go back to 60 bytes, or the name would no longer be valid UTF-8.
    EXPECT_TRUE(IsValidUtf8(next));
    EXPECT_EQ(CutUtf8("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");

    // When every number is taken the base comes back.
    auto allTaken = [](const std::string&) { return true; };
    // The search has to end even here, so a caller can't take the result as proof that the name is
    // free.
    EXPECT_EQ(UniqueNumberedName("Door", 96, allTaken), "Door");
}

TEST(EventOps, FoldersCollected) {
    ProjectModel model;
    AddEventAt(model, 0.0f, ShapeSpot, 0.5f);
    AddEventAt(model, 0.0f, ShapeSpot, 0.5f);
    SetFixedText(model.events[1].folder, "Hits");
    // The first event has no folder, and an empty name must not appear in the set.
    EXPECT_EQ(CollectEventFolders(model), (std::set<std::string>{"Hits"}));
}

TEST(EventOps, ExtendProjectLength) {
    ProjectModel model;
    model.totalDuration = 30.0f;
    ExtendProjectLength(model, 20.0f);
    // The project never shrinks: an end at 20 leaves the length of 30 alone, and so does one that
    // is not finite.
    EXPECT_FLOAT_EQ(model.totalDuration, 30.0f);
    ExtendProjectLength(model, std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ(model.totalDuration, 30.0f);
    ExtendProjectLength(model, 40.0f);
    // An end beyond the project brings one more second after it: 40 + 1 = 41.
    EXPECT_FLOAT_EQ(model.totalDuration, 41.0f);
}

/*
 * Checks the edits to the rows of a Bed's layer list. A row lives in parallel lists for file, file
 * id, weight and loop flag, matched by position, so an edit has to change them together or the
 * rows would get each other's settings. Each test sets up a Bed as event 0 and a Spot as event 1,
 * runs the edits, and checks the lists and the undo depth. Refused edits must leave both as they
 * were.
 */
#include "edits/BedLayerEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "tests/edits/EditFixture.h"

namespace {
using Files = std::vector<std::string>;

class BedLayerEdits : public EditFixture {
protected:
    // A Bed of three files that are not on disk (their layers stay silent) and a Spot.
    void AddBed() {
        // AddEvents also brings layers and voices, which would not match the Bed's three files, so
        // both are emptied. No loop list is set here.
        AddEvents({1.0f, 5.0f});
        model().blocks.clear();
        mixer().voices.clear();
        SyncEvent& bed = model().events[0];
        bed.shape = ShapeBed;
        bed.duration = 4.0f;
        bed.pinnedFiles = {"/nowhere/a.wav", "/nowhere/b.wav", "/nowhere/c.wav"};
        bed.pinnedFileIds = {"ia", "ib", "ic"};
        bed.bedLayerWeight = {0.1f, 0.2f, 0.3f};
    }
    // Looks the event up again on each call, so it stays valid when an edit or an undo replaces
    // the event list.
    SyncEvent& Bed() { return model().events[0]; }
    EngineCallRecorder calls_;
};

// A move takes a gap between rows, not a row: gap 3 lies below the last of three rows, so moving
// row 0 there gives b, c, a. An empty loops list in a case means that the flags are not checked.
// Toggling row 1 gives a full list of three flags although the Bed started without one.
TEST_F(BedLayerEdits, EachRowEditChangesEveryListThatHoldsTheRowAndOneUndoPutsItBack) {
    struct Case {
        const char* what;
        EditResult (*edit)(ProjectContext&);
        Files files;
        std::vector<std::string> ids;
        std::vector<float> weights;
        std::vector<bool> loops;
    } cases[] = {
        {"row 0 below row 2", [](ProjectContext& c) { return MoveBedLayerRow(c, 0, 0, 3); },
         {"/nowhere/b.wav", "/nowhere/c.wav", "/nowhere/a.wav"}, {"ib", "ic", "ia"}, {0.2f, 0.3f, 0.1f}, {}},
        {"remove row 1", [](ProjectContext& c) { return RemoveBedLayerRow(c, 0, 1); },
         {"/nowhere/a.wav", "/nowhere/c.wav"}, {"ia", "ic"}, {0.1f, 0.3f}, {}},
        {"replace row 2",
         [](ProjectContext& c) { return ReplaceBedLayerRow(c, 0, 2, "/nowhere/z.wav", "iz", 0.7f); },
         {"/nowhere/a.wav", "/nowhere/b.wav", "/nowhere/z.wav"}, {"ia", "ib", "iz"}, {0.1f, 0.2f, 0.7f}, {}},
        {"loop row 1", [](ProjectContext& c) { return ToggleBedLayerRowLoop(c, 0, 1); },
         {"/nowhere/a.wav", "/nowhere/b.wav", "/nowhere/c.wav"}, {"ia", "ib", "ic"}, {0.1f, 0.2f, 0.3f},
         {false, true, false}},
    };
    for (const Case& c : cases) {
        Fresh();
        AddBed();
        // A copy, not a reference, so it still holds the old lists after the edit.
        const SyncEvent before = Bed();
        EXPECT_TRUE(c.edit(ctx()).changed) << c.what;
        EXPECT_EQ(Bed().pinnedFiles, c.files) << c.what;
        EXPECT_EQ(Bed().pinnedFileIds, c.ids) << c.what;
        EXPECT_EQ(Bed().bedLayerWeight, c.weights) << c.what;
        if (!c.loops.empty()) {
            EXPECT_EQ(Bed().bedLayerLoop, c.loops) << c.what;
        }
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_EQ(Bed().pinnedFiles, before.pinnedFiles) << c.what;
        EXPECT_EQ(Bed().bedLayerWeight, before.bedLayerWeight) << c.what;
    }
}

TEST_F(BedLayerEdits, EditsThatWouldChangeNothingTakeNoStep) {
    AddBed();
    const Files files = Bed().pinnedFiles;
    EXPECT_FALSE(MoveBedLayerRow(ctx(), 0, 1, 1).changed) << "dropped above itself";
    // Gap 2 is the one just below row 1, so the order would stay the same, as with gap 1 just
    // above it.
    EXPECT_FALSE(MoveBedLayerRow(ctx(), 0, 1, 2).changed) << "dropped below itself";
    EXPECT_FALSE(MoveBedLayerRow(ctx(), 0, 3, 0).changed) << "no such row";
    EXPECT_FALSE(RemoveBedLayerRow(ctx(), 0, -1).changed);
    // The fixture has events 0 and 1, so 4 is out of range.
    EXPECT_FALSE(RemoveBedLayerRow(ctx(), 4, 0).changed) << "no such event";
    EXPECT_FALSE(ReplaceBedLayerRow(ctx(), 0, 0, "", "", 0.5f).changed) << "no file chosen";
    EXPECT_FALSE(ToggleBedLayerRowLoop(ctx(), 0, 3).changed);
    EXPECT_FALSE(AddBedLayerFiles(ctx(), 1, {"/nowhere/d.wav"}, nullptr).changed) << "not a Bed";
    EXPECT_FALSE(AddBedLayerFiles(ctx(), 0, {}, nullptr).changed);
    EXPECT_EQ(Bed().pinnedFiles, files);
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(BedLayerEdits, AnAddedFileJoinsTheBedOnceInOneStep) {
    AddBed();
    EXPECT_TRUE(AddBedLayerFiles(ctx(), 0, {"/nowhere/d.wav"}, nullptr).changed);
    ASSERT_EQ(Bed().pinnedFiles.size(), 4u);
    EXPECT_EQ(Bed().pinnedFiles.back(), "/nowhere/d.wav");
    // Continue joins the step already open. The depth stays 1, and a single undo takes the Bed
    // back to three files.
    AddBedLayerFiles(ctx(), 0, {"/nowhere/d.wav"}, nullptr, UndoStep::Continue);
    EXPECT_EQ(Bed().pinnedFiles.size(), 4u) << "a file the Bed has is not added twice";
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(Bed().pinnedFiles.size(), 3u);
}
}  // namespace

// A Bed's layer list edits, the row status checks and name fitting; the
// recipe and tool column actions of the inspector.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ModelFixture.h"
#include "conform/PictureTrace.h"
#include "core/TextUtil.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "tests/library/TempDir.h"
#include "ui/events/BedLayersCard.h"
#include "ui/events/RecipesPopup.h"
#include "tests/common/TestProject.h"

namespace {

// Sets only the file list. Ids, loop flags and weights are parallel lists indexed by the same row,
// and each may be shorter than the files; the tests fill in just those they need.
SyncEvent BedOf(std::vector<std::string> files) {
    SyncEvent e;
    e.shape = ShapeBed;
    e.pinnedFiles = std::move(files);
    return e;
}

TEST(BedLayerList, RowZeroDroppedBelowRowTwoLandsAtTwoAndItsOwnGapDoesNothing) {
    SyncEvent e = BedOf({"a", "b", "c"});
    e.pinnedFileIds = {"ia", "ib", "ic"};
    e.bedLayerLoop = {true};          // shorter: only row 0 holds an entry
    e.bedLayerWeight = {0.1f, 0.2f};  // rows 0 and 1
    // The target counts the gaps between rows, not the rows: gap 3 lies below row 2. Once row 0 is
    // taken out the others move up, so it lands at index 2.
    EXPECT_TRUE(MoveBedLayer(e, 0, 3));
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"ib", "ic", "ia"}));
    EXPECT_EQ(e.bedLayerLoop, (std::vector<bool>{true})) << "the moved entry goes to the end of the shorter list";
    // The weight list has no index 2 after the removal, so the moved 0.1 goes to its end.
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{0.2f, 0.1f}));
    // Gap 1 is just above row 1 and gap 2 just below it, so neither changes the order.
    EXPECT_FALSE(MoveBedLayer(e, 1, 1)) << "above itself";
    EXPECT_FALSE(MoveBedLayer(e, 1, 2)) << "below itself";
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_TRUE(MoveBedLayer(e, 2, 0));
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(MoveBedLayer(e, 3, 0)) << "no such row";
}

TEST(BedLayerList, LoopingWithAnEmptyLoopListCreatesIt) {
    SyncEvent e = BedOf({"a", "b", "c"});
    ToggleBedLayerLoop(e, 1);
    // The list is filled with false up to the number of files, and it keeps that length when the
    // loop is turned off again.
    EXPECT_EQ(e.bedLayerLoop, (std::vector<bool>{false, true, false}));
    ToggleBedLayerLoop(e, 1);
    EXPECT_EQ(e.bedLayerLoop, (std::vector<bool>{false, false, false}));
}

TEST(BedLayerList, RemovingTakesTheIndexOnlyFromListsThatHoldIt) {
    SyncEvent e = BedOf({"a", "b"});
    e.pinnedFileIds = {"ia"};
    e.bedLayerWeight = {0.3f, 0.4f};
    // The id list has no entry for row 1, so it must stay as it is; cutting its last entry instead
    // would take the id of row 0.
    RemoveBedLayer(e, 1);
    EXPECT_EQ(e.pinnedFiles, std::vector<std::string>{"a"});
    EXPECT_EQ(e.pinnedFileIds, std::vector<std::string>{"ia"});
    EXPECT_EQ(e.bedLayerWeight, std::vector<float>{0.3f});
    RemoveBedLayer(e, 0);
    EXPECT_TRUE(e.pinnedFiles.empty());
    EXPECT_TRUE(e.pinnedFileIds.empty());
    EXPECT_TRUE(e.bedLayerWeight.empty());
}

TEST(BedLayerList, ReplacingExtendsTheIdAndWeightLists) {
    SyncEvent e = BedOf({"a", "b"});
    ReplaceBedLayer(e, 1, "z", "iz", 0.7f);
    EXPECT_EQ(e.pinnedFiles[1], "z");
    // Rows before the replaced one are filled in so that the new entry sits at its own index: an
    // empty id and a weight of -1.
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"", "iz"}));
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{-1.0f, 0.7f}));
}

TEST(BedLayerRows, ADeletedFileTurnsMissingWithinTwoSecondsAndBack) {
    ClearBedRowCache();
    libtest::TempDir dir;
    const std::string path = dir.File("rain.wav");
    libtest::WriteFile(path, "RIFF");
    // The time is passed in, so the test needs no waiting. The answer from 100.0 holds until
    // 102.0, exactly 2 seconds later, and that new answer holds until 104.0.
    EXPECT_FALSE(BedRowMissing(path, "", 100.0));
    std::filesystem::remove(path);
    EXPECT_FALSE(BedRowMissing(path, "", 101.5)) << "checked at most every 2 s";
    EXPECT_TRUE(BedRowMissing(path, "", 102.0));
    libtest::WriteFile(path, "RIFF");
    EXPECT_TRUE(BedRowMissing(path, "", 103.9));
    EXPECT_FALSE(BedRowMissing(path, "", 104.0));
    ClearBedRowCache();
}

// Stands in for a font measure: one unit of width per byte, so the limits below can be read as
// byte counts.
float BedNameBytes(const std::string& s) { return static_cast<float>(s.size()); }

TEST(BedLayerRows, ALongNameIsCutWithAnEllipsisBetweenCharacters) {
    EXPECT_EQ(FitBedLayerName("short.wav", 20.0f, BedNameBytes), "short.wav");
    const std::string cut = FitBedLayerName("very_long_layer_name.wav", 12.0f, BedNameBytes);
    // The name has 24 bytes and loses four at a time. With 12 left, the ellipsis makes 15, still
    // over the limit of 12; with 8 left it makes 11 and fits.
    EXPECT_EQ(cut, "very_lon\u2026") << "four bytes at a time";
    const std::string accents = FitBedLayerName("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.wav", 9.0f, BedNameBytes);
    EXPECT_TRUE(IsValidUtf8(accents)) << accents;
    // A name this short is returned whole even though it is wider than the limit.
    EXPECT_EQ(FitBedLayerName("abcdef", 1.0f, BedNameBytes), "abcdef") << "under 7 bytes stays";
}

class InspectorTools : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        model().hasBlocks = false;
        model().scenes.clear();
        GetEventRenderQueue().audioUpdateRequested.store(false);
    }
    void TearDown() override {
        model().hasBlocks = false;
        // The picture trace is shared between tests, so one that sets it must not affect the next.
        GetPictureTraceBlock() = PictureTraceBlock{};
        ModelFixture::TearDown();
    }
    // As a member it is in place before SetUp runs and records for the whole test, starting with
    // an empty log.
    EngineCallRecorder calls_;
};

TEST_F(InspectorTools, ApplyingARecipeKeepsTheTimeAndNamesIt) {
    SyncEvent e;
    e.shape = ShapeSpot;
    e.time = 12.5f;
    e.duration = 1.0f;
    model().events = {e};
    EventPreset recipe;
    std::snprintf(recipe.name, sizeof recipe.name, "%s", "Door slam");
    recipe.shape = ShapeBloom;
    recipe.duration = 3.0f;
    ApplyRecipeToEvent(TestProject(), 0, recipe);
    EXPECT_FLOAT_EQ(model().events[0].time, 12.5f);
    EXPECT_EQ(model().events[0].shape, ShapeBloom);
    EXPECT_FLOAT_EQ(model().events[0].duration, 3.0f);
    EXPECT_STREQ(model().events[0].presetName, "Door slam");
    EXPECT_EQ(UndoDepth(), 1u);
}

TEST_F(InspectorTools, ScaleTuneOnAnUnbuiltProjectRebuildsNothing) {
    SyncEvent e;
    e.shape = ShapeFill;
    model().events = {e, e};
    GetUIState().selectedEvents = {0, 1};
    // Event 0 is toggled and its new value is written to the other selected event. Without layers
    // the setting changes but nothing is rebuilt; the undo step is made in both cases.
    ToggleScaleTune(TestProject(), GetUIState(), 0);
    EXPECT_EQ(model().events[0].scaleTuneOverride, 2);
    EXPECT_EQ(model().events[1].scaleTuneOverride, 2) << "copied to the selection";
    EXPECT_TRUE(calls_.log.cacheRebuilds.empty());
    EXPECT_FALSE(GetEventRenderQueue().audioUpdateRequested.load());
    model().hasBlocks = true;
    ToggleScaleTune(TestProject(), GetUIState(), 0);
    EXPECT_EQ(model().events[0].scaleTuneOverride, 0);
    EXPECT_EQ(calls_.log.cacheRebuilds, std::vector<std::string>{"Retuning\u2026"});
    EXPECT_EQ(UndoDepth(), 2u);
}

TEST_F(InspectorTools, LinkingABedLocksItAndAFillUnlocks) {
    model().events.assign(2, SyncEvent{});
    SyncEvent& bed = model().events[0];
    bed.shape = ShapeBed;
    SyncEvent& fill = model().events[1];
    fill.shape = ShapeFill;
    fill.locked = true;
    // Clears the modified flag, so that the check below can only be met by the link itself.
    MarkTestProjectSaved();
    LinkToScene(TestProject(), 0, 1);
    EXPECT_EQ(bed.sceneLink, 1);
    EXPECT_TRUE(bed.locked);
    EXPECT_TRUE(ProjectModified()) << "a link is saved with the project";
    LinkToScene(TestProject(), 1, 0);
    EXPECT_FALSE(fill.locked);
    LinkToScene(TestProject(), 1, -1);
    EXPECT_EQ(fill.sceneLink, -1);
    EXPECT_EQ(UndoDepth(), 0u) << "a live control: no undo step";
}

TEST_F(InspectorTools, ThePictureTraceBecomesTheCurvesAndOneUndoBringsTheDrawnOnesBack) {
    model().events.assign(1, SyncEvent{});
    SyncEvent& e = model().events[0];
    e.shape = ShapeFill;
    e.time = 0.0f;
    e.duration = 2.0f;
    e.locked = true;
    e.intensity.fill(0.8f);
    e.weight.fill(0.7f);
    MarkTestProjectSaved();
    // No trace has been stored, so each curve drops to its lowest value, 0.05 for intensity and
    // 0.3 for weight.
    TracePictureToCurves(TestProject(), 0);
    EXPECT_FLOAT_EQ(e.intensity[0], 0.05f) << "no trace: the floor";
    EXPECT_FLOAT_EQ(e.weight[0], 0.3f);
    EXPECT_FALSE(e.locked);
    EXPECT_TRUE(ProjectModified()) << "traced curves are saved with the project";
    ASSERT_TRUE(UndoLastStep(TestProject()));
    // The event is read from the model again because undo may replace the event list, which would
    // leave the reference e dangling.
    EXPECT_FLOAT_EQ(model().events[0].intensity[0], 0.8f) << "the drawn curves come back";
    EXPECT_FLOAT_EQ(model().events[0].weight[0], 0.7f);
    EXPECT_TRUE(model().events[0].locked);
}

TEST_F(InspectorTools, DrawModeFitsTheViewAndLeavingRestoresIt) {
    SyncEvent e;
    e.shape = ShapeFill;
    e.time = 10.0f;
    e.duration = 20.0f;
    model().events = {e};
    model().totalDuration = 60.0f;
    UIState& ui = GetUIState();
    ui.selectedEvents = {0};
    ui.viewStart = 3.0f;
    ui.viewEnd = 8.0f;
    ui.curveLaneMode = 0;
    ToggleInspectorDrawMode(ui, model());
    EXPECT_TRUE(ui.drawMode);
    // The event covers 10 to 30 seconds and gets one second of room on each side, so the view runs
    // from 9 to 31. The former view and lane mode are kept for leaving.
    EXPECT_NEAR(ui.viewStart, 9.0f, 1e-4f);
    EXPECT_NEAR(ui.viewEnd - ui.viewStart, 22.0f, 1e-4f);
    EXPECT_EQ(ui.curveLaneMode, 2);
    ToggleInspectorDrawMode(ui, model());
    EXPECT_FALSE(ui.drawMode);
    EXPECT_NEAR(ui.viewStart, 3.0f, 1e-4f);
    EXPECT_NEAR(ui.viewEnd, 8.0f, 1e-4f);
    EXPECT_EQ(ui.curveLaneMode, 0);
}

}  // namespace

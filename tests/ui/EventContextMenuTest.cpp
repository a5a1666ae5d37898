/*
 * Checks what the event menu works out from a selection and what its commands do to the model,
 * without drawing the menu. Tests add events to the shared model and pass their indices to the
 * menu's functions, then read the outcome from the model, the UI state, the status toast and the
 * undo depth. Commands that need new audio only leave a build request in the UI state; no build
 * runs here, so the tests check the request itself. Indices returned by Add hold only until a
 * command replaces events.
 */
#include "ui/timeline/EventContextMenu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "project/ProjectSession.h"
#include "tests/library/WavFixture.h"
#include "tests/ui/ModelFixture.h"
#include "tests/common/TestProject.h"

namespace {
class EventContextMenu : public ModelFixture {
protected:
    // The toast and the memory of tried sections are global, so they are emptied before and after
    // each test; an old message or an earlier attempt could otherwise decide a result.
    void SetUp() override {
        ModelFixture::SetUp();
        GetStatusToast() = StatusToast{};
        GetSectionRetryMemory() = TriedSectionList{};
        model().blocks.clear();
        TestProject().mixer.voices.clear();
    }
    void TearDown() override {
        GetStatusToast() = StatusToast{};
        GetSectionRetryMemory() = TriedSectionList{};
        model().blocks.clear();
        ModelFixture::TearDown();
    }
    // Appends an event of 1 s and returns its index.
    static int Add(int32_t shape, float time = 1.0f) {
        model().events.push_back(MakePlacedEvent(time, shape, 1.0f));
        return static_cast<int>(model().events.size()) - 1;
    }
};

TEST_F(EventContextMenu, LabelsFollowTheSelectedEventsOnly) {
    const int a = Add(ShapeSpot), b = Add(ShapeFill), c = Add(ShapeClip);
    model().events[a].conformFlags = 2;
    model().events[b].conformFlags = 1;
    model().events[a].locked = true;

    // 40 is past the end of the list and must be skipped. The other two both carry conform flags,
    // but only b has the value that sets fitFlagged.
    EventMenuFacts f = GatherEventMenuFacts(model(), {a, b, 40});
    EXPECT_STREQ(MarkOkLabel(f), "Mark OK (all selected)");
    EXPECT_TRUE(f.fitFlagged);
    EXPECT_FALSE(f.allLocked) << "mixed locks offer Lock";
    EXPECT_EQ(f.single, -1);
    EXPECT_TRUE(f.alloyEligible);
    EXPECT_FALSE(f.allAlloy);

    f = GatherEventMenuFacts(model(), {a, c});
    // Two events are selected here as well, yet the label is the short one: it follows the flagged
    // events, not the size of the selection.
    EXPECT_STREQ(MarkOkLabel(f), "Mark OK");
    EXPECT_FALSE(f.fitFlagged);
    model().events[c].locked = true;
    model().events[a].alloy = true;
    f = GatherEventMenuFacts(model(), {a, c});
    EXPECT_TRUE(f.allLocked);
    EXPECT_TRUE(f.allAlloy) << "the Clip is not eligible and does not count";
    EXPECT_FALSE(f.anyGrouped);
    SetFixedText(model().events[c].folder, "Doors");
    EXPECT_TRUE(GatherEventMenuFacts(model(), {c}).anyGrouped);
    EXPECT_EQ(GatherEventMenuFacts(model(), {c}).single, c);
    EXPECT_FALSE(GatherEventMenuFacts(model(), {c}).alloyEligible);
}

// A Clip needs no build, so it is left out of the request. A selection of several asks with a
// list, even if one index remains in it; a single event asks with eventIdx. Rebuilding also
// unlocks the event and sets a scatter seed back to 0.
TEST_F(EventContextMenu, RebuildRemakesClipsAtOnceAndAsksABuildForTheRest) {
    const int spot = Add(ShapeSpot), clip = Add(ShapeClip), scatter = Add(ShapeScatter);
    model().events[spot].locked = true;
    model().events[scatter].scatterSeed = 77;
    UIState& ui = GetUIState();
    RebuildFromMenu(TestProject(), ui, {spot, clip});
    EXPECT_FALSE(model().events[spot].locked);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestEvents);
    EXPECT_EQ(ui.buildRequest.eventIndices, std::vector<int32_t>{spot}) << "the Clip is done already";

    RebuildFromMenu(TestProject(), ui, {scatter});
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(ui.buildRequest.eventIdx, scatter);
    EXPECT_EQ(model().events[scatter].scatterSeed, 0u);

    // Cleared first, so that None afterwards proves the Clip asked for nothing.
    ui.buildRequest = BuildRequest{};
    RebuildFromMenu(TestProject(), ui, {clip});
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestNone);
}

// Separators and reserved characters are removed, then trailing spaces. "../x" becomes "..x",
// which is an ordinary name once the slash is gone, while "." and ".." would still point at a
// folder and are replaced by "variation", as is a name with nothing left.
TEST_F(EventContextMenu, VariationNamesStayOneFolderInsideVariations) {
    const struct {
        const char* typed;
        const char* expected;
    } cases[] = {
        {"Door Slam", "Door Slam"}, {"../x", "..x"},      {"/tmp/x", "tmpx"},  {"..", "variation"},
        {".", "variation"},         {"a:b*c?d", "abcd"},  {"<>|\"", "variation"}, {"Rain   ", "Rain"},
        {"   ", "variation"},       {"", "variation"},    {"C:\\sfx", "Csfx"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanVariationName(c.typed), c.expected) << c.typed;

    const int bloom = Add(ShapeBloom);
    EXPECT_EQ(ProposeVariationName(model(), {bloom}), "Bloom");
}

TEST_F(EventContextMenu, TheCountStaysBetweenOneAndNineHundredNinetyNine) {
    // Limits apply at both ends: 0 is raised to 1 and 5000 lowered to 999, while 12 passes
    // unchanged.
    EXPECT_EQ(ClampVariationCount(0), 1);
    EXPECT_EQ(ClampVariationCount(5000), 999);
    EXPECT_EQ(ClampVariationCount(1 - 1), 1);
    EXPECT_EQ(ClampVariationCount(12), 12);
}

TEST_F(EventContextMenu, RequestingVariationsCarriesTheSelectionAndACleanFolder) {
    wavfixture::TempDir dir;
    ProjectSession& session = GetProjectSession();
    // The session is shared by all tests, so its path is kept and put back at the end.
    const std::string savedPath = session.projectPath;
    session.projectPath = dir.File("film.tsl");
    UIState& ui = GetUIState();
    ui.selectedEvents = {2, 4};
    for (const char* typed : {"../../escape", ".."}) {
        SetFixedText(ui.variationName, typed);
        RequestVariationsExport();
        EXPECT_TRUE(ui.variationsRequested);
        EXPECT_EQ(ui.variationsEvents, (std::set<int32_t>{2, 4}));
        const std::filesystem::path folder(ui.variationsOutputFolder);
        // Comparing the parent shows that the folder sits directly inside Variations, neither
        // above it nor deeper.
        EXPECT_EQ(folder.parent_path(), std::filesystem::path(dir.File("Variations"))) << typed;
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << typed;
    }
    EXPECT_EQ(std::filesystem::path(ui.variationsOutputFolder).filename(), "variation");
    session.projectPath = savedPath;
}

TEST_F(EventContextMenu, ASectionThatCannotMoveLeavesTheLayerAlone) {
    const int ev = Add(ShapeFill);
    ResultBlock layer;
    layer.eventIdx = ev;
    layer.procMode = ProcFill;
    // No such file exists, so no other section can be found. The unchanged uid shows that the
    // layer was not remade, and the refusal leaves no undo step.
    layer.filepath = "/nowhere/missing.wav";
    layer.fillChunks = {{0, 100, 0}};
    model().blocks.push_back(layer);
    const int32_t uid = layer.uid;
    EXPECT_FALSE(TryAnotherSectionOfLayer(TestProject(), 0, 0));
    EXPECT_EQ(model().blocks[0].uid, uid);
    EXPECT_EQ(GetStatusToast().text, "No other part of this sound fits this section");
    EXPECT_EQ(UndoDepth(), 0u);
}

// Stored times count from the Clip's start: 0 and 2 become 10 and 12. The two events take the
// Clip's place at indices 1 and 2 and are selected and sent for building. The last one ends at 12
// + 30 = 42 s, past the old 30 s, so the project grows to 43, one second beyond it.
TEST_F(EventContextMenu, UnbounceToRecipePutsTheStoredEventsBackAfterTheClipsTime) {
    Add(ShapeSpot, 0.5f);
    const int clip = Add(ShapeClip, 10.0f);
    SyncEvent a = MakePlacedEvent(0.0f, ShapeSpot, 1.0f);
    SyncEvent b = MakePlacedEvent(2.0f, ShapeFill, 30.0f);
    model().events[clip].bounceSource = {a, b};
    model().totalDuration = 30.0f;
    UnbounceToRecipe(TestProject(), clip);
    ASSERT_EQ(model().events.size(), 3u);
    EXPECT_FLOAT_EQ(model().events[1].time, 10.0f);
    EXPECT_FLOAT_EQ(model().events[2].time, 12.0f);
    EXPECT_EQ(model().events[2].shape, ShapeFill);
    EXPECT_FLOAT_EQ(model().totalDuration, 12.0f + 30.0f + 1.0f);
    const UIState& ui = GetUIState();
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 2}));
    EXPECT_EQ(ui.currentEvent, 1);
    EXPECT_EQ(ui.buildRequest.kind, BuildRequestEvents);
    EXPECT_EQ(ui.buildRequest.eventIndices, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(UndoDepth(), 1u);
    UnbounceToRecipe(TestProject(), 0);  // not a Clip
    EXPECT_EQ(UndoDepth(), 1u);
}

// Place a clip, unbounce it, undo both: the built project is back whole,
// layers and locks.
TEST_F(EventContextMenu, UndoingAnUnbounceAndThePlacedClipGivesTheBuiltProjectBack) {
    const int built = Add(ShapeSpot, 0.5f);
    model().events[built].locked = true;
    ResultBlock layer;
    layer.eventIdx = built;
    // A recognisable uid, to tell the restored layer from a newly built one.
    layer.uid = 7;
    model().blocks.push_back(layer);
    model().hasBlocks = true;
    // Saves the built state before the Clip goes in. UnbounceToRecipe adds its own step, so the
    // first undo brings the Clip back and the second removes it.
    PushUndoStep(TestProject());
    const int clip = Add(ShapeClip, 10.0f);
    model().events[clip].bounceSource = {MakePlacedEvent(0.0f, ShapeSpot, 1.0f)};
    UnbounceToRecipe(TestProject(), clip);
    // The build was asked for but has not run, so the layer found after the undos can only come
    // from the saved step.
    ASSERT_EQ(GetUIState().buildRequest.kind, BuildRequestEvents);
    UndoLastStep(TestProject());
    UndoLastStep(TestProject());
    ASSERT_EQ(model().events.size(), 1u);
    ASSERT_EQ(model().blocks.size(), 1u);
    EXPECT_EQ(model().blocks[0].uid, 7);
    EXPECT_TRUE(model().hasBlocks);
    EXPECT_TRUE(model().events[built].locked);
}

}  // namespace

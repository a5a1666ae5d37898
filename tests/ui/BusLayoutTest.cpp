// The project tab's bus templates: applied, matched, proposed and stored.
#include <cstring>
#include <vector>

#include "core/FixedText.h"
#include "edits/BusLayoutEdits.h"
#include "tests/ui/BusLayoutFixture.h"
#include "ui/export/BusLayout.h"
#include "ui/export/ProjectColumn.h"
#include "tests/common/TestProject.h"

namespace {

using BusLayoutTest = BusLayoutFixture;

// Drives the bus layout edits and templates against one open model. A layout becomes a template
// through MakeBusTemplate or a save, joins the global list, is applied to the model or matched
// against it, and is read back from disk with Stored(). Applying a template hands out new bus ids,
// so pins and shape homes have to be translated. The fixture empties the template list around each
// test; tests that change the project tab state reset it themselves at their end.
TEST_F(BusLayoutTest, UsageCountsThePlanLayersOfTheBus) {
    TrackLayout& layout = model.trackLayout;
    layout.groups[1].slotCount = 2;
    layout.groups[1].slots[0].n = 2;
    layout.groups[1].slots[1].n = 3;
    DeliveryPlanState& state = GetDeliveryPlanState();
    state.planValid = true;
    auto layer = [](int group, int track, uint8_t fold, bool muted = false, const char* path = "/a.wav") {
        ResultBlock b;
        b.group = group;
        b.track = track;
        b.foldState = fold;
        b.muted = muted;
        b.filepath = path;
        return b;
    };
    // Tracks 3 and 4 count for bus 1. The fold member on 11, the left-out layer on 6, the muted
    // one on 7 and the one without a file on 8 use no track, and track 9 belongs to bus 0.
    state.plan.blocks = {layer(1, 3, FoldNone),   layer(1, 4, FoldNone), layer(1, 11, FoldMember),
                         layer(1, 6, FoldLeftOut), layer(1, 7, FoldNone, true), layer(1, 8, FoldNone, false, ""),
                         layer(0, 9, FoldNone),   layer(1, 5, FoldComp),  layer(1, 10, FoldNone)};
    // Seven covers indices 0 to 6. The fold product sits just past them at index 7, the one the
    // folds name, so its track 5 is used while the plain layer at index 8 on track 10 is not.
    state.plan.blockCount = 7;
    // The second fold has no members and does not count, so the usage reports one fold.
    state.plan.folds = {{{2}, 7, -1, ""}, {{}, 7, -1, ""}};
    const BusUsage usage = BusDeliveryUsage(model, 1);
    EXPECT_TRUE(usage.declares);
    EXPECT_EQ(usage.declaredTracks, 5);
    EXPECT_EQ(usage.usedTracks, 3);  // tracks 3 and 4 and the fold product on 5
    EXPECT_EQ(usage.folds, 1);
    EXPECT_EQ(usage.outLayers, 1);
    // Bus 0 has a layer on track 9, but as it declares no tracks its usage stays 0.
    EXPECT_FALSE(BusDeliveryUsage(model, 0).declares);
    EXPECT_EQ(BusDeliveryUsage(model, 0).usedTracks, 0);
    state.planValid = false;
    EXPECT_EQ(BusDeliveryUsage(model, 1).usedTracks, 0);
    EXPECT_FALSE(BusDeliveryUsage(model, 7).declares);
}

TEST_F(BusLayoutTest, ATemplateWithoutTheBusOfPinnedSoundsReflowsThemToAuto) {
    TrackLayout& layout = model.trackLayout;
    // The template below is made from a default layout, so this name is missing from it and pins
    // to the bus have nowhere to go.
    SetFixedText(layout.groups[1].name, "Dialog");
    AddPinnedEvent(1, ShapeSpot, 1);
    AddPinnedEvent(1, ShapeSpot, 1);
    AddPinnedEvent(2, ShapeSpot, 2);  // FX C is in the template too
    BusTemplate t = MakeBusTemplate(TrackLayout(), "Stage B");
    GetBusTemplates().push_back(t);
    ApplyTemplateFromMenu(TestProject(), GetBusTemplates()[0]);

    EXPECT_EQ(CurrentBusTemplateName(), "Stage B");
    EXPECT_EQ(model.events[0].groupOverride, -1);
    EXPECT_EQ(model.events[1].groupOverride, -1);
    // Pins follow the bus name: ids 0 to 2 are replaced by 3 to 5, so the pin to the third bus
    // becomes 5.
    EXPECT_EQ(model.events[2].groupOverride, layout.groups[2].busId);
    EXPECT_EQ(layout.groups[2].busId, 5);  // ids handed out afresh
    EXPECT_EQ(GetStatusToast().text,
              "2 pinned sounds re-flowed to Auto (bus name not in this layout) - Undo restores everything");
    EXPECT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_EQ(model.blocks[0].group, 0);  // re-routed to Spot's home

    UndoLastStep(TestProject());
    EXPECT_EQ(Name(1), "Dialog");
    EXPECT_EQ(model.events[0].groupOverride, 1);
    EXPECT_EQ(model.blocks[0].group, 1);
}

TEST_F(BusLayoutTest, ApplyingTheSameTemplateKeepsPinsByNameUnderNewIds) {
    GetStatusToast().text.clear();
    AddPinnedEvent(1, ShapeSpot, 1);
    ApplyBuiltInLayout(TestProject());
    EXPECT_EQ(CurrentBusTemplateName(), "Default");
    // Same names under new ids: the pin to bus 1 becomes 4, and the home of ShapeFill goes from 2
    // to 5.
    EXPECT_EQ(model.events[0].groupOverride, 4);
    EXPECT_EQ(model.trackLayout.shapeHome[ShapeFill], 5);
    EXPECT_TRUE(GetStatusToast().text.empty());
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    // One re-flowed sound is counted without a plural.
    EXPECT_EQ(ReflowedPinsMessage(1).substr(0, 19), "1 pinned sound re-f");
    EXPECT_TRUE(ReflowedPinsMessage(0).empty());
}

TEST_F(BusLayoutTest, TemplatesRoundTripTheLayout) {
    TrackLayout& layout = model.trackLayout;
    layout.busOrder[0] = 2;
    layout.busOrder[2] = 0;
    layout.groups[1].slotCount = 1;
    layout.groups[1].slots[0].fmt = 3;
    layout.shapeHome[ShapeBloom] = 2;
    const BusTemplate t = MakeBusTemplate(layout, "Mix");
    EXPECT_EQ(t.busCount, 3);
    EXPECT_EQ(t.busOrder[0], 2);
    EXPECT_EQ(t.shapeHome[ShapeBloom], 2);
    EXPECT_EQ(t.shapeHome[ShapeFill], 2);
    EXPECT_EQ(t.buses[1].slots[0].fmt, 3);

    TrackLayout other;
    // Ids are handed out from here, so the three buses get 40, 41 and 42. A template holds homes
    // as bus positions, and position 2 becomes id 42 once applied.
    other.nextBusId = 40;
    model.trackLayout = other;
    NormalizeTrackLayout(TestProject(), t);
    EXPECT_EQ(layout.busOrder[0], 2);
    EXPECT_EQ(layout.groups[1].slotCount, 1);
    EXPECT_EQ(layout.groups[1].busId, 41);
    EXPECT_EQ(layout.shapeHome[ShapeBloom], 42);
    EXPECT_EQ(layout.groups[0].colorIdx, 102);

    // An order entry out of range stands for its own position when matching.
    model.trackLayout = TrackLayout();
    // With three buses the entries run from 0 to 2, so this 3 is read as 2 and the layout still
    // equals the plain template.
    model.trackLayout.busOrder[2] = 3;
    GetBusTemplates().push_back(MakeBusTemplate(TrackLayout(), "Plain"));
    EXPECT_EQ(MatchingBusTemplate(model.trackLayout), &GetBusTemplates().back());
}

TEST_F(BusLayoutTest, SaveAsProposesTheFirstFreeLayoutNumber) {
    // The lowest free number wins, so a gap is filled before the count goes on. Names compare with
    // case: "layout 1" does not occupy "Layout 1".
    struct Case {
        std::vector<const char*> stored;
        const char* proposed;
    } cases[] = {{{}, "Layout 1"},
                 {{"Layout 1", "Layout 2"}, "Layout 3"},
                 {{"Layout 1", "Layout 3"}, "Layout 2"},
                 {{"Layout 2", "layout 1"}, "Layout 1"}};
    for (const Case& c : cases) {
        GetBusTemplates().clear();
        for (const char* name : c.stored) GetBusTemplates().push_back(MakeBusTemplate(model.trackLayout, name));
        StartSaveLayoutAs(TestProject());
        EXPECT_STREQ(GetProjectTabState().menuName, c.proposed);
        EXPECT_TRUE(GetProjectTabState().menuSaveAs);
    }
    GetProjectTabState() = ProjectTabState{};
}

TEST_F(BusLayoutTest, SavingDeletingAndTheDefaultRewriteTheStore) {
    SaveLayoutAsTemplate(model, "");
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_FALSE(std::filesystem::exists(BusTemplatesPath()));

    SaveLayoutAsTemplate(model, "Stage A");
    EXPECT_EQ(CurrentBusTemplateName(), "Stage A");
    // Makes the two templates differ, so the layout matches Stage B alone.
    SetFixedText(model.trackLayout.groups[0].name, "Dialog");
    SaveLayoutAsTemplate(model, "Stage B");
    SaveLayoutAsTemplate(model, "Stage B");  // the same name overwrites
    ASSERT_EQ(GetBusTemplates().size(), 2u);
    EXPECT_EQ(Stored(), "default=,Stage A,Stage B");

    ToggleDefaultLayout(model.trackLayout);  // matches Stage B
    EXPECT_EQ(DefaultBusTemplateName(), "Stage B");
    EXPECT_EQ(FindCurrentBusTemplate(), &GetBusTemplates()[1]);
    ToggleDefaultLayout(model.trackLayout);
    EXPECT_EQ(DefaultBusTemplateName(), "");
    EXPECT_EQ(Stored(), "default=,Stage A,Stage B");
    ToggleDefaultLayout(model.trackLayout);
    EXPECT_EQ(Stored(), "default=Stage B,Stage A,Stage B");

    // A renamed bus matches no template until the layout matches again.
    SetFixedText(model.trackLayout.groups[2].name, "Walla");
    EXPECT_EQ(MatchingBusTemplate(model.trackLayout), nullptr);
    // With no matching template the toggle leaves the default as it was.
    ToggleDefaultLayout(model.trackLayout);
    EXPECT_EQ(DefaultBusTemplateName(), "Stage B");

    GetProjectTabState().menuEdit = true;
    // Index 1 is Stage B, the default, so the default is cleared along with it.
    DeleteBusTemplate(TestProject(), 1);
    EXPECT_EQ(DefaultBusTemplateName(), "");
    EXPECT_EQ(Stored(), "default=,Stage A");
    EXPECT_TRUE(GetProjectTabState().menuEdit);
    DeleteBusTemplate(TestProject(), 0);
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_FALSE(GetProjectTabState().menuEdit);  // nothing left to edit
    EXPECT_EQ(Stored(), "default=");
    GetProjectTabState() = ProjectTabState{};
}

}  // namespace

// The bus layout edits of the project tab and the bus templates they apply.
#include <cstring>
#include <vector>

#include "core/FixedText.h"
#include "tests/ui/BusLayoutFixture.h"
#include "ui/export/BusLayout.h"
#include "ui/export/ProjectColumn.h"

namespace {

using BusLayoutTest = BusLayoutFixture;

TEST_F(BusLayoutTest, NewBussesTakeTheSpreadColoursThenFollowTheNextId) {
    TrackLayout& layout = model.trackLayout;
    layout.busCount = 1;
    layout.groups[0].colorIdx = 108;
    const int32_t expected[] = {102, 105, 103, 101, 106, 100, 104, 107, 110, 113, 111, 109, 114, 112, 115};
    for (int32_t colour : expected) {
        AddBus(model);
        const BusGroup& bus = layout.groups[layout.busCount - 1];
        EXPECT_EQ(bus.colorIdx, colour) << layout.busCount;
        EXPECT_EQ(bus.busId, layout.nextBusId - 1);
    }
    ASSERT_EQ(layout.busCount, 16);
    EXPECT_EQ(Name(15), "Bus 16");
    EXPECT_EQ(layout.busOrder[15], 15);
    EXPECT_EQ(NextFreeBusColor(layout), GroupColorIndex(layout.nextBusId));
    const size_t steps = UndoHistory::Get().undoStack.size();
    AddBus(model);  // a seventeenth is refused without a trace
    EXPECT_EQ(layout.busCount, 16);
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), steps);
}

TEST_F(BusLayoutTest, AddBusResetsTheEngineStateOfItsIndex) {
    AudioMixerState& mixer = GetAudioMixerState();
    mixer.groupGains[3] = 0.3f;
    mixer.groupMute[3] = true;
    mixer.reverb.groupSends[3] = 0.9f;
    AddBus(model);
    EXPECT_EQ(mixer.groupGains[3], 1.0f);
    EXPECT_FALSE(mixer.groupMute[3]);
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[3], 0.2f);
    EXPECT_EQ(mixer.groupTargetLufs[3], -24.0f);
    EXPECT_TRUE(GetUIState().projectModified);
}

TEST_F(BusLayoutTest, RemovingAHomeRehomesItsShapesByOrder) {
    TrackLayout& layout = model.trackLayout;  // FX A (id 0), FX B (id 1), FX C (id 2)
    layout.busOrder[0] = 1;                  // shown: FX B, FX A, FX C
    layout.busOrder[1] = 0;
    RemoveBus(model, 2);                     // FX C: home of Fill and Bed, standing last
    EXPECT_EQ(layout.busCount, 2);
    EXPECT_EQ(layout.shapeHome[ShapeFill], 0);  // the bus before it: FX A
    EXPECT_EQ(layout.shapeHome[ShapeBed], 0);

    RemoveBus(model, 0);                     // FX A: home of Spot, Scatter, Clip, Fill, Bed
    ASSERT_EQ(layout.busCount, 1);
    EXPECT_EQ(Name(0), "FX B");
    for (int shape = 0; shape < kShapeTypeCount; ++shape) EXPECT_EQ(layout.shapeHome[shape], 1) << shape;
    EXPECT_EQ(layout.groups[1].busId, -1);
    EXPECT_STREQ(layout.groups[1].name, "");

    RemoveBus(model, 0);  // the last bus stays
    EXPECT_EQ(layout.busCount, 1);
}

TEST_F(BusLayoutTest, RemovingABusUnpinsItsEventsAndUndoRestoresEverything) {
    TrackLayout& layout = model.trackLayout;
    AudioMixerState& mixer = GetAudioMixerState();
    mixer.groupGains = {0.5f, 0.6f, 0.7f};
    mixer.groupMute[2] = true;
    mixer.groupSolo[2] = true;
    mixer.reverb.groupSends[2] = 0.9f;
    AddPinnedEvent(1, ShapeSpot, 1);   // pinned to FX B
    AddPinnedEvent(2, ShapeSpot, 2);   // pinned to FX C
    AddPinnedEvent(-1, ShapeFill, 2);  // Auto: Fill lives on FX C
    RemoveBus(model, 1);

    EXPECT_EQ(model.events[0].groupOverride, -1);
    EXPECT_EQ(model.events[1].groupOverride, 2);
    EXPECT_EQ(model.blocks[0].group, 0);  // Spot's home, FX A
    EXPECT_EQ(model.blocks[1].group, 1);  // FX C moved down to index 1
    EXPECT_EQ(model.blocks[2].group, 1);
    EXPECT_EQ(mixer.groupGains[1], 0.7f);  // FX C's engine state moved with it
    EXPECT_TRUE(mixer.groupMute[1]);
    EXPECT_TRUE(mixer.groupSolo[1]);
    EXPECT_EQ(mixer.groupTargetLufs[1], -48.0f);  // FX C's target
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[1], 0.9f);
    mixer.groupSolo.fill(false);
    mixer.groupMute.fill(false);
    // Renumbered: FX C's layers now follow FX A's one track.
    EXPECT_EQ(model.blocks[0].track, 0);
    EXPECT_EQ(model.blocks[1].track, 1 + model.blocks[1].groupTrack);
    EXPECT_EQ(model.blocks[2].track, 1 + model.blocks[2].groupTrack);

    UndoHistory::Undo();
    EXPECT_EQ(layout.busCount, 3);
    EXPECT_EQ(Name(1), "FX B");
    EXPECT_EQ(model.events[0].groupOverride, 1);
    EXPECT_EQ(model.blocks[0].group, 1);
    EXPECT_EQ(model.blocks[1].group, 2);
}

TEST_F(BusLayoutTest, ADuplicateGoesLastWithACutNameAndFreshIdentity) {
    TrackLayout& layout = model.trackLayout;
    SetFixedText(layout.groups[0].name, "Thirty characters long bus ab");  // 29
    SetFixedText(layout.groups[1].name, "Thirty characters long bus abc");  // 30
    layout.busOrder[0] = 2;
    layout.busOrder[2] = 0;
    GetAudioMixerState().groupGains[1] = 0.25f;
    GetAudioMixerState().reverb.groupSends[1] = 0.6f;
    GetAudioMixerState().groupSolo[1] = true;
    DuplicateBus(model, 1);
    ASSERT_EQ(layout.busCount, 4);
    EXPECT_EQ(Name(3), "Thirty characters long b copy");
    EXPECT_EQ(layout.busOrder[3], 3);
    EXPECT_EQ(layout.groups[3].busId, 3);
    EXPECT_EQ(layout.nextBusId, 4);
    EXPECT_EQ(layout.groups[3].colorIdx, 101);  // 102, 105, 103 are in use
    EXPECT_EQ(GetAudioMixerState().groupGains[3], 0.25f);
    EXPECT_FLOAT_EQ(GetAudioMixerState().reverb.groupSends[3], 0.6f);
    EXPECT_FALSE(GetAudioMixerState().groupSolo[3]);
    GetAudioMixerState().groupSolo.fill(false);
    DuplicateBus(model, 0);  // the first bus duplicates as well
    EXPECT_EQ(Name(4), "Thirty characters long b copy");
    EXPECT_EQ(layout.busCount, 5);
}

TEST_F(BusLayoutTest, MovingACardLandsItInTheGapItWasDroppedIn) {
    struct Case {
        int from, to;
        std::vector<int> order;
    } cases[] = {
        {0, 2, {1, 0, 2, 3}},  // dropped in the gap after the next card: one place down
        {0, 1, {0, 1, 2, 3}},  // its own gaps change nothing
        {2, 2, {0, 1, 2, 3}},
        {3, 0, {3, 0, 1, 2}},
        {1, 4, {0, 2, 3, 1}},
        {0, 5, {0, 1, 2, 3}},  // beyond the last gap
        {-1, 0, {0, 1, 2, 3}},
        {4, 0, {0, 1, 2, 3}},  // no card stands there
    };
    for (const Case& c : cases) {
        model.trackLayout = TrackLayout();
        AddBus(model);
        UndoHistory::Clear();
        MoveBus(model, c.from, c.to);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(model.trackLayout.busOrder[k], c.order[k]) << c.from << "->" << c.to;
        const bool moved = c.order != std::vector<int>{0, 1, 2, 3};
        EXPECT_EQ(UndoHistory::Get().undoStack.size(), moved ? 1u : 0u) << c.from << "->" << c.to;
    }
}

TEST_F(BusLayoutTest, ColourHomeAndSlotEditsKeepToTheirBounds) {
    TrackLayout& layout = model.trackLayout;
    layout.groups[0].colorIdx = 0;  // shows as 102
    SetBusColor(model, 0, 102);
    EXPECT_EQ(layout.groups[0].colorIdx, 0);
    EXPECT_TRUE(UndoHistory::Get().undoStack.empty());
    SetBusColor(model, 0, 113);
    EXPECT_EQ(layout.groups[0].colorIdx, 113);

    SetShapeHome(model, ShapeSpot, 0);  // already there
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 1u);
    SetShapeHome(model, ShapeSpot, 2);
    EXPECT_EQ(layout.shapeHome[ShapeSpot], 2);
    SetShapeHome(model, ShapeSpot, 0);
    EXPECT_EQ(layout.shapeHome[ShapeSpot], 0);

    BusGroup& bus = layout.groups[1];
    AddBusSlot(model, 1);
    EXPECT_EQ(bus.slotCount, 1);
    EXPECT_EQ(bus.slots[0].n, 2);
    EXPECT_EQ(bus.slots[0].fmt, 1);
    bus.slots[0].n = 5;
    bus.slots[0].fmt = 2;
    SetFixedText(bus.slots[0].label, "Walla");
    for (int i = 0; i < 9; ++i) AddBusSlot(model, 1);
    EXPECT_EQ(bus.slotCount, 8);
    EXPECT_EQ(bus.slots[7].n, 5);
    EXPECT_STREQ(bus.slots[7].label, "Walla");
    bus.slots[1].n = 9;
    RemoveBusSlot(model, 1, 0);
    EXPECT_EQ(bus.slotCount, 7);
    EXPECT_EQ(bus.slots[0].n, 9);
    RemoveBusSlot(model, 1, 7);
    EXPECT_EQ(bus.slotCount, 7);
}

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
    state.plan.blocks = {layer(1, 3, FoldNone),   layer(1, 4, FoldNone), layer(1, 11, FoldMember),
                         layer(1, 6, FoldLeftOut), layer(1, 7, FoldNone, true), layer(1, 8, FoldNone, false, ""),
                         layer(0, 9, FoldNone),   layer(1, 5, FoldComp),  layer(1, 10, FoldNone)};
    state.plan.blockCount = 7;
    state.plan.folds = {{{2}, 7, -1, ""}, {{}, 7, -1, ""}};
    const BusUsage usage = BusDeliveryUsage(model, 1);
    EXPECT_TRUE(usage.declares);
    EXPECT_EQ(usage.declaredTracks, 5);
    EXPECT_EQ(usage.usedTracks, 3);  // tracks 3 and 4 and the fold product on 5
    EXPECT_EQ(usage.folds, 1);
    EXPECT_EQ(usage.outLayers, 1);
    EXPECT_FALSE(BusDeliveryUsage(model, 0).declares);
    EXPECT_EQ(BusDeliveryUsage(model, 0).usedTracks, 0);
    state.planValid = false;
    EXPECT_EQ(BusDeliveryUsage(model, 1).usedTracks, 0);
    EXPECT_FALSE(BusDeliveryUsage(model, 7).declares);
}

TEST_F(BusLayoutTest, ATemplateWithoutTheBusOfPinnedSoundsReflowsThemToAuto) {
    TrackLayout& layout = model.trackLayout;
    SetFixedText(layout.groups[1].name, "Dialog");
    AddPinnedEvent(1, ShapeSpot, 1);
    AddPinnedEvent(1, ShapeSpot, 1);
    AddPinnedEvent(2, ShapeSpot, 2);  // FX C is in the template too
    BusTemplate t = MakeBusTemplate(TrackLayout(), "Stage B");
    GetBusTemplates().push_back(t);
    ApplyTemplateFromMenu(model, GetBusTemplates()[0]);

    EXPECT_EQ(CurrentBusTemplateName(), "Stage B");
    EXPECT_EQ(model.events[0].groupOverride, -1);
    EXPECT_EQ(model.events[1].groupOverride, -1);
    EXPECT_EQ(model.events[2].groupOverride, layout.groups[2].busId);
    EXPECT_EQ(layout.groups[2].busId, 5);  // ids handed out afresh
    EXPECT_EQ(GetStatusToast().text,
              "2 pinned sounds re-flowed to Auto (bus name not in this layout) - Undo restores everything");
    EXPECT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_EQ(model.blocks[0].group, 0);  // re-routed to Spot's home

    UndoHistory::Undo();
    EXPECT_EQ(Name(1), "Dialog");
    EXPECT_EQ(model.events[0].groupOverride, 1);
    EXPECT_EQ(model.blocks[0].group, 1);
}

TEST_F(BusLayoutTest, ApplyingTheSameTemplateKeepsPinsByNameUnderNewIds) {
    GetStatusToast().text.clear();
    AddPinnedEvent(1, ShapeSpot, 1);
    ApplyBuiltInLayout(model);
    EXPECT_EQ(CurrentBusTemplateName(), "Default");
    EXPECT_EQ(model.events[0].groupOverride, 4);
    EXPECT_EQ(model.trackLayout.shapeHome[ShapeFill], 5);
    EXPECT_TRUE(GetStatusToast().text.empty());
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 1u);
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
    other.nextBusId = 40;
    model.trackLayout = other;
    NormalizeTrackLayout(model, t);
    EXPECT_EQ(layout.busOrder[0], 2);
    EXPECT_EQ(layout.groups[1].slotCount, 1);
    EXPECT_EQ(layout.groups[1].busId, 41);
    EXPECT_EQ(layout.shapeHome[ShapeBloom], 42);
    EXPECT_EQ(layout.groups[0].colorIdx, 102);

    // An order entry out of range stands for its own position when matching.
    model.trackLayout = TrackLayout();
    model.trackLayout.busOrder[2] = 3;
    GetBusTemplates().push_back(MakeBusTemplate(TrackLayout(), "Plain"));
    EXPECT_EQ(MatchingBusTemplate(model.trackLayout), &GetBusTemplates().back());
}

TEST_F(BusLayoutTest, SaveAsProposesTheFirstFreeLayoutNumber) {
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
        StartSaveLayoutAs();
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
    ToggleDefaultLayout(model.trackLayout);
    EXPECT_EQ(DefaultBusTemplateName(), "Stage B");

    GetProjectTabState().menuEdit = true;
    DeleteBusTemplate(1);
    EXPECT_EQ(DefaultBusTemplateName(), "");
    EXPECT_EQ(Stored(), "default=,Stage A");
    EXPECT_TRUE(GetProjectTabState().menuEdit);
    DeleteBusTemplate(0);
    EXPECT_TRUE(GetBusTemplates().empty());
    EXPECT_FALSE(GetProjectTabState().menuEdit);  // nothing left to edit
    EXPECT_EQ(Stored(), "default=");
    GetProjectTabState() = ProjectTabState{};
}

}  // namespace

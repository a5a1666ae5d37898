// The edits of the delivery layout: busses, their slots, templates and
// imported track lists, each with its one undo step.
#include "edits/BusLayoutEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "delivery/BusTemplates.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "protools/ProToolsTrackList.h"
#include "tests/edits/BusLayoutEditsFixture.h"
#include "tests/common/TestProject.h"

namespace {

// Every test works on the one project that TestProject() hands out, not on a copy, so the layout,
// mixer, undo history, template name and delivery plan would carry over from test to test. That is
// why the fixture resets them both before and after each one. A fresh TrackLayout has three
// busses, FX A, FX B and FX C, with ids 0, 1 and 2 at indexes 0, 1 and 2.
class BusLayoutEdits : public ::testing::Test {
protected:
    void SetUp() override {
        OpenBusLayoutProject(model);
        // The undo history is cleared after the layout has been replaced, so each test starts at
        // depth 0 and can count steps from there.
        ForgetBusLayoutState();
    }
    void TearDown() override {
        ForgetBusLayoutState();
        CloseBusLayoutProject();
    }
    static AudioMixerState& mixer() { return TestProject().mixer; }
    static size_t UndoDepth() { return TestProject().history.undoStack.size(); }
    static ProjectContext& ctx() { return TestProject(); }
    void AddPinnedEvent(int32_t bus, int32_t shape, int32_t group) { AddPinnedBusEvent(model, bus, shape, group); }
    // Takes an index into groups, not a bus id. The text is copied into a string, so the result
    // compares by content and stays as it was when a later edit rewrites the bus.
    std::string Name(int g) const { return model.trackLayout.groups[g].name; }

    ProjectModel& model = TestProject().model;
};

// Cutting busCount to 1 leaves nextBusId at 3, so ids and indexes part here: the first bus added
// sits at index 1 with id 3, and the sixteenth at index 15 with id 17. Its name, Bus 16, follows
// the count and not the id.
TEST_F(BusLayoutEdits, NewBussesTakeTheSpreadColoursThenFollowTheNextId) {
    TrackLayout& layout = model.trackLayout;
    layout.busCount = 1;
    layout.groups[0].colorIdx = 108;
    // The first eight are 100 to 107 in spread order. The rest are the same order plus 8 (102
    // gives 110, 105 gives 113), except that 108, which would follow 114, is passed over because
    // the first bus already has it.
    const int32_t expected[] = {102, 105, 103, 101, 106, 100, 104, 107, 110, 113, 111, 109, 114, 112, 115};
    for (int32_t colour : expected) {
        AddBus(ctx());
        const BusGroup& bus = layout.groups[layout.busCount - 1];
        EXPECT_EQ(bus.colorIdx, colour) << layout.busCount;
        EXPECT_EQ(bus.busId, layout.nextBusId - 1);
    }
    ASSERT_EQ(layout.busCount, 16);
    EXPECT_EQ(Name(15), "Bus 16");
    EXPECT_EQ(layout.busOrder[15], 15);
    // With sixteen busses all of 100 to 115 are taken, so there is no free colour left to find and
    // the choice falls back to the one derived from the next id.
    EXPECT_EQ(NextFreeBusColor(layout), GroupColorIndex(layout.nextBusId));
    const size_t steps = ctx().history.undoStack.size();
    AddBus(ctx());  // a seventeenth is refused without a trace
    EXPECT_EQ(layout.busCount, 16);
    EXPECT_EQ(ctx().history.undoStack.size(), steps);
}

// Mixer state is kept by bus index, apart from the layout. The new bus lands at index 3, and
// without the reset it would start with the gain, mute and reverb send left there by whatever used
// that index before.
TEST_F(BusLayoutEdits, AddBusResetsTheEngineStateOfItsIndex) {
    // The local variable hides the fixture's method of the same name from its own declaration on,
    // so the call has to go through this.
    AudioMixerState& mixer = this->mixer();
    mixer.groupGains[3] = 0.3f;
    mixer.groupMute[3] = true;
    mixer.reverb.groupSends[3] = 0.9f;
    const EditResult result = AddBus(ctx());
    EXPECT_EQ(mixer.groupGains[3], 1.0f);
    EXPECT_FALSE(mixer.groupMute[3]);
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[3], 0.2f);
    EXPECT_EQ(mixer.groupTargetLufs[3], -24.0f);
    EXPECT_TRUE(result.changed);
}

// shapeHome holds bus ids, while RemoveBus takes an index. The new home is the neighbour in the
// shown order, not in the groups array: after the swap, FX A stands just before FX C, and FX B
// just before FX A.
TEST_F(BusLayoutEdits, RemovingAHomeRehomesItsShapesByOrder) {
    TrackLayout& layout = model.trackLayout;  // FX A (id 0), FX B (id 1), FX C (id 2)
    layout.busOrder[0] = 1;                  // shown: FX B, FX A, FX C
    layout.busOrder[1] = 0;
    RemoveBus(ctx(), 2);                     // FX C: home of Fill and Bed, standing last
    EXPECT_EQ(layout.busCount, 2);
    EXPECT_EQ(layout.shapeHome[ShapeFill], 0);  // the bus before it: FX A
    EXPECT_EQ(layout.shapeHome[ShapeBed], 0);

    RemoveBus(ctx(), 0);                     // FX A: home of Spot, Scatter, Clip, Fill, Bed
    ASSERT_EQ(layout.busCount, 1);
    EXPECT_EQ(Name(0), "FX B");
    // FX B has slid down to index 0 but kept its id 1, so 1 is the right home for every shape; a
    // home stored as an index would read 0 here.
    for (int shape = 0; shape < kShapeTypeCount; ++shape) EXPECT_EQ(layout.shapeHome[shape], 1) << shape;
    // The entry that the shift vacated is blanked, so no second copy of FX B's id stays behind
    // past busCount.
    EXPECT_EQ(layout.groups[1].busId, -1);
    EXPECT_STREQ(layout.groups[1].name, "");

    RemoveBus(ctx(), 0);  // the last bus stays
    EXPECT_EQ(layout.busCount, 1);
}

TEST_F(BusLayoutEdits, RemovingABusUnpinsItsEventsAndUndoRestoresEverything) {
    TrackLayout& layout = model.trackLayout;
    AudioMixerState& mixer = this->mixer();
    mixer.groupGains = {0.5f, 0.6f, 0.7f};
    mixer.groupMute[2] = true;
    mixer.groupSolo[2] = true;
    mixer.reverb.groupSends[2] = 0.9f;
    AddPinnedEvent(1, ShapeSpot, 1);   // pinned to FX B
    AddPinnedEvent(2, ShapeSpot, 2);   // pinned to FX C
    AddPinnedEvent(-1, ShapeFill, 2);  // Auto: Fill lives on FX C
    RemoveBus(ctx(), 1);

    // Pins hold bus ids and layers hold indexes, so the two change differently. The pin on the
    // removed FX B becomes Auto, the pin on FX C keeps id 2, and FX C's layers go from group 2 to
    // group 1.
    EXPECT_EQ(model.events[0].groupOverride, -1);
    EXPECT_EQ(model.events[1].groupOverride, 2);
    EXPECT_EQ(model.blocks[0].group, 0);  // Spot's home, FX A
    EXPECT_EQ(model.blocks[1].group, 1);  // FX C moved down to index 1
    EXPECT_EQ(model.blocks[2].group, 1);
    EXPECT_EQ(mixer.groupGains[1], 0.7f);  // FX C's engine state moved with it
    EXPECT_TRUE(mixer.groupMute[1]);
    EXPECT_TRUE(mixer.groupSolo[1]);
    // The mixer's targets were all -24 before the removal, so -48 can't have been shifted down
    // with the gains; it comes from the bus in the layout.
    EXPECT_EQ(mixer.groupTargetLufs[1], -48.0f);  // FX C's target
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[1], 0.9f);
    mixer.groupSolo.fill(false);
    mixer.groupMute.fill(false);
    // Renumbered: FX C's layers now follow FX A's one track.
    EXPECT_EQ(model.blocks[0].track, 0);
    // Track numbers run on from bus to bus in the layout. FX A holds one track, number 0, so FX
    // C's start at 1 and each layer's track is 1 plus its place within the bus.
    EXPECT_EQ(model.blocks[1].track, 1 + model.blocks[1].groupTrack);
    EXPECT_EQ(model.blocks[2].track, 1 + model.blocks[2].groupTrack);

    // One undo has to bring back the layout, the pins and the layers' groups together; restoring
    // the layout alone would leave layers pointing at the wrong indexes.
    UndoLastStep(ctx());
    EXPECT_EQ(layout.busCount, 3);
    EXPECT_EQ(Name(1), "FX B");
    EXPECT_EQ(model.events[0].groupOverride, 1);
    EXPECT_EQ(model.blocks[0].group, 1);
    EXPECT_EQ(model.blocks[1].group, 2);
}

TEST_F(BusLayoutEdits, ADuplicateGoesLastWithACutNameAndFreshIdentity) {
    TrackLayout& layout = model.trackLayout;
    SetFixedText(layout.groups[0].name, "Thirty characters long bus ab");  // 29
    SetFixedText(layout.groups[1].name, "Thirty characters long bus abc");  // 30
    layout.busOrder[0] = 2;
    layout.busOrder[2] = 0;
    mixer().groupGains[1] = 0.25f;
    mixer().reverb.groupSends[1] = 0.6f;
    mixer().groupSolo[1] = true;
    DuplicateBus(ctx(), 1);
    ASSERT_EQ(layout.busCount, 4);
    // The source name is cut to 24 characters before the 5 of " copy" are added, which gives 29
    // and keeps the suffix whole however long the source was.
    EXPECT_EQ(Name(3), "Thirty characters long b copy");
    EXPECT_EQ(layout.busOrder[3], 3);
    EXPECT_EQ(layout.groups[3].busId, 3);
    EXPECT_EQ(layout.nextBusId, 4);
    EXPECT_EQ(layout.groups[3].colorIdx, 101);  // 102, 105, 103 are in use
    EXPECT_EQ(mixer().groupGains[3], 0.25f);
    EXPECT_FLOAT_EQ(mixer().reverb.groupSends[3], 0.6f);
    // Gain and reverb send are copied from the source, but solo is not, so duplicating a soloed
    // bus doesn't add a second solo.
    EXPECT_FALSE(mixer().groupSolo[3]);
    mixer().groupSolo.fill(false);
    for (int outside : {-1, 5}) {
        EXPECT_FALSE(DuplicateBus(ctx(), outside).changed) << outside;
        EXPECT_EQ(layout.busCount, 4) << outside;
    }
    DuplicateBus(ctx(), 0);  // the first bus duplicates as well
    // Both long names share their first 24 characters, so this copy gets the same name as the one
    // at index 3. Names aren't made unique; the id is what tells the two apart.
    EXPECT_EQ(Name(4), "Thirty characters long b copy");
    EXPECT_EQ(layout.busCount, 5);
}

// The target counts gaps, not cards: with four cards, gap 0 lies before the first and gap 4 after
// the last. Taking the card out closes up the row, so a move down lands at to - 1: card 1 dropped
// in gap 4 ends at place 3. Gaps from and from + 1 border the card itself and leave it where it
// is.
TEST_F(BusLayoutEdits, MovingACardLandsItInTheGapItWasDroppedIn) {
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
        AddBus(ctx());
        // Adding the fourth bus took a step of its own. It is dropped here so that the depth
        // checked below counts the move alone, and a move that changes nothing must leave it at 0.
        ClearUndoHistory(ctx());
        MoveBus(ctx(), c.from, c.to);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(model.trackLayout.busOrder[k], c.order[k]) << c.from << "->" << c.to;
        const bool moved = c.order != std::vector<int>{0, 1, 2, 3};
        EXPECT_EQ(ctx().history.undoStack.size(), moved ? 1u : 0u) << c.from << "->" << c.to;
    }
}

TEST_F(BusLayoutEdits, ColourHomeAndSlotEditsKeepToTheirBounds) {
    TrackLayout& layout = model.trackLayout;
    layout.groups[0].colorIdx = 0;  // shows as 102
    // The comparison is with the colour shown, not the number stored, so picking 102 for a bus
    // that already shows it leaves the stored 0 alone and takes no step.
    SetBusColor(ctx(), 0, 102);
    EXPECT_EQ(layout.groups[0].colorIdx, 0);
    EXPECT_TRUE(ctx().history.undoStack.empty());
    SetBusColor(ctx(), 0, 113);
    EXPECT_EQ(layout.groups[0].colorIdx, 113);

    SetShapeHome(ctx(), ShapeSpot, 0);  // already there
    EXPECT_EQ(ctx().history.undoStack.size(), 1u);
    SetShapeHome(ctx(), ShapeSpot, 2);
    EXPECT_EQ(layout.shapeHome[ShapeSpot], 2);
    SetShapeHome(ctx(), ShapeSpot, 0);
    EXPECT_EQ(layout.shapeHome[ShapeSpot], 0);

    BusGroup& bus = layout.groups[1];
    AddBusSlot(ctx(), 1);
    EXPECT_EQ(bus.slotCount, 1);
    EXPECT_EQ(bus.slots[0].n, 2);
    EXPECT_EQ(bus.slots[0].fmt, 1);
    bus.slots[0].n = 5;
    bus.slots[0].fmt = 2;
    SetFixedText(bus.slots[0].label, "Walla");
    // A new slot copies the one before it, which is how 5 tracks and the label reach slot 7. Of
    // these nine calls seven fill the bus to its limit of 8 slots and the last two are refused.
    for (int i = 0; i < 9; ++i) AddBusSlot(ctx(), 1);
    EXPECT_EQ(bus.slotCount, 8);
    EXPECT_EQ(bus.slots[7].n, 5);
    EXPECT_STREQ(bus.slots[7].label, "Walla");
    // Marks the second slot, so that its move to the front shows when the first one is removed.
    bus.slots[1].n = 9;
    RemoveBusSlot(ctx(), 1, 0);
    EXPECT_EQ(bus.slotCount, 7);
    EXPECT_EQ(bus.slots[0].n, 9);
    // Seven slots are left, at indexes 0 to 6, so 7 is just past the end.
    RemoveBusSlot(ctx(), 1, 7);
    EXPECT_EQ(bus.slotCount, 7);
}

// With UndoStep::Take the step is taken even when the value doesn't change. A drag may begin with
// a frame that moves nothing, and its later frames pass Continue and take no step, so without the
// first one there would be nothing to undo to.
TEST_F(BusLayoutEdits, SlotFieldsTakeTheirStepEvenUnmovedAndOneUndoRestoresThem) {
    TrackLayout& layout = model.trackLayout;
    BusGroup& bus = layout.groups[1];
    bus.slotCount = 2;
    bus.slots[1].n = 4;
    bus.slots[1].fmt = 1;
    SetFixedText(bus.slots[1].label, "Dia");
    struct Case {
        const char* what;
        std::function<EditResult(UndoStep)> edit;
        bool changed;
        int32_t n, fmt;
        const char* label;
    };
    // Each row starts from 4 tracks, format 1 and "Dia", which the undo at the end of the previous
    // row puts back. Track counts are clamped to 1 through 32, so 0 gives 1 and 99 gives 32.
    const Case cases[] = {
        {"tracks", [&](UndoStep u) { return SetBusSlotTracks(ctx(), 1, 1, 6, u); }, true, 6, 1, "Dia"},
        {"tracks clamped up", [&](UndoStep u) { return SetBusSlotTracks(ctx(), 1, 1, 0, u); }, true, 1, 1, "Dia"},
        {"tracks clamped down", [&](UndoStep u) { return SetBusSlotTracks(ctx(), 1, 1, 99, u); }, true, 32, 1, "Dia"},
        {"tracks unmoved", [&](UndoStep u) { return SetBusSlotTracks(ctx(), 1, 1, 4, u); }, false, 4, 1, "Dia"},
        {"format", [&](UndoStep u) { return SetBusSlotFormat(ctx(), 1, 1, 3, u); }, true, 4, 3, "Dia"},
        {"format unmoved", [&](UndoStep u) { return SetBusSlotFormat(ctx(), 1, 1, 1, u); }, false, 4, 1, "Dia"},
        {"label", [&](UndoStep u) { return SetBusSlotLabel(ctx(), 1, 1, "Walla", u); }, true, 4, 1, "Walla"},
        {"label unmoved", [&](UndoStep u) { return SetBusSlotLabel(ctx(), 1, 1, "Dia", u); }, false, 4, 1, "Dia"},
    };
    for (const Case& c : cases) {
        ClearUndoHistory(ctx());
        const EditResult result = c.edit(UndoStep::Take);
        EXPECT_EQ(result.changed, c.changed) << c.what;
        EXPECT_EQ(bus.slots[1].n, c.n) << c.what;
        EXPECT_EQ(bus.slots[1].fmt, c.fmt) << c.what;
        EXPECT_STREQ(bus.slots[1].label, c.label) << c.what;
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        c.edit(UndoStep::Continue);  // a later frame of the same drag
        EXPECT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_EQ(layout.groups[1].slots[1].n, 4) << c.what;
        EXPECT_EQ(layout.groups[1].slots[1].fmt, 1) << c.what;
        EXPECT_STREQ(layout.groups[1].slots[1].label, "Dia") << c.what;
    }
}

TEST_F(BusLayoutEdits, SlotFieldsOutOfBoundsChangeNothing) {
    model.trackLayout.groups[0].slotCount = 1;
    // The edits run as the array is filled. Indexes past the end or below zero are refused, and so
    // are formats 4 and -1, which are not clamped as track counts are. A refusal also takes no
    // undo step.
    const EditResult results[] = {
        SetBusSlotTracks(ctx(), 0, 1, 3),  SetBusSlotTracks(ctx(), 3, 0, 3), SetBusSlotTracks(ctx(), 2, 0, 3),
        SetBusSlotFormat(ctx(), 0, 0, 4),
        SetBusSlotFormat(ctx(), 0, 0, -1), SetBusSlotLabel(ctx(), -1, 0, "x"), SetBusSlotLabel(ctx(), 0, -1, "x"),
    };
    for (const EditResult& r : results) EXPECT_FALSE(r.changed);
    EXPECT_EQ(UndoDepth(), 0u);
    EXPECT_EQ(model.trackLayout.groups[0].slots[0].fmt, 1);
}

TEST_F(BusLayoutEdits, ATemplateBecomesTheCurrentLayoutAndSaysWhatReflowed) {
    AddPinnedEvent(1, ShapeSpot, 1);  // FX B: not in the template
    AddPinnedEvent(2, ShapeSpot, 2);
    BusTemplate t;
    t.name = "Stage C";
    t.busCount = 2;
    t.busOrder[0] = 1;
    t.busOrder[1] = 0;
    SetFixedText(t.buses[0].name, "FX A");
    SetFixedText(t.buses[1].name, "FX C");
    t.buses[1].targetLUFS = -30.0f;
    // A template's homes are indexes into its own busses. Applying it turns them into the ids of
    // the new layout, which is what the checks below compare with.
    t.shapeHome[ShapeBed] = 1;
    t.shapeHome[ShapeSpot] = 1;
    const EditResult result = ApplyBusTemplate(ctx(), t);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.status, "1 pinned sound re-flowed to Auto (bus name not in this layout) - Undo restores everything");
    EXPECT_EQ(CurrentBusTemplateName(), "Stage C");
    const TrackLayout& layout = model.trackLayout;
    ASSERT_EQ(layout.busCount, 2);
    EXPECT_EQ(layout.busOrder[0], 1);
    EXPECT_EQ(model.events[0].groupOverride, -1);
    // Pins are carried over by bus name. FX C exists in the template, so its event is pinned to
    // the id that bus has in the new layout; FX B doesn't, so its event went to Auto and is the
    // one counted in the status.
    EXPECT_EQ(model.events[1].groupOverride, layout.groups[1].busId);
    EXPECT_EQ(layout.shapeHome[ShapeBed], layout.groups[1].busId);
    EXPECT_EQ(layout.shapeHome[ShapeSpot], layout.groups[1].busId);
    EXPECT_EQ(layout.shapeHome[ShapeFill], layout.groups[0].busId);
    EXPECT_EQ(mixer().groupTargetLufs[1], -30.0f);
    EXPECT_EQ(model.blocks[1].group, 1);  // renumbered: the layer follows its pin
    EXPECT_EQ(UndoDepth(), 1u);

    UndoLastStep(ctx());
    EXPECT_EQ(layout.busCount, 3);
    EXPECT_EQ(Name(1), "FX B");
    EXPECT_EQ(model.events[0].groupOverride, 1);

    // No pin lost: nothing to say.
    model.events.clear();
    model.blocks.clear();
    EXPECT_TRUE(ApplyBusTemplate(ctx(), t, UndoStep::Continue).status.empty());
    // The undo emptied the history and Continue adds no step, so the depth stays at 0 although the
    // layout was replaced again.
    EXPECT_EQ(UndoDepth(), 0u);
}

TEST_F(BusLayoutEdits, ATrackListBecomesTheLayoutUpToSixteenBusses) {
    AddPinnedEvent(1, ShapeSpot, 1);
    CurrentBusTemplateName() = "Stage A";
    // 77 is only a marker: a taken import must replace it with -1. The undo isn't relied on to
    // bring it back, so the loop sets it again for the next row.
    GetDeliveryPlanState().deliveryLayoutHash = 77;
    struct Case {
        int busses;
        bool taken;
        const char* status;
    } cases[] = {
        {16, true, "Imported 16 busses from the track list - declarations included (1 pinned re-flowed - Undo restores)"},
        {17, false, ""},
        {2, true, "Imported 2 busses from the track list - declarations included (1 pinned re-flowed - Undo restores)"},
    };
    for (const Case& c : cases) {
        ClearUndoHistory(ctx());
        std::vector<ImportedBus> busses(static_cast<size_t>(c.busses));
        // None of these names matches FX B, so each import that is taken sends the one pinned
        // event to Auto.
        for (int i = 0; i < c.busses; ++i) busses[static_cast<size_t>(i)].name = "Stem " + std::to_string(i);
        busses[0].slots.resize(1);
        const EditResult result = ApplyTrackListBusses(ctx(), "stems", busses);
        EXPECT_EQ(result.changed, c.taken) << c.busses;
        EXPECT_EQ(result.status, c.status) << c.busses;
        EXPECT_EQ(UndoDepth(), c.taken ? 1u : 0u) << c.busses;
        // The refused list of 17 must leave the three busses standing. It took no step, so the
        // undo below is skipped for it.
        if (!c.taken) {
            EXPECT_EQ(model.trackLayout.busCount, 3);
            continue;
        }
        EXPECT_EQ(model.trackLayout.busCount, c.busses);
        EXPECT_EQ(Name(0), "Stem 0");
        EXPECT_EQ(model.trackLayout.groups[0].slotCount, 1);
        EXPECT_EQ(CurrentBusTemplateName(), "Stage A");  // a track list is no template
        EXPECT_EQ(GetDeliveryPlanState().deliveryLayoutHash, -1);
        UndoLastStep(ctx());
        EXPECT_EQ(Name(1), "FX B") << c.busses;
        EXPECT_EQ(model.events[0].groupOverride, 1) << c.busses;
        GetDeliveryPlanState().deliveryLayoutHash = 77;
    }
}

}  // namespace

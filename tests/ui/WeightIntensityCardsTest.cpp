// The WEIGHT and INTENSITY cards: their value drags and resets, the Scatter
// rate and mode switch, the sync handle's rules, and a Scatter drag that
// rebuilds once, in headless frames of the Events tab.
#include "ui/events/WeightIntensityCards.h"

#include <gtest/gtest.h>

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/BusyWork.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "ModelFixture.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/AppState.h"
#include "ui/UILayout.h"
#include "ui/UIState.h"
#include "ui/events/EventInspector.h"
#include "ui/events/EventsTab.h"
#include "ui/events/InspectorLookups.h"
#include "ui/events/ShapeCommands.h"
#include "tests/common/TestProject.h"

namespace {
// Baseline event of 2 s at 10 s with flat curves at 0.5 and an intensity scale of 1. The tests
// change only the fields they are about, so a new default here shifts the expected numbers in
// several of them.
SyncEvent ShapeEvent(int32_t shape) {
    SyncEvent e;
    e.shape = shape;
    e.time = 10.0f;
    e.duration = 2.0f;
    e.syncOffset = 0.5f;
    e.intensity.fill(0.5f);
    e.intensityScale = 1.0f;
    return e;
}

// Runs the real Events tab in a headless ImGui context and steers it by mouse position and button.
// The card drag state is global and outlives a test, so it is cleared on both sides; a drag left
// unfinished would otherwise carry on in the next test.
class WeightIntensityCardsTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        GetCardDragState() = CardDragState{};
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetCardDragState() = CardDragState{};
        ModelFixture::TearDown();
    }
    // Appends a copy and makes it the only selected and current event. Tests keep the returned
    // index and look the event up again, because a later push_back may move the vector's contents.
    static int Select(const SyncEvent& e) {
        TestProject().model.events.push_back(e);
        const int idx = static_cast<int>(TestProject().model.events.size()) - 1;
        GetUIState().selectedEvents = {idx};
        GetUIState().currentEvent = idx;
        return idx;
    }
    // One complete ImGui frame. The window and cursor are pinned to the origin so that layout
    // coordinates equal mouse coordinates; Cards() relies on that, and on the panel sizes of 400
    // and 500 set here.
    static void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 600));
        ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorPos(ImVec2(0, 0));
        UILayout layout;
        layout.panelWidth = 400.0f;
        layout.panelHalf = 400.0f;  // the inspector alone, without the list beside it
        layout.videoHeight = 500.0f;
        DrawEventsTab(TestProject(), ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::Render();
    }
    // The cards as the inspector lays them out for the selected event.
    static InspectorCards Cards(bool scatter) {
        // Height of one framed row. The font size is set up by a running frame, so the tests call
        // Frame() once before they ask for the cards.
        const float fh = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.y;
        const InspectorGeometry g =
            ComputeInspectorGeometry(ImVec2(0, 0), 400.0f, 500.0f, ImGui::GetStyle().WindowPadding.x, fh);
        // The cards begin below the padding and two rows with their spacing. If the inspector's
        // rows above them change, this start must follow or the drags land on something else.
        return ComputeInspectorCards(g, g.pad + 2.0f * (fh + g.spacing), false, scatter);
    }
    // A vertical drag from `from` by dy pixels in steps.
    static void Drag(ImVec2 from, float dy, int steps) {
        // The pointer first rests on the spot for a frame with the button up, so the following
        // press counts as a fresh click there. The button is still held on return; the caller has
        // to release it.
        headless::MouseAt(from, false);
        Frame();
        headless::MouseAt(from, true);
        Frame();
        for (int i = 1; i <= steps; ++i) {
            // Each position is computed from the start point, not from the previous step, so the
            // last one lands on the full dy without accumulated rounding.
            headless::MouseAt(ImVec2(from.x, from.y + dy * static_cast<float>(i) / static_cast<float>(steps)), true);
            Frame();
        }
    }
};

// Upward drags are negative and raise the value. Weight changes by the drag over the card height,
// so 50 down on a height of 100 gives -0.5; the intensity scale changes by twice that, so 25 up
// turns 1.0 into 1.5. From 1.9, a full height up would reach 3.9 and stops at 2.0.
TEST_F(WeightIntensityCardsTest, ValueDragsFollowTheCardHeight) {
    struct Case {
        int32_t shape;
        bool weight;
        float start, drag, want;
        bool unlocks;
    };
    const Case cases[] = {
        {ShapeSpot, true, 0.0f, -100.0f, 1.0f, true},      // a full-height drag up: +1
        {ShapeSpot, true, 0.5f, -100.0f, 1.0f, true},      // clamped
        {ShapeSpot, true, 0.0f, 50.0f, -0.5f, true},
        {ShapeSpot, true, 0.2f, 0.0f, 0.2f, false},        // no drag, nothing changes
        {ShapeSpot, false, 1.0f, -25.0f, 1.5f, true},      // the scale moves twice as fast
        {ShapeSpot, false, 1.0f, 100.0f, 0.0f, true},
        {ShapeBloom, false, 1.9f, -100.0f, 2.0f, true},
        {ShapeScatter, false, 1.0f, 25.0f, 0.5f, false},   // Scatter, Fill and Bed keep their lock
        {ShapeFill, false, 1.0f, 25.0f, 0.5f, false},
        {ShapeBed, false, 1.0f, 25.0f, 0.5f, false},
    };
    for (const Case& c : cases) {
        SyncEvent e = ShapeEvent(c.shape);
        // Starting locked makes the unlocking visible. A drag of 0 must leave the lock alone, as
        // must a scale drag on a Scatter, Fill or Bed.
        e.locked = true;
        if (c.weight) {
            e.weightOffset = c.start;
            ApplyWeightOffsetDrag(e, c.drag, 100.0f);
            EXPECT_FLOAT_EQ(e.weightOffset, c.want) << c.shape << " " << c.drag;
        } else {
            e.intensityScale = c.start;
            ApplyIntensityScaleDrag(e, c.drag, 100.0f);
            EXPECT_FLOAT_EQ(e.intensityScale, c.want) << c.shape << " " << c.drag;
        }
        EXPECT_EQ(e.locked, !c.unlocks) << c.shape << " " << c.drag;
    }
}

TEST_F(WeightIntensityCardsTest, AFullHeightWeightDragMovesTheOffsetByOneWithoutAnUndoStep) {
    SyncEvent e = ShapeEvent(ShapeContour);
    e.weightOffset = -0.5f;
    e.locked = true;
    const int idx = Select(e);
    Frame();
    const InspectorCards cards = Cards(false);
    const ImVec2 mid(cards.firstPos.x + 40.0f, cards.firstPos.y + cards.firstSize.y * 0.75f);
    // The full card height upwards is worth +1, which takes the offset from -0.5 to 0.5.
    Drag(mid, -cards.firstSize.y, 8);
    const SyncEvent& after = TestProject().model.events[idx];
    EXPECT_NEAR(after.weightOffset, 0.5f, 0.01f);  // within a pixel of the card height
    EXPECT_FALSE(after.locked);
    EXPECT_EQ(UndoDepth(), 0u);
    // The drag left the button down; without this release the first press below would not be a new
    // click.
    headless::MouseAt(mid, false);
    Frame();
    // A double click on the card puts the offset back to 0, again without an undo step.
    for (int i = 0; i < 2; ++i) {
        // Press and release each get their own frame, since ImGui compares the button with the
        // frame before. The second press at the same point makes the double click.
        headless::MouseAt(mid, true);
        Frame();
        headless::MouseAt(mid, false);
        Frame();
    }
    EXPECT_FLOAT_EQ(TestProject().model.events[idx].weightOffset, 0.0f);
    EXPECT_EQ(UndoDepth(), 0u);
    // Bypassed, the card takes no drag.
    TestProject().model.events[idx].weightAny = true;
    Drag(mid, -cards.firstSize.y, 4);
    EXPECT_FLOAT_EQ(TestProject().model.events[idx].weightOffset, 0.0f);
}

TEST_F(WeightIntensityCardsTest, AScatterScaleDragRebuildsOnceOnRelease) {
    SyncEvent e = ShapeEvent(ShapeScatter);
    e.intensityMode = IntensityDrawn;
    e.syncOffset = 0.0f;
    const int idx = Select(e);
    Frame();
    const InspectorCards cards = Cards(true);
    const ImVec2 mid(cards.secondPos.x + 60.0f, cards.secondPos.y + cards.secondSize.y * 0.8f);
    // Half the card height at double speed is worth about +1 on the scale. Only a rise above 1 is
    // checked, as the point of the test is when the rebuild happens.
    Drag(mid, -cards.secondSize.y * 0.5f, 6);
    EXPECT_EQ(rebuilds_, 0) << "nothing while the button is held";
    EXPECT_GT(TestProject().model.events[idx].intensityScale, 1.0f);
    headless::MouseAt(mid, false);
    // The second frame after the release shows that the rebuild does not repeat.
    Frame();
    Frame();
    EXPECT_EQ(rebuilds_, 1);
}

TEST_F(WeightIntensityCardsTest, ScatterRateAndPeak) {
    struct Case {
        float x, want;
    };
    const Case cases[] = {{1.0f, 1000.0f}, {0.5f, 100.0f}, {0.0f, 0.0f}, {2.0f, 1000.0f}, {-1.0f, 0.0f}, {NAN, 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(ScatterRatePerSecond(c.x), c.want, 1e-3f) << c.x;
    EXPECT_NEAR(ScatterRatePerSecond(0.134f), 10.0f, 0.1f);
    SyncEvent e = ShapeEvent(ShapeScatter);
    e.intensity.fill(0.25f);
    // A single raised point decides the peak: 0.5 times a scale of 2 is 1.0, while the flat 0.25
    // elsewhere plays no part. At a scale of 1 the peak of 0.5 gives the rate of 100.
    e.intensity[40] = 0.5f;
    e.intensityScale = 2.0f;
    EXPECT_FLOAT_EQ(ScaledIntensityPeak(e), 1.0f);
    e.intensityScale = 1.0f;
    EXPECT_NEAR(ScatterRatePerSecond(ScaledIntensityPeak(e)), 100.0f, 1e-3f);
}

TEST_F(WeightIntensityCardsTest, ArcToFlatMovesAScatterBackByItsSyncOffset) {
    SyncEvent e = ShapeEvent(ShapeScatter);
    e.intensityMode = IntensityArc;
    e.time = 10.0f;
    e.syncOffset = 0.75f;
    const int idx = Select(e);
    // Flat has no sync point inside the event, so the offset is folded into the time: 10 - 0.75 =
    // 9.25. The switch costs one undo step and one rebuild.
    SetEventIntensityMode(TestProject(), idx, IntensityFlat);
    const SyncEvent& flat = TestProject().model.events[idx];
    EXPECT_FLOAT_EQ(flat.time, 9.25f);
    EXPECT_FLOAT_EQ(flat.syncOffset, 0.0f);
    EXPECT_FLOAT_EQ(flat.intensityScale, 1.0f);
    EXPECT_EQ(flat.intensityMode, IntensityFlat);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_EQ(rebuilds_, 1);
    // Going back to Arc does not restore 0.75. The offset becomes half the duration, 1.0 of 2 s,
    // and the scale becomes 0.5.
    SetEventIntensityMode(TestProject(), idx, IntensityArc);
    EXPECT_FLOAT_EQ(TestProject().model.events[idx].syncOffset, 1.0f) << "back in the middle";
    EXPECT_FLOAT_EQ(TestProject().model.events[idx].intensityScale, 0.5f);
}

TEST_F(WeightIntensityCardsTest, TheSyncHandleMovesOnlyWhenAllowed) {
    struct Case {
        bool alt, muted, busy, want;
    };
    const Case cases[] = {{false, false, false, true},
                          {true, false, false, false},
                          {false, true, false, false},
                          {false, false, true, false}};
    for (const Case& c : cases) {
        SyncEvent e = ShapeEvent(ShapeBloom);
        e.muted = c.muted;
        // The busy flag is global, so it is cleared again within the same pass; otherwise it would
        // leak into later cases and tests.
        GetBusyWork().busy = c.busy;
        EXPECT_EQ(SyncDragAllowed(e, c.alt), c.want) << c.alt << c.muted << c.busy;
        GetBusyWork().busy = false;
    }
    SyncEvent spot = ShapeEvent(ShapeSpot);
    spot.intensity.fill(0.3f);
    MoveSyncPoint(spot, 0.25f);
    EXPECT_FLOAT_EQ(spot.syncOffset, 0.5f);
    EXPECT_FLOAT_EQ(spot.intensity[0], 0.3f) << "a Spot keeps its drawn curve";
    SyncEvent bloom = ShapeEvent(ShapeBloom);
    bloom.intensity.fill(0.3f);
    // 2.0 is the event's full duration, so the sync point ends up at its end. The last curve point
    // differing from the flat 0.3 shows that the curve was replaced.
    MoveSyncPoint(bloom, 2.0f);
    EXPECT_FLOAT_EQ(bloom.syncOffset, 2.0f);
    EXPECT_NE(bloom.intensity[255], 0.3f) << "other shapes take a new arc";
}

TEST_F(WeightIntensityCardsTest, FillAndBedDrawTheirCurveAndSetTheVoicesLevel) {
    SyncEvent e = ShapeEvent(ShapeBed);
    e.intensityMode = IntensityArc;
    e.intensityScale = 0.7f;
    const int idx = Select(e);
    AudioMixerState& mixer = TestProject().mixer;
    mixer.voices.clear();
    mixer.voices.emplace_back();
    mixer.voices.back().eventIndex = idx;
    mixer.voices.emplace_back();
    // The new event is the last in the list, so idx + 1 belongs to no event drawn here. This voice
    // shows that only voices of the selected event take its level.
    mixer.voices.back().eventIndex = idx + 1;
    mixer.voices.back().intensityScale = 0.2f;
    // Drawing the inspector once, without any input, both switches the mode to Drawn and passes
    // the scale on to the voice.
    Frame();
    EXPECT_EQ(TestProject().model.events[idx].intensityMode, IntensityDrawn);
    EXPECT_FLOAT_EQ(mixer.voices[0].intensityScale, 0.7f);
    EXPECT_FLOAT_EQ(mixer.voices[1].intensityScale, 0.2f);
    mixer.voices.clear();
}

}  // namespace

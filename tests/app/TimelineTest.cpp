// The timeline in headless frames through DrawUI with the pointer moved by
// hand: selecting, moving and lengthening events on the events lane, and the
// ruler's gates, handles and scrubbing.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include <imgui_internal.h>

#include "TimelineFixture.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EventRenderQueue.h"
#include "edits/ProjectContext.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineMath.h"
#include "tests/common/TestProject.h"

namespace {

using TimelineTest = TimelineFixture;

TEST_F(TimelineTest, APressOnAnUnselectedEventSelectsItButNeverMovesIt) {
    // Event() takes the time of the sync point; with no offset that is also the start, so these
    // blocks cover 4..6 s and 10..12 s.
    SetEvents({Event(4.0f, 2.0f), Event(10.0f, 2.0f)});
    // The drag goes 4 s to the right, far more than a click's jitter, yet it must count only as a
    // selection because the event was not selected at the press.
    Drag(ImVec2(X(4.0f), LaneY()), ImVec2(X(8.0f), LaneY()));
    const UIState& ui = GetUIState();
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{0});
    EXPECT_EQ(ui.currentEvent, 0);
    EXPECT_FLOAT_EQ(TestProject().model.events[0].time, 4.0f);
    EXPECT_EQ(UndoSteps(), 0u);
}

TEST_F(TimelineTest, AMovedSelectionKeepsItsSpacingAndStopsAtZero) {
    SetEvents({Event(0.0f, 1.0f), Event(3.0f, 1.0f), Event(9.0f, 1.0f)});
    UIState& ui = GetUIState();
    // Selected before the press, since a drag that starts on an unselected event does not move it.
    ui.selectedEvents = {0, 1};
    ui.currentEvent = 1;
    // This asks for -2 s. Event 0 already stands at 0, so the whole selection gets a shift of 0;
    // clamping each event alone would have moved event 1 to 1 s and closed the gap.
    Drag(ImVec2(X(3.0f), LaneY()), ImVec2(X(1.0f), LaneY()));
    EXPECT_FLOAT_EQ(TestProject().model.events[0].time, 0.0f);
    EXPECT_FLOAT_EQ(TestProject().model.events[1].time, 3.0f);
    EXPECT_EQ(UndoSteps(), 1u) << "one step even when nothing could move";

    // Now +2 s is free for both: 0 becomes 2 and 3 becomes 5, still 3 s apart.
    Drag(ImVec2(X(3.0f), LaneY()), ImVec2(X(5.0f), LaneY()));
    EXPECT_NEAR(TestProject().model.events[0].time, 2.0f, 1e-4);
    EXPECT_NEAR(TestProject().model.events[1].time, 5.0f, 1e-4);
    EXPECT_FLOAT_EQ(TestProject().model.events[2].time, 9.0f) << "not selected";
    EXPECT_EQ(UndoSteps(), 2u);
    // 5 s is the new time of event 1, the grabbed and current one, not of the selection's first
    // event.
    EXPECT_NEAR(ui.playheadTime, 5.0f, 1e-4) << "the playhead follows while stopped";
}

TEST_F(TimelineTest, MovingShiftsTheEventsLayersByTheSameDistance) {
    SetEvents({Event(4.0f, 1.0f), Event(8.0f, 1.0f)});
    ProjectModel& model = TestProject().model;
    model.blocks.resize(2);
    // eventIdx is an index into events and ties a layer to its event. Layer 0 begins 0.5 s after
    // its event and must keep that distance: 4.5 + 2 = 6.5. Layer 1 belongs to the unselected
    // event and stays.
    model.blocks[0].eventIdx = 0;
    model.blocks[0].startTime = 4.5f;
    model.blocks[1].eventIdx = 1;
    model.blocks[1].startTime = 8.0f;
    GetUIState().selectedEvents = {0};
    GetUIState().currentEvent = 0;
    Drag(ImVec2(X(4.0f), LaneY()), ImVec2(X(6.0f), LaneY()));
    EXPECT_NEAR(model.events[0].time, 6.0f, 1e-4);
    EXPECT_NEAR(model.blocks[0].startTime, 6.5f, 1e-4);
    EXPECT_FLOAT_EQ(model.blocks[1].startTime, 8.0f);
    model.blocks.clear();
}

// In the first case the sync point is at 3 s, the start at 2 and the end at 6, so the sync point
// lies 1/4 into the event. With the end at 8, the 5 s after the sync point must be 3/4 of the
// length: 5 / 0.75 = 6.667 s. The offset is then 1.667 s and the start moves to 1.333 s.
TEST_F(TimelineTest, AnEndDragKeepsTheSyncPointsRelativePlace) {
    struct Case {
        float syncOffset, newEnd, wantDuration, wantSync;
    } cases[] = {
        {1.0f, 8.0f, 6.0f + 2.0f / 3.0f, 5.0f / 3.0f},  // sync a quarter in: the start moves back too
        {0.0f, 8.0f, 6.0f, 0.0f},  // sync at the start: only the end moves
    };
    for (const Case& c : cases) {
        // time is the sync point, so adding the offset makes both cases cover 2..6 s. The press
        // below lands 2 px inside the right edge, which takes hold of the end and not the whole
        // event.
        SetEvents({Event(2.0f + c.syncOffset, 4.0f, c.syncOffset)});
        UIState& ui = GetUIState();
        ui.selectedEvents = {0};
        ui.currentEvent = 0;
        // The history is not cleared between the cases, so each one is measured from its own
        // starting count.
        const size_t before = UndoSteps();
        // The start follows the sync point each frame, so the end settles on the pointer.
        Drag(ImVec2(X(6.0f) - 2.0f, LaneY()), ImVec2(X(c.newEnd), LaneY()), 4, 12);
        const SyncEvent& e = TestProject().model.events[0];
        EXPECT_NEAR(e.duration, c.wantDuration, 1e-4) << c.syncOffset;
        EXPECT_NEAR(e.syncOffset, c.wantSync, 1e-4) << c.syncOffset;
        EXPECT_FLOAT_EQ(e.time, 2.0f + c.syncOffset) << "the sync point stays";
        // The end is derived, not stored: the sync time less the offset gives the start, and the
        // duration is added to that.
        EXPECT_NEAR(e.time - e.syncOffset + e.duration, c.newEnd, 1e-3);
        EXPECT_EQ(UndoSteps(), before + 1);
    }
}

TEST_F(TimelineTest, AScatterEndDragRebuildsOnceOnRelease) {
    SetEvents({Event(2.0f, 4.0f, 0.0f, ShapeScatter)});
    UIState& ui = GetUIState();
    ui.selectedEvents = {0};
    ui.currentEvent = 0;
    // One pixel inside the right edge, to grab the end.
    const ImVec2 from(X(6.0f) - 1.0f, LaneY());
    // Moved by hand instead of with Drag, which would release the button before the rebuild count
    // could be read.
    headless::MouseAt(from, false);
    Frame();
    headless::MouseAt(from, true);
    Frame();
    // Each stop changes the length, so a rebuild tied to every change would show up as a count of
    // 3.
    for (float t : {7.0f, 8.0f, 9.0f}) {
        headless::MouseAt(ImVec2(X(t), LaneY()), true);
        Frame();
    }
    EXPECT_EQ(rebuilds_, 0) << "nothing rebuilt while dragging";
    headless::MouseAt(ImVec2(X(9.0f), LaneY()), false);
    Frame();
    // A second frame after the release catches a request that comes late or is sent twice.
    Frame();
    EXPECT_EQ(rebuilds_, 1);
    // The end is at 9 s and the start stays at 2 s, because the sync point is at the start.
    EXPECT_NEAR(TestProject().model.events[0].duration, 7.0f, 1e-4);
}

TEST_F(TimelineTest, APressRefusedAsBusyOnlySelects) {
    // Static, so the hook's lambda can read it without a capture; TearDown replaces the hooks.
    static bool exporting = false;
    BusyWorkHooks hooks;
    hooks.exportRunning = [] { return exporting; };
    SetBusyWorkHooks(hooks);
    SetEvents({Event(4.0f, 2.0f), Event(10.0f, 2.0f)});
    UIState& ui = GetUIState();
    // Both are selected, so without the refusal this press on event 1 would begin a move.
    ui.selectedEvents = {0, 1};
    ui.currentEvent = 0;
    // Raised only around the drag; the frame drawn by SetEvents runs before it.
    exporting = true;
    Drag(ImVec2(X(10.0f), LaneY()), ImVec2(X(14.0f), LaneY()));
    exporting = false;
    EXPECT_EQ(ui.currentEvent, 1) << "the press still made it primary";
    EXPECT_FLOAT_EQ(TestProject().model.events[1].time, 10.0f);
    EXPECT_EQ(UndoSteps(), 0u);
    // SetUp puts in a fresh toast, so the text checked here was set during this test.
    EXPECT_FALSE(GetStatusToast().text.empty()) << "the refusal says why";
}

TEST_F(TimelineTest, ClicksAndAMarqueeSelect) {
    SetEvents({Event(2.0f, 1.0f), Event(5.0f, 1.0f), Event(8.0f, 1.0f)});
    UIState& ui = GetUIState();
    Click(ImVec2(X(5.0f), LaneY()));
    EXPECT_EQ(ui.selectedEvents, std::set<int32_t>{1});
    // Click draws frames while this flag is set. It must be cleared again, or the next click would
    // extend the selection too.
    ImGui::GetIO().KeyShift = true;
    Click(ImVec2(X(8.0f), LaneY()));
    ImGui::GetIO().KeyShift = false;
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{1, 2}));
    // The Shift click adds event 2, but event 1 stays the current one.
    EXPECT_EQ(ui.currentEvent, 1);

    // The press is on empty lane at 1 s. The range 1..5.5 covers event 0 fully and only half of
    // event 1 (5..6), which is enough to pick it; event 2 starts at 8.
    Drag(ImVec2(X(1.0f), LaneY()), ImVec2(X(5.5f), LaneY()));
    EXPECT_EQ(ui.selectedEvents, (std::set<int32_t>{0, 1})) << "by time, blocks overlapping the marquee";
    EXPECT_EQ(ui.currentEvent, 0);

    Click(ImVec2(X(12.0f), LaneY()));
    EXPECT_TRUE(ui.selectedEvents.empty()) << "a click on empty lane is a marquee of 0 px";
    // -1 stands for no current event.
    EXPECT_EQ(ui.currentEvent, -1);
}

TEST_F(TimelineTest, TheOutGateBeforeInSetsOutAndClearsIn) {
    UIState& ui = GetUIState();
    // In lies after the playhead, so an Out set at the playhead would come before it.
    ui.workAreaIn = 8.0f;
    ui.playheadTime = 5.0f;
    const TimelineFrame& f = LastTimelineFrame();
    // The Out gate is hit 34 px from the left edge and the In gate below at 18 px, one 16 px step
    // to its left. The click uses the playhead's 5 s; since In was at 8, it is cleared to -1,
    // meaning unset.
    Click(ImVec2(f.x0 + 10.0f + 16.0f + 8.0f, f.y0 + 14.0f));
    EXPECT_FLOAT_EQ(ui.workAreaOut, 5.0f);
    EXPECT_FLOAT_EQ(ui.workAreaIn, -1.0f);
    Click(ImVec2(f.x0 + 18.0f, f.y0 + 14.0f));
    EXPECT_FLOAT_EQ(ui.workAreaIn, 5.0f) << "In at the playhead";
    // Both would be at 5 s, and an equal Out counts as not after In.
    EXPECT_FLOAT_EQ(ui.workAreaOut, -1.0f) << "Out is not after the new In";
}

TEST_F(TimelineTest, InDraggedPastOutStopsJustBeforeIt) {
    UIState& ui = GetUIState();
    ui.workAreaIn = 4.0f;
    ui.workAreaOut = 10.0f;
    // The press is 3 px right of the In mark, on its handle. The pointer ends 5 s past Out, but In
    // stops 0.01 s short of it, at 9.99, so the work area never becomes empty or reversed.
    Drag(ImVec2(X(4.0f) + 3.0f, RulerY()), ImVec2(X(15.0f), RulerY()));
    EXPECT_FLOAT_EQ(ui.workAreaIn, 10.0f - 0.01f);
    EXPECT_FLOAT_EQ(ui.workAreaOut, 10.0f);
    EXPECT_EQ(ui.rulerDrag, 0);
    EXPECT_FLOAT_EQ(ui.playheadTime, 0.0f) << "dragging a handle does not scrub";
}

TEST_F(TimelineTest, ScrubbingSnapsToFramesAndToNearbySceneEdges) {
    SceneMarker scene;
    scene.inTime = 5.013f;  // off the frame grid
    scene.outTime = 9.0f;
    TestProject().model.scenes = {scene};
    UIState& ui = GetUIState();
    Drag(ImVec2(X(2.0f), RulerY()), ImVec2(X(5.013f) + 4.0f, RulerY()));
    // At 25 fps a frame lasts 0.04 s, and 5.013 x 25 = 125.3, so the grid has no frame at the
    // scene edge itself. The edge holds the playhead only while the button is down.
    EXPECT_FLOAT_EQ(ui.playheadTime, SnapToFrame(5.013f, 25.0f)) << "released: the playhead snaps to a frame";
    // Repeated by hand, because Drag always ends with a release and the held value has to be read
    // before that.
    headless::MouseAt(ImVec2(X(2.0f), RulerY()), false);
    Frame();
    headless::MouseAt(ImVec2(X(2.0f), RulerY()), true);
    Frame();
    headless::MouseAt(ImVec2(X(5.013f) + 4.0f, RulerY()), true);
    Frame();
    EXPECT_FLOAT_EQ(ui.playheadTime, 5.013f) << "held within 6 px of a scene edge";
    // 9 px away is outside the 6 px reach, so the edge lets go.
    headless::MouseAt(ImVec2(X(5.013f) + 9.0f, RulerY()), true);
    Frame();
    EXPECT_NE(ui.playheadTime, 5.013f);
    // Released here so that the button is not left down after the test.
    headless::MouseAt(ImVec2(X(5.013f) + 9.0f, RulerY()), false);
    Frame();
}

TEST_F(TimelineTest, PressingTheRulerWhilePlayingMovesNothing) {
    UIState& ui = GetUIState();
    ui.playing = true;
    ui.playheadTime = 3.0f;
    Drag(ImVec2(X(7.0f), RulerY()), ImVec2(X(9.0f), RulerY()));
    // The playhead may advance a little while the drag's frames run, hence a range and not an
    // exact value. A press that took effect would have put it at 7 s or later.
    EXPECT_GE(ui.playheadTime, 3.0f) << "playback runs on";
    EXPECT_LT(ui.playheadTime, 4.0f) << "the press did not move the playhead";
    ui.playing = false;
}

}  // namespace

TEST_F(TimelineTest, ARightClickOpensTheEventMenuWhoseDeleteIsOneUndoStep) {
    SetEvents({Event(4.0f, 2.0f), Event(10.0f, 2.0f)});
    const ImVec2 at(X(10.5f), LaneY());
    // Three frames: hover, right button down, right button up. Index 1 is the right button, and
    // MouseAt keeps the left one up.
    for (bool down : {false, true, false}) {
        headless::MouseAt(at, false);
        ImGui::GetIO().MouseDown[1] = down;
        Frame();
    }
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Fatal, because the next line reads the first entry of the stack.
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ImGuiWindow* menu = g.OpenPopupStack[0].Window;
    ASSERT_NE(menu, nullptr);
    // The right click has also selected the event under it, which is what the menu's command then
    // acts on.
    EXPECT_EQ(GetUIState().selectedEvents, std::set<int32_t>{1});

    // "Delete" is the menu's last item.
    headless::Click(ImVec2(menu->Pos.x + 30.0f, menu->DC.CursorMaxPos.y - 5.0f), [] { Frame(); });
    ASSERT_EQ(TestProject().model.events.size(), 1u);
    EXPECT_FLOAT_EQ(TestProject().model.events[0].time, 4.0f);
    EXPECT_EQ(UndoSteps(), 1u);
    EXPECT_EQ(g.OpenPopupStack.Size, 0);
}

namespace {

// Vertices in the rectangle that belong to glyphs of text's characters.
int GlyphVerticesIn(const char* text, ImVec2 min, ImVec2 max) {
    // Drawn text is found by its texture coordinates: a vertex whose UV lies in the atlas
    // rectangle of one of the wanted characters counts. This cannot tell which string a glyph came
    // from, so the searched area must hold no other text with the same letters.
    std::vector<ImVec4> rects;  // glyph UV rectangles
    // All fonts are searched, so the caller need not know which one draws the text.
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
        for (const char* p = text; *p;) {
            unsigned int c = 0;
            // Steps over one UTF-8 character of any length; with no end pointer, the text must be
            // null-terminated.
            p += ImTextCharFromUtf8(&c, p, nullptr);
            // Without the fallback a missing character gives null, so the replacement glyph is
            // never searched for.
            const ImFontGlyph* g = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
            if (g && g->Visible && c != ' ') rects.emplace_back(g->U0, g->V0, g->U1, g->V1);
        }
    int count = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    // There is no draw data before the first rendered frame; the count is then 0.
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            // Only the position matters, not the clip rectangle, so a glyph hidden by clipping
            // alone would still count.
            if (v.pos.x < min.x || v.pos.x > max.x || v.pos.y < min.y || v.pos.y > max.y) continue;
            for (const ImVec4& r : rects)
                if (v.uv.x >= r.x && v.uv.x <= r.z && v.uv.y >= r.y && v.uv.y <= r.w) {
                    ++count;
                    // Repeated letters put the same rectangle in the list more than once; stopping
                    // at the first match counts each vertex once.
                    break;
                }
        }
    return count;
}

TEST_F(TimelineTest, ALabelEndsBeforeTheNextEventBegins) {
    const char* kWords = "thunderstorm rolling overhead distant";
    SyncEvent first = Event(1.0f, 1.0f);
    SetFixedText(first.keywords, kWords);
    // The next event begins at 2.5 s under the first one's label; its sync point is at 6 s.
    SyncEvent next = Event(6.0f, 4.0f, 3.5f);
    SetEvents({first, next});
    Frame();
    const TimelineFrame& f = LastTimelineFrame();
    // The strip is 24 px high from the lane's top, with LaneY in its middle.
    const float top = f.eventsTop, bottom = f.eventsTop + 24.0f;
    // Some label must be found here first, or the zero below would also hold for a label that was
    // never drawn.
    EXPECT_GT(GlyphVerticesIn(kWords, ImVec2(X(1.0f) + 14.0f, top), ImVec2(X(2.5f), bottom)), 0)
        << "the label is drawn up to the next event";
    EXPECT_EQ(GlyphVerticesIn(kWords, ImVec2(X(2.5f) + 1.0f, top), ImVec2(X(6.0f) - 6.0f, bottom)), 0)
        << "nothing of it runs over the next event";
}

}  // namespace

// The Events tab's inspector in headless frames of the whole window: which
// face shows, the header's enabled controls for muted, Clip and Bed events,
// and the panner and EQ areas replacing each other.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "MainWindowFixture.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "core/ClipEvents.h"
#include "core/EventGroups.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "ui/events/CurveCard.h"
#include "ui/events/EqPlot.h"
#include "ui/events/EqPlotServices.h"
#include "ui/events/EventInspector.h"
#include "ui/events/PannerArea.h"
#include "ui/events/ScatterLiveView.h"
#include "ui/events/SpacePanner.h"
#include "tests/app/DrawnText.h"
#include "tests/ui/DrawRecording.h"
#include "ui/FontSet.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/KeywordAutoComplete.h"
#include "tests/common/TestProject.h"

namespace {

// Runs the whole window without a display and finds controls by recomputing their places from the
// inspector's window and geometry. A helper that looks for a window or reads a frame number needs
// a frame drawn after the last change of state, or it reports the earlier picture.
class EventInspectorTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (!fontsBuilt_) return;
        // A first frame takes up whatever the shell still had waiting; its work is then wound up.
        Frame();
        ResetAppStates();
        // Set after the reset, so that the reset can't take it back.
        GetUIState().launcherDismissed = true;
        TestProject().model.events.clear();
        TestProject().model.hasBlocks = true;
        ClearUndoHistory(TestProject());
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        TestProject().model.hasBlocks = false;
        TestProject().mixer.voices.clear();
        ClearUndoHistory(TestProject());
        MainWindowFixture::TearDown();
    }
    static void FreshFrame() {
        Frame();
    }
    // Appends an event from 5 s to 7 s and makes it both the only selected and the current one.
    // Earlier events stay, so a second call returns 1. The vector may move its storage, so a
    // reference to an event must be taken after the last call.
    static int Select(int32_t shape) {
        SyncEvent e;
        e.shape = shape;
        e.time = 5.0f;
        e.duration = 2.0f;
        TestProject().model.events.push_back(e);
        const int idx = static_cast<int>(TestProject().model.events.size()) - 1;
        GetUIState().selectedEvents = {idx};
        GetUIState().currentEvent = idx;
        return idx;
    }
    // Drawn in the last frame.
    static bool EqPlotDrawn() { return GetEqPlotState().eqPlotFrame == ImGui::GetFrameCount(); }
    // Both checks compare the frame number noted at drawing time with ImGui's own, which stays the
    // same until the next frame begins. They hold only for the frame run last.
    static bool CurveCardDrawn() { return GetCurveCardStroke().drawnFrame == ImGui::GetFrameCount(); }
    // ImGui builds a child window's full name from its parent's name and an id, so only a part of
    // it is matched. Windows from earlier frames stay in the list, and the Active test skips them.
    // The result is null when the inspector isn't shown.
    static ImGuiWindow* Inspector() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##inspscroll") != std::string::npos) return w;
        return nullptr;
    }
    // The centre of the header's n-th square button (0 mute, 1 lock, 2 Rebuild, 3 Hero, 4 Alloy).
    static ImVec2 HeaderButton(int n) {
        ImGuiWindow* w = Inspector();
        // EXPECT is used because gtest's ASSERT macros return without a value and can't stand in a
        // function that returns one. The early return below keeps a missing window from being
        // dereferenced.
        EXPECT_NE(w, nullptr);
        if (!w) return ImVec2(-1, -1);
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
        // ImGui's formula for the frame height, worked out from the default font, so the result
        // doesn't depend on the font that happens to be current between frames.
        const float fh = font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        const InspectorGeometry g = ComputeInspectorGeometry(w->Pos, w->Size.x, w->Size.y,
                                                             ImGui::GetStyle().WindowPadding.x, fh);
        // Each button is a square of side fh followed by a gap. With a pad of 8, fh 20 and a gap
        // of 4, button 2 has its centre 8 + 2 * 24 + 10 = 66 pixels from the window's left edge.
        return ImVec2(w->Pos.x + g.pad + n * (fh + g.spacing) + fh * 0.5f, w->Pos.y + g.pad + fh * 0.5f);
    }
    // The mouse rests for two frames so that the hover is noticed and the tooltip's window can
    // appear. The result is read before the mouse leaves, and the last frame lets the tooltip go
    // before the next step.
    static bool TooltipAt(ImVec2 at) {
        headless::MouseAt(at, false);
        Frame();
        Frame();
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        const bool shown = tip && tip->Active;
        headless::MouseAway();
        Frame();
        return shown;
    }
};

TEST_F(EventInspectorTest, TheFaceFollowsTheSelection) {
    Select(ShapeSpot);
    FreshFrame();
    EXPECT_TRUE(CurveCardDrawn());
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##batchkw"));
    GetUIState().currentEvent = 7;  // one selected, but the primary is out of range: the empty state
    FreshFrame();
    EXPECT_FALSE(CurveCardDrawn());
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##batchkw"));
    Select(ShapeFill);
    // Select chose only the new event, so both indices are set by hand. Two selected events are
    // what brings up the batch face.
    GetUIState().selectedEvents = {0, 1};
    FreshFrame();
    EXPECT_TRUE(AutoCompleteDrawnThisFrame("##batchkw")) << "the batch face";
    EXPECT_FALSE(CurveCardDrawn());
    GetUIState().selectedEvents.clear();
    FreshFrame();
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##batchkw"));
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
}

TEST_F(EventInspectorTest, AMutedSpotKeepsOnlyTheMuteButton) {
    const int idx = Select(ShapeSpot);
    SyncEvent& e = TestProject().model.events[idx];
    e.muted = true;
    CachedAudio voice;
    // The voice starts out muted like its event, so that the click on Unmute can be seen to reach
    // the mixer as well as the model.
    voice.eventIndex = idx;
    voice.muted = true;
    TestProject().mixer.voices.push_back(voice);
    Frame();
    Click(HeaderButton(1));
    EXPECT_FALSE(TestProject().model.events[idx].locked) << "the lock is disabled";
    EXPECT_FALSE(TooltipAt(HeaderButton(1))) << "no lock tooltip for a muted event";
    Click(HeaderButton(2));
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u) << "Rebuild is disabled";
    EXPECT_TRUE(TooltipAt(HeaderButton(0))) << "Unmute (M)";
    Click(HeaderButton(0));
    EXPECT_FALSE(TestProject().model.events[idx].muted);
    EXPECT_FALSE(TestProject().mixer.voices[0].muted) << "the voice follows";
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u) << "mute records no undo step";
    Click(HeaderButton(1));
    EXPECT_TRUE(TestProject().model.events[idx].locked);
    // Rebuild records an undo step and unlocks; the frame driver takes its request.
    Click(HeaderButton(2));
    // The stack was still empty after the mute click. One step after the lock click and Rebuild
    // together means that locking records none.
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    EXPECT_FALSE(TestProject().model.events[idx].locked) << "Rebuild unlocks";
}

TEST_F(EventInspectorTest, ClipAndBedShowAClosedDisabledLock) {
    for (int32_t shape : {ShapeClip, ShapeBed}) {
        // With the list emptied, each shape gets a fresh unlocked event at index 0, untouched by
        // the round before.
        TestProject().model.events.clear();
        GetUIState().buildRequest = BuildRequest{};
        const int idx = Select(shape);
        FreshFrame();
        EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords")) << shape << ": no keywords field";
        Click(HeaderButton(1));
        // The closed lock comes from the event's shape and not from its flag, which stays false
        // here all the time.
        EXPECT_FALSE(TestProject().model.events[idx].locked) << shape << ": the lock takes no click";
        EXPECT_TRUE(TooltipAt(HeaderButton(1))) << shape << ": \"Locked\" while disabled";
        Click(HeaderButton(2));
        EXPECT_EQ(TestProject().history.undoStack.size(), 0u) << shape << ": Rebuild is disabled";
    }
}

TEST_F(EventInspectorTest, ABedSaysWhereItsSoundsComeFromInsteadOfOfferingKeywords) {
    Select(ShapeBed);
    // If the request outlived this frame, the keywords field of the Fill event selected later
    // would take the keyboard without being asked. The active id of 0 at the end rules this out.
    GetUIState().focusKeywords = true;  // asked for while a Bed shows: nothing takes it
    FreshFrame();
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
    EXPECT_TRUE(DrewText(kBedSourceLine)) << "whole at this width";
    EXPECT_FALSE(GetUIState().focusKeywords) << "the request lasts one frame";
    Select(ShapeFill);
    FreshFrame();
    EXPECT_TRUE(AutoCompleteDrawnThisFrame("##evkeywords"));
    EXPECT_FALSE(DrewText(kBedSourceLine));
    EXPECT_EQ(ImGui::GetActiveID(), 0u) << "the next event's field does not take the keys";
}

TEST_F(EventInspectorTest, ABedsLineCutToANarrowInspectorKeepsClearOfTheToolsAndShowsWholeOnHover) {
    // The narrow window leaves the line too little room. Two frames are run so that the inspector
    // has settled at the new size before its geometry is read.
    Display(760, 600);
    Select(ShapeBed);
    FreshFrame();
    FreshFrame();
    EXPECT_FALSE(DrewText(kBedSourceLine)) << "cut to the room";
    ImGuiWindow* w = Inspector();
    ASSERT_NE(w, nullptr);
    const std::vector<drawrec::Shape> shapes = drawrec::ShapesFrom(*w->DrawList, 0);
    // The line is found by its colour, so the test depends on the inspector drawing it in the dim
    // text colour.
    const drawrec::Shape* line = drawrec::Find(shapes, GetThemePalette().textDim);
    ASSERT_NE(line, nullptr);
    const ImGuiIO& io = ImGui::GetIO();
    const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
    const float fh = font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
    const InspectorGeometry g =
        ComputeInspectorGeometry(w->Pos, w->Size.x, w->Size.y, ImGui::GetStyle().WindowPadding.x, fh);
    // The two bounds hold the right edge in a narrow band. With rightX 300, a gap of 4 and fh 20,
    // it must lie above 291 and at most at 297, so the line is cut neither too late nor much too
    // early.
    EXPECT_LE(line->max.x, g.rightX - g.spacing + 1.0f) << "clear of the tool column";
    EXPECT_GT(line->max.x, g.rightX - g.spacing - 0.25f * fh) << "using the room it has";
    EXPECT_FALSE(TooltipAt(ImVec2(line->min.x - 40.0f, (line->min.y + line->max.y) * 0.5f))) << "beside it: none";
    headless::MouseAt(ImVec2((line->min.x + line->max.x) * 0.5f, (line->min.y + line->max.y) * 0.5f), false);
    FreshFrame();
    FreshFrame();
    EXPECT_TRUE(DrewText(kBedSourceLine)) << "the whole line in its tooltip";
    headless::MouseAway();
}

TEST_F(EventInspectorTest, OpeningThePannerClosesTheEqArea) {
    Select(ShapeBloom);
    GetUIState().eqView = true;
    FreshFrame();
    EXPECT_TRUE(EqPlotDrawn()) << "the EQ area hosts the equaliser panel";
    EXPECT_FALSE(CurveCardDrawn());
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
    // A posted command waits until a frame takes it. The first frame runs it, and the second draws
    // the window with the state it left.
    PostCommand(Command::PanView);
    Frame();
    FreshFrame();
    EXPECT_TRUE(GetUIState().panView);
    EXPECT_FALSE(GetUIState().eqView);
    EXPECT_FALSE(EqPlotDrawn());
    // The same command closes the panner again. The intensity card and the keywords come back, and
    // not the EQ area that was open before it.
    PostCommand(Command::PanView);
    Frame();
    FreshFrame();
    EXPECT_TRUE(CurveCardDrawn());
    EXPECT_TRUE(AutoCompleteDrawnThisFrame("##evkeywords"));
}

// The panner, the bypass toggle and the bottom row of the single-event face,
// with their places worked out from the inspector's geometry.
class InspectorAreasTest : public EventInspectorTest {
protected:
    // Uses the same inputs as HeaderButton, and an all-zero geometry if the inspector is missing,
    // with the failure already recorded.
    static InspectorGeometry Geometry() {
        ImGuiWindow* w = Inspector();
        EXPECT_NE(w, nullptr);
        if (!w) return InspectorGeometry{};
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
        const float fh = font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        return ComputeInspectorGeometry(w->Pos, w->Size.x, w->Size.y, ImGui::GetStyle().WindowPadding.x, fh);
    }
    // Worked out from the event's present pan, so the puck's place is right only until the pan
    // changes. Call it again after a change when the puck matters.
    static PannerGeometry Panner(const SyncEvent& e) {
        ImVec2 mn, mx;
        InspectorAreaRect(Geometry(), &mn, &mx);
        float x = 0, y = 1, z = 0;
        EventPanGains(e, &x, &y, &z);
        return ComputePannerGeometry(ImVec2((mn.x + mx.x) * 0.5f, (mn.y + mx.y) * 0.5f), PannerAreaRadius(mn, mx),
                                     true, x, y, z);
    }
    // ImGui sees a click as a change of the button between frames. Hovering, pressing and
    // releasing therefore each get a frame of their own.
    static void RightClick(ImVec2 at) {
        headless::MouseAt(at, false);
        Frame();
        ImGui::GetIO().MouseDown[1] = true;
        Frame();
        ImGui::GetIO().MouseDown[1] = false;
        Frame();
        headless::MouseAway();
        Frame();
    }
    // The field k of the bottom row (0 gain, 1 pitch, 2 layers) for a three-field shape.
    static ImVec2 Field(int k) {
        const InspectorGeometry g = Geometry();
        // One square and a gap go to the tool column, then two more squares with their gaps, and
        // three fields share the rest. With a content width of 300, a frame of 20 and a gap of 4,
        // wc is 276, u is 228 and f about 73.3, so field 1 has its centre 114 pixels after the
        // pad.
        const float wc = g.contentWidth - g.frame - g.spacing;
        const float u = std::max(wc - 2.0f * (g.frame + g.spacing), 2.0f * g.frame);
        const float f = (u - 2.0f * g.spacing) / 3.0f;
        return ImVec2(g.origin.x + g.pad + k * (f + g.spacing) + f * 0.5f, g.bottomY + g.frame * 0.5f);
    }
    // The way is covered in four equal moves with the button held, a frame for each, so the
    // control sees a real drag and not a jump. The release at the end closes the drag, which the
    // tests on undo steps need.
    static void Drag(ImVec2 from, ImVec2 to) {
        headless::MouseAt(from, false);
        Frame();
        headless::MouseAt(from, true);
        Frame();
        for (int i = 1; i <= 4; ++i) {
            headless::MouseAt(ImVec2(from.x + (to.x - from.x) * i / 4.0f, from.y + (to.y - from.y) * i / 4.0f), true);
            Frame();
        }
        headless::MouseAt(to, false);
        Frame();
        headless::MouseAway();
        Frame();
    }
    // The row of the open popup at a height in rows plus separators.
    static ImVec2 PopupRow(int rows, int separators) {
        ImGuiWindow* popup = nullptr;
        // The loop doesn't stop at the first match, so with several popups open the last in
        // ImGui's list is used.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
        EXPECT_NE(popup, nullptr);
        if (!popup) return ImVec2(-1, -1);
        const ImFont* small = GetFontSet().fontSmall;
        const float fs = small ? small->FontSize : ImGui::GetFontSize();
        const float spacing = 6.0f;  // the popup style's item spacing
        // Each row takes the font size plus the spacing, and a separator one pixel plus the
        // spacing. With a font size of 13, row 2 without separators has its centre 2 * 19 + 6.5 =
        // 44.5 pixels below the top padding.
        return ImVec2(popup->Pos.x + popup->Size.x * 0.5f,
                      popup->Pos.y + popup->WindowPadding.y + rows * (fs + spacing) + separators * (1.0f + spacing) +
                          fs * 0.5f);
    }
};

TEST_F(InspectorAreasTest, ThePannerTakesSpeakerClicksDragsAndResets) {
    const int idx = Select(ShapeSpot);
    CachedAudio voice;
    voice.eventIndex = idx;
    TestProject().mixer.voices.push_back(voice);
    DispatchCommand(TestProject(), Command::PanView);
    Frame();
    ASSERT_TRUE(GetUIState().panView);
    Frame();
    const SyncEvent& e = TestProject().model.events[idx];

    // The left surround speaker is the rear left corner, so both pan values go to -1.
    Click(PannerSpeakerCentre(Panner(e), 3));  // Ls
    EXPECT_TRUE(e.panManual);
    EXPECT_EQ(e.panX, -1.0f);
    EXPECT_EQ(e.panY, -1.0f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    EXPECT_EQ(TestProject().mixer.voices[0].panX, -1.0f) << "the event's voices follow";
    EXPECT_EQ(TestProject().mixer.voices[0].panY, -1.0f);
    EXPECT_TRUE(ProjectModified());

    // Dragging the puck far beyond the top right keeps reporting the corner.
    const PannerGeometry geo = Panner(e);
    // Screen y grows downwards while panY grows upwards, so a target above the centre gives +1.
    // Three half sides out is well beyond the square, so both values have to be clamped.
    Drag(geo.puck, ImVec2(geo.centre.x + 3.0f * geo.half, geo.centre.y - 3.0f * geo.half));
    EXPECT_EQ(e.panX, 1.0f);
    EXPECT_EQ(e.panY, 1.0f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 2u) << "one drag, one undo step";
    EXPECT_EQ(TestProject().mixer.voices[0].panX, 1.0f);

    // Five pixels off the centre is still inside the square.
    RightClick(ImVec2(geo.centre.x + 5.0f, geo.centre.y + 5.0f));
    EXPECT_FALSE(e.panManual) << "a right click in the square resets";
    EXPECT_EQ(e.panY, 1.0f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 3u);
    EXPECT_FALSE(TestProject().mixer.voices[0].panManual);
    RightClick(ImVec2(geo.centre.x + 5.0f, geo.centre.y + 5.0f));
    EXPECT_EQ(TestProject().history.undoStack.size(), 3u) << "nothing to reset: no step";

    // The reset above switched manual panning off. It is set again here without a command,
    // together with a height for the fader to clear.
    TestProject().model.events[idx].panManual = true;
    TestProject().model.events[idx].panZ = 0.7f;
    Frame();
    // The fader stands to the right of the square: 8 pixels of gap, then 5 more to get inside it.
    const float faderX = geo.centre.x + geo.half + 8.0f + 5.0f;
    RightClick(ImVec2(faderX, geo.centre.y));
    EXPECT_EQ(e.panZ, 0.0f) << "a right click on the fader sets height 0";
    EXPECT_TRUE(e.panManual);
    Click(ImVec2(faderX, geo.centre.y - geo.half * 0.5f));
    // The fader runs from 0 at the bottom to 1 at the top. Its middle is 0.5, and half of the
    // upper half adds 0.25; the tolerance covers rounding to whole pixels.
    EXPECT_NEAR(e.panZ, 0.75f, 0.02f);
}

TEST_F(InspectorAreasTest, TheBypassToggleSitsBesideTheEqArea) {
    const int idx = Select(ShapeBloom);
    DispatchCommand(TestProject(), Command::EqView);
    Frame();
    Frame();
    const InspectorGeometry g = Geometry();
    ImVec2 mn, mx;
    InspectorAreaRect(g, &mn, &mx);
    // The toggle is a square in the tool column, level with the top of the area. The top edge is
    // rounded to a whole pixel before half a frame is added.
    Click(ImVec2(g.rightX + g.frame * 0.5f, std::round(mn.y) + g.frame * 0.5f));
    EXPECT_TRUE(TestProject().model.events[idx].eqBypass);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(InspectorAreasTest, TheBusButtonPinsTheAutomaticBusAndAutoReleasesIt) {
    const int idx = Select(ShapeSpot);
    Frame();
    const InspectorGeometry g = Geometry();
    const ImVec2 bus(g.rightX + g.frame * 0.5f, g.bottomY + g.frame * 0.5f);
    const TrackLayout& layout = TestProject().model.trackLayout;
    const int home = BusIndexForShape(layout, ShapeSpot);
    int position = 0;
    // The popup is addressed by row, so the row whose bus resolves to the shape's automatic one is
    // looked up first. Going through ResolveLinkedGroup also finds it where a bus is linked to
    // another.
    for (int m = 0; m < ActiveBusCount(layout); ++m)
        if (ResolveLinkedGroup(layout, m) == home) position = m;

    Click(bus);
    // The popup needs a frame to be laid out before PopupRow can read its position and size.
    headless::MouseAt(bus, false);
    Frame();
    Click(PopupRow(position, 0));
    // The event stores the bus's id and not its row or index. Picking the bus it would get anyway
    // must still store that id, because -1 is what marks the automatic choice.
    EXPECT_EQ(TestProject().model.events[idx].groupOverride, layout.groups[home].busId)
        << "choosing the automatic bus pins it";
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);

    Click(bus);
    Frame();
    // The entry comes after all the bus rows and one separator, so the number of active buses is
    // its row.
    Click(PopupRow(ActiveBusCount(layout), 1));  // "Auto (%s)" below the separator
    EXPECT_EQ(TestProject().model.events[idx].groupOverride, -1);
    EXPECT_EQ(TestProject().history.undoStack.size(), 2u);
}

TEST_F(InspectorAreasTest, FieldsClampTheirValues) {
    const int idx = Select(ShapeFill);
    TestProject().model.events[idx].gain = 0.5f;
    Frame();
    // Gain is a linear factor, so 0 dB is 1.0. 300 pixels to the right would carry it from 0.5
    // past that limit.
    Drag(Field(0), ImVec2(Field(0).x + 300.0f, Field(0).y));
    EXPECT_EQ(TestProject().model.events[idx].gain, 1.0f) << "never past 0 dB";
    EXPECT_EQ(TestProject().history.undoStack.size(), 0u) << "gain takes no undo step";

    // Locked on purpose, to show that changing the layers unlocks the event.
    TestProject().model.events[idx].locked = true;
    Drag(Field(2), ImVec2(Field(2).x - 300.0f, Field(2).y));
    EXPECT_EQ(TestProject().model.events[idx].fillLayers, 1);
    EXPECT_FALSE(TestProject().model.events[idx].locked);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u) << "one step per layers drag";
}

TEST_F(InspectorAreasTest, TheSceneCrossfadeStopsAt120) {
    const int idx = Select(ShapeFill);
    TestProject().model.scenes.resize(1);
    // The link to scene 0 needs the scene created above. With it the inspector shows a further row
    // of fields, and the crossfade is in there.
    TestProject().model.events[idx].sceneLink = 0;
    // Two below the limit, so the long drag to the right is sure to run into it.
    TestProject().model.events[idx].sceneCrossfade = 118;
    Frame();
    const InspectorGeometry g = Geometry();
    const float wc = g.contentWidth - g.frame - g.spacing;
    const float u = std::max(wc - 2.0f * (g.frame + g.spacing), 2.0f * g.frame);
    const float t = (u - 2.0f * g.spacing) / 3.0f;
    // The third field of the row above the bottom one, hence two field widths with gaps across and
    // one frame with its gap up.
    const ImVec2 at(g.origin.x + g.pad + 2.0f * (t + g.spacing) + t * 0.5f,
                    g.bottomY - g.frame - g.spacing + g.frame * 0.5f);
    Drag(at, ImVec2(at.x + 400.0f, at.y));
    EXPECT_EQ(TestProject().model.events[idx].sceneCrossfade, 120);
    // TearDown doesn't clear the scenes, so it is done here.
    TestProject().model.scenes.clear();
}

TEST_F(EventInspectorTest, TwoSelectedEventsGetTheBatchFaceWhoseMuteMutesBoth) {
    Select(ShapeSpot);
    Select(ShapeBloom);
    // The selection starts out mixed. The first click has to mute both events and not swap them,
    // which would leave one of the two audible; the second click then unmutes both.
    TestProject().model.events[1].muted = true;
    GetUIState().selectedEvents = {0, 1};
    GetUIState().currentEvent = 0;
    Frame();
    EXPECT_TRUE(AutoCompleteDrawnThisFrame("##batchkw"));
    Click(HeaderButton(0));
    EXPECT_TRUE(TestProject().model.events[0].muted);
    EXPECT_TRUE(TestProject().model.events[1].muted);
    Click(HeaderButton(0));
    EXPECT_FALSE(TestProject().model.events[0].muted);
    EXPECT_FALSE(TestProject().model.events[1].muted);

    GetUIState().panView = true;
    FreshFrame();
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##batchkw")) << "the panner hides the second row";
    EXPECT_FALSE(EqPlotDrawn());
    // The panner is closed before the EQ area is opened, since the flags are set here without the
    // command that keeps the two apart.
    GetUIState().panView = false;
    GetUIState().eqView = true;
    FreshFrame();
    EXPECT_TRUE(EqPlotDrawn());
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##batchkw"));
    GetUIState().eqView = false;
}

TEST_F(EventInspectorTest, NoSelectionSaysSoInTheMiddleOfTheInspector) {
    GetUIState().selectedEvents.clear();
    Frame();
    ImGuiWindow* w = Inspector();
    ASSERT_NE(w, nullptr);
    const std::vector<drawrec::Shape> shapes = drawrec::ShapesFrom(*w->DrawList, 0);
    const drawrec::Shape* text = drawrec::Find(shapes, GetThemePalette().textDim);
    ASSERT_NE(text, nullptr);
    EXPECT_NEAR((text->min.x + text->max.x) * 0.5f, w->Pos.x + w->Size.x * 0.5f, 4.0f);
    EXPECT_NEAR((text->min.y + text->max.y) * 0.5f, w->Pos.y + w->Size.y * 0.5f, 4.0f);
    // The width makes sure that the shape found by its colour is a line of text and not some small
    // mark.
    EXPECT_GT(text->max.x - text->min.x, 50.0f) << "a line of text";
}

TEST_F(EventInspectorTest, TheMixerCommandReachesTheMixerTab) {
    GetUIState().pictureOut = false;
    DispatchCommand(TestProject(), Command::MixerTab);
    EXPECT_EQ(GetUIState().currentTab, TabMixer);
    FreshFrame();
    EXPECT_TRUE(DrewChild("##mixer_panel"));
    EXPECT_FALSE(DrewChild("##inspector"));
    // The tab is part of the shared UI state, and the other tests need the Events tab to find the
    // inspector.
    GetUIState().currentTab = TabEvents;
}

TEST_F(EventInspectorTest, QShowsTheEqualiserPlotWhosePressPlacesABell) {
    // Clears the frame number and the plot rectangle that an earlier test may have left, so the
    // checks below can only pass on a plot drawn here.
    GetEqPlotState() = EqPlotState{};
    const int idx = Select(ShapeBloom);
    Frame();
    EXPECT_FALSE(EqPlotDrawn());
    DispatchCommand(TestProject(), Command::EqView);
    Frame();
    ASSERT_TRUE(GetUIState().eqView);
    ASSERT_TRUE(EqPlotDrawn());
    EXPECT_FALSE(CurveCardDrawn()) << "the plot takes the cards' place";

    const EqPlotState& s = GetEqPlotState();
    // Built from the rectangle the plot stored when it was drawn, so the click at 1000 Hz and 9 dB
    // lands in the right place at any plot size.
    const EqPlotAxis axis{s.plotMin.x, s.plotMax.x - s.plotMin.x, static_cast<float>(std::log(1000.0))};
    const float mid = (s.plotMin.y + s.plotMax.y) * 0.5f;
    Click(ImVec2(EqPlotX(axis, 1000.0), EqPlotY(mid, s.plotMax.y - s.plotMin.y, 9.0f)));
    const SyncEvent& e = TestProject().model.events[static_cast<size_t>(idx)];
    // Either bell may take the press. The one with a gain other than 0 is the one placed, as the
    // new event starts with both flat.
    const EqBell& placed = e.eqBell1.gain != 0.0f ? e.eqBell1 : e.eqBell2;
    EXPECT_NEAR(placed.freq, 1000.0f, 30.0f) << "within the pixel the mouse is rounded to";
    EXPECT_NEAR(placed.gain, 9.0f, 0.3f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
    // The handles are shared state too, so a drag begun by this press must not carry over into
    // another test.
    GetEqDragHandles() = EqDragHandles{};
}

TEST_F(EventInspectorTest, AScatterEventShowsItsVoiceEditor) {
    const int idx = Select(ShapeScatter);
    FreshFrame();
    // Runs between frames, so ImGui's frame count still names the frame just drawn when the view's
    // own number is compared with it.
    const ScatterView& view = LayoutScatterHits(TestProject(), TestProject().model.events[static_cast<size_t>(idx)], idx);
    EXPECT_EQ(view.eventIndex, idx);
    EXPECT_EQ(view.frame, ImGui::GetFrameCount()) << "the editor laid the hits out this frame";
    EXPECT_TRUE(CurveCardDrawn()) << "beside the intensity card";
}

}  // namespace

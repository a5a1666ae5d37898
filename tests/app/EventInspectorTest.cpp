// The Events tab's inspector in headless frames of the whole window: which
// face shows, the header's enabled controls for muted, Clip and Bed events,
// and the panner and EQ areas replacing each other.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "core/ModelHooks.h"
#include "engine/AudioMixerState.h"
#include "project/Undo.h"
#include "ui/events/EventInspector.h"
#include "ui/widgets/KeywordAutoComplete.h"

namespace {

class EventInspectorTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (!fontsBuilt_) return;
        GetModelHooks().model = &GetProjectModel();
        // A first frame takes up whatever the shell still had waiting; its work is then wound up.
        Frame();
        ResetAppStates();
        GetUIState().launcherDismissed = true;
        GetProjectModel().events.clear();
        GetProjectModel().hasBlocks = true;
        UndoContext ctx;
        ctx.model = &GetProjectModel();
        ctx.engineMutex = &GetAudioMixerState().engineMutex;
        ctx.editCounter = &GetAudioMixerState().editCounter;
        ctx.projectModified = &GetUIState().projectModified;
        SetUndoContext(ctx);
        UndoHistory::Clear();
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        GetProjectModel().hasBlocks = false;
        GetAudioMixerState().voices.clear();
        SetUndoContext(UndoContext{});
        UndoHistory::Clear();
        MainWindowFixture::TearDown();
    }
    static void FreshFrame() {
        StandInCalls().clear();
        Frame();
    }
    static int Select(int32_t shape) {
        SyncEvent e;
        e.shape = shape;
        e.time = 5.0f;
        e.duration = 2.0f;
        GetProjectModel().events.push_back(e);
        const int idx = static_cast<int>(GetProjectModel().events.size()) - 1;
        GetUIState().selectedEvents = {idx};
        GetUIState().currentEvent = idx;
        return idx;
    }
    static ImGuiWindow* Inspector() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find("##inspscroll") != std::string::npos) return w;
        return nullptr;
    }
    // The centre of the header's n-th square button (0 mute, 1 lock, 2 Rebuild, 3 Hero, 4 Alloy).
    static ImVec2 HeaderButton(int n) {
        ImGuiWindow* w = Inspector();
        EXPECT_NE(w, nullptr);
        if (!w) return ImVec2(-1, -1);
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
        const float fh = font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y;
        const InspectorGeometry g = ComputeInspectorGeometry(w->Pos, w->Size.x, w->Size.y,
                                                             ImGui::GetStyle().WindowPadding.x, fh);
        return ImVec2(w->Pos.x + g.pad + n * (fh + g.spacing) + fh * 0.5f, w->Pos.y + g.pad + fh * 0.5f);
    }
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

}  // namespace

TEST_F(EventInspectorTest, TheFaceFollowsTheSelection) {
    Select(ShapeSpot);
    FreshFrame();
    EXPECT_TRUE(Drew("DrawCurveCard"));
    EXPECT_FALSE(Drew("DrawEmptyState"));
    GetUIState().currentEvent = 7;  // one selected, but the primary is out of range
    FreshFrame();
    EXPECT_TRUE(Drew("DrawEmptyState"));
    EXPECT_FALSE(Drew("DrawCurveCard"));
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
    Select(ShapeFill);
    GetUIState().selectedEvents = {0, 1};
    FreshFrame();
    EXPECT_TRUE(Drew("DrawBatchEditor"));
    EXPECT_FALSE(Drew("DrawCurveCard"));
    GetUIState().selectedEvents.clear();
    FreshFrame();
    EXPECT_TRUE(Drew("DrawEmptyState"));
}

TEST_F(EventInspectorTest, AMutedSpotKeepsOnlyTheMuteButton) {
    const int idx = Select(ShapeSpot);
    SyncEvent& e = GetProjectModel().events[idx];
    e.muted = true;
    CachedAudio voice;
    voice.eventIndex = idx;
    voice.muted = true;
    GetAudioMixerState().voices.push_back(voice);
    Frame();
    Click(HeaderButton(1));
    EXPECT_FALSE(GetProjectModel().events[idx].locked) << "the lock is disabled";
    EXPECT_FALSE(TooltipAt(HeaderButton(1))) << "no lock tooltip for a muted event";
    Click(HeaderButton(2));
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 0u) << "Rebuild is disabled";
    EXPECT_TRUE(TooltipAt(HeaderButton(0))) << "Unmute (M)";
    Click(HeaderButton(0));
    EXPECT_FALSE(GetProjectModel().events[idx].muted);
    EXPECT_FALSE(GetAudioMixerState().voices[0].muted) << "the voice follows";
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 0u) << "mute records no undo step";
    Click(HeaderButton(1));
    EXPECT_TRUE(GetProjectModel().events[idx].locked);
    // Rebuild records an undo step and unlocks; the frame driver takes its request.
    Click(HeaderButton(2));
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 1u);
    EXPECT_FALSE(GetProjectModel().events[idx].locked) << "Rebuild unlocks";
}

TEST_F(EventInspectorTest, ClipAndBedShowAClosedDisabledLock) {
    for (int32_t shape : {ShapeClip, ShapeBed}) {
        GetProjectModel().events.clear();
        GetUIState().buildRequest = BuildRequest{};
        const int idx = Select(shape);
        FreshFrame();
        EXPECT_FALSE(Drew("DrawAutoCompleteList")) << shape << ": no keywords field";
        Click(HeaderButton(1));
        EXPECT_FALSE(GetProjectModel().events[idx].locked) << shape << ": the lock takes no click";
        EXPECT_TRUE(TooltipAt(HeaderButton(1))) << shape << ": \"Locked\" while disabled";
        Click(HeaderButton(2));
        EXPECT_EQ(UndoHistory::Get().undoStack.size(), 0u) << shape << ": Rebuild is disabled";
    }
}

TEST_F(EventInspectorTest, OpeningThePannerClosesTheEqArea) {
    Select(ShapeBloom);
    GetUIState().eqView = true;
    FreshFrame();
    EXPECT_TRUE(Drew("DrawEqArea"));
    EXPECT_TRUE(Drew("DrawEqBypassToggle"));
    EXPECT_FALSE(Drew("DrawCurveCard"));
    EXPECT_FALSE(AutoCompleteDrawnThisFrame("##evkeywords"));
    GetUIState().pendingCommand = kCmdPanView;
    Frame();
    FreshFrame();
    EXPECT_TRUE(GetUIState().panView);
    EXPECT_FALSE(GetUIState().eqView);
    EXPECT_TRUE(Drew("DrawPannerArea"));
    EXPECT_FALSE(Drew("DrawEqArea"));
    EXPECT_FALSE(Drew("DrawToolColumn"));
    GetUIState().pendingCommand = kCmdPanView;
    Frame();
    FreshFrame();
    EXPECT_TRUE(Drew("DrawCurveCard"));
    EXPECT_TRUE(AutoCompleteDrawnThisFrame("##evkeywords"));
}

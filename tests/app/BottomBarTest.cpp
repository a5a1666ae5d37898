// The timeline's bottom bar in headless frames of the whole window: the
// Audio Focus button posts its command, draw mode fits the drawn events.
#include <gtest/gtest.h>

#include <cmath>

#include "MainWindowFixture.h"
#include "core/ModelHooks.h"
#include "ui/timeline/TimelineFrame.h"
#include "ui/timeline/TimelineNavigation.h"
#include "ui/timeline/ActivityArea.h"
#include "core/StatusToast.h"
#include "tests/common/TestProject.h"

namespace {
class BottomBarTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (!fontsBuilt_) return;
        // A first frame takes up whatever the shell still had waiting; its work is then wound up.
        Frame();
        ResetAppStates();
        GetUIState().launcherDismissed = true;
        ProjectModel& m = TestProject().model;
        m.events.clear();
        m.totalDuration = 60.0f;
        SyncEvent e;
        e.time = 20.0f;
        e.duration = 2.0f;
        m.events.push_back(e);
        GetUIState().selectedEvents = {0};
        GetUIState().currentEvent = 0;
        GetUIState().viewStart = 0.0f;
        GetUIState().viewEnd = 60.0f;
    }
    // The centre of the bar's rightmost button, which ends 4 px inside the lanes.
    static ImVec2 FitButton() {
        const TimelineFrame& f = LastTimelineFrame();
        const ImGuiIO& io = ImGui::GetIO();
        const ImFont* font = io.FontDefault ? io.FontDefault : io.Fonts->Fonts[0];
        const float side = std::round(0.7f * (font->FontSize + 2.0f * ImGui::GetStyle().FramePadding.y));
        const float barTop = f.y0 + f.height - f.bottomBarHeight;
        return ImVec2(f.laneX + f.laneWidth - 4.0f - side * 0.5f, barTop + 2.0f + side * 0.5f);
    }
};

TEST_F(BottomBarTest, TheFitButtonTurnsAudioFocusOn) {
    Frame();
    EXPECT_FALSE(GetUIState().audioFocus);
    Click(FitButton());

    Frame();
    EXPECT_TRUE(GetUIState().audioFocus);
    EXPECT_EQ(GetUIState().audioFocusSet, (std::set<int32_t>{0}));
    EXPECT_LT(GetUIState().viewEnd - GetUIState().viewStart, 60.0f) << "fitted to the selection";
    Click(FitButton());
    Frame();
    EXPECT_FALSE(GetUIState().audioFocus) << "again on the same selection: back";
    EXPECT_FLOAT_EQ(GetUIState().viewEnd - GetUIState().viewStart, 60.0f);
}

TEST_F(BottomBarTest, InDrawModeTheFitButtonFramesTheDrawnEventsAgain) {
    TestProject().model.events[0].shape = ShapeContour;  // a curve draw mode may keep
    UIState& ui = GetUIState();
    ui.drawMode = true;
    ui.drawModeSavedView = true;
    ui.drawSpanStart = 12.0f;
    ui.drawSpanEnd = 14.0f;
    Frame();
    Click(FitButton());
    Frame();
    EXPECT_FALSE(ui.audioFocus);
    EXPECT_NEAR(ui.viewStart, 11.9f, 1e-4f);
    EXPECT_NEAR(ui.viewEnd, 14.1f, 1e-4f);
}

// A toast the program shows by itself (not a confirmation) is kept as a note
// that the activity button's list shows.
TEST_F(BottomBarTest, AStatusToastBecomesANoteInTheActivityList) {
    GetActivityNotes().clear();
    GetStatusToast().text = "Audio device lost - reconnecting";
    GetStatusToast().seconds = 6.0f;
    Frame();
    ASSERT_EQ(GetActivityNotes().size(), 1u);
    const TimelineFrame& f = LastTimelineFrame();
    const float side = BottomBarButtonSize();
    Click(ImVec2(f.x0 + 8.0f + 0.5f * side, f.y0 + f.height - f.bottomBarHeight + 2.0f + 0.5f * side));
    EXPECT_TRUE(GetUIState().activityListOpen);
    EXPECT_EQ(LastActivityListShown().plain, (std::vector<std::string>{"Audio device lost - reconnecting"}));
    GetActivityNotes().clear();
    ImGui::ClosePopupToLevel(0, false);
    Frame();
    EXPECT_FALSE(GetUIState().activityListOpen);
}

}  // namespace

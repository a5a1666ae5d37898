// A picture conform through the program's frames: opening a second picture
// in a project with events starts it, the activity line follows it and
// Escape ends it without change.
#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "DrawnText.h"
#include "MainWindowFixture.h"
#include "PopupButtons.h"
#include "app/PictureRateQuestion.h"
#include "app/CoreServices.h"
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "core/StatusToast.h"
#include "ui/ActivityLine.h"
#include "ui/UIState.h"
#include "ui/timeline/ActivityArea.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

// Index into KeysDown that SetUp maps ImGuiKey_Escape to; a test presses Escape by setting this
// slot and running a frame.
constexpr int kEscapeKey = 41;

// Gives each test a project with two events and a player that claims a loaded picture. The
// fingerprint step is replaced by a stub, so the picture paths are only strings and need no files
// behind them.
class PictureConformFrameTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // A skip inside the base SetUp only returns from that function, so it has to be checked
        // again here before going on.
        if (IsSkipped()) return;
        InstallCoreServices(TestProject(), nullptr);
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = kEscapeKey;
        TestProject().model.events.resize(2);
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = true;
        player.currentPath = "/pictures/reel1 v1.mov";
        ConformRunOverrides overrides;
        // Reports a quarter done, then holds the conform in its running state until cancel is set,
        // so a test can look at it midway. The 10000 waits of 1 ms bound a run that nobody
        // cancels.
        overrides.fingerprint = [](const std::string&, PictureConform::Fingerprint&, const std::atomic<bool>* cancel,
                                   const std::function<void(float)>& progress, std::string&) {
            progress(0.25f);
            for (int i = 0; i < 10000 && !cancel->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        };
        SetConformRunOverrides(overrides);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skipped SetUp, hence this early return.
        if (!fontsBuilt_) return;
        ImGui::GetIO().KeysDown[kEscapeKey] = false;
        // The run is stopped while its overrides and the core services are still installed, since
        // it was started with them.
        StopPictureConform();
        SetConformRunOverrides({});
        RemoveCoreServices();
        MainWindowFixture::TearDown();
    }
    // Answers the new picture's question with a match, as the user clicks it.
    static bool ChooseToMatch() {
        // FindPopupButton gets Frame to draw with and fills in the position to click. The result
        // is true only if the conform is running one frame after the click.
        ImVec2 at;
        if (!FindPopupButton(kNewPictureQuestionId, kMatchPictureLabel, &Frame, &at)) return false;
        Click(at);
        Frame();
        return GetPictureConformState().state.load() == ConformRunning;
    }
};

TEST_F(PictureConformFrameTest, ASecondPictureStartsAConformThatEscapeEnds) {
    UIState& ui = GetUIState();
    ui.pendingUserVideo = "/pictures/reel1 v2.mov";
    Frame();
    PictureConformState& conform = GetPictureConformState();
    EXPECT_EQ(conform.state.load(), ConformIdle) << "nothing starts before the user chose to match";
    ASSERT_TRUE(ChooseToMatch());
    EXPECT_EQ(conform.state.load(), ConformRunning);
    EXPECT_TRUE(ui.pendingUserVideo.empty()) << "the conform took the picture; no plain load starts";
    EXPECT_EQ(conform.newPicturePath, "/pictures/reel1 v2.mov");
    // The progress comes from the stub, so the test polls for up to about a second until 0.25
    // arrives, then draws a frame before reading the activity.
    for (int i = 0; i < 1000 && conform.progress.load() < 0.25f; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
    const ActivityNow now = CurrentActivity();
    EXPECT_TRUE(now.active);
    EXPECT_EQ(now.text, "Reading the current picture…");
    EXPECT_EQ(now.label, "Picture");
    EXPECT_FLOAT_EQ(now.progress, 0.25f);
    EXPECT_STREQ(now.stopLabel, "Stop");

    // Held for one frame and then released, so the window sees a single press.
    ImGui::GetIO().KeysDown[kEscapeKey] = true;
    Frame();
    ImGui::GetIO().KeysDown[kEscapeKey] = false;
    EXPECT_TRUE(conform.cancel.load());
    // Escape only sets the cancel flag; the stub notices it at its next 1 ms check and the state
    // then reaches ConformFinished. The frame after this wait is what brings it back to idle and
    // shows the toast.
    for (int i = 0; i < 5000 && conform.state.load() != ConformFinished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
    EXPECT_EQ(conform.state.load(), ConformIdle);
    EXPECT_EQ(GetStatusToast().text, "Conform stopped - nothing changed");
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_EQ(GetVideoPlayer().currentPath, "/pictures/reel1 v1.mov");
    EXPECT_FALSE(CurrentActivity().active);
}

TEST_F(PictureConformFrameTest, AtTheDefaultWidthTheStageShowsOnHoverAndStopIsInTheList) {
    GetUIState().pendingUserVideo = "/pictures/reel1 v2.mov";
    Frame();
    ASSERT_TRUE(ChooseToMatch());
    PictureConformState& conform = GetPictureConformState();
    for (int i = 0; i < 1000 && conform.progress.load() < 0.25f; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Frame();
    ASSERT_FALSE(DrewText("Reading the current picture")) << "the 1280-wide strip has room for the percentage only";

    // The bottom bar's activity area, found as a user finds it: by pointing.
    ImVec2 strip(-1.0f, -1.0f);
    // Tries points 4 pixels apart over the bottom 40 pixels and the left 300, at most 10 rows of
    // 75, and stops at the first one whose hover draws the stage text. A strip.x still at -1 means
    // none did.
    const float bottom = ImGui::GetIO().DisplaySize.y;
    for (float y = bottom - 40.0f; y < bottom && strip.x < 0.0f; y += 4.0f)
        for (float x = 0.0f; x < 300.0f && strip.x < 0.0f; x += 4.0f) {
            headless::MouseAt(ImVec2(x, y), false);
            Frame();
            Frame();
            if (DrewText("Reading the current picture")) strip = ImVec2(x, y);
        }
    ASSERT_GE(strip.x, 0.0f) << "no hover shows the stage";

    Click(strip);
    Frame();
    EXPECT_TRUE(DrewText("Reading the current picture"));
    ImVec2 stop(-1.0f, -1.0f);
    // Looks for the part after ##, which ImGui keeps in the id but does not draw, so the match
    // does not depend on the visible label.
    for (const auto& [id, centre] : LastActivityListShown().buttons)
        if (id.find("##stop") != std::string::npos) stop = centre;
    ASSERT_GE(stop.x, 0.0f) << "the list offers Stop";
    Click(stop);
    // Checks just the cancel request; TearDown stops the run itself.
    EXPECT_TRUE(conform.cancel.load());
}

}  // namespace

// A finished conform through the program's frames: the new picture is put up
// and the update applied, Shift+Down steps to its marks and Undo asks for
// the old picture again.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <chrono>
#include <string>
#include <thread>

#include "AppTestSupport.h"
#include "MainWindowFixture.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/UndoCommands.h"
#include "conform/PictureConform.h"
#include "conform/update/UpdateNotes.h"
#include "core/StatusToast.h"
#include "tests/conform/CutFixtures.h"
#include "tests/video/FakeVideoTextures.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace {

constexpr const char* kOldPicture = "/pictures/reel1 v1.mov";

class PictureUpdateFrameTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        fakevideo::Install();
        InstallCoreServices(TestProject(), nullptr);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
        io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
        // Layers left by other tests would send the update into a full audio rebuild, which holds the keys.
        TestProject().model.blocks.clear();
        TestProject().model.hasBlocks = false;
        TestProject().model.events.assign(2, SyncEvent{});
        TestProject().model.totalDuration = 30.0f;
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = true;
        player.currentPath = kOldPicture;
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[SDL_SCANCODE_DOWN] = false;
        io.KeyShift = false;
        ClearUndoHistory(TestProject());
        TestProject().model.conformHistory.clear();
        RemoveCoreServices();
        fakevideo::Remove();
        MainWindowFixture::TearDown();
    }
    // A conform that ended with a new version: one second of new picture
    // put in at 1 s, so change points at 1 s and 2 s.
    static void InjectFinishedConform(const std::string& newPicture) {
        using namespace cutfixture;
        PictureConformState& c = GetPictureConformState();
        c.currentPicturePath = kOldPicture;
        c.currentOffset = 0.0;
        c.newPicturePath = newPicture;
        c.result = Cut(240, {Matched(0, 24, 0), NewMaterial(24, 48), Matched(48, 264, 24)});
        c.result.changePoints = {{24, 0, 0, 0}, {48, 0, 0, 0}};
        c.matchStored = true;
        c.state.store(ConformFinished);
    }
};

TEST_F(PictureUpdateFrameTest, AFinishedConformPutsThePictureUpAndUndoTakesItBack) {
    const std::string clip = testclips::Small();
    ASSERT_FALSE(clip.empty());
    InjectFinishedConform(clip);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (GetStatusToast().text.rfind("Picture updated - ", 0) != 0 && std::chrono::steady_clock::now() < end) {
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(GetStatusToast().text, "Picture updated - 2 changes, 0:01 new");
    EXPECT_EQ(GetVideoPlayer().currentPath, clip);
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_EQ(TestProject().model.conformHistory.size(), 1u);
    EXPECT_TRUE(IsLastUpdateOnCurrentPicture());

    // Shift+Down goes to the next mark.
    UIState& ui = GetUIState();
    ui.playheadTime = 0.0f;
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = true;
    io.KeysDown[SDL_SCANCODE_DOWN] = true;
    Frame();
    io.KeysDown[SDL_SCANCODE_DOWN] = false;
    io.KeyShift = false;
    Frame();
    EXPECT_FLOAT_EQ(ui.playheadTime, 1.0f);

    // Undo brings the old picture back at its old start.
    DispatchCommand(TestProject(), Command::Undo);
    EXPECT_TRUE(TestProject().model.conformHistory.empty());
    EXPECT_TRUE(ui.pendingPicture.loadRequested);
    EXPECT_EQ(ui.pendingPicture.path, kOldPicture);
    EXPECT_FLOAT_EQ(ui.pendingPicture.start, 0.0f);
}

}  // namespace

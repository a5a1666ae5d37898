// A picture chosen by the user, through the real load on the "video load"
// thread and headless frames of the whole window.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "DrawnText.h"
#include "MainWindowFixture.h"
#include "core/Activity.h"
#include "core/StatusToast.h"
#include "tests/video/FakeVideoTextures.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"

namespace {

class PictureLoadTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        fakevideo::Install();
    }
    void TearDown() override {
        ResetAppStates();  // joins the load thread and drops the picture
        fakevideo::Remove();
        MainWindowFixture::TearDown();
    }
};

// Whether any draw command of the last frame used the texture.
bool DrewTexture(void* texture) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
            if (cmd.TextureId == texture && cmd.ElemCount > 0) return true;
    return false;
}

TEST_F(PictureLoadTest, AChosenClipShowsTheLoadingCardThenItsFrameAndFacts) {
    const std::string path = testclips::Small();
    ASSERT_FALSE(path.empty());
    GetUIState().pendingUserVideo = path;
    bool sawLoadingCard = false;
    VideoPlayer& player = GetVideoPlayer();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(player.loaded && player.frameTexture) && std::chrono::steady_clock::now() < end) {
        Frame();
        if (GetVideoLoadThread().state.load() != VideoLoadIdle && DrewText("Loading picture")) sawLoadingCard = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(player.loaded);
    EXPECT_TRUE(sawLoadingCard);
    EXPECT_EQ(player.currentPath, path);
    Frames(2);
    EXPECT_TRUE(DrewTexture(player.frameTexture));
    EXPECT_TRUE(DrewText("320\xC3\x97" "180, 25.0 fps, 10.0s"));
    EXPECT_FALSE(DrewText("Loading picture"));
    EXPECT_EQ(GetStatusToast().text.find("Couldn't decode"), std::string::npos) << GetStatusToast().text;
    for (const ActivityNote& note : GetActivityNotes())
        EXPECT_EQ(note.title.find("decode"), std::string::npos) << note.title;
    // The texture holds the first frame the decoder gave.
    const fakevideo::Texture& t = fakevideo::Of(player.frameTexture);
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 180);
}

}  // namespace

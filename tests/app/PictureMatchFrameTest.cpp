// A conform through the program's frames with the real fingerprints and
// matcher: a new picture at another frame rate is refused without change.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "MainWindowFixture.h"
#include "app/CoreServices.h"
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "core/StatusToast.h"
#include "tests/video/VideoTestClips.h"
#include "ui/UIState.h"
#include "video/VideoPlayer.h"

namespace {

class PictureMatchFrameTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        InstallCoreServices(nullptr);
        GetProjectModel().events.resize(2);
    }
    void TearDown() override {
        if (!fontsBuilt_) return;
        StopPictureConform();
        StopPictureFingerprintAhead();
        GetPictureUpdate() = PictureUpdate{};
        RemoveCoreServices();
        MainWindowFixture::TearDown();
    }
};

}  // namespace

TEST_F(PictureMatchFrameTest, ANewPictureAtAnotherFrameRateChangesNothing) {
    const std::string current = testclips::Make(
        "match_24.mp4", testclips::Join({testclips::Picture("160x90", 24, 3.0), testclips::kH264}));
    const std::string incoming = testclips::Make(
        "match_25.mp4", testclips::Join({testclips::Picture("160x90", 25, 3.0), testclips::kH264}));
    ASSERT_FALSE(current.empty() || incoming.empty()) << "ffmpeg could not make the clips";
    VideoPlayer& player = GetVideoPlayer();
    player.loaded = true;
    player.currentPath = current;

    GetUIState().pendingUserVideo = incoming;
    Frame();
    PictureConformState& conform = GetPictureConformState();
    ASSERT_EQ(conform.state.load(), ConformRunning);
    for (int i = 0; i < 20000 && conform.state.load() != ConformFinished; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(conform.state.load(), ConformFinished);
    Frame();
    EXPECT_EQ(conform.state.load(), ConformIdle);
    EXPECT_EQ(GetStatusToast().text, "The new picture is 25.000 fps and the current one 24.000 fps - nothing changed");
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_EQ(GetVideoPlayer().currentPath, current);
}

// The picture's texture on an in-memory device: made after a load with the
// first frame, filled once per new frame, made again after a device change.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "FakeVideoTextures.h"
#include "VideoTestClips.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"

namespace {

// Checks on an in-memory device how a player's texture follows the frames decoded from a small
// clip. Each test starts with the clip loaded and its first frame waiting in pendingFrame;
// PrepareFrame makes the texture from it, and later frames arrive while ShowFrameAt polls
// CurrentTime, leaving their pixels in shownFrame. The fake device counts creations and updates
// and keeps the pixels, so texture and player can be compared byte for byte. The fake hooks go in
// before the load and come out after the unload.
class VideoTexturesTest : public ::testing::Test {
protected:
    VideoPlayer player;
    void SetUp() override {
        PictureOutputActive().store(false);
        // Must come before CurrentVideoDevice is read and the clip is loaded, or the player would
        // start without the fake device.
        fakevideo::Install();
        player.device = CurrentVideoDevice();
        ASSERT_TRUE(LoadVideo(player, testclips::Small()));
    }
    void TearDown() override {
        UnloadVideo(player);
        fakevideo::Remove();
    }
    uint64_t Published() {
        // Decoding can publish while the test runs, so the counter is read under the front frame's
        // lock.
        std::lock_guard<std::mutex> lock(player.playback->decode.frontMutex);
        return player.playback->decode.frameGeneration;
    }
};

TEST_F(VideoTexturesTest, PrepareFrameMakesATextureHoldingTheFirstFrame) {
    // Copied first, because PrepareFrame leaves pendingFrame empty.
    const std::vector<uint8_t> first = player.playback->pendingFrame;
    ASSERT_TRUE(player.PrepareFrame());
    ASSERT_NE(player.frameTexture, nullptr);
    const fakevideo::Texture& t = fakevideo::Of(player.frameTexture);
    EXPECT_EQ(t.width, 320);
    EXPECT_EQ(t.height, 180);
    EXPECT_EQ(t.rgba, first);
    EXPECT_FALSE(player.playback->uploadPending);
    EXPECT_TRUE(player.playback->pendingFrame.empty());
    EXPECT_EQ(player.playback->textureGeneration, VideoDeviceGeneration());
}

TEST_F(VideoTexturesTest, ARefusedTextureMeansNoPicture) {
    // Replaced after the load but before the first PrepareFrame, so the refusal meets the first
    // texture made.
    GetVideoTextureHooks().create = [](int, int) -> void* { return nullptr; };
    EXPECT_FALSE(player.PrepareFrame());
    EXPECT_EQ(player.frameTexture, nullptr);
}

TEST_F(VideoTexturesTest, AFrameShorterThanThePictureIsNotUploaded) {
    // A full frame is 320 x 180 x 4 = 230400 bytes; this one is a single RGBA pixel short. The
    // texture is still made, but stays opaque black with no update counted.
    player.playback->pendingFrame.resize(320u * 180u * 4u - 4u);
    ASSERT_TRUE(player.PrepareFrame());
    EXPECT_EQ(fakevideo::GetDevice().updated, 0);
    const std::vector<uint8_t>& black = fakevideo::Of(player.frameTexture).rgba;
    EXPECT_EQ(black[0], 0);
    EXPECT_EQ(black[3], 255);
}

TEST_F(VideoTexturesTest, EachNewFrameIsUploadedOnce) {
    ASSERT_TRUE(player.PrepareFrame());
    fakevideo::Device& d = fakevideo::GetDevice();
    // At 25 fps frames lie 0.04 s apart, so ShowFrameAt's 0.02 tolerance accepts the frame at 3.0
    // s and not its neighbours.
    ASSERT_TRUE(testclips::ShowFrameAt(player, 3.0f));
    const int uploads = d.updated;
    EXPECT_EQ(fakevideo::Of(player.frameTexture).rgba, player.playback->shownFrame);
    TakeNewestFrame(player, *player.playback);
    TakeNewestFrame(player, *player.playback);
    EXPECT_EQ(d.updated, uploads) << "no publish, no upload";
    const uint64_t before = Published();
    ASSERT_TRUE(testclips::ShowFrameAt(player, 6.0f));
    EXPECT_GT(Published(), before);
    EXPECT_GT(d.updated, uploads);
    EXPECT_EQ(fakevideo::Of(player.frameTexture).rgba, player.playback->shownFrame);
    EXPECT_EQ(d.created, 1) << "frames fill the texture, they make none";
}

TEST_F(VideoTexturesTest, ADeviceChangeMakesTheTextureAgainFromTheShownFrame) {
    ASSERT_TRUE(player.PrepareFrame());
    ASSERT_TRUE(testclips::ShowFrameAt(player, 4.0f));
    void* old = player.frameTexture;
    const std::vector<uint8_t> shown = player.playback->shownFrame;
    const uint64_t published = Published();
    // The pointer is the same as before, so comparing addresses would miss this change.
    SetVideoDevice(&fakevideo::GetDevice());  // the context was made again
    player.CurrentTime();
    ASSERT_NE(player.frameTexture, nullptr);
    EXPECT_NE(player.frameTexture, old);
    EXPECT_FALSE(fakevideo::Of(old).released) << "the old device's texture went with it";
    EXPECT_EQ(fakevideo::Of(player.frameTexture).rgba, shown);
    EXPECT_EQ(Published(), published) << "no new decode";
    EXPECT_TRUE(player.playback->decode.refresh.load() || Published() > published);
    EXPECT_EQ(player.playback->lastSeekTarget, -1.0f);
}

TEST_F(VideoTexturesTest, ADeviceChangeBeforeThePendingUploadKeepsTheFirstFrame) {
    const std::vector<uint8_t> first = player.playback->pendingFrame;
    // No texture exists yet, so the first frame has to survive in pendingFrame until PrepareFrame.
    SetVideoDevice(&fakevideo::GetDevice());
    ASSERT_TRUE(player.PrepareFrame());
    EXPECT_EQ(fakevideo::Of(player.frameTexture).rgba, first);
}

TEST_F(VideoTexturesTest, ReleaseAndRestoreBringBackTheLastFrame) {
    ASSERT_TRUE(player.PrepareFrame());
    ASSERT_TRUE(testclips::ShowFrameAt(player, 2.0f));
    const std::vector<uint8_t> shown = player.playback->shownFrame;
    void* old = player.frameTexture;
    player.ReleaseDeviceResources();
    EXPECT_EQ(player.frameTexture, nullptr);
    // Here the device is still the old one, so its texture is released, unlike after a device
    // change.
    EXPECT_TRUE(fakevideo::Of(old).released);
    // The pending mark carries the shown frame over the gap: the restore fills the new texture
    // from it and clears the mark.
    EXPECT_TRUE(player.playback->uploadPending);
    EXPECT_TRUE(player.playback->decode.refresh.load());
    SetVideoDevice(&fakevideo::GetDevice());
    player.RestoreDeviceResources();
    ASSERT_NE(player.frameTexture, nullptr);
    EXPECT_EQ(fakevideo::Of(player.frameTexture).rgba, shown);
    EXPECT_FALSE(player.playback->uploadPending);
}

}  // namespace

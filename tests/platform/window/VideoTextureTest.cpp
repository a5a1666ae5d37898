// The picture's texture on a real OpenGL 3.3 context: opaque black when made,
// the decoded frame after a seek, one upload per new frame, and the last frame
// back after the context is rebuilt. Needs a display (xvfb-run under CTest).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/DeviceRecovery.h"
#include "platform/window/GraphicsDevice.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"
#include "tests/video/VideoTestClips.h"
#include "video/PictureOutput.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"
#include "tests/common/TestProject.h"

namespace {

// The size of the small clip's frames as well as of the texture made directly; one RGBA frame is
// 320 x 180 x 4 = 230400 bytes.
constexpr int kWidth = 320;
constexpr int kHeight = 180;

// Copies one mip level back as RGBA and reports its size through width and height. Needs the GL
// context current on this thread. A level without a size gives an empty vector.
std::vector<uint8_t> ReadTexture(void* texture, int* width, int* height, int level = 0) {
    // The binding is remembered and put back at the end, so that looking at a texture does not
    // change the state the tested code works with.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    // The handle is the GL texture name itself stored in a pointer's bits, not the address of
    // anything.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(texture)));
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, height);
    std::vector<uint8_t> pixels(static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!pixels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return pixels;
}

// ffmpeg's own RGBA of frame n of the clip.
std::vector<uint8_t> FfmpegFrame(const std::string& clip, int n) {
    // One output file per frame number; -y lets a later run overwrite it instead of stopping.
    const std::string out = testclips::Folder() + "/frame" + std::to_string(n) + ".rgba";
    // Starts as a failure, so only a reported 0 counts as success. On failure the function returns
    // an empty vector, which the caller's size check catches.
    int status = -1;
    if (!RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf",
                     "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                     "rgba", out},
                    nullptr, &status) ||
        status != 0)
        return {};
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The largest gap between two bytes at the same place. Differing sizes give 256, one more than two
// bytes can be apart, so they fail whatever the tolerance. Two empty vectors give 0, hence callers
// check the size first.
int LargestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(int(a[i]) - int(b[i])));
    return largest;
}

// Runs the player against a real context in a hidden window, with its upload hook wrapped in a
// counter. The player and the hooks are global to the process, so TearDown puts each back to its
// default for the next test.
class VideoTextureTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom picture test"), &window_, &error)) << error;
        PictureOutputActive().store(false);
        InstallDeviceHooks(TestProject(), window_);
        // Counts the uploads the player makes.
        VideoTextureHooks& hooks = GetVideoTextureHooks();
        // Taken after InstallDeviceHooks, which puts the real upload function there; the wrapper
        // passes each call on to it.
        realUpdate_ = hooks.update;
        // Captures this, so the hook must not outlive the fixture; TearDown replaces it.
        hooks.update = [this](void* texture, const uint8_t* rgba, int width, int height) {
            ++uploads_;
            return realUpdate_(texture, rgba, width, height);
        };
    }
    // The video is unloaded first, while the hooks and the GL context still exist; the window, and
    // the context with it, goes last.
    void TearDown() override {
        // GoogleTest calls TearDown after a skipped SetUp too, and then there is no window to
        // clean up.
        if (!window_.sdl) return;
        UnloadVideo(GetVideoPlayer());
        GetVideoPlayer() = VideoPlayer{};
        GetVideoTextureHooks() = VideoTextureHooks{};
        GetGraphicsDeviceHooks() = GraphicsDeviceHooks{};
        GetPictureOutputWindowHooks() = PictureOutputWindowHooks{};
        GetPictureFrameHooks() = PictureFrameHooks{};
        PictureDisplaySource() = nullptr;
        GetDeviceLossState() = DeviceLossState{};
        SetVideoDevice(nullptr);
        PlatformWindow::Close(window_);
    }
    // The clip loaded as the interface does it, its first frame prepared.
    VideoPlayer& LoadClip() {
        // The player is the global one, so the reference stays valid after the return. The checks
        // are EXPECT because ASSERT needs a function returning void; a failure here does not stop
        // the calling test.
        VideoPlayer& player = GetVideoPlayer();
        player.device = CurrentVideoDevice();
        EXPECT_TRUE(LoadVideo(player, testclips::Small()));
        EXPECT_TRUE(player.PrepareFrame());
        return player;
    }
    // The number of the newest frame the decoder has handed out, read under the mutex that guards
    // it. The player must have a clip loaded, as playback is dereferenced unchecked.
    static uint64_t Published(VideoPlayer& player) {
        std::lock_guard<std::mutex> lock(player.playback->decode.frontMutex);
        return player.playback->decode.frameGeneration;
    }
    PlatformWindow::MainWindow window_;
    // The upload function that was installed before the counter took its place.
    std::function<bool(void*, const uint8_t*, int, int)> realUpdate_;
    // Counts calls, whether the upload succeeded or not.
    int uploads_ = 0;
};

TEST_F(VideoTextureTest, AFreshTextureIsOpaqueBlackWithoutMipLevels) {
    void* texture = GetVideoTextureHooks().create(kWidth, kHeight);
    ASSERT_NE(texture, nullptr);
    int w = 0, h = 0;
    const std::vector<uint8_t> pixels = ReadTexture(texture, &w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    std::vector<uint8_t> black(pixels.size(), 0);
    // The expected picture: colour bytes 0, and 255 at indices 3, 7, 11 and so on.
    for (size_t i = 3; i < black.size(); i += 4) black[i] = 255;
    EXPECT_EQ(pixels, black);
    GLint maxLevel = -1;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(texture)));
    // OpenGL's default is 1000. With 0 the base level alone makes the texture complete, even under
    // a filter that uses mip levels.
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(maxLevel, 0);
    GetVideoTextureHooks().release(texture);
    // A zero side must give null, and the next line shows that the refusal left no GL error
    // behind.
    EXPECT_EQ(GetVideoTextureHooks().create(0, 10), nullptr);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(VideoTextureTest, ASeekPutsTheDecodedFrameInTheTextureAndEachFrameIsUploadedOnce) {
    const std::string clip = testclips::Small();
    ASSERT_FALSE(clip.empty());
    VideoPlayer& player = LoadClip();
    ASSERT_NE(player.frameTexture, nullptr);
    ASSERT_TRUE(testclips::ShowFrameAt(player, 1.0f));  // frame 25 at 25 fps
    const std::vector<uint8_t> expected = FfmpegFrame(clip, 25);
    // Also catches a failed ffmpeg run, which returns no bytes.
    ASSERT_EQ(expected.size(), size_t(kWidth) * kHeight * 4);
    int w = 0, h = 0;
    // Two levels per byte are allowed between the player's picture and ffmpeg's; alpha is compared
    // too.
    EXPECT_LE(LargestDifference(ReadTexture(player.frameTexture, &w, &h), expected), 2);

    // Noted after the seek, so uploads made by loading and seeking do not count against the two
    // calls below.
    const int uploads = uploads_;
    TakeNewestFrame(player, *player.playback);
    TakeNewestFrame(player, *player.playback);
    EXPECT_EQ(uploads_, uploads) << "nothing new was published";
}

TEST_F(VideoTextureTest, AContextRebuildBringsBackTheLastFrameWithoutANewDecode) {
    VideoPlayer& player = LoadClip();
    ASSERT_TRUE(testclips::ShowFrameAt(player, 3.0f));
    int w = 0, h = 0;
    // Read from the texture rather than from ffmpeg, so the comparison after the rebuild can be
    // exact.
    const std::vector<uint8_t> before = ReadTexture(player.frameTexture, &w, &h);
    const uint64_t published = Published(player);
    const uint32_t generation = VideoDeviceGeneration();

    // The loss has to be recorded before the recovery; together they replace the context, which
    // the higher generation below confirms.
    OnDeviceLost(0x8253);
    RecoverD3DDevice();
    ASSERT_FALSE(DeviceLost());
    EXPECT_GT(VideoDeviceGeneration(), generation);
    // The handle is read from the player again, because the one from before belonged to the old
    // context.
    ASSERT_NE(player.frameTexture, nullptr);
    EXPECT_EQ(ReadTexture(player.frameTexture, &w, &h), before);
    // An unchanged number shows that the picture came from a kept frame and not from the decoder.
    EXPECT_EQ(Published(player), published);
    // The decoder shows its frame again at the next seek.
    EXPECT_TRUE(player.playback->decode.refresh.load());
}

}  // namespace

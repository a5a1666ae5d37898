// The graphics device under a real window: uploads, the frame snapshot and
// releasing twice. Needs a display (xvfb-run under CTest); skips without one.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "platform/window/GraphicsDevice.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"

namespace {

// A texture's level of detail read back as RGBA rows.
std::vector<unsigned char> TexturePixels(ImTextureID texture, int level, int* width, int* height) {
    // The toolkit's texture handle carries the OpenGL texture name as a pointer value, so it is
    // turned back through an integer of pointer size.
    GLuint id = static_cast<GLuint>(reinterpret_cast<intptr_t>(texture));
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, height);
    std::vector<unsigned char> pixels(size_t(*width) * size_t(*height) * 4);
    // With an alignment of 1 the rows follow each other without padding, so the result has exactly
    // width x height x 4 bytes and can be compared whole with the source.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!pixels.empty()) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Opens a small hidden window with its graphics context for each test and closes it afterwards.
// The tests call OpenGL directly, which relies on the window's context being current on this
// thread.
class GraphicsDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
        std::string error;
        ASSERT_TRUE(PlatformWindow::Open(SmallHiddenWindow("Tessaloom device test"), &window_, &error)) << error;
    }
    // Runs after a skipped or failed SetUp as well, so Close must also accept a window that was
    // never opened.
    void TearDown() override { PlatformWindow::Close(window_); }
    PlatformWindow::MainWindow window_;
};

TEST_F(GraphicsDeviceTest, ImagesUploadWithTheirMipChain) {
    // A full chain halves the larger side, rounding down, until it reaches 1: 300, 150, 75, 37,
    // 18, 9, 4, 2, 1 makes 9 levels. A 1 x 1 image has just the one.
    struct Case {
        int width, height, levels;
    } cases[] = {{1, 1, 1}, {300, 200, 9}};
    for (const Case& c : cases) {
        std::vector<unsigned char> rgba(size_t(c.width) * c.height * 4);
        // One flat colour throughout, so averaging on the way down the chain leaves it unchanged
        // and the last level can be compared exactly.
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = 200;
            rgba[i + 1] = 100;
            rgba[i + 2] = 50;
            rgba[i + 3] = 255;
        }
        ImTextureID texture = PlatformWindow::CreateTextureFromPixels(rgba.data(), c.width, c.height);
        ASSERT_NE(texture, nullptr) << c.width;
        int w = 0, h = 0;
        // The call also fills w and h, which the next two checks read.
        EXPECT_EQ(TexturePixels(texture, 0, &w, &h), rgba);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // The last level of the chain is 1 x 1 and carries the image's colour.
        std::vector<unsigned char> last = TexturePixels(texture, c.levels - 1, &w, &h);
        EXPECT_EQ(w, 1);
        EXPECT_EQ(h, 1);
        EXPECT_EQ(last, std::vector<unsigned char>({200, 100, 50, 255}));
        PlatformWindow::ReleaseTexture(texture);
    }
}

TEST_F(GraphicsDeviceTest, FailedUploadsGiveNone) {
    unsigned char pixel[4] = {1, 2, 3, 4};
    GLint largest = 0;
    // The limit differs between drivers, so it is asked for; one pixel more is then too wide on
    // any of them.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    EXPECT_EQ(PlatformWindow::CreateTextureFromPixels(pixel, largest + 1, 1), nullptr);  // the driver refuses
    EXPECT_EQ(PlatformWindow::CreateTextureFromPixels(nullptr, 1, 1), nullptr);
    EXPECT_EQ(PlatformWindow::CreateTextureFromPixels(pixel, 0, 1), nullptr);
    // OpenGL keeps an error until someone fetches it, so a failed upload has to clear its own or
    // an unrelated later check would report it.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));  // nothing left behind for the next caller
    SDL_GL_MakeCurrent(window_.sdl, nullptr);
    EXPECT_EQ(PlatformWindow::CreateTextureFromPixels(pixel, 1, 1), nullptr);  // no context
    // The context is made current again so that TearDown closes the window in its usual state.
    SDL_GL_MakeCurrent(window_.sdl, window_.glContext);
}

TEST_F(GraphicsDeviceTest, SnapshotHoldsTheDrawnFrame) {
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window_.sdl, &width, &height);
    // A green button on the blue clear colour.
    ImGui::GetStyle().Colors[ImGuiCol_Button] = ImVec4(0, 1, 0, 1);
    PlatformWindow::PumpEvents(window_);
    PlatformWindow::BeginFrame(window_);
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    // With no panel background, the blue clear colour shows around the button.
    ImGui::SetNextWindowBgAlpha(0.0f);
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::Button("##b", ImVec2(40, 30));
    ImGui::End();
    const float clear[4] = {0, 0, 1, 1};
    PlatformWindow::DrawFrame(window_, clear);
    std::vector<unsigned char> frame(size_t(width) * height * 4);
    // Read before PresentFrame, since the back buffer's content is undefined after a swap. The
    // snapshot below is taken from the same undisturbed frame.
    ASSERT_TRUE(PlatformWindow::ReadPixels(window_, 0, 0, width, height, frame.data()));

    ImTextureID snapshot = PlatformWindow::CaptureFrameSnapshot(window_);
    ASSERT_NE(snapshot, nullptr);
    int w = 0, h = 0;
    std::vector<unsigned char> copy = TexturePixels(snapshot, 0, &w, &h);
    EXPECT_EQ(w, width);
    EXPECT_EQ(h, height);
    // Equality byte for byte also means that both hold their rows in the same order.
    EXPECT_EQ(copy, frame);
    // Kept while the size stays.
    EXPECT_EQ(PlatformWindow::CaptureFrameSnapshot(window_), snapshot);
    PlatformWindow::PresentFrame(window_);
}

// The first release sets glContext to null, and the second call has to cope with finding it so. A
// snapshot needs a context and gives null until RecreateGraphics has made a new one.
TEST_F(GraphicsDeviceTest, ReleasingTwiceIsHarmlessAndTheDeviceComesBack) {
    PlatformWindow::ReleaseD3D(window_);
    EXPECT_EQ(window_.glContext, nullptr);
    PlatformWindow::ReleaseD3D(window_);
    EXPECT_EQ(PlatformWindow::CaptureFrameSnapshot(window_), nullptr);
    ASSERT_TRUE(PlatformWindow::RecreateGraphics(window_));
    EXPECT_NE(window_.glContext, nullptr);
}

TEST_F(GraphicsDeviceTest, OtherThreadsGetASharedContext) {
    void* shared = PlatformWindow::CreateSharedContext(window_);
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, window_.glContext);
    // Making an SDL context also makes it current, so CreateSharedContext has to switch back;
    // otherwise later drawing on this thread would go to the wrong context.
    EXPECT_EQ(SDL_GL_GetCurrentContext(), window_.glContext);
    PlatformWindow::DeleteSharedContext(shared);
}

}  // namespace

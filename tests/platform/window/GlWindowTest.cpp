// Opens the real window (SDL2, OpenGL 3.3 core), draws one toolkit frame,
// reads the pixels back and closes it. Needs a display: CTest runs it under
// xvfb-run when that is installed, and it skips when no display can be had.
#include <gtest/gtest.h>

#include <SDL.h>
#include <string>
#include <vector>

#include "imgui.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"

namespace {

struct Rgba {
    int r, g, b, a;
};

Rgba PixelAt(const std::vector<unsigned char>& pixels, int width, int height, int x, int yFromTop) {
    const size_t i = (size_t(height - 1 - yFromTop) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

TEST(GlWindowTest, DrawsOneFrameReadsItBackAndCloses) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no display: " << SDL_GetError();

    PlatformWindow::WindowOptions options;
    options.title = "Tessaloom window test";
    options.width = 320;
    options.height = 240;
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;

    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);

    // The left half is a toolkit panel in pure red holding a pure green
    // button; the right half shows the blue clear colour.
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowBorderSize = 0.0f;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(1, 0, 0, 1);
    style.Colors[ImGuiCol_Button] = ImVec4(0, 1, 0, 1);
    const float panelWidth = options.width / 2.0f;
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(panelWidth, float(options.height)));
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    ImGui::SetCursorPos(ImVec2(20, 100));
    ImGui::Button("##green", ImVec2(60, 40));
    ImGui::End();
    const float clear[4] = {0, 0, 1, 1};
    PlatformWindow::DrawFrame(window, clear);

    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    ASSERT_TRUE(PlatformWindow::ReadPixels(window, 0, 0, width, height, pixels.data()));
    PlatformWindow::PresentFrame(window);

    // Closing the window ends the frame loop.
    EXPECT_TRUE(PlatformWindow::PumpEvents(window));
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(window.sdl);
    SDL_PushEvent(&close);
    EXPECT_FALSE(PlatformWindow::PumpEvents(window));

    const float sx = float(width) / options.width;
    const float sy = float(height) / options.height;
    PlatformWindow::Close(window);

    const Rgba panel = PixelAt(pixels, width, height, int(10 * sx), int(20 * sy));
    EXPECT_EQ(panel.r, 255);
    EXPECT_EQ(panel.g, 0);
    EXPECT_EQ(panel.b, 0);
    const Rgba button = PixelAt(pixels, width, height, int(50 * sx), int(120 * sy));
    EXPECT_EQ(button.r, 0);
    EXPECT_EQ(button.g, 255);
    EXPECT_EQ(button.b, 0);
    const Rgba background = PixelAt(pixels, width, height, int(300 * sx), int(200 * sy));
    EXPECT_EQ(background.r, 0);
    EXPECT_EQ(background.g, 0);
    EXPECT_EQ(background.b, 255);
}

}  // namespace

namespace {

// A lost context is made again with the toolkit's objects, and frames draw
// as before; a driver that stays away fails the rebuild.
TEST(GlWindowTest, RebuildsTheContextAfterALoss) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no display: " << SDL_GetError();
    const PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom rebuild test");
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;
    EXPECT_EQ(PlatformWindow::GraphicsResetStatus(window), 0ul);
    PlatformWindow::SimulateGraphicsReset(0x8253);
    EXPECT_EQ(PlatformWindow::GraphicsResetStatus(window), 0x8253ul);
    EXPECT_EQ(PlatformWindow::GraphicsResetStatus(window), 0ul);   // reported once

    PlatformWindow::FailNextGraphicsRecreations(1);
    EXPECT_FALSE(PlatformWindow::RecreateGraphics(window));
    ASSERT_TRUE(PlatformWindow::RecreateGraphics(window));

    const float clear[4] = {0, 1, 0, 1};
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGui::Text("after the rebuild");
    PlatformWindow::DrawFrame(window, clear);
    unsigned char pixel[4] = {};
    ASSERT_TRUE(PlatformWindow::ReadPixels(window, 10, 110, 1, 1, pixel));   // clear of the toolkit window
    EXPECT_EQ(pixel[1], 255);
    PlatformWindow::PresentFrame(window);
    PlatformWindow::Close(window);
}

}  // namespace

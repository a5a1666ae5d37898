// A modal dialog's frames run on a toolkit context of their own in the
// middle of the interface's frame, which then carries on. Needs a display.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "imgui.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"

TEST(ModalFramesTest, RunsInsideAFrameAndGivesTheContextBack) {
    if (!DisplayAvailable()) GTEST_SKIP() << "no display: " << SDL_GetError();
    const PlatformWindow::WindowOptions options = SmallHiddenWindow("Tessaloom modal test");
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;
    const float clear[4] = {0, 0, 0, 1};

    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    ImGuiContext* outer = ImGui::GetCurrentContext();
    ImFontAtlas* outerFonts = ImGui::GetIO().Fonts;
    const ImTextureID outerTexture = outerFonts->TexID;
    ImFont* outerFont = ImGui::GetFont();
    ImGui::Begin("outer");
    int frames = 0;
    bool insideOwnContext = true, sharedFonts = true;
    EXPECT_TRUE(PlatformWindow::RunModalFrames(
        window,
        [&] {
            insideOwnContext = insideOwnContext && ImGui::GetCurrentContext() != outer;
            // The dialog draws with the interface's fonts, not the toolkit's own.
            sharedFonts = sharedFonts && ImGui::GetIO().Fonts == outerFonts && ImGui::GetFont() == outerFont;
            ImGui::Begin("dialog");
            ImGui::Button("Open");
            ImGui::End();
            return ++frames == 3;
        },
        clear));
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(insideOwnContext);
    EXPECT_TRUE(sharedFonts);
    EXPECT_EQ(ImGui::GetCurrentContext(), outer);
    EXPECT_EQ(outerFonts->TexID, outerTexture) << "the interface keeps its font texture";
    ImGui::Button("after the dialog");
    ImGui::End();
    PlatformWindow::DrawFrame(window, clear);
    PlatformWindow::PresentFrame(window);

    // Closing the window ends the dialog; the close is still asked for.
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = SDL_GetWindowID(window.sdl);
    SDL_PushEvent(&close);
    frames = 0;
    EXPECT_FALSE(PlatformWindow::RunModalFrames(window, [&] { return ++frames == 1000; }, clear));
    EXPECT_LT(frames, 1000);
    EXPECT_TRUE(window.closeRequested);
    EXPECT_EQ(ImGui::GetCurrentContext(), outer);
    PlatformWindow::Close(window);
}

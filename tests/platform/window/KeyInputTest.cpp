// Real SDL key events through the window and the toolkit's back-end: the
// frame loop's Escape read must see Escape, and only Escape.
#include <gtest/gtest.h>

#include <SDL.h>
#include <string>

#include "imgui.h"
#include "platform/window/MainWindow.h"
#include "tests/platform/window/WindowTestSupport.h"

namespace {

void PushKey(PlatformWindow::MainWindow& window, SDL_Scancode key, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.windowID = SDL_GetWindowID(window.sdl);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    SDL_PushEvent(&event);
}

// One frame: pending events in, then what the frame loop reads of Escape.
bool EscapeReadInNextFrame(PlatformWindow::MainWindow& window) {
    PlatformWindow::PumpEvents(window);
    PlatformWindow::BeginFrame(window);
    const bool pressed = PlatformWindow::KeyPressed(ImGuiKey_Escape);
    const float clear[4] = {0, 0, 0, 1};
    PlatformWindow::DrawFrame(window, clear);
    PlatformWindow::PresentFrame(window);
    return pressed;
}

TEST(KeyInputTest, EscapeIsReadAsEscapeAndKIsNot) {
    if (!DisplayAvailable())
        GTEST_SKIP() << "no display: " << SDL_GetError();
    PlatformWindow::WindowOptions options;
    options.title = "Tessaloom key test";
    options.width = 320;
    options.height = 240;
    PlatformWindow::MainWindow window;
    std::string error;
    ASSERT_TRUE(PlatformWindow::Open(options, &window, &error)) << error;

    EXPECT_FALSE(EscapeReadInNextFrame(window));  // nothing pressed yet

    // K's scancode equals the toolkit's own number for Escape.
    PushKey(window, SDL_SCANCODE_K, true);
    EXPECT_FALSE(EscapeReadInNextFrame(window));
    PushKey(window, SDL_SCANCODE_K, false);
    EXPECT_FALSE(EscapeReadInNextFrame(window));

    PushKey(window, SDL_SCANCODE_ESCAPE, true);
    EXPECT_TRUE(EscapeReadInNextFrame(window));
    EXPECT_FALSE(EscapeReadInNextFrame(window));  // held, not pressed again
    PushKey(window, SDL_SCANCODE_ESCAPE, false);
    EXPECT_FALSE(EscapeReadInNextFrame(window));
    PushKey(window, SDL_SCANCODE_ESCAPE, true);
    EXPECT_TRUE(EscapeReadInNextFrame(window));

    PlatformWindow::Close(window);
}

}  // namespace

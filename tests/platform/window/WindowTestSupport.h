#pragma once
// Shared by the window tests: they need a display, which CTest provides
// through xvfb-run when that is installed.
#include <SDL.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "app/Theme.h"
#include "platform/Images.h"
#include "platform/window/MainWindow.h"
#include "ui/FontSet.h"

// Parallel CTest starts several xvfb-run at once, and one may find no server
// where DISPLAY points. The tests then draw offscreen, which the program
// refuses unless asked for by name: they ask for it, as a fallback to X.
inline const bool kWindowTestsMayDrawOffscreen = setenv("SDL_VIDEODRIVER", "x11,offscreen", 0) == 0;

inline bool DisplayAvailable() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    const bool shown = !PlatformWindow::VideoDriverDrawsNowhere();
    SDL_Quit();
    return shown;
}

// The 160 x 120 hidden window most window tests draw into.
inline PlatformWindow::WindowOptions SmallHiddenWindow(const char* title) {
    PlatformWindow::WindowOptions options;
    options.title = title;
    options.width = 160;
    options.height = 120;
    options.hidden = true;
    return options;
}

// The program's fonts and style in the window's context; false when the
// build's Fonts folder lacks them.
inline bool LoadProgramFonts() {
    const FontFiles files = LocateFontFiles(ProgramFolderUtf8() + "/../Fonts");
    if (files.regular.empty() || files.icons.empty()) return false;
    BuildFontSet(files, 1.0f);
    ApplyImGuiStyle();
    return true;
}

// Ends the toolkit frame begun on the window: draws it on black, reads the
// whole framebuffer back (RGBA, bottom row first) and presents it.
inline std::vector<unsigned char> DrawReadAndPresent(PlatformWindow::MainWindow& window) {
    const float clear[4] = {0, 0, 0, 1};
    PlatformWindow::DrawFrame(window, clear);
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    std::vector<unsigned char> pixels(size_t(width) * height * 4);
    if (!PlatformWindow::ReadPixels(window, 0, 0, width, height, pixels.data())) pixels.clear();
    PlatformWindow::PresentFrame(window);
    return pixels;
}

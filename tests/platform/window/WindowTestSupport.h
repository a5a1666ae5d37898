#pragma once
// Shared by the window tests: they need a display, which CTest provides
// through xvfb-run when that is installed.
#include <SDL.h>

#include <string>

#include "platform/window/MainWindow.h"

inline bool DisplayAvailable() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_Quit();
    return true;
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

#pragma once
// Shared by the window tests: they need a display, which CTest provides
// through xvfb-run when that is installed.
#include <SDL.h>

inline bool DisplayAvailable() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_Quit();
    return true;
}

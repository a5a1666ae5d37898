#pragma once
// Shared by the window tests: they need a display, which CTest provides
// through xvfb-run when that is installed.
#include <SDL.h>

#include <string>

#include "app/Theme.h"
#include "platform/Images.h"
#include "platform/window/MainWindow.h"
#include "ui/FontSet.h"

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

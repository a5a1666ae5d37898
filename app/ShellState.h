#pragma once
// The process shell's state shared by the window, the frame loop and the
// frame driver. Interface thread only.
#include <string>

struct ShellState {
    bool loopRunning = false;        // frames are drawn only while it is set
    bool closeRequested = false;     // the window's close button or Exit
    std::string pendingOpenPath;     // from the command line or another instance
    bool menuRequest = false;        // open the main menu at menuX, menuY (logical units)
    float menuX = 0.0f, menuY = 0.0f;
    bool recentListChanged = false;
    bool recipeMenusStale = true;
    // Title-bar room DrawUI keeps free: the left inset in pixels, the right
    // one (the caption buttons) in logical units.
    float titleLeftInset = 12.0f;
    float titleRightInset = 142.0f;
    bool customTitleBar = true;
    // Published by DrawUI each frame for the window's hit test.
    float titleBarHeight = 0.0f;                   // logical units
    float titleDragFrom = 0.0f;                    // the empty title area that moves the window,
    float titleDragTo = 0.0f;                      // logical units
    float captionButtonRects[3][4] = {};           // minimise, maximise, close: x0 y0 x1 y1 in pixels
    bool frameHadNonMoveInput = false;             // set by RenderFrame for DetectFrameChanges
    std::string pendingThumbnailPath;              // RenderFrame writes the window's picture there once
    // The window's caption actions, installed by the shell.
    void (*minimizeWindow)() = nullptr;
    void (*toggleMaximizeWindow)() = nullptr;
    bool (*windowMaximized)() = nullptr;
};

ShellState& GetShellState();


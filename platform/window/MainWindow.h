#pragma once
// The program's window: SDL2 with an OpenGL 3.3 core context, and Dear ImGui
// bound to both. Interface thread only.
#include <string>

struct SDL_Window;

namespace PlatformWindow {

struct WindowOptions {
    const char* title = "Tessaloom";
    int width = 1280;
    int height = 720;
    bool hidden = false;   // tests draw into a window that is never shown
};

struct MainWindow {
    SDL_Window* sdl = nullptr;
    void* glContext = nullptr;   // SDL_GLContext
    bool sdlStarted = false;
    bool imguiStarted = false;
    bool closeRequested = false;
};

// Creates the window, its GL context and the toolkit context with both
// back-ends. On failure everything made so far is released again.
bool Open(const WindowOptions& options, MainWindow* window, std::string* error);

// Hands pending events to the toolkit; false once the user closed the window.
bool PumpEvents(MainWindow& window);

// Starts a toolkit frame; widgets may be issued until DrawFrame.
void BeginFrame(MainWindow& window);

// Whether a toolkit key (ImGuiKey_*) went down this frame; held keys do not
// repeat. Valid between BeginFrame and DrawFrame.
bool KeyPressed(int imguiKey);

// Renders the toolkit's draw data over a framebuffer cleared to the given
// RGBA colour (0..1). The result is shown by PresentFrame.
void DrawFrame(MainWindow& window, const float clearColor[4]);

// Copies RGBA pixels of the frame drawn but not yet presented; rows run
// bottom to top, as OpenGL stores them.
bool ReadPixels(MainWindow& window, int x, int y, int width, int height, unsigned char* rgba);

void PresentFrame(MainWindow& window);

void Close(MainWindow& window);

}  // namespace PlatformWindow

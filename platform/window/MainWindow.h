#pragma once
// The program's window: SDL2 with an OpenGL 3.3 core context, and Dear ImGui
// bound to both. Borderless: the interface draws its own title bar and the
// hit test turns it and the edges into moving and sizing. Interface thread only.
#include <functional>
#include <string>
#include <vector>

#include "platform/window/GraphicsDevice.h"
#include "platform/window/InputQueue.h"

struct SDL_Window;

namespace PlatformWindow {

struct WindowOptions {
    const char* title = "Tessaloom";
    int width = 1280;
    int height = 720;
    bool hidden = false;       // tests draw into a window that is never shown
    bool borderless = true;    // no system caption: the interface draws its own
};

// A rectangle in window pixels, max exclusive.
struct PixelRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Contains(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// What the interface published about its title bar, read by the hit test.
struct TitleBarGeometry {
    float uiScale = 1.0f;
    float titleBarHeight = 0.0f;            // logical units
    float dragStartX = 0.0f, dragEndX = 0.0f;  // logical units
    PixelRect captionButtons[3];            // minimise, maximise, close
    std::vector<PixelRect> popups;          // the toolkit's popups, tooltips and menus
};

enum class HitResult { Client, Caption, Top, Bottom, Left, Right, TopLeft, TopRight, BottomLeft, BottomRight };

// The hit test behind the borderless window, for a point in window pixels.
HitResult HitTest(const TitleBarGeometry& geometry, float x, float y, int width, int height, bool maximized);

// What one round of event handling saw.
struct EventRound {
    bool dispatched = false;     // an event other than an accelerator key
    bool input = false;          // a key or mouse event
    bool nonMoveInput = false;   // an event other than a plain mouse move
};

struct MainWindow {
    SDL_Window* sdl = nullptr;
    void* glContext = nullptr;   // SDL_GLContext
    bool sdlStarted = false;
    bool imguiStarted = false;
    bool closeRequested = false;
    bool quitRequested = false;  // SDL_QUIT: the last window went or the session ends
    bool occluded = false;       // minimised or hidden: nothing is drawn
    bool resizePending = false;
    bool robustContext = false;  // loss can be detected
    bool nonMoveInputSinceFrame = false;
    TitleBarGeometry titleBar;
    InputQueue input;            // keys and pointer waiting for their frame
    // A key that is a menu accelerator is taken when its frame reaches it and
    // not given to the toolkit; returns true when it was one. sdlKey is an
    // SDL_Keycode.
    AcceleratorFn accelerator = nullptr;
    // Called for the wake-up events other threads post.
    void (*onWake)() = nullptr;
    // Called when a display is added, removed or changed.
    void (*onDisplayChange)() = nullptr;
    // Called once per drop with every dropped path (UTF-8), the pointer in
    // window pixels and whether Alt was held.
    void (*onDrop)(const std::vector<std::string>& paths, float x, float y, bool altHeld) = nullptr;
    std::vector<std::string> droppedPaths;  // gathered until the drop completes
};

// After SDL's video start: SDL fell back on a driver that shows nothing
// (offscreen, dummy) because no display answered; one asked for by name
// through SDL_VIDEODRIVER is taken as meant.
bool VideoDriverDrawsNowhere();

// Creates the window, its GL context and the toolkit context with both
// back-ends. Without a display it fails and says so. On failure everything
// made so far is released again. SDL's own signal handlers are left out: the
// program handles its signals itself.
bool Open(const WindowOptions& options, MainWindow* window, std::string* error);

// Hands pending events to the toolkit; false once the user closed the window.
bool PumpEvents(MainWindow& window);

// Waits up to ms for an event; true when one is queued. Never takes it.
bool WaitForEvent(int ms);
// Hands every queued event on and reports what came.
EventRound DispatchEvents(MainWindow& window);
// Any thread: wakes a waiting loop (calls onWake on the interface thread).
void PostWake();

// Key or pointer events wait for a later frame: draw the next one soon.
bool HasWaitingInput(const MainWindow& window);

// Starts a toolkit frame laid out in logical units: the display size is
// divided by uiScale and the framebuffer scale set to it, as is the mouse.
// The frame takes its share of the waiting input first.
void BeginFrame(MainWindow& window, float uiScale = 1.0f);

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

// Runs frames of a toolkit context of its own over the window until frame()
// returns true, for a modal dialog asked for in the middle of the
// interface's frame; the interface's context is current again afterwards.
// Closing the window ends it early (false) and stays requested; wake-ups
// that came meanwhile are posted again.
bool RunModalFrames(MainWindow& window, const std::function<bool()>& frame, const float clearColor[4]);

// The usable area of the window's display (0 x 0 when unknown), its index,
// and its raw horizontal DPI and size in pixels (0 when unknown).
void WorkAreaOf(MainWindow& window, int* width, int* height);
int DisplayOf(MainWindow& window);
// The centre of the window in desktop pixels (0, 0 without a window).
void WindowCentre(MainWindow& window, int* x, int* y);
// One display as the window system reports it.
struct DisplayDescription {
    std::string name;  // the system's name for it; may be empty
    int number = 0;    // 1-based
    int left = 0, top = 0, width = 0, height = 0;
    double refreshRate = 0.0;  // Hz; 0 when unknown
    bool primary = false;
    bool hostsWindow = false;  // the window is on it
};
std::vector<DisplayDescription> ListDisplays(MainWindow& window);
// The refresh rate of the display the window is on, in Hz; 0 when unknown.
double RefreshRateOf(MainWindow& window);
void DisplayRawDpiAndSize(int display, float* dpi, int* width, int* height);
// The size of what is drawn, in pixels (0 x 0 without a window).
void DrawableSizeOf(MainWindow& window, int* width, int* height);
// The DPI scale of the window: drawable pixels per window unit.
float DpiScaleOf(MainWindow& window);
void SetSize(MainWindow& window, int width, int height);
void SetMinimumSize(MainWindow& window, int width, int height);
void BringToFront(MainWindow& window);
void Minimize(MainWindow& window);
void ToggleMaximize(MainWindow& window);
bool IsMaximized(MainWindow& window);

// Draws the user to a window that waits for an answer: restores it when
// minimised and flashes it while another program has the focus.
void DrawAttention(MainWindow& window);

void Close(MainWindow& window);

}  // namespace PlatformWindow

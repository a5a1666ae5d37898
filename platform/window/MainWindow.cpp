/*
 * Runs the main window: SDL supplies the window and events, OpenGL the surface, and Dear ImGui the
 * interface drawn on it. Open builds these layers in order and Close takes them down, also after a
 * failed start. Between frames DispatchEvents sorts SDL's events into the input queue, the
 * toolkit's back-end and the window's flags. BeginFrame then feeds the queue to the toolkit,
 * DrawFrame renders and PresentFrame shows the picture. RunModalFrames repeats that cycle in a
 * nested loop with its own toolkit context and queue.
 */
#include "platform/window/MainWindow.h"
#include "platform/window/PictureOutputWindow.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"

namespace PlatformWindow {
namespace {

constexpr float kResizeBandLogical = 6.0f;

// Zero until Open registers the type, which is why it is tested before each comparison. Close
// leaves it set, so a second Open keeps the same number.
Uint32 gWakeEvent = 0;

// The message is built before this call, so the SDL calls made by Close cannot replace the SDL
// error text in it.
bool Fail(MainWindow& window, std::string* error, const std::string& what) {
    if (error) *error = what;
    Close(window);
    return false;
}

// SDL calls this with the MainWindow address given in Open, so that object must not move while the
// test is installed. The point and SDL_GetWindowSize use the same window units, so HitTest can
// compare them directly.
SDL_HitTestResult SdlHitTest(SDL_Window* sdl, const SDL_Point* point, void* data) {
    const MainWindow& window = *static_cast<const MainWindow*>(data);
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    bool maximized = (SDL_GetWindowFlags(sdl) & SDL_WINDOW_MAXIMIZED) != 0;
    switch (HitTest(window.titleBar, float(point->x), float(point->y), w, h, maximized)) {
        case HitResult::Caption: return SDL_HITTEST_DRAGGABLE;
        case HitResult::Top: return SDL_HITTEST_RESIZE_TOP;
        case HitResult::Bottom: return SDL_HITTEST_RESIZE_BOTTOM;
        case HitResult::Left: return SDL_HITTEST_RESIZE_LEFT;
        case HitResult::Right: return SDL_HITTEST_RESIZE_RIGHT;
        case HitResult::TopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
        case HitResult::TopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
        case HitResult::BottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
        case HitResult::BottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
        case HitResult::Client: break;
    }
    // A client point is left to the program, whose clicks then arrive as ordinary mouse events.
    return SDL_HITTEST_NORMAL;
}

}  // namespace

// True when SDL ended up on a driver without a screen that nobody asked for, which Open reports as
// a missing display.
bool VideoDriverDrawsNowhere() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0)) return false;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    // The hint may list several drivers, hence the substring search: with "x11,dummy" asked for
    // and dummy in use, the answer is false and Open goes on.
    return !asked || std::strstr(asked, driver) == nullptr;
}

namespace {

// Only decides EventRound's input mark, not who handles the event. Text composition counts here
// although QueueSdlInput leaves it to the back-end.
bool IsInputEvent(Uint32 type) {
    switch (type) {
        case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING:
        case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The order of the tests sets the priority: a popup reaching over the border stays clickable, and
// the resize band wins over a caption button that it overlaps.
HitResult HitTest(const TitleBarGeometry& g, float x, float y, int width, int height, bool maximized) {
    for (const PixelRect& r : g.popups)
        if (r.Contains(x, y)) return HitResult::Client;
    if (!maximized) {
        // Rounded to whole units: at scale 1.25, 6 * 1.25 + 0.5 = 8, so the top band covers y from
        // 0 up to 8, and in a window 1000 wide the right band starts at 992.
        float band = static_cast<float>(static_cast<int>(kResizeBandLogical * g.uiScale + 0.5f));
        bool top = y >= 0 && y < band;
        bool bottom = y >= height - band && y < height;
        bool left = x >= 0 && x < band;
        bool right = x >= width - band && x < width;
        // Corners come before sides, since a corner point passes both side tests and would
        // otherwise never give a diagonal resize.
        if (top && left) return HitResult::TopLeft;
        if (top && right) return HitResult::TopRight;
        if (bottom && left) return HitResult::BottomLeft;
        if (bottom && right) return HitResult::BottomRight;
        if (top) return HitResult::Top;
        if (bottom) return HitResult::Bottom;
        if (left) return HitResult::Left;
        if (right) return HitResult::Right;
    }
    for (const PixelRect& r : g.captionButtons)
        if (r.Contains(x, y)) return HitResult::Client;
    // Title bar height and drag limits are in unscaled interface units and are scaled here, while
    // the popup and button rectangles are compared as they stand. A height of 32 at scale 1.5
    // makes the top 48 units draggable between the two limits.
    float barHeight = g.titleBarHeight * g.uiScale;
    if (barHeight > 0 && y >= 0 && y < barHeight && x >= g.dragStartX * g.uiScale && x < g.dragEndX * g.uiScale)
        return HitResult::Caption;
    return HitResult::Client;
}

// The layers start in the order they depend on each other: SDL, window, GL context, toolkit. Each
// started flag is set once its part is up, so Close after a failure undoes only what exists. The
// window must not be open already, because the reset would drop its handles unreleased.
bool Open(const WindowOptions& options, MainWindow* window, std::string* error) {
    *window = MainWindow{};
    // SIGINT and SIGTERM are the program's own: they end the session in order.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Closing the window asks about unsaved work first; only the program ends the loop.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return Fail(*window, error, std::string("could not start SDL video: ") + SDL_GetError());
    window->sdlStarted = true;
    if (VideoDriverDrawsNowhere())
        return Fail(*window, error, "there is no display (DISPLAY is not set, or no X or Wayland server answers)");
    if (gWakeEvent == 0) gWakeEvent = SDL_RegisterEvents(1);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (options.borderless) flags |= SDL_WINDOW_BORDERLESS;
    // SDL reads the GL attributes when it creates a window with the OpenGL flag, so they have to
    // be set before that.
    PrepareGlAttributes();
    window->sdl = SDL_CreateWindow(options.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   options.width, options.height, flags);
    if (!window->sdl)
        return Fail(*window, error, std::string("could not create the window: ") + SDL_GetError());
    if (!CreateD3DDevice(*window))
        return Fail(*window, error, std::string("could not create an OpenGL 3.3 core context: ") + SDL_GetError());
    // Without a system border nothing else tells the desktop where the window can be dragged or
    // resized.
    if (options.borderless) SDL_SetWindowHitTest(window->sdl, &SdlHitTest, window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;   // layout is not kept between sessions
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Set before the back-ends start, so that Close destroys the context even if one of them
    // fails.
    window->imguiStarted = true;
    if (!ImGui_ImplSDL2_InitForOpenGL(window->sdl, window->glContext) ||
        !ImGui_ImplOpenGL3_Init(kGlslVersion)) {
        return Fail(*window, error, "could not start the toolkit's SDL2/OpenGL back-ends");
    }
    printf("[Window] OpenGL %s (%s)%s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
           reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
           ReportsGraphicsReset() ? "" : ", device loss not reported by this driver");
    return true;
}

// The two flags are not cleared here, so once false the answer stays false until they are reset.
bool PumpEvents(MainWindow& window) {
    DispatchEvents(window);
    return !window.closeRequested && !window.quitRequested;
}

namespace {

// SDL hands a drop over one path at a time; the whole list goes on at the end.
void TakeDropEvent(MainWindow& window, SDL_Event& event) {
    // Starts from an empty list, so paths left by a drop that never completed are not mixed in.
    if (event.type == SDL_DROPBEGIN) window.droppedPaths.clear();
    if (event.type == SDL_DROPFILE && event.drop.file) window.droppedPaths.push_back(event.drop.file);
    // SDL allocates this string and leaves freeing it to the receiver; a path was copied just
    // above, while dropped text is discarded.
    if (event.drop.file) SDL_free(event.drop.file);
    if (event.type != SDL_DROPCOMPLETE) return;
    std::vector<std::string> paths = std::move(window.droppedPaths);
    window.droppedPaths.clear();
    // The window's own pointer events say where it is; a drag from another
    // program may bring none, and only then is the desktop asked.
    float x = window.input.pointerX, y = window.input.pointerY;
    // -FLT_MAX is the queue's mark for a pointer outside the window. The fallback subtracts the
    // window's position: a desktop x of 900 with the window at 700 gives 200.
    if (x == -FLT_MAX || y == -FLT_MAX) {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        if (window.sdl) SDL_GetWindowPosition(window.sdl, &wx, &wy);
        x = float(gx - wx);
        y = float(gy - wy);
    }
    bool alt = (SDL_GetModState() & KMOD_ALT) != 0;
    if (window.onDrop) window.onDrop(paths, x, y, alt);
}

}  // namespace

// With a null event SDL only waits and leaves the event in its queue, where DispatchEvents finds
// it.
bool WaitForEvent(int ms) { return SDL_WaitEventTimeout(nullptr, ms) == 1; }

// Drains SDL's queue, handing each event to the first taker: wake, drop, picture window, input
// queue, then the toolkit's back-end. Only what passes all of these can change the window's own
// flags.
EventRound DispatchEvents(MainWindow& window) {
    EventRound round;
    SDL_Event event;
    Uint32 id = window.sdl ? SDL_GetWindowID(window.sdl) : 0;
    while (SDL_PollEvent(&event)) {
        if (gWakeEvent != 0 && event.type == gWakeEvent) {
            round.dispatched = true;
            if (window.onWake) window.onWake();
            continue;
        }
        if (event.type == SDL_DROPFILE || event.type == SDL_DROPTEXT || event.type == SDL_DROPBEGIN ||
            event.type == SDL_DROPCOMPLETE) {
            round.dispatched = true;
            TakeDropEvent(window, event);
            continue;
        }
        round.dispatched = true;
        // Tested before the input marks, so an event taken by the output window counts as
        // dispatched but not as input here.
        if (TakePictureWindowEvent(event)) continue;
        if (IsInputEvent(event.type)) round.input = true;
        // Anything but motion sets this, window events included. It gathers over several rounds
        // until BeginFrame clears it.
        if (event.type != SDL_MOUSEMOTION) window.nonMoveInputSinceFrame = true;
        // Queued events skip the back-end, since the toolkit would otherwise get them twice: now,
        // and again from FeedFrameInput.
        if (QueueSdlInput(window.input, event)) continue;
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT) window.quitRequested = true;
        if (event.type == SDL_DISPLAYEVENT && window.onDisplayChange) window.onDisplayChange();
        if (event.type != SDL_WINDOWEVENT || event.window.windowID != id) continue;
        switch (event.window.event) {
            // Closing is only noted; the window stays until Close is called.
            case SDL_WINDOWEVENT_CLOSE: window.closeRequested = true; break;
            case SDL_WINDOWEVENT_SIZE_CHANGED: window.resizePending = true; break;
            case SDL_WINDOWEVENT_MINIMIZED: case SDL_WINDOWEVENT_HIDDEN: window.occluded = true; break;
            case SDL_WINDOWEVENT_RESTORED: case SDL_WINDOWEVENT_SHOWN: case SDL_WINDOWEVENT_EXPOSED:
            case SDL_WINDOWEVENT_MAXIMIZED:
                window.occluded = false;
                break;
            default: break;
        }
    }
    round.nonMoveInput = window.nonMoveInputSinceFrame;
    return round;
}

// SDL allows pushing events from any thread, so a worker can use this to have onWake run where
// events are dispatched. Before the first Open it does nothing.
void PostWake() {
    if (gWakeEvent == 0) return;
    SDL_Event event{};
    event.type = gWakeEvent;
    SDL_PushEvent(&event);
}

bool HasWaitingInput(const MainWindow& window) { return HasWaitingInput(window.input); }

// The back-ends go first because they set the display size and pointer anew, which the queue and
// the scaling then adjust; ImGui::NewFrame reads the result and so comes last.
void BeginFrame(MainWindow& window, float uiScale) {
    ImGui_ImplOpenGL3_NewFrame();
    // The back-end's pointer is the desktop's minus the window's position,
    // stale where no window manager reports moves; the queue's replaces it.
    ImGui_ImplSDL2_NewFrame();
    window.nonMoveInputSinceFrame = false;
    // Written as a negation so that NaN falls back to 1 as well as zero and negative scales.
    if (!(uiScale > 0.0f)) uiScale = 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    FeedFrameInput(window.input, io, window.accelerator);
    // Over the output window the pointer is not over the interface, and the
    // cursor the toolkit just showed stays hidden there.
    if (PointerOverPictureWindow()) {
        SDL_ShowCursor(SDL_DISABLE);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    // Layout gets smaller units while the pixel count stays the same: 1920 at scale 1.5 is laid
    // out as 1280, and the framebuffer scale grows from 1 to 1.5, giving 1920 again.
    io.DisplaySize = ImVec2(io.DisplaySize.x / uiScale, io.DisplaySize.y / uiScale);
    io.DisplayFramebufferScale = ImVec2(io.DisplayFramebufferScale.x * uiScale, io.DisplayFramebufferScale.y * uiScale);
    // The no-pointer mark is left as it is, since dividing would change its value.
    if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX)
        io.MousePos = ImVec2(io.MousePos.x / uiScale, io.MousePos.y / uiScale);
    ImGui::NewFrame();
}

// The false turns key repeat off, so a held key answers once per press.
bool KeyPressed(int imguiKey) {
    // This toolkit version reads keys by the back-end's own index (SDL
    // scancodes), so the toolkit key is mapped first.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(imguiKey), false);
}

// Renders into the back buffer without showing it, which leaves room for ReadPixels before
// PresentFrame. The drawable size is asked for on each frame, so a pending resize is settled here.
void DrawFrame(MainWindow& window, const float clearColor[4]) {
    ImGui::Render();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    window.resizePending = false;
    glViewport(0, 0, width, height);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Call between DrawFrame and PresentFrame, as a swap leaves the back buffer undefined. The buffer
// needs width * height * 4 bytes, 20000 for 100 by 50. As usual in OpenGL, y counts from the
// bottom and the lowest row comes first.
bool ReadPixels(MainWindow& window, int x, int y, int width, int height, unsigned char* rgba) {
    if (!window.glContext || width <= 0 || height <= 0)
        return false;
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

void PresentFrame(MainWindow& window) {
    SDL_GL_SwapWindow(window.sdl);
}

// Calls frame until it returns true or the user closes the window or quits. False means closed or
// quit; true covers the other endings, including back-ends that did not start, in which case frame
// is never called.
bool RunModalFrames(MainWindow& window, const std::function<bool()>& frame, const float clearColor[4]) {
    constexpr int kModalWaitMs = 16;
    // The interface's context comes back on every way out, an exception included.
    // The dialog draws with the interface's fonts: it shares their atlas, whose
    // texture the renderer of its own context uploads again and then drops,
    // so the interface's texture is handed back to the atlas at the end.
    struct ModalContext {
        // Members are initialised in the order written, so the outer context's settings are read
        // before the inner one is created.
        ImGuiContext* outer = ImGui::GetCurrentContext();
        ImFontAtlas* fonts = outer ? ImGui::GetIO().Fonts : nullptr;
        ImTextureID outerTexture = fonts ? fonts->TexID : nullptr;
        ImFont* outerDefault = outer ? ImGui::GetIO().FontDefault : nullptr;
        float outerScale = outer ? ImGui::GetIO().FontGlobalScale : 1.0f;
        ImGuiContext* inner = ImGui::CreateContext(fonts);
        bool platformReady = false, rendererReady = false;
        ~ModalContext() {
            // The back-ends shut down through the current context, so this runs while the inner
            // one is still current. The flags skip whatever did not start.
            if (rendererReady) ImGui_ImplOpenGL3_Shutdown();
            if (platformReady) ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(inner);
            if (fonts) fonts->SetTexID(outerTexture);
            ImGui::SetCurrentContext(outer);
        }
    } modal;
    ImGui::SetCurrentContext(modal.inner);
    ImGui::GetIO().IniFilename = nullptr;
    // A new context starts with default settings, so font and scale are copied for the dialog to
    // match the interface.
    ImGui::GetIO().FontDefault = modal.outerDefault;
    ImGui::GetIO().FontGlobalScale = modal.outerScale;
    modal.platformReady = ImGui_ImplSDL2_InitForOpenGL(window.sdl, window.glContext);
    modal.rendererReady = modal.platformReady && ImGui_ImplOpenGL3_Init(kGlslVersion);
    const bool rendererReady = modal.rendererReady;
    const Uint32 id = SDL_GetWindowID(window.sdl);
    InputQueue input;
    bool finished = !rendererReady, closed = false, woken = false;
    while (!finished && !closed) {
        SDL_Event event;
        // Waits at most 16 ms, so the dialog is redrawn about 60 times a second even without
        // events; the inner loop then takes everything else that is pending.
        bool have = SDL_WaitEventTimeout(&event, kModalWaitMs) == 1;
        while (have) {
            if (gWakeEvent != 0 && event.type == gWakeEvent) {
                // onWake is not run inside the dialog. Any number of wakes is remembered as one
                // and posted again after the loop.
                woken = true;
            } else if (event.type == SDL_QUIT) {
                window.quitRequested = closed = true;
            } else if (event.type == SDL_WINDOWEVENT && event.window.windowID == id &&
                       event.window.event == SDL_WINDOWEVENT_CLOSE) {
                window.closeRequested = closed = true;
            } else if (event.type != SDL_DROPFILE && event.type != SDL_DROPTEXT && event.type != SDL_DROPBEGIN &&
                       event.type != SDL_DROPCOMPLETE && !QueueSdlInput(input, event)) {
                ImGui_ImplSDL2_ProcessEvent(&event);
            }
            have = SDL_PollEvent(&event) == 1;
        }
        if (closed) break;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        FeedFrameInput(input, ImGui::GetIO());
        ImGui::NewFrame();
        // The last frame is drawn as well, because a started toolkit frame has to be ended by the
        // Render call in DrawFrame.
        finished = frame();
        DrawFrame(window, clearColor);
        PresentFrame(window);
    }
    if (woken) PostWake();
    return !closed;
}

// Gives 0 by 0 when the display or its usable area cannot be found.
void WorkAreaOf(MainWindow& window, int* width, int* height) {
    SDL_Rect r{0, 0, 0, 0};
    int display = DisplayOf(window);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) r = SDL_Rect{0, 0, 0, 0};
    *width = r.w;
    *height = r.h;
}

// Negative without a window or when SDL fails, so callers test for less than zero.
int DisplayOf(MainWindow& window) { return window.sdl ? SDL_GetWindowDisplayIndex(window.sdl) : -1; }

void WindowCentre(MainWindow& window, int* x, int* y) { SdlWindowCentre(window.sdl, x, y); }

// A display whose bounds cannot be read is left out but keeps its number: if the second of three
// fails, the list holds 1 and 3.
std::vector<DisplayDescription> ListDisplays(MainWindow& window) {
    std::vector<DisplayDescription> list;
    const int count = SDL_GetNumVideoDisplays();
    const int host = DisplayOf(window);
    for (int i = 0; i < count; ++i) {
        SDL_Rect bounds{0, 0, 0, 0};
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        DisplayDescription d;
        const char* name = SDL_GetDisplayName(i);
        d.name = name ? name : "";
        d.number = i + 1;
        d.left = bounds.x;
        d.top = bounds.y;
        d.width = bounds.w;
        d.height = bounds.h;
        SDL_DisplayMode mode;
        // An unknown rate leaves the description's default in place.
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0 && mode.refresh_rate > 0) d.refreshRate = mode.refresh_rate;
        // SDL puts the primary display first and at the origin.
        d.primary = bounds.x == 0 && bounds.y == 0;
        d.hostsWindow = i == host;
        list.push_back(d);
    }
    return list;
}

// Zero stands for an unknown rate, so check it before dividing by it.
double RefreshRateOf(MainWindow& window) {
    SDL_DisplayMode mode;
    const int display = DisplayOf(window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return 0.0;
    return mode.refresh_rate;
}

// The outputs are filled independently, and each stays zero if its query fails. The density is the
// horizontal one.
void DisplayRawDpiAndSize(int display, float* dpi, int* width, int* height) {
    *dpi = 0.0f;
    *width = *height = 0;
    float hdpi = 0.0f;
    SDL_Rect bounds{0, 0, 0, 0};
    if (display < 0) return;
    if (SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f) *dpi = hdpi;
    if (SDL_GetDisplayBounds(display, &bounds) == 0) *width = bounds.w, *height = bounds.h;
}

void DrawableSizeOf(MainWindow& window, int* width, int* height) {
    *width = *height = 0;
    if (window.sdl) SDL_GL_GetDrawableSize(window.sdl, width, height);
}

// Pixels per window unit: 2560 pixels across a window 1280 wide give 2. A zero width falls back to
// 1, which also avoids dividing by zero.
float DpiScaleOf(MainWindow& window) {
    if (!window.sdl) return 1.0f;
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window.sdl, &w, &h);
    SDL_GL_GetDrawableSize(window.sdl, &dw, &dh);
    return w > 0 && dw > 0 ? float(dw) / float(w) : 1.0f;
}

void SetSize(MainWindow& window, int width, int height) {
    if (window.sdl) SDL_SetWindowSize(window.sdl, width, height);
}

void SetMinimumSize(MainWindow& window, int width, int height) {
    if (window.sdl) SDL_SetWindowMinimumSize(window.sdl, width, height);
}

void BringToFront(MainWindow& window) {
    if (!window.sdl) return;
    if (SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window.sdl);
    SDL_RaiseWindow(window.sdl);
}

void Minimize(MainWindow& window) {
    if (window.sdl) SDL_MinimizeWindow(window.sdl);
}

void ToggleMaximize(MainWindow& window) {
    if (!window.sdl) return;
    if (IsMaximized(window))
        SDL_RestoreWindow(window.sdl);
    else
        SDL_MaximizeWindow(window.sdl);
}

bool IsMaximized(MainWindow& window) {
    return window.sdl && (SDL_GetWindowFlags(window.sdl) & SDL_WINDOW_MAXIMIZED) != 0;
}

// The flags are read before the restore, so the focus test goes by the state the window was found
// in.
void DrawAttention(MainWindow& window) {
    if (!window.sdl) return;
    Uint32 flags = SDL_GetWindowFlags(window.sdl);
    if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window.sdl);
    if (!(flags & SDL_WINDOW_INPUT_FOCUS)) SDL_FlashWindow(window.sdl, SDL_FLASH_UNTIL_FOCUSED);
}

// Takes the layers down in reverse order: the toolkit's renderer deletes its GL objects while the
// context still exists, and SDL quits last.
void Close(MainWindow& window) {
    if (window.imguiStarted) {
        ImGuiIO& io = ImGui::GetIO();
        // A back-end sets its user data when it starts, so after a half-finished Open only the
        // started ones are shut down.
        if (io.BackendRendererUserData)
            ImGui_ImplOpenGL3_Shutdown();
        if (io.BackendPlatformUserData)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    // The hit test holds a pointer to this object, so it is removed before the teardown goes on.
    if (window.sdl) SDL_SetWindowHitTest(window.sdl, nullptr, nullptr);
    ReleaseD3D(window);
    if (window.sdl)
        SDL_DestroyWindow(window.sdl);
    if (window.sdlStarted)
        SDL_Quit();
    window = MainWindow{};
}

}  // namespace PlatformWindow

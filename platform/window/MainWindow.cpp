#include "platform/window/MainWindow.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <cstdio>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "imgui_impl_sdl.h"

namespace PlatformWindow {
namespace {

constexpr int kGlMajor = 3;
constexpr int kGlMinor = 3;
constexpr const char* kGlslVersion = "#version 330 core";

bool Fail(MainWindow& window, std::string* error, const std::string& what) {
    if (error) *error = what;
    Close(window);
    return false;
}

}  // namespace

bool Open(const WindowOptions& options, MainWindow* window, std::string* error) {
    *window = MainWindow{};
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return Fail(*window, error, std::string("could not start SDL video: ") + SDL_GetError());
    window->sdlStarted = true;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kGlMajor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kGlMinor);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    flags |= options.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    window->sdl = SDL_CreateWindow(options.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   options.width, options.height, flags);
    if (!window->sdl)
        return Fail(*window, error, std::string("could not create the window: ") + SDL_GetError());

    window->glContext = SDL_GL_CreateContext(window->sdl);
    if (!window->glContext)
        return Fail(*window, error, std::string("could not create an OpenGL 3.3 core context: ") + SDL_GetError());
    SDL_GL_MakeCurrent(window->sdl, window->glContext);
    SDL_GL_SetSwapInterval(1);   // paced by the display where it can be

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;   // layout is not kept between sessions
    window->imguiStarted = true;
    if (!ImGui_ImplSDL2_InitForOpenGL(window->sdl, window->glContext) ||
        !ImGui_ImplOpenGL3_Init(kGlslVersion)) {
        return Fail(*window, error, "could not start the toolkit's SDL2/OpenGL back-ends");
    }
    printf("[Window] OpenGL %s (%s)\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
           reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    return true;
}

bool PumpEvents(MainWindow& window) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT)
            window.closeRequested = true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
            event.window.windowID == SDL_GetWindowID(window.sdl))
            window.closeRequested = true;
    }
    return !window.closeRequested;
}

void BeginFrame(MainWindow& window) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

bool KeyPressed(int imguiKey) {
    // This toolkit version reads keys by the back-end's own index (SDL
    // scancodes), so the toolkit key is mapped first.
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(imguiKey), false);
}

void DrawFrame(MainWindow& window, const float clearColor[4]) {
    ImGui::Render();
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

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

void Close(MainWindow& window) {
    if (window.imguiStarted) {
        ImGuiIO& io = ImGui::GetIO();
        if (io.BackendRendererUserData)
            ImGui_ImplOpenGL3_Shutdown();
        if (io.BackendPlatformUserData)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    if (window.glContext)
        SDL_GL_DeleteContext(window.glContext);
    if (window.sdl)
        SDL_DestroyWindow(window.sdl);
    if (window.sdlStarted)
        SDL_Quit();
    window = MainWindow{};
}

}  // namespace PlatformWindow

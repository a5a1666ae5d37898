#pragma once
// The window's graphics device: its OpenGL 3.3 core context, the textures
// made on it, the snapshot of a drawn frame the busy overlay freezes on, and
// the context's loss and rebuild. Interface thread only; other threads get a
// context of their own that shares its objects, never this one.
#include <cstdint>
#include <functional>
#include <string>

#include <imgui.h>

struct SDL_Window;

namespace PlatformWindow {

struct MainWindow;

inline constexpr const char* kGlslVersion = "#version 330 core";

// Sets the attributes a window's pixel format is chosen by (before it is made).
void PrepareGlAttributes();

// Makes the window's context current: a robust one where the driver offers
// it, else an ordinary one; display-paced swapping where allowed (a refusal
// is logged). False only when no context could be made.
bool CreateD3DDevice(MainWindow& window);
// Deletes the context and forgets the frame snapshot (its texture goes with
// the context). Harmless when nothing exists.
void ReleaseD3D(MainWindow& window);

// A mip-mapped texture of RGBA pixels (rows top to bottom), owned by the
// caller (ReleaseTexture); 0 without a current context, for an empty image
// or when the driver refuses it.
ImTextureID CreateTextureFromPixels(const uint8_t* rgba, int width, int height);
// Null is allowed.
void ReleaseTexture(ImTextureID texture);

// A picture texture: RGBA8 without mip levels, opaque black until its first
// update; 0 without a current context or when the driver refuses it.
ImTextureID CreateVideoTexture(int width, int height);
// Replaces the whole picture with rows top to bottom; false when refused.
bool UpdateVideoTexture(ImTextureID texture, const uint8_t* rgba, int width, int height);

// Copies the frame drawn but not yet presented into the snapshot texture,
// which is kept until the window's size changes; 0 when the copy failed. The
// texture holds the rows bottom to top: draw it with v running from 1 to 0.
ImTextureID CaptureFrameSnapshot(MainWindow& window);
// Deletes the snapshot texture now.
void ReleaseFrameSnapshot();

// A context sharing the window's objects, for another thread to make current
// with the window, or with target when given (SDL_GL_MakeCurrent); null when
// none can be made. The window's context stays current here.
void* CreateSharedContext(MainWindow& window, SDL_Window* target = nullptr);
// The centre of an SDL window in desktop pixels (0, 0 for null).
void SdlWindowCentre(SDL_Window* window, int* x, int* y);
void DeleteSharedContext(void* context);

// Whether the current context can report its own loss.
bool ReportsGraphicsReset();
// Loss of the context: the reset status (0 = none) when the context can
// report it, or a simulated one.
unsigned long GraphicsResetStatus(MainWindow& window);
void SimulateGraphicsReset(unsigned long status);
// Releases the toolkit's GL objects and the context and makes both again.
bool RecreateGraphics(MainWindow& window);
// Makes the next n RecreateGraphics calls fail, as a driver that stays away would.
void FailNextGraphicsRecreations(int n);

// A modal message outside the interface, which still works when it cannot
// draw; tests replace it.
using SimpleMessageHook = std::function<void(const std::string& title, const std::string& text)>;
SimpleMessageHook& GetSimpleMessageHook();
void ShowWarningMessage(const std::string& title, const std::string& text);
// Queues the quit event that ends the frame loop.
void PostQuitEvent();

}  // namespace PlatformWindow

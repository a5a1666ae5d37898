/*
 * Owns the window's OpenGL context and the textures made on it. CreateD3DDevice asks for a robust
 * context, falls back to an ordinary one and looks up the reset query; ReleaseD3D undoes this, and
 * RecreateGraphics runs both around a restart of the ImGui renderer. The texture functions work on
 * whichever context is current and share one pattern: clear old errors, bind, upload, check,
 * restore the binding. The reset query, the frame snapshot and the failure counter are file-level
 * state for a single window, so a second window would overwrite them.
 */
#include "platform/window/GraphicsDevice.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imgui_impl_opengl3.h"
#include "platform/MessageBox.h"
#include "platform/window/MainWindow.h"

namespace PlatformWindow {
namespace {

constexpr int kGlMajor = 3;
constexpr int kGlMinor = 3;
constexpr GLenum kGlNumExtensions = 0x821D;

using GetStringiFn = const GLubyte*(APIENTRY*)(GLenum, GLuint);
using GetResetStatusFn = GLenum(APIENTRY*)();
using GenerateMipmapFn = void(APIENTRY*)(GLenum);

// Null whenever the present context cannot report a reset. Looked up again for each new context
// and cleared with the old one, because the entry point belongs to the context it was fetched
// from.
GetResetStatusFn gResetStatus = nullptr;
// Holds one pretended status until GraphicsResetStatus takes it; 0 means none is waiting.
std::atomic<unsigned long> gSimulatedReset{0};
int gFailRecreations = 0;

struct FrameSnapshot {
    GLuint texture = 0;
    int width = 0, height = 0;
};
// A texture of 0 means no snapshot is held; otherwise width and height are the size it was
// allocated with.
FrameSnapshot gSnapshot;

// SDL keeps these attributes globally and applies them to the next context it creates, so they
// must be set before the call that makes one. Both robustness settings are written either way, so
// that a retry with false leaves nothing of the robust request behind.
void SetContextAttributes(bool robust) {
    int flags = SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG;
    if (robust) flags |= SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, flags);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION,
                        robust ? SDL_GL_CONTEXT_RESET_LOSE_CONTEXT : SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, kGlMajor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, kGlMinor);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

// A core profile no longer offers the single extension string, so the names are fetched one by
// one. The context must already be current, and whole names are compared, so a longer name with
// the same beginning does not match.
bool HasExtension(const char* name) {
    auto getStringi = reinterpret_cast<GetStringiFn>(SDL_GL_GetProcAddress("glGetStringi"));
    if (!getStringi) return false;
    GLint count = 0;
    glGetIntegerv(kGlNumExtensions, &count);
    for (GLint i = 0; i < count; ++i) {
        const char* ext = reinterpret_cast<const char*>(getStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (ext && std::strcmp(ext, name) == 0) return true;
    }
    return false;
}

// glGetError hands out one recorded error per call. Errors left by earlier code must be drained
// first, or the check after an upload would blame the upload for them.
void ClearGlErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

// The GL name travels inside the pointer-sized ImTextureID and is never dereferenced. GL name 0
// becomes null, which is why null can mean "no texture" throughout.
ImTextureID ToTextureId(GLuint id) { return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(id)); }
GLuint ToGlId(ImTextureID texture) { return static_cast<GLuint>(reinterpret_cast<intptr_t>(texture)); }

// Filtering of the bound texture; its edges are not repeated.
void SetSampling(GLint minFilter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Runs body with texture bound, putting the previous binding back.
template <typename Body>
bool WithTextureBound(GLuint texture, Body body) {
    // Code that bound a texture before the call can go on using it afterwards, whether or not body
    // succeeds.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, texture);
    bool ok = body();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return ok;
}

}  // namespace

void PrepareGlAttributes() { SetContextAttributes(true); }

bool ReportsGraphicsReset() { return gResetStatus != nullptr; }

bool CreateD3DDevice(MainWindow& window) {
    if (!window.sdl) return false;
    ReleaseD3D(window);
    // A robust context reports a reset; 3.3 core has no core entry for it,
    // so it comes from the extension when the driver lists it.
    SetContextAttributes(true);
    window.glContext = SDL_GL_CreateContext(window.sdl);
    // Remembers which of the two attempts worked; CreateSharedContext needs it to ask for matching
    // attributes.
    window.robustContext = window.glContext != nullptr;
    if (!window.glContext) {
        SetContextAttributes(false);
        window.glContext = SDL_GL_CreateContext(window.sdl);
    }
    if (!window.glContext) return false;
    SDL_GL_MakeCurrent(window.sdl, window.glContext);
    if (SDL_GL_SetSwapInterval(1) != 0)
        std::printf("[Window] frames are not paced by the display: %s\n", SDL_GetError());
    gResetStatus = nullptr;
    // The extension list is consulted first because a lookup may return a non-null address even
    // for a function the driver does not support.
    if (window.robustContext && HasExtension("GL_ARB_robustness"))
        gResetStatus = reinterpret_cast<GetResetStatusFn>(SDL_GL_GetProcAddress("glGetGraphicsResetStatusARB"));
    return true;
}

// The snapshot is forgotten even when there is no context, and the context is detached before it
// is deleted. Texture handles held elsewhere are not tracked here, so their owners must drop them.
void ReleaseD3D(MainWindow& window) {
    // The snapshot texture dies with the context.
    gSnapshot = FrameSnapshot{};
    if (!window.glContext) return;
    if (window.sdl) SDL_GL_MakeCurrent(window.sdl, nullptr);
    SDL_GL_DeleteContext(window.glContext);
    window.glContext = nullptr;
    gResetStatus = nullptr;
}

// rgba must hold width * height * 4 bytes: a 2 by 3 image needs 24. The texture is deleted again
// if the upload or the mip levels fail, so a null result leaves nothing to release.
ImTextureID CreateTextureFromPixels(const uint8_t* rgba, int width, int height) {
    if (!SDL_GL_GetCurrentContext() || !rgba || width <= 0 || height <= 0) return nullptr;
    auto generateMipmap = reinterpret_cast<GenerateMipmapFn>(SDL_GL_GetProcAddress("glGenerateMipmap"));
    if (!generateMipmap) return nullptr;
    ClearGlErrors();
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return nullptr;
    bool ok = WithTextureBound(id, [&] {
        SetSampling(GL_LINEAR_MIPMAP_LINEAR);
        // Unlike the texture binding, this setting is not put back and stays in force on the
        // context.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        if (glGetError() != GL_NO_ERROR) return false;
        // The minifying filter chosen above reads mip levels; without them the texture would be
        // incomplete and could not be sampled properly.
        generateMipmap(GL_TEXTURE_2D);
        return glGetError() == GL_NO_ERROR;
    });
    if (!ok) {
        glDeleteTextures(1, &id);
        return nullptr;
    }
    return ToTextureId(id);
}

ImTextureID CreateVideoTexture(int width, int height) {
    if (!SDL_GL_GetCurrentContext() || width <= 0 || height <= 0) return nullptr;
    constexpr uint32_t kOpaqueBlack = 0xFF000000u;  // bytes 0, 0, 0, 255
    // Both factors are widened before multiplying, since a product such as 50000 * 50000 would
    // overflow an int. The buffer takes four bytes per pixel and is freed on return.
    const std::vector<uint32_t> black(static_cast<size_t>(width) * static_cast<size_t>(height), kOpaqueBlack);
    ClearGlErrors();
    GLuint id = 0;
    glGenTextures(1, &id);
    if (id == 0) return nullptr;
    bool ok = WithTextureBound(id, [&] {
        SetSampling(GL_LINEAR);
        // Only level 0 is ever allocated, so it is declared the last one.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, black.data());
        return glGetError() == GL_NO_ERROR;
    });
    if (!ok) {
        glDeleteTextures(1, &id);
        return nullptr;
    }
    return ToTextureId(id);
}

// width and height should equal the size the texture was created with: a smaller picture replaces
// only the corner at the origin, and a larger one is refused by GL and returns false.
bool UpdateVideoTexture(ImTextureID texture, const uint8_t* rgba, int width, int height) {
    if (!texture || !rgba || width <= 0 || height <= 0 || !SDL_GL_GetCurrentContext()) return false;
    ClearGlErrors();
    return WithTextureBound(ToGlId(texture), [&] {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return glGetError() == GL_NO_ERROR;
    });
}

void ReleaseTexture(ImTextureID texture) {
    if (!texture || !SDL_GL_GetCurrentContext()) return;
    GLuint id = ToGlId(texture);
    glDeleteTextures(1, &id);
}

// Reads the back buffer, so it must run after drawing and before the swap, which leaves that
// buffer's contents undefined. The window's context has to be current already; it is not made
// current here. The returned texture stays owned by gSnapshot and must not go to ReleaseTexture.
ImTextureID CaptureFrameSnapshot(MainWindow& window) {
    if (!window.glContext || !window.sdl) return nullptr;
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(window.sdl, &width, &height);
    if (width <= 0 || height <= 0) return nullptr;
    ClearGlErrors();
    // Storage is made anew only when the drawable size differs, so repeated captures at one size
    // reuse the texture.
    if (gSnapshot.texture == 0 || gSnapshot.width != width || gSnapshot.height != height) {
        ReleaseFrameSnapshot();
        GLuint id = 0;
        glGenTextures(1, &id);
        if (id == 0) return nullptr;
        bool made = WithTextureBound(id, [&] {
            SetSampling(GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            return glGetError() == GL_NO_ERROR;
        });
        if (!made) {
            glDeleteTextures(1, &id);
            return nullptr;
        }
        gSnapshot = FrameSnapshot{id, width, height};
    }
    bool copied = WithTextureBound(gSnapshot.texture, [&] {
        glReadBuffer(GL_BACK);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
        return glGetError() == GL_NO_ERROR;
    });
    // After a failed copy the texture is kept in gSnapshot, and the next capture at this size
    // tries it again.
    return copied ? ToTextureId(gSnapshot.texture) : nullptr;
}

// Without a current context nothing can be deleted, so the record is only cleared.
void ReleaseFrameSnapshot() {
    if (gSnapshot.texture != 0 && SDL_GL_GetCurrentContext()) glDeleteTextures(1, &gSnapshot.texture);
    gSnapshot = FrameSnapshot{};
}

void* CreateSharedContext(MainWindow& window, SDL_Window* target) {
    if (!window.sdl || !window.glContext) return nullptr;
    SDL_GL_MakeCurrent(window.sdl, window.glContext);
    // Sharing is with whatever context is current, hence the switch to the window's context just
    // before. The flag goes back to 0 afterwards, or later contexts would try to share as well.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    // Contexts can share objects only if their reset notification settings agree, so the new one
    // follows the window's.
    SetContextAttributes(window.robustContext);
    SDL_GLContext shared = SDL_GL_CreateContext(target ? target : window.sdl);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    // Making a context makes it current: the interface's comes back.
    SDL_GL_MakeCurrent(window.sdl, window.glContext);
    return shared;
}

void SdlWindowCentre(SDL_Window* window, int* x, int* y) {
    *x = *y = 0;
    if (!window) return;
    int left = 0, top = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window, &left, &top);
    SDL_GetWindowSize(window, &width, &height);
    *x = left + width / 2;
    *y = top + height / 2;
}

void DeleteSharedContext(void* context) {
    if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}

// A simulated status is taken out by the exchange, so it is reported once, and it comes first,
// even when the window has no context.
unsigned long GraphicsResetStatus(MainWindow& window) {
    unsigned long simulated = gSimulatedReset.exchange(0);
    if (simulated != 0) return simulated;
    if (!window.glContext || !gResetStatus) return 0;
    return gResetStatus();
}

void SimulateGraphicsReset(unsigned long status) { gSimulatedReset.store(status); }

void FailNextGraphicsRecreations(int n) { gFailRecreations = n; }

bool RecreateGraphics(MainWindow& window) {
    if (!window.sdl) return false;
    // The renderer deletes its GL objects here, so this must come before the context goes. After a
    // failed earlier attempt its user data is null, and the check keeps a retry from shutting it
    // down twice.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
    ReleaseD3D(window);
    // The pretended failure comes after the release, so it leaves the window without a context,
    // just as a failed creation does. With n = 2, two calls fail and the third goes on to build.
    if (gFailRecreations > 0) {
        --gFailRecreations;
        return false;
    }
    if (!CreateD3DDevice(window)) return false;
    if (!ImGui_ImplOpenGL3_Init(kGlslVersion)) return false;
    window.resizePending = true;
    return true;
}

SimpleMessageHook& GetSimpleMessageHook() {
    static SimpleMessageHook hook;
    return hook;
}

void ShowWarningMessage(const std::string& title, const std::string& typographicText) {
    // The conversion happens before the hook is consulted, so a test receives the same text the
    // native box would show.
    const std::string text = PlainTextForNativeBox(typographicText);
    if (GetSimpleMessageHook()) {
        GetSimpleMessageHook()(title, text);
        return;
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title.c_str(), text.c_str(), nullptr) != 0)
        std::printf("[Window] could not show the message \"%s\": %s\n", text.c_str(), SDL_GetError());
}

void PostQuitEvent() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

}  // namespace PlatformWindow

/*
 * Shows video frames held in luma and chroma plane textures in a separate window, converting them
 * to RGB in a fragment shader. CreatePictureWindow makes the window and two contexts that share
 * objects, so textures filled through the upload context can be drawn through the drawing one. One
 * thread brackets its work with BeginPictureDrawing and EndPictureDrawing, drawing and then
 * swapping for each frame; another does the same with BeginPictureUploads and EndPictureUploads.
 * Both must have ended before DestroyPictureWindow. The list of window ids and the pointer state
 * have no lock and belong to the interface thread, which routes events through them.
 */
#include "platform/window/PictureOutputWindow.h"

// Must be defined before SDL_opengl.h is included, or the header leaves out the prototypes of the
// newer GL functions called directly below.
#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/window/MainWindow.h"

namespace PlatformWindow {

// Owns two SDL windows and two contexts. The GL names below are made and deleted on the drawing
// thread with drawContext current; null or zero means not made, which lets the clean-up code run
// on a half-built window.
struct PictureWindow {
    SDL_Window* sdl = nullptr;
    SDL_Window* uploadSurface = nullptr;  // hidden: the upload context's own drawable
    SDL_GLContext drawContext = nullptr;
    SDL_GLContext uploadContext = nullptr;
    GLuint program = 0;
    GLuint vertexArray = 0;
    GLuint block = 0;
    GLuint linear = 0;
    GLuint point = 0;
    bool robust = false;  // the contexts were asked to report a reset
    using ResetStatusFn = GLenum(APIENTRY*)();
    ResetStatusFn resetStatus = nullptr;  // of the drawing context, once it is current
};

namespace {

// One second: the longest an upload waits for the GPU before it counts as failed.
constexpr GLuint64 kUploadWaitNs = 1000000000ull;

// Interface thread: the output windows alive and the one under the pointer.
std::vector<uint32_t> gPictureWindowIds;
// An SDL window id, 0 when the pointer is over no output window.
uint32_t gPointerWindow = 0;
// Atomic so that a reset can be requested on one thread and picked up on another; 0 means none is
// pending.
std::atomic<unsigned long> gSimulatedPictureReset{0};

// Returns 0 for event types not listed, keyboard events among them, so TakePictureWindowEvent
// leaves those to the interface even while an output window has the focus.
uint32_t EventWindowId(const SDL_Event& event) {
    switch (event.type) {
        case SDL_WINDOWEVENT: return event.window.windowID;
        case SDL_MOUSEMOTION: return event.motion.windowID;
        case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: return event.button.windowID;
        case SDL_MOUSEWHEEL: return event.wheel.windowID;
        default: return 0;
    }
}
constexpr int kFilterPoint = 0;
// BuildProgram ties the shader's Picture block to this binding point and DrawPictureFrame attaches
// the buffer to it; the two must agree.
constexpr int kBlockBinding = 0;

// Makes one oversized triangle from the vertex index alone, so no vertex buffer is needed. Indices
// 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3); the long edge passes through the corner (1, -1),
// so the whole viewport is covered without a seam.
const char* const kVertexSource = R"(#version 330 core
void main() {
    float u = float((gl_VertexID * 2) & 2);
    float v = float(gl_VertexID & 2);
    gl_Position = vec4(u * 2.0 - 1.0, 1.0 - v * 2.0, 0.0, 1.0);
}
)";

// Window pixels run from the top left, as the picture rectangle is given.
const char* const kFragmentSource = R"(#version 330 core
layout(origin_upper_left) in vec4 gl_FragCoord;
layout(std140) uniform Picture {
    vec4 rowR; vec4 rowG; vec4 rowB; vec4 crop; vec4 view; vec4 lumaSize; vec4 chromaSize; vec4 params;
};
uniform sampler2D luma;
uniform sampler2D chromaU;
uniform sampler2D chromaV;
out vec4 colour;

vec4 Bicubic(sampler2D t, vec2 uv, vec4 size) {
    vec2 s = uv * size.xy;
    vec2 c = floor(s - 0.5) + 0.5;
    vec2 f = s - c;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 a = (c - 1.0) * size.zw;
    vec2 b = (c + w2 / w12) * size.zw;
    vec2 d = (c + 2.0) * size.zw;
    vec3 xs = vec3(a.x, b.x, d.x), wx = vec3(w0.x, w12.x, w3.x);
    vec3 ys = vec3(a.y, b.y, d.y), wy = vec3(w0.y, w12.y, w3.y);
    vec4 sum = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) sum += textureLod(t, vec2(xs[i], ys[j]), 0.0) * wx[i] * wy[j];
    return sum;
}

vec4 Tap(sampler2D t, vec2 uv, vec2 footprint, vec4 size) {
    int kind = int(params.z + 0.5);
    if (kind == 2) return Bicubic(t, uv, size);
    if (kind == 3) {
        vec2 q = footprint * 0.25;
        return 0.25 * (textureLod(t, uv + vec2(-q.x, -q.y), 0.0) + textureLod(t, uv + vec2(q.x, -q.y), 0.0) +
                       textureLod(t, uv + vec2(-q.x, q.y), 0.0) + textureLod(t, uv + vec2(q.x, q.y), 0.0));
    }
    return textureLod(t, uv, 0.0);  // point or linear, by the sampler bound
}

void main() {
    if (params.w > 0.5) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
    vec2 p = (gl_FragCoord.xy - view.xy) / view.zw;
    if (p.x < 0.0 || p.y < 0.0 || p.x >= 1.0 || p.y >= 1.0) { colour = vec4(0.0, 0.0, 0.0, 1.0); return; }
    vec2 uv = p * crop.xy + crop.zw;
    vec2 footprint = crop.xy / view.zw;
    float y = Tap(luma, uv, footprint, lumaSize).r;
    vec2 cbcr;
    if (params.y > 0.5)
        cbcr = vec2(Tap(chromaU, uv, footprint, chromaSize).r, Tap(chromaV, uv, footprint, chromaSize).r);
    else
        cbcr = Tap(chromaU, uv, footprint, chromaSize).rg;
    vec4 yuv = vec4(vec3(y, cbcr) * params.x, 1.0);
    colour = vec4(clamp(vec3(dot(rowR, yuv), dot(rowG, yuv), dot(rowB, yuv)), 0.0, 1.0), 1.0);
}
)";

// Returns 0 when compilation fails, after logging the driver's message (cut to 511 characters) and
// deleting the shader.
GLuint CompileStage(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    char log[512] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    SDL_Log("[Picture] shader: %s", log);
    glDeleteShader(shader);
    return 0;
}

// Needs a current context. Returns 0 on failure with nothing left over, and leaves the program in
// use on success.
GLuint BuildProgram() {
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, kVertexSource);
    const GLuint fragment = vertex ? CompileStage(GL_FRAGMENT_SHADER, kFragmentSource) : 0;
    if (!fragment) {
        if (vertex) glDeleteShader(vertex);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Once attached, a shader is only marked for deletion here and goes when the program does, so
    // this is right for both outcomes of the link.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        glDeleteProgram(program);
        return 0;
    }
    // glUniform1i writes to the program in use. The values stay with the program, so the texture
    // units are set once here; they match the order in which DrawPictureFrame binds luma and the
    // two chroma textures.
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "luma"), 0);
    glUniform1i(glGetUniformLocation(program, "chromaU"), 1);
    glUniform1i(glGetUniformLocation(program, "chromaV"), 2);
    glUniformBlockBinding(program, glGetUniformBlockIndex(program, "Picture"), kBlockBinding);
    return program;
}

// A sampler object overrides the filtering stored in the texture bound to the same unit, so the
// same planes can be drawn with either filter without touching them. Clamping keeps taps beyond
// the border from wrapping to the opposite side.
GLuint MakeSampler(GLint filter) {
    GLuint sampler = 0;
    glGenSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return sampler;
}

// GL keeps errors until they are read. Draining them first makes a later glGetError report only
// the calls made in between.
void ClearErrors() {
    while (glGetError() != GL_NO_ERROR) {
    }
}

}  // namespace

bool CanPlaceWindowsOnDisplays() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "x11") == 0;
}

PictureWindow* CreatePictureWindow(MainWindow& main, int left, int top, int width, int height, std::string& error) {
    if (!main.sdl || !main.glContext) {
        error = "could not create the output window";
        return nullptr;
    }
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_HIDDEN;
    SDL_Window* sdl = SDL_CreateWindow("Tessaloom Picture", left, top, width, height, flags);
    if (!sdl) {
        error = std::string("could not create the output window (") + SDL_GetError() + ")";
        return nullptr;
    }
    auto* window = new PictureWindow;
    window->sdl = sdl;
    window->robust = main.robustContext;
    // Registered before anything else can fail, since DestroyPictureWindow takes the id out again
    // on the failure path too.
    gPictureWindowIds.push_back(SDL_GetWindowID(sdl));
    window->uploadSurface = SDL_CreateWindow("Tessaloom Picture uploads", 0, 0, 1, 1,
                                             SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_SKIP_TASKBAR);
    window->drawContext = CreateSharedContext(main, sdl);
    window->uploadContext =
        window->drawContext && window->uploadSurface ? CreateSharedContext(main, window->uploadSurface) : nullptr;
    // One test covers three failures: the upload context is also null when the hidden window or
    // the drawing context could not be made.
    if (!window->uploadContext) {
        // The SDL message is read before the clean-up, whose own SDL calls could replace it.
        error = std::string("could not create the output's graphics context (") + SDL_GetError() + ")";
        DestroyPictureWindow(window);
        return nullptr;
    }
    SDL_SetWindowPosition(sdl, left, top);
    // Shown without taking the focus from the main window.
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(sdl);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");  // other windows take the focus as usual
    return window;
}

// Also undoes a partly finished CreatePictureWindow. The contexts go before the windows they draw
// to. The program, buffer and samplers are not released here; EndPictureDrawing does that while
// their context is current.
void DestroyPictureWindow(PictureWindow* window) {
    if (!window) return;
    DeleteSharedContext(window->uploadContext);
    DeleteSharedContext(window->drawContext);
    if (window->uploadSurface) SDL_DestroyWindow(window->uploadSurface);
    if (window->sdl) {
        // The id can only be asked for while the window still exists.
        const uint32_t id = SDL_GetWindowID(window->sdl);
        gPictureWindowIds.erase(std::remove(gPictureWindowIds.begin(), gPictureWindowIds.end(), id),
                                gPictureWindowIds.end());
        // With the id gone from the list, a later leave event would be ignored, so the cursor has
        // to be brought back now.
        if (gPointerWindow == id) {
            gPointerWindow = 0;
            SDL_ShowCursor(SDL_ENABLE);
        }
        SDL_DestroyWindow(window->sdl);
    }
    delete window;
}

bool BeginPictureDrawing(PictureWindow* window, std::string& error) {
    if (!window || SDL_GL_MakeCurrent(window->sdl, window->drawContext) != 0) {
        error = "could not prepare the output surface";
        return false;
    }
    // Paced by the display where the driver allows; the caller paces itself otherwise.
    SDL_GL_SetSwapInterval(1);
    window->program = BuildProgram();
    glGenVertexArrays(1, &window->vertexArray);
    glGenBuffers(1, &window->block);
    glBindBuffer(GL_UNIFORM_BUFFER, window->block);
    // Reserves 128 bytes: 32 floats, matching the eight vec4 of the shader's std140 block, which
    // has no padding between them.
    glBufferData(GL_UNIFORM_BUFFER, kPictureBlockFloats * sizeof(float), nullptr, GL_DYNAMIC_DRAW);
    window->linear = MakeSampler(GL_LINEAR);
    window->point = MakeSampler(GL_NEAREST);
    window->resetStatus = nullptr;
    // Without a robust context or the extension the pointer stays null, and
    // PictureWindowResetStatus then reports 0.
    if (window->robust && SDL_GL_ExtensionSupported("GL_ARB_robustness"))
        window->resetStatus =
            reinterpret_cast<PictureWindow::ResetStatusFn>(SDL_GL_GetProcAddress("glGetGraphicsResetStatusARB"));
    // EndPictureDrawing skips names that are zero, so it can clean up whichever of these were
    // made.
    if (!window->program || !window->vertexArray || !window->block || !window->linear || !window->point) {
        EndPictureDrawing(window);
        error = "could not prepare the output surface";
        return false;
    }
    return true;
}

// Must run on the drawing thread with its context still current, because the deletions act on the
// current context.
void EndPictureDrawing(PictureWindow* window) {
    if (!window) return;
    if (window->program) glDeleteProgram(window->program);
    if (window->vertexArray) glDeleteVertexArrays(1, &window->vertexArray);
    if (window->block) glDeleteBuffers(1, &window->block);
    if (window->linear) glDeleteSamplers(1, &window->linear);
    if (window->point) glDeleteSamplers(1, &window->point);
    // A zero program makes DrawPictureFrame refuse any further frame.
    window->program = window->vertexArray = window->block = window->linear = window->point = 0;
    glFinish();
    // Detaches the context from this thread, so that the interface thread can delete it later.
    SDL_GL_MakeCurrent(window->sdl, nullptr);
}

bool BeginPictureUploads(PictureWindow* window, std::string& error) {
    if (window && SDL_GL_MakeCurrent(window->uploadSurface, window->uploadContext) == 0) return true;
    error = std::string("could not prepare the output's frame uploads (") + SDL_GetError() + ")";
    return false;
}

void EndPictureUploads(PictureWindow* window) {
    if (!window) return;
    glFinish();
    SDL_GL_MakeCurrent(window->uploadSurface, nullptr);
}

bool TakePictureWindowEvent(const SDL_Event& event) {
    const uint32_t id = EventWindowId(event);
    if (id == 0 || std::find(gPictureWindowIds.begin(), gPictureWindowIds.end(), id) == gPictureWindowIds.end())
        return false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_ENTER) {
        // Going straight from output window A to B, B's enter may arrive before A's leave. The id
        // is then already B's, the leave no longer matches, and the cursor stays hidden.
        gPointerWindow = id;
        SDL_ShowCursor(SDL_DISABLE);
    } else if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_LEAVE && gPointerWindow == id) {
        gPointerWindow = 0;
        SDL_ShowCursor(SDL_ENABLE);
    }
    return true;
}

bool PointerOverPictureWindow() { return gPointerWindow != 0; }

uint32_t PictureWindowId(PictureWindow* window) { return window && window->sdl ? SDL_GetWindowID(window->sdl) : 0; }

unsigned long PictureWindowResetStatus(PictureWindow* window) {
    // Reads and clears in one step, so a simulated reset is reported once and the next query asks
    // the driver again.
    const unsigned long simulated = gSimulatedPictureReset.exchange(0);
    if (simulated != 0) return simulated;
    return window && window->resetStatus ? window->resetStatus() : 0;
}

void SimulatePictureWindowReset(unsigned long status) { gSimulatedPictureReset.store(status); }

void PictureWindowSize(PictureWindow* window, int* width, int* height) {
    *width = *height = 0;
    // Drawable pixels, since DrawPictureFrame sets its viewport from them; a missing window leaves
    // 0 x 0.
    if (window && window->sdl) SDL_GL_GetDrawableSize(window->sdl, width, height);
}

int PictureWindowDisplay(PictureWindow* window) {
    return window && window->sdl ? SDL_GetWindowDisplayIndex(window->sdl) : -1;
}

void PictureWindowCentre(PictureWindow* window, int* x, int* y) { SdlWindowCentre(window ? window->sdl : nullptr, x, y); }

bool CreatePlaneTextures(uint32_t textures[3], int lumaWidth, int lumaHeight, int chromaWidth, int chromaHeight,
                         int bitDepth) {
    // Depths above 8 take two bytes per sample: 10-bit planes go into GL_R16, 8-bit ones into
    // GL_R8. UploadPlaneTextures must be given the same depth and sizes.
    const bool wide = bitDepth > 8;
    ClearErrors();
    glGenTextures(3, textures);
    for (int p = 0; p < 3; ++p) {
        glBindTexture(GL_TEXTURE_2D, textures[p]);
        // Limiting the texture to level 0 makes it complete without mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_R16 : GL_R8, p == 0 ? lumaWidth : chromaWidth,
                     p == 0 ? lumaHeight : chromaHeight, 0, GL_RED, wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                     nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A single check after the loop covers the three textures; on an error DeletePlaneTextures
    // also zeroes the caller's names.
    if (glGetError() == GL_NO_ERROR) return true;
    DeletePlaneTextures(textures);
    return false;
}

void DeletePlaneTextures(uint32_t textures[3]) {
    for (int p = 0; p < 3; ++p) {
        if (textures[p]) glDeleteTextures(1, &textures[p]);
        textures[p] = 0;
    }
}

bool UploadPlaneTextures(const uint32_t textures[3], int lumaWidth, int lumaHeight, int chromaWidth,
                         int chromaHeight, int bitDepth, const uint8_t* const planes[3], const int pitches[3]) {
    const int bytes = bitDepth > 8 ? 2 : 1;
    ClearErrors();
    // The default alignment of 4 would round row starts up: an 8-bit plane with a pitch of 1922
    // bytes would be read as if it were 1924.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int p = 0; p < 3; ++p) {
        if (!textures[p] || !planes[p] || pitches[p] <= 0) return false;
        glBindTexture(GL_TEXTURE_2D, textures[p]);
        // GL counts the row length in samples, not bytes: a pitch of 3840 bytes is 1920 samples at
        // 10 bits.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, pitches[p] / bytes);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p == 0 ? lumaWidth : chromaWidth, p == 0 ? lumaHeight : chromaHeight,
                        GL_RED, bytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, planes[p]);
    }
    // Back to the default, where rows are as long as the upload is wide.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The window thread draws from another context: the copy must be done first.
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The flush bit sends the fence to the GPU; without it the wait could run out on commands
    // never submitted.
    const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, kUploadWaitNs);
    glDeleteSync(fence);
    // A wait that timed out or failed counts as a failed upload, even without a GL error.
    return glGetError() == GL_NO_ERROR && (waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED);
}

// Returns false until BeginPictureDrawing has built the program. No clear is needed: the triangle
// covers every pixel, and the shader paints black outside the view rectangle. With a view of x 240
// and width 1440, the pixel centre 100.5 gives (100.5 - 240) / 1440, which is negative, so it is
// black.
bool DrawPictureFrame(PictureWindow* window, const float block[kPictureBlockFloats], const uint32_t textures[3]) {
    if (!window || !window->program) return false;
    int width = 0, height = 0;
    PictureWindowSize(window, &width, &height);
    ClearErrors();
    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glBindBuffer(GL_UNIFORM_BUFFER, window->block);
    // Replacing the whole store, rather than writing into it, lets the driver hand out fresh
    // memory while an earlier draw may still read the old one.
    glBufferData(GL_UNIFORM_BUFFER, kPictureBlockFloats * sizeof(float), block, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, kBlockBinding, window->block);
    glUseProgram(window->program);
    glBindVertexArray(window->vertexArray);
    // Element 30 is params.z, the third value of the eighth vec4 (7 * 4 + 2). Adding 0.5 before
    // truncating rounds to the nearest filter number, as the shader does.
    const bool point = static_cast<int>(block[30] + 0.5f) == kFilterPoint;
    for (int p = 0; p < 3; ++p) {
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, textures[p]);
        // Bicubic needs the linear sampler as well: it merges the two middle taps of each axis
        // into one fetch between texels, taking 9 fetches instead of 16.
        glBindSampler(p, point ? window->point : window->linear);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // A texture still bound here would keep its storage after being deleted through the other
    // context.
    for (int p = 0; p < 3; ++p) {
        glActiveTexture(GL_TEXTURE0 + p);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    return glGetError() == GL_NO_ERROR;
}

void SwapPictureWindow(PictureWindow* window) {
    if (window && window->sdl) SDL_GL_SwapWindow(window->sdl);
}

// Needs the drawing context current. x and y count from the bottom left, and rgba must hold width
// * height * 4 bytes, so 16 for a 2 x 2 area.
bool ReadPictureWindowPixels(PictureWindow* window, int x, int y, int width, int height, unsigned char* rgba) {
    if (!window) return false;
    ClearErrors();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace PlatformWindow

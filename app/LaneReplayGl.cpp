/*
 * Issues OpenGL draws from inside the ImGui renderer through draw-list callbacks, borrowing its
 * bound program and vertex format. Lane shapes are uploaded to a buffer on their first draw and
 * drawn from it afterwards. The layer image works as a pair: DrawIntoImage turns the target to a
 * texture, the commands after it land there, and ShowImage turns the target back and draws the
 * texture over the window. gContext ties GL names to the context they were made in, so names from
 * a removed renderer are dropped rather than used. Installing sets the hooks; removing clears them
 * and moves gContext on.
 */
#include "app/LaneReplayGl.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include <imgui.h>

#include <SDL.h>

#include "core/FrameRequests.h"
#include "imgui_impl_opengl3_loader.h"
#include "ui/timeline/LaneDrawCache.h"
#include "ui/timeline/LayerImage.h"

namespace {

constexpr GLenum kStaticDraw = 0x88E4;
constexpr GLenum kDynamicDraw = 0x88E8;
constexpr GLenum kFramebuffer = 0x8D40;
constexpr GLenum kDrawFramebufferBinding = 0x8CA6;
constexpr GLenum kColourAttachment0 = 0x8CE0;
constexpr GLenum kFramebufferComplete = 0x8CD5;
constexpr GLenum kRgba8 = 0x8058;
constexpr GLenum kNearest = 0x2600;
constexpr GLenum kClampToEdge = 0x812F;
constexpr GLenum kTextureWrapS = 0x2802, kTextureWrapT = 0x2803;
// Follows the width ImDrawIdx was built with; a mismatch would make GL read the indices at the
// wrong stride.
constexpr GLenum kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

// Bumped whenever the renderer is removed: buffers noted under an older
// number belong to a context that is gone.
unsigned int gContext = 1;

// Attribute locations of one program in one context. Context 0 differs from gContext's first
// value, 1, so the first NoteProgram call looks them up; -1 is GL's answer for an attribute the
// program does not have.
struct Layout {
    unsigned int context = 0;
    GLuint program = 0;
    GLint position = -1, uv = -1, colour = -1;
};
Layout gReplayLayout;

// One buffer holds the vertices, then the indices.
void Upload(const LaneDrawGeometry& g) {
    const GLsizeiptr vertexBytes = static_cast<GLsizeiptr>(g.vertices.size() * sizeof(ImDrawVert));
    const GLsizeiptr indexBytes = static_cast<GLsizeiptr>(g.indices.size() * sizeof(ImDrawIdx));
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Reserves the whole size first, then fills the two parts. With 20-byte vertices, 4 of them
    // take bytes 0 to 79 and the indices start at 80, the offset DrawRun later gives
    // glDrawElements.
    glBufferData(GL_ARRAY_BUFFER, vertexBytes + indexBytes, nullptr, kStaticDraw);
    glBufferSubData(GL_ARRAY_BUFFER, 0, vertexBytes, g.vertices.data());
    glBufferSubData(GL_ARRAY_BUFFER, vertexBytes, indexBytes, g.indices.data());
    // The name is kept on the shape together with its context, so later draws skip the upload
    // until gContext changes. An older name is overwritten without a delete, since its context has
    // gone.
    g.gpuBuffer = buffer;
    g.gpuContext = gContext;
}

void Attribute(GLint location, GLint size, GLenum type, GLboolean normalised, size_t offset) {
    // A location of -1 would turn into a huge unsigned index, so the attribute is skipped.
    if (location < 0) return;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glVertexAttribPointer(static_cast<GLuint>(location), size, type, normalised, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offset));
}

// The toolkit's program, bound while its commands draw: where it reads a vertex.
void NoteProgram(GLuint program) {
    // Compares the context as well, because a new context can hand out the same program name with
    // other locations.
    if (gReplayLayout.context == gContext && gReplayLayout.program == program) return;
    gReplayLayout.context = gContext;
    gReplayLayout.program = program;
    gReplayLayout.position = glGetAttribLocation(program, "Position");
    gReplayLayout.uv = glGetAttribLocation(program, "UV");
    gReplayLayout.colour = glGetAttribLocation(program, "Color");
}

// The bound array buffer's vertices, as the toolkit lays them out.
void BindVertexLayout() {
    // glVertexAttribPointer captures the array buffer bound at the call, so this has to follow the
    // glBindBuffer of the buffer to draw. The colour's bytes are normalised, 255 becoming 1.0.
    Attribute(gReplayLayout.position, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
    Attribute(gReplayLayout.uv, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
    Attribute(gReplayLayout.colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
}

// Runs inside the toolkit renderer's command loop, with its program, blend
// state and projection bound; leaves its vertex array and buffer bound again.
void DrawRun(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* run = static_cast<const LaneReplayRun*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!run || run->shapes.empty() || !data) return;
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    // GL counts rows from the bottom, so y is flipped against this height. At 600 units and scale
    // 2 it is 1200; a clip from y 100 to 150 becomes 200 to 300, giving a scissor at 900, 100
    // high.
    const float fbHeight = data->DisplaySize.y * scale.y;
    const ImVec2 clipMin((cmd->ClipRect.x - off.x) * scale.x, (cmd->ClipRect.y - off.y) * scale.y);
    const ImVec2 clipMax((cmd->ClipRect.z - off.x) * scale.x, (cmd->ClipRect.w - off.y) * scale.y);
    // Nothing is visible, and glScissor rejects a negative width or height.
    if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y) return;

    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    NoteProgram(static_cast<GLuint>(program));
    // The same scissor and texture the renderer gives an ordinary command.
    glScissor(static_cast<int>(clipMin.x), static_cast<int>(fbHeight - clipMax.y),
              static_cast<int>(clipMax.x - clipMin.x), static_cast<int>(clipMax.y - clipMin.y));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd->GetTexID())));
    GLuint ownArray = 0;
    // A vertex array of its own holds the attribute setup and the index buffer binding, so the
    // renderer's array stays as it was. The array buffer binding is not part of a vertex array and
    // is put back separately below.
    glGenVertexArrays(1, &ownArray);
    glBindVertexArray(ownArray);
    for (const auto& shape : run->shapes) {
        const LaneDrawGeometry& g = *shape;
        if (g.gpuBuffer == 0 || g.gpuContext != gContext) Upload(g);
        glBindBuffer(GL_ARRAY_BUFFER, g.gpuBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.gpuBuffer);
        BindVertexLayout();
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(g.indices.size()), kIndexType,
                       reinterpret_cast<const void*>(g.vertices.size() * sizeof(ImDrawVert)));
    }
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    glDeleteVertexArrays(1, &ownArray);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
}

void Release(unsigned int buffer, unsigned int context) {
    // The buffer went with its old context, and the same number may now name a live buffer in the
    // current one.
    if (context != gContext) return;
    const GLuint name = buffer;
    glDeleteBuffers(1, &name);
}

// The framebuffer functions, which the toolkit's loader leaves out.
using GenFramebuffersFn = void(APIENTRY*)(GLsizei, GLuint*);
using DeleteFramebuffersFn = void(APIENTRY*)(GLsizei, const GLuint*);
using BindFramebufferFn = void(APIENTRY*)(GLenum, GLuint);
using FramebufferTexture2DFn = void(APIENTRY*)(GLenum, GLenum, GLenum, GLuint, GLint);
using CheckFramebufferStatusFn = GLenum(APIENTRY*)(GLenum);

// The layer image: a texture the size of the window's framebuffer, drawn
// into through a framebuffer of its own; and a rectangle of vertices that
// shows a part of it.
struct LayerImage {
    unsigned int context = 0;
    GenFramebuffersFn genFramebuffers = nullptr;
    DeleteFramebuffersFn deleteFramebuffers = nullptr;
    BindFramebufferFn bindFramebuffer = nullptr;
    FramebufferTexture2DFn framebufferTexture2D = nullptr;
    CheckFramebufferStatusFn checkFramebufferStatus = nullptr;
    GLuint framebuffer = 0, texture = 0, quadBuffer = 0;
    int width = 0, height = 0;
    GLint window = 0;       // the framebuffer drawn into before the image took over
    bool drawing = false;   // the image is the target of the commands since drawInto
};
LayerImage gImage;

// Forgets a context's names: they went with it.
void ForgetImageOf(unsigned int context) {
    // Does nothing while the image belongs to the given context. Otherwise the whole record resets
    // without GL deletes, and the function pointers are looked up again for the new context.
    if (gImage.context == context) return;
    gImage = LayerImage{};
    gImage.context = context;
}

bool LoadFramebufferFunctions() {
    if (gImage.bindFramebuffer) return true;
    gImage.genFramebuffers = reinterpret_cast<GenFramebuffersFn>(SDL_GL_GetProcAddress("glGenFramebuffers"));
    gImage.deleteFramebuffers = reinterpret_cast<DeleteFramebuffersFn>(SDL_GL_GetProcAddress("glDeleteFramebuffers"));
    gImage.framebufferTexture2D =
        reinterpret_cast<FramebufferTexture2DFn>(SDL_GL_GetProcAddress("glFramebufferTexture2D"));
    gImage.checkFramebufferStatus =
        reinterpret_cast<CheckFramebufferStatusFn>(SDL_GL_GetProcAddress("glCheckFramebufferStatus"));
    // Held back in a local until the rest are known: a set bindFramebuffer is what tells later
    // calls that the five are loaded, and a partial load is tried again next time.
    const auto bind = reinterpret_cast<BindFramebufferFn>(SDL_GL_GetProcAddress("glBindFramebuffer"));
    if (!gImage.genFramebuffers || !gImage.deleteFramebuffers || !gImage.framebufferTexture2D ||
        !gImage.checkFramebufferStatus || !bind)
        return false;
    gImage.bindFramebuffer = bind;
    return true;
}

void DeleteImageTarget() {
    if (gImage.framebuffer) gImage.deleteFramebuffers(1, &gImage.framebuffer);
    if (gImage.texture) glDeleteTextures(1, &gImage.texture);
    gImage.framebuffer = gImage.texture = 0;
    gImage.width = gImage.height = 0;
}

// A target the framebuffer's size; false when none can be made. Leaves the
// texture binding changed.
bool EnsureImageTarget(int width, int height) {
    ForgetImageOf(gContext);
    if (width <= 0 || height <= 0 || !LoadFramebufferFunctions()) return false;
    if (gImage.framebuffer && gImage.width == width && gImage.height == height) return true;
    DeleteImageTarget();
    glGenTextures(1, &gImage.texture);
    glBindTexture(GL_TEXTURE_2D, gImage.texture);
    // One texel is shown on one pixel, so nearest sampling keeps it sharp; and without mipmaps the
    // default minifying filter would leave the texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, kNearest);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, kNearest);
    glTexParameteri(GL_TEXTURE_2D, kTextureWrapS, kClampToEdge);
    glTexParameteri(GL_TEXTURE_2D, kTextureWrapT, kClampToEdge);
    glTexImage2D(GL_TEXTURE_2D, 0, kRgba8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Attaching needs the new framebuffer bound, so the binding found here is noted and restored
    // before the result is judged.
    GLint window = 0;
    glGetIntegerv(kDrawFramebufferBinding, &window);
    gImage.genFramebuffers(1, &gImage.framebuffer);
    gImage.bindFramebuffer(kFramebuffer, gImage.framebuffer);
    gImage.framebufferTexture2D(kFramebuffer, kColourAttachment0, GL_TEXTURE_2D, gImage.texture, 0);
    const bool complete = gImage.checkFramebufferStatus(kFramebuffer) == kFramebufferComplete;
    gImage.bindFramebuffer(kFramebuffer, static_cast<GLuint>(window));
    if (!complete) {
        DeleteImageTarget();
        return false;
    }
    gImage.width = width;
    gImage.height = height;
    return true;
}

struct FramebufferRect {
    int x = 0, y = 0, width = 0, height = 0;  // GL's: from the bottom left
};

// The command's clip within the pass's rectangle, in framebuffer pixels.
FramebufferRect PassRect(const ImDrawCmd* cmd, const LayerImagePass& pass, const ImDrawData& data) {
    const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
    const float fbHeight = data.DisplaySize.y * scale.y;
    // Overlap of the two rectangles, with no clamp: when they do not meet, width or height comes
    // out zero or negative and the callers test for it. At scale 1 and height 600, clip y 100 to
    // 400 and pass y 200 to 500 give r.y 200 and height 200.
    const float x0 = (std::max(cmd->ClipRect.x, pass.min.x) - off.x) * scale.x;
    const float y0 = (std::max(cmd->ClipRect.y, pass.min.y) - off.y) * scale.y;
    const float x1 = (std::min(cmd->ClipRect.z, pass.max.x) - off.x) * scale.x;
    const float y1 = (std::min(cmd->ClipRect.w, pass.max.y) - off.y) * scale.y;
    FramebufferRect r;
    r.x = static_cast<int>(x0);
    r.y = static_cast<int>(fbHeight - y1);
    r.width = static_cast<int>(x1 - x0);
    r.height = static_cast<int>(y1 - y0);
    return r;
}

void DrawIntoImage(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* pass = static_cast<LayerImagePass*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!pass || !data) return;
    // Cleared before the attempt, so a failure leaves no key that would pass for a finished image.
    // ShowImage sets it once the drawing is over.
    pass->imageKey = 0;
    const int width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    const bool ready = EnsureImageTarget(width, height);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    if (!ready) {
        // The layers draw into the window, this frame and, without an image, from now on.
        GetLayerImageRenderer() = LayerImageRenderer{};
        return;
    }
    // The image has the window framebuffer's size, so the renderer's viewport and projection stay
    // right for the commands that follow.
    glGetIntegerv(kDrawFramebufferBinding, &gImage.window);
    gImage.bindFramebuffer(kFramebuffer, gImage.framebuffer);
    gImage.drawing = true;
    const FramebufferRect r = PassRect(cmd, *pass, *data);
    if (r.width <= 0 || r.height <= 0) return;
    // glClear obeys the scissor, so just this rectangle becomes transparent; the rest of the
    // texture is left as it was.
    glScissor(r.x, r.y, r.width, r.height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The image's part within the command's clip, over the window: its colours
// are premultiplied by the drawing into a clear target, and blend so.
void ShowImage(const ImDrawList*, const ImDrawCmd* cmd) {
    auto* pass = static_cast<LayerImagePass*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!pass || !data) return;
    // The target goes back before the checks that can return early; otherwise the commands after
    // this one would keep landing in the texture. The key then marks the image as holding this
    // pass.
    if (gImage.drawing) {
        gImage.bindFramebuffer(kFramebuffer, static_cast<GLuint>(gImage.window));
        gImage.drawing = false;
        pass->imageKey = pass->key;
    }
    const int width = static_cast<int>(data->DisplaySize.x * data->FramebufferScale.x);
    const int height = static_cast<int>(data->DisplaySize.y * data->FramebufferScale.y);
    if (pass->imageKey != pass->key || gImage.context != gContext || !gImage.framebuffer ||
        gImage.width != width || gImage.height != height) {
        // A frame that left its layers to an image that is not there draws again.
        if (pass->leftToImage) RequestRedraw();
        pass->imageKey = 0;
        return;
    }
    const FramebufferRect r = PassRect(cmd, *pass, *data);
    if (r.width <= 0 || r.height <= 0) return;
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    const float fbHeight = static_cast<float>(height);
    // Turns a framebuffer pixel, counted from the bottom left, into a vertex. At scale 2, height
    // 1200 and no display offset, pixel (200, 900) lands at (100, 150) with v 0.75: the position
    // flips y, while the texture shares GL's bottom-up rows.
    const auto corner = [&](float fx, float fy) {
        ImDrawVert v;
        v.pos = ImVec2(fx / scale.x + off.x, (fbHeight - fy) / scale.y + off.y);
        v.uv = ImVec2(fx / static_cast<float>(width), fy / fbHeight);
        v.col = IM_COL32_WHITE;
        return v;
    };
    const float x0 = static_cast<float>(r.x), x1 = static_cast<float>(r.x + r.width);
    const float y0 = static_cast<float>(r.y), y1 = static_cast<float>(r.y + r.height);
    const ImDrawVert quad[4] = {corner(x0, y1), corner(x1, y1), corner(x1, y0), corner(x0, y0)};
    const ImDrawIdx indices[6] = {0, 1, 2, 0, 2, 3};

    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    NoteProgram(static_cast<GLuint>(program));
    glScissor(r.x, r.y, r.width, r.height);
    glBindTexture(GL_TEXTURE_2D, gImage.texture);
    // The source factor is one because alpha is already multiplied in. White at alpha 0.5 is
    // stored as 0.5; the usual source-alpha factor would dim it to 0.25.
    glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    GLuint ownArray = 0;
    glGenVertexArrays(1, &ownArray);
    glBindVertexArray(ownArray);
    if (!gImage.quadBuffer) glGenBuffers(1, &gImage.quadBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, gImage.quadBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad + sizeof indices, nullptr, kDynamicDraw);
    glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof quad, quad);
    glBufferSubData(GL_ARRAY_BUFFER, sizeof quad, sizeof indices, indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gImage.quadBuffer);
    BindVertexLayout();
    glDrawElements(GL_TRIANGLES, 6, kIndexType, reinterpret_cast<const void*>(sizeof quad));
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    glDeleteVertexArrays(1, &ownArray);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
}

}  // namespace

void InstallLaneReplayRenderer() {
    LaneReplayRenderer& renderer = GetLaneReplayRenderer();
    renderer.drawRun = &DrawRun;
    renderer.release = &Release;
    LayerImageRenderer& image = GetLayerImageRenderer();
    image.drawInto = &DrawIntoImage;
    image.show = &ShowImage;
    ForgetLayerImage();
}

void RemoveLaneReplayRenderer() {
    LaneReplayRenderer& renderer = GetLaneReplayRenderer();
    renderer.drawRun = nullptr;
    renderer.release = nullptr;
    GetLayerImageRenderer() = LayerImageRenderer{};
    ForgetLayerImage();
    // Still current here: the image's names are freed while their context is.
    if (gImage.context == gContext) {
        DeleteImageTarget();
        if (gImage.quadBuffer) glDeleteBuffers(1, &gImage.quadBuffer);
        gImage.quadBuffer = 0;
    }
    // From here on no buffer noted before counts as uploaded: shapes upload afresh at their next
    // draw, and a late Release for an old buffer is ignored.
    ++gContext;
}

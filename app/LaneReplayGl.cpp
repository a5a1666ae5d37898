#include "app/LaneReplayGl.h"

#include <cstddef>
#include <vector>

#include <imgui.h>

#include "imgui_impl_opengl3_loader.h"
#include "ui/timeline/LaneDrawCache.h"

namespace {

constexpr GLenum kStaticDraw = 0x88E4;
constexpr GLenum kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

// Bumped whenever the renderer is removed: buffers noted under an older
// number belong to a context that is gone.
unsigned int gContext = 1;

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
    glBufferData(GL_ARRAY_BUFFER, vertexBytes + indexBytes, nullptr, kStaticDraw);
    glBufferSubData(GL_ARRAY_BUFFER, 0, vertexBytes, g.vertices.data());
    glBufferSubData(GL_ARRAY_BUFFER, vertexBytes, indexBytes, g.indices.data());
    g.gpuBuffer = buffer;
    g.gpuContext = gContext;
}

void Attribute(GLint location, GLint size, GLenum type, GLboolean normalised, size_t offset) {
    if (location < 0) return;
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glVertexAttribPointer(static_cast<GLuint>(location), size, type, normalised, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offset));
}

// Runs inside the toolkit renderer's command loop, with its program, blend
// state and projection bound; leaves its vertex array and buffer bound again.
void DrawRun(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* run = static_cast<const LaneReplayRun*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!run || run->shapes.empty() || !data) return;
    const ImVec2 off = data->DisplayPos, scale = data->FramebufferScale;
    const float fbHeight = data->DisplaySize.y * scale.y;
    const ImVec2 clipMin((cmd->ClipRect.x - off.x) * scale.x, (cmd->ClipRect.y - off.y) * scale.y);
    const ImVec2 clipMax((cmd->ClipRect.z - off.x) * scale.x, (cmd->ClipRect.w - off.y) * scale.y);
    if (clipMax.x <= clipMin.x || clipMax.y <= clipMin.y) return;

    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    if (gReplayLayout.context != gContext || gReplayLayout.program != static_cast<GLuint>(program)) {
        gReplayLayout.context = gContext;
        gReplayLayout.program = static_cast<GLuint>(program);
        gReplayLayout.position = glGetAttribLocation(gReplayLayout.program, "Position");
        gReplayLayout.uv = glGetAttribLocation(gReplayLayout.program, "UV");
        gReplayLayout.colour = glGetAttribLocation(gReplayLayout.program, "Color");
    }
    // The same scissor and texture the renderer gives an ordinary command.
    glScissor(static_cast<int>(clipMin.x), static_cast<int>(fbHeight - clipMax.y),
              static_cast<int>(clipMax.x - clipMin.x), static_cast<int>(clipMax.y - clipMin.y));
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<intptr_t>(cmd->GetTexID())));
    GLuint ownArray = 0;
    glGenVertexArrays(1, &ownArray);
    glBindVertexArray(ownArray);
    for (const auto& shape : run->shapes) {
        const LaneDrawGeometry& g = *shape;
        if (g.gpuBuffer == 0 || g.gpuContext != gContext) Upload(g);
        glBindBuffer(GL_ARRAY_BUFFER, g.gpuBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.gpuBuffer);
        Attribute(gReplayLayout.position, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
        Attribute(gReplayLayout.uv, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
        Attribute(gReplayLayout.colour, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
        glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(g.indices.size()), kIndexType,
                       reinterpret_cast<const void*>(g.vertices.size() * sizeof(ImDrawVert)));
    }
    glBindVertexArray(static_cast<GLuint>(vertexArray));
    glDeleteVertexArrays(1, &ownArray);
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
}

void Release(unsigned int buffer, unsigned int context) {
    if (context != gContext) return;
    const GLuint name = buffer;
    glDeleteBuffers(1, &name);
}

}  // namespace

void InstallLaneReplayRenderer() {
    LaneReplayRenderer& renderer = GetLaneReplayRenderer();
    renderer.drawRun = &DrawRun;
    renderer.release = &Release;
}

void RemoveLaneReplayRenderer() {
    LaneReplayRenderer& renderer = GetLaneReplayRenderer();
    renderer.drawRun = nullptr;
    renderer.release = nullptr;
    ++gContext;
}

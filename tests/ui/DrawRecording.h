#pragma once
// Reading back what a drawing routine put into a draw list: the vertices it
// added, grouped by colour, each group with the box its vertices span.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <vector>

#include "imgui.h"

namespace drawrec {

struct Shape {
    uint32_t colour = 0;
    ImVec2 min{FLT_MAX, FLT_MAX}, max{-FLT_MAX, -FLT_MAX};
    int vertices = 0;
};

// Vertices from index `from` on, grouped by colour in order of first
// appearance; fully transparent vertices (anti-aliasing fringes) are left out.
inline std::vector<Shape> ShapesFrom(const ImDrawList& dl, int from) {
    std::vector<Shape> shapes;
    for (int i = from; i < dl.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl.VtxBuffer[i];
        if ((v.col & IM_COL32_A_MASK) == 0) continue;
        auto it = std::find_if(shapes.begin(), shapes.end(), [&](const Shape& s) { return s.colour == v.col; });
        if (it == shapes.end()) {
            shapes.push_back({v.col});
            it = shapes.end() - 1;
        }
        it->min = ImVec2(std::min(it->min.x, v.pos.x), std::min(it->min.y, v.pos.y));
        it->max = ImVec2(std::max(it->max.x, v.pos.x), std::max(it->max.y, v.pos.y));
        ++it->vertices;
    }
    return shapes;
}

inline const Shape* Find(const std::vector<Shape>& shapes, uint32_t colour) {
    for (const Shape& s : shapes)
        if (s.colour == colour) return &s;
    return nullptr;
}

// Vertex positions and colours from index `from` on, for comparing two drawings.
inline std::vector<double> Trace(const ImDrawList& dl, int from) {
    std::vector<double> out;
    for (int i = from; i < dl.VtxBuffer.Size; ++i) {
        const ImDrawVert& v = dl.VtxBuffer[i];
        out.insert(out.end(), {v.pos.x, v.pos.y, static_cast<double>(v.col)});
    }
    return out;
}

// One toolkit frame whose body draws into a window's draw list.
inline void InFrame(const std::function<void(ImDrawList*)>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("Canvas", nullptr, ImGuiWindowFlags_NoSavedSettings);
    body(ImGui::GetWindowDrawList());
    ImGui::End();
    ImGui::Render();
}

}  // namespace drawrec

#pragma once
// Whether a text was drawn in the last rendered frame, read back from the
// draw lists: its visible glyphs as consecutive quads of one of the atlas's fonts.
#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

inline bool DrewText(const char* text) {
    std::vector<unsigned int> chars;
    for (const char* p = text; *p;) {
        unsigned int c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        chars.push_back(c);
    }
    const ImDrawData* data = ImGui::GetDrawData();
    if (!data) return false;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        std::vector<ImVec2> uvs;  // of each visible glyph, its first corner
        for (unsigned int c : chars) {
            const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c));
            if (g && g->Visible) uvs.push_back(ImVec2(g->U0, g->V0));
        }
        if (uvs.empty()) continue;
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
            for (int start = 0; start + 4 * static_cast<int>(uvs.size()) <= v.Size; ++start) {
                bool all = true;
                for (size_t k = 0; k < uvs.size() && all; ++k) {
                    const ImVec2 uv = v[start + 4 * static_cast<int>(k)].uv;
                    all = uv.x == uvs[k].x && uv.y == uvs[k].y;
                }
                if (all) return true;
            }
        }
    }
    return false;
}

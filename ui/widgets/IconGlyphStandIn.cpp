/*
 * Draws the glyph text in the current font, centred by its measured text box rather than its ink;
 * it defines the same function as GlyphDrawing.cpp, so one program can link only one of them.
 */
#include "ui/widgets/IconGlyphStandIn.h"

#include <cstring>

void DrawIconGlyph(ImDrawList* drawList, const ImVec2& topLeft, const ImVec2& boxSize, const char* glyph,
                   ImU32 colour, float fontSize) {
    if (!glyph || !*glyph || (colour & IM_COL32_A_MASK) == 0) return;
    ImFont* font = ImGui::GetFont();
    float size = fontSize > 0.0f ? fontSize : ImGui::GetFontSize();
    const char* end = glyph + std::strlen(glyph);
    ImVec2 text = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph, end);
    ImVec2 at(topLeft.x + (boxSize.x - text.x) * 0.5f, topLeft.y + (boxSize.y - text.y) * 0.5f);
    drawList->AddText(font, size, at, colour, glyph, end);
}

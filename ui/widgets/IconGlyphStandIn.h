#pragma once
// Stand-in for the icon-glyph routine until it lands: the glyph text centred
// in the box with the toolkit's own text placement. Same name and signature.
#include <imgui.h>

// fontSize <= 0 means the current font size.
void DrawIconGlyph(ImDrawList* drawList, const ImVec2& topLeft, const ImVec2& boxSize, const char* glyph,
                   ImU32 colour, float fontSize);

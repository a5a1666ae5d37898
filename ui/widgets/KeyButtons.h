#pragma once
// Raised key-cap buttons and strips of joined key segments, painted from the
// key-cap colour tables (palette as for KeyCapPaletteIsDark). Every colour's
// alpha is scaled by the toolkit's global alpha. Interface thread only.
#include <cstdint>

#include <imgui.h>

// Fills a rounded rectangle with a vertical gradient from top to bottom
// (alpha included), keeping the anti-aliased fringe soft.
void FillRoundedVerticalGradient(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, uint32_t top,
                                 uint32_t bottom, float rounding);

// An invisible button of size at the screen position, drawn as a raised key
// with its label centred (a glyph placed by its ink, or text); sunk by a
// pixel while held and faded while disabled. True when pressed while enabled.
bool DrawKeyButton(const char* id, const ImVec2& pos, const ImVec2& size, const char* label, bool labelIsGlyph,
                   bool enabled, int palette);

// One raised strip from edges[0] to edges[n] with n segments between the
// edges, divided by a dark and a light hairline; hovered and held are
// segment indices or -1. Drawn on whole device pixels.
void DrawSegmentStrip(ImDrawList* drawList, const ImVec2& topLeft, float height, const float* edges, int n,
                      int hovered, int held, int palette);

#pragma once
// Surfaces drawn instead of the toolkit's flat rectangles: cards, raised
// faces, recessed wells, the focus ring, the slider knob, the progress ring
// and a polyline coloured point by point. All draw into a toolkit draw list
// on the interface thread, in logical pixels, snapped to physical pixels
// where a hairline must stay sharp. Colours are packed toolkit words.
#include <array>
#include <cstdint>

#include <imgui.h>

// The two fixed colour tables of key buttons, strips and slider knobs: one
// for dark backgrounds, one for light ones.
using KeyCapTable = std::array<uint32_t, 20>;
const KeyCapTable& KeyCapPalette(bool dark);
// What each word of a table paints.
enum KeyCapWord : int {
    kCapFace = 0, kCapFaceHovered = 1, kCapFaceHeld = 2,
    kCapInnerLight = 3, kCapInnerLightHovered = 4, kCapInnerLightHeld = 5,
    kCapSegmentHovered = 6, kCapSegmentHeld = 7,
    kCapBevelTop = 8, kCapBevelTopLit = 9, kCapStripBevelTopLit = 10,
    kCapBevelBottom = 11, kCapBevelBottomLit = 12,
    kCapLabel = 13, kCapLabelLit = 14, kCapMarkerActive = 15,
    kCapDropShadow = 16, kCapDropShadowHeld = 17,
    kCapDividerDark = 18, kCapDividerLight = 19,
};
// Which table a painter uses: 1 the dark one, -1 the one that suits the
// window background, anything else the light one.
bool KeyCapPaletteIsDark(int palette);

// A card face with a 2-pixel drop shadow and a one-pixel top highlight;
// border adds a thin outline in the text colour.
void DrawCard(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, uint32_t colour, float rounding, bool border);
// A face in colour framed by a darker rim at the top and sides and a light
// line along the bottom, shaded for the surface it sits on; strong deepens
// it on dark surfaces. The face's inner rectangle is handed back when asked.
void DrawRaisedFace(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float rounding, uint32_t colour,
                    bool strong, ImVec2* innerMin, ImVec2* innerMax);
// Shadow edges and an inner shadow that make a rectangle look recessed;
// nothing under 4 physical pixels high.
void DrawInsetWell(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool active);
// An accent outline 3 logical pixels inside the rectangle.
void DrawFocusRing(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool strong);
// The knob of a horizontal slider (vertical false: sizeB wide, sizeA high) or
// of a vertical fader (sizeA wide, sizeB high), centred on centre; palette as
// for KeyCapPaletteIsDark; marker draws the centre line.
void DrawPill(ImDrawList* drawList, const ImVec2& centre, float sizeA, float sizeB, bool vertical, bool hovered,
              bool held, bool active, int palette, bool marker);
// A track, an arc that eases toward progress (below 0: no measure, no arc)
// and five pulsing circles, at alpha 0..1. The eased value restarts at 0
// with each new busy job.
void DrawProgressRing(ImDrawList* drawList, const ImVec2& centre, float radius, float progress, float alpha);
// An anti-aliased polyline with one colour per point; nothing for fewer than
// two points.
void DrawColoredPolyline(ImDrawList* drawList, const ImVec2* points, const uint32_t* colours, int count,
                         float thickness);

#pragma once
// Icon glyphs and short labels placed by their visible ink and snapped to
// physical pixels, so small icons stay sharp and centred; and the short
// caption of an event for compact views. Interface thread only.
#include <cstdint>

#include <imgui.h>

#include "core/IconGlyphs.h"

struct ProjectModel;

// The shape's icon glyph; a code outside the seven shapes gets the first.
const char* ShapeGlyph(int32_t shape);
struct SyncEvent;

// The first character of glyph centred in the box by its ink, in the current
// font; fontSize <= 0 is the current font size. Nearby sizes (up to 1 pixel
// either way) are tried for one whose ink centres exactly on the pixel grid.
// A character in no font is drawn as plain text centred in the box.
void DrawIconGlyph(ImDrawList* drawList, const ImVec2& topLeft, const ImVec2& boxSize, const char* glyph,
                   ImU32 colour, float fontSize);
// The whole text centred in the box by its ink; nothing for a null font, an
// empty text or a text without visible ink.
void DrawTextInkCentred(ImDrawList* drawList, ImFont* font, float fontSize, const ImVec2& topLeft,
                        const ImVec2& boxSize, const char* text, ImU32 colour);

// Up to three keyword terms of the event, capitalised ("+" and "-" terms left
// out), else its user shape's name, else its shape's name. A keyword label
// lives in one of four rotating buffers and stays valid for four more calls.
const char* EventShortLabel(const ProjectModel& model, const SyncEvent& event);

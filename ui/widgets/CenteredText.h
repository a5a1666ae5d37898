#pragma once
// Centred lines of the about overlay and the pixel snap of its drawing.
#include <cstdint>

struct ImDrawList;

// Draws the text centred in an area of the given width, starting at the
// window's left; colour is packed (red in the lowest byte).
void CenteredTextColored(const float& width, const char* text, uint32_t colour);

// A centred, underlined text link; the hover colour shows under the pointer
// with the hand cursor. True when clicked this frame.
bool CenteredLink(float width, ImDrawList* drawList, const char* text, uint32_t colour, uint32_t hoverColour);

// A logical coordinate snapped to the device pixel grid.
float SnapToPixels(float scale, float value);

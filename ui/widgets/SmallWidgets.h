#pragma once
// Colours and text fitting every panel shares, and two row and button
// helpers. Colours are the toolkit's packed words: red in the lowest byte,
// alpha in the highest.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/TrackLayout.h"
#include "ui/widgets/StyleScopes.h"

struct ImFont;
struct ImVec2;

inline constexpr uint32_t kWeightColorAlpha = 200;
inline constexpr int kGroupPaletteFirst = kBusPaletteFirst;
inline constexpr int kGroupPaletteSize = kBusPaletteSize;

// The weight ramp low - mid - high of the preferences; weight clamped to 0..1.
uint32_t WeightToColor(float weight);
// A group's colour: 100..115 are palette indices, any other index is a group
// number spread over the palette so neighbours differ.
uint32_t GroupColor(int index);
// Opaque: each RGB channel a of the way from `from` toward `to`, rounded.
uint32_t MixColors(uint32_t from, uint32_t to, float a);
// The colour with its alpha replaced (clamped to 0..255).
uint32_t ColorWithAlpha(uint32_t color, int alpha);
// Inside of a card: 1.5 logical pixels in on the left, top and right, 1 at
// the bottom, on whole device pixels.
void CardInnerRect(const ImVec2& min, const ImVec2& max, ImVec2* innerMin, ImVec2* innerMax);
// A 6 px gap, a one-pixel line of the given width in the border colour at
// alpha 0x50, and a 6 px gap.
void DrawSectionDivider(float width);
// Shows text as the last item's tooltip while it is hovered, disabled or not.
void TooltipAlways(const char* text);

// Every tooltip of the interface: the styled tooltip on the theme's opaque
// fill, in place of any other shown this frame, its text wrapping at a
// readable width that never passes the window's edges. The scope holds the
// tooltip open for text of several lines or colours.
inline constexpr float kTooltipWrapEm = 32.0f;
class WrappedTooltipScope {
public:
    explicit WrappedTooltipScope(float wrapEm = kTooltipWrapEm);
    ~WrappedTooltipScope();
    WrappedTooltipScope(const WrappedTooltipScope&) = delete;
    WrappedTooltipScope& operator=(const WrappedTooltipScope&) = delete;

private:
    TooltipStyleScope style_;
};
// The width, in pixels of the current font, at which such a tooltip wraps.
float TooltipWrapWidth(float wrapEm = kTooltipWrapEm);
void WrappedTooltip(const char* text);
void WrappedTooltipF(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Full-width selectable "icon  text"; rowId keeps rows with equal texts apart.
bool IconSelectable(const char* icon, const char* text, bool selected, int rowId);
bool IconSelectableSimple(const char* icon, const char* text, int rowId);
// A button of the given size at the cursor (a skinned button face) with an
// icon glyph over it in the text colour; glyphSize 0 is the current font
// size. True when clicked.
bool ClickableIconLabel(const char* idLabel, const char* glyph, const ImVec2& size, float glyphSize);
// Text shortened with "…" to fit maxWidth in the current font (widths rounded
// up to whole pixels); never cuts inside a character, drops trailing spaces.
std::string EllipsizeToWidth(std::string_view text, float maxWidth);
// The same for a given font and size, measured without rounding.
std::string FitTextToWidth(ImFont* font, float fontSize, std::string_view text, float maxWidth);

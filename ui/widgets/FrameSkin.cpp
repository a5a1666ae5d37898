/*
 * Paints a widget frame as a stack of filled rectangles, where each later layer is inset by about
 * a physical pixel so the edge of the one below stays visible as rim or outline. DrawSkinnedFrame
 * decides from the frame kind, the window and the fill's alpha whether to paint at all, then hands
 * snapped corners to one of the layer painters. These derive their shades from the one fill colour
 * through the shift and scale helpers, which other widgets can use too. The skin globals are read
 * at the moment of the call, so they must be set before the widget is submitted.
 * MakeOverlayBackgroundsOpaque is a separate pass over vertices already recorded.
 */
#include "ui/widgets/FrameSkin.h"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/ThemePalette.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"

bool skinEnabled = false;
bool skinToggled = false;
uint32_t skinBaseColor = 0;

namespace {

// Fills below this alpha stay the toolkit's, so invisible buttons stay invisible.
constexpr int kMinSkinnedAlpha = 0x18;
// A frame submitted with square corners still gets this radius; scroll grabs keep the rounding
// they were given.
constexpr float kMinRounding = 2.0f;
constexpr float kDisabledAlphaScale = 0.45f;
// A grey fill is one whose channels differ by at most this much.
constexpr int kChromaThreshold = 20;

int ColourChannel(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }
int Alpha(uint32_t c) { return ColourChannel(c, IM_COL32_A_SHIFT); }
uint32_t Opaque(uint32_t c) { return c | IM_COL32_A_MASK; }

ImVec2 Snap(const ImVec2& p, float s) { return ImVec2(SnapToPixel(p.x, s), SnapToPixel(p.y, s)); }

// Declared ahead because InPopup uses it before its definition.
bool IsOverlay(const ImGuiWindow* window);

// Looks at the window currently being submitted to, so the answer holds for the widget being drawn
// now; without a context it is false.
bool InPopup() {
    const ImGuiWindow* window = GImGui ? GImGui->CurrentWindow : nullptr;
    return window && IsOverlay(window);
}

bool IsOverlay(const ImGuiWindow* window) {
    return window->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_ChildMenu | ImGuiWindowFlags_Tooltip);
}

bool ItemDisabled() { return GImGui && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled); }

// Paints shadow, outline, light edge and body in that order. The radius is capped at half the
// shorter side, so a grab 6 wide with rounding 9 gets 3 and ends in a clean half circle.
void DrawScrollGrab(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t colour, float rounding, bool hovered,
                    bool held, float s) {
    const float px = 1.0f / s;
    min = Snap(min, s);
    max = Snap(max, s);
    const float r = std::min(rounding, 0.5f * std::min(max.x - min.x, max.y - min.y));
    uint32_t body = hovered || held ? ShiftColorRGB(colour, 10) : colour;
    // A faint theme colour is raised to at least alpha 200, so the grab stays visible over the
    // content.
    body = ColorWithAlpha(body, std::max(Alpha(body), 0xC8));
    const uint32_t outline = Opaque(ScaleColorRGB(body, 0.55f));
    const uint32_t light = Opaque(held ? ScaleColorRGB(body, 0.85f) : ShiftColorRGB(body, hovered ? 30 : 20));
    if (!held)
        dl->AddRectFilled(ImVec2(min.x, min.y + 1), ImVec2(max.x, max.y + 1), ColorWithAlpha(kShadowColor, 0x46), r);
    dl->AddRectFilled(min, max, outline, r);
    // Opaque and one physical pixel short of the bottom: the outline survives as a bottom line,
    // while the light shows along the top and sides once the body covers the middle.
    dl->AddRectFilled(min, ImVec2(max.x, max.y - px), light, r);
    dl->AddRectFilled(ImVec2(min.x + px, min.y + px), ImVec2(max.x - px, max.y - px), body, std::max(0.0f, r - px));
}

void DrawBevelButton(ImDrawList* dl, const ImVec2& min, const ImVec2& max, uint32_t colour, float g, bool hovered,
                     bool held, bool popup, float px) {
    // The shadow follows the fill's alpha, so a faded button casts a fainter one: an opaque fill
    // gives 90, alpha 128 gives 128 * 90 / 255 = 45.
    const int a = Alpha(colour);
    if (!popup)
        dl->AddRectFilled(ImVec2(min.x, min.y + 2), ImVec2(max.x, max.y + 2),
                          ColorWithAlpha(kShadowColor, a * (held ? 120 : 90) / 255), g + 1);
    const uint32_t rim = ShiftColorRGB(colour, hovered || held ? 70 : 40);
    // A held button passes a tint of alpha 0, which blends to the plain rim colour and so removes
    // the highlight line.
    FillRectWithHighlight(dl, min, max, g, rim, ColorWithAlpha(kHighlightColor, held ? 0 : hovered ? 70 : 45));
    dl->AddRectFilled(ImVec2(min.x + px, min.y + px), ImVec2(max.x - px, max.y - px), ScaleColorRGB(colour, 0.84f),
                      std::max(0.0f, g - px));
    // Inset by two units, not two pixels, so the darker band left around it is 1 unit wide at
    // scale 1 and 1.5 units at scale 2.
    dl->AddRectFilled(ImVec2(min.x + 2, min.y + 2), ImVec2(max.x - 2, max.y - 2),
                      held ? ScaleColorRGB(colour, 0.92f) : colour, std::max(1.0f, g - 1));
}

void DrawBevelDrag(ImDrawList* dl, const ImVec2& min, const ImVec2& max, uint32_t colour, float g, bool hovered,
                   bool held, float px) {
    float k = 0.75f;
    // Dark fills are lifted first, since shades taken from them would otherwise lie too close
    // together. Grey 40 becomes 46, with an outline of 25 and a light edge of 62, or 72 when
    // hovered.
    if (ColorLuminance(colour) < 0.5f) {
        colour = ShiftColorRGB(colour, 6);
        k = 0.55f;
    }
    const uint32_t outline = ScaleColorRGB(colour, k);
    const uint32_t light = held ? ScaleColorRGB(colour, 0.85f) : ShiftColorRGB(colour, hovered ? 26 : 16);
    if (!held)
        dl->AddRectFilled(ImVec2(min.x, min.y + 1), ImVec2(max.x, max.y + 1),
                          ColorWithAlpha(kShadowColor, Alpha(colour) * 60 / 255), g);
    dl->AddRectFilled(min, max, outline, g);
    dl->AddRectFilled(min, ImVec2(max.x, max.y - px), light, g);
    dl->AddRectFilled(ImVec2(min.x + px, min.y + px), ImVec2(max.x - px, max.y - px), colour, std::max(0.0f, g - px));
}

// The plain look without shadow or highlight, for checkboxes and for fields inside popups. The rim
// is painted over the full area, so it also tints the face when the colour is translucent.
void DrawRim(ImDrawList* dl, const ImVec2& min, const ImVec2& max, uint32_t colour, float g, bool lit, float px) {
    dl->AddRectFilled(min, max, ShiftColorRGB(colour, lit ? 52 : 34), g);
    dl->AddRectFilled(ImVec2(min.x + px, min.y + px), ImVec2(max.x - px, max.y - px), colour, std::max(0.0f, g - px));
}

}  // namespace

float PixelScaleX() {
    const float s = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.x : 1.0f;
    // Callers divide by the scale to get the size of a pixel, so zero must not get through.
    return s > 0.0f ? s : 1.0f;
}

float PixelScaleY() {
    const float s = ImGui::GetCurrentContext() ? ImGui::GetIO().DisplayFramebufferScale.y : 1.0f;
    return s > 0.0f ? s : 1.0f;
}

// AddRectFilled takes the width of its soft edge from _FringeScale; one physical pixel keeps edges
// crisp on a scaled display. The scope keeps the bare pointer, so the draw list must outlive it.
FringeScope::FringeScope(ImDrawList* drawList, float fringe) : drawList_(drawList), saved_(drawList->_FringeScale) {
    drawList->_FringeScale = fringe;
}

FringeScope::~FringeScope() { drawList_->_FringeScale = saved_; }

uint32_t ShiftColorRGB(uint32_t colour, int amount) {
    auto shift = [&](int sh) {
        // Clamped before it is moved into place, as a negative or larger value would spill into
        // the neighbouring channels.
        return static_cast<uint32_t>(std::clamp(ColourChannel(colour, sh) + amount, 0, 255)) << sh;
    };
    return shift(IM_COL32_R_SHIFT) | shift(IM_COL32_G_SHIFT) | shift(IM_COL32_B_SHIFT) | (colour & IM_COL32_A_MASK);
}

uint32_t ScaleColorRGB(uint32_t colour, float factor) {
    auto scale = [&](int sh) {
        // Only the upper end is capped, so the factor must not be negative. Truncation makes 101 *
        // 0.84 = 84.84 come out as 84, where the rounded variant gives 85.
        return static_cast<uint32_t>(std::min(static_cast<int>(ColourChannel(colour, sh) * factor), 255)) << sh;
    };
    return scale(IM_COL32_R_SHIFT) | scale(IM_COL32_G_SHIFT) | scale(IM_COL32_B_SHIFT) | (colour & IM_COL32_A_MASK);
}

uint32_t ScaleColorRGBRounded(uint32_t colour, float factor) {
    auto scale = [&](int sh) {
        return static_cast<uint32_t>(std::min(static_cast<int>(ColourChannel(colour, sh) * factor + 0.5f), 255)) << sh;
    };
    return scale(IM_COL32_R_SHIFT) | scale(IM_COL32_G_SHIFT) | scale(IM_COL32_B_SHIFT) | (colour & IM_COL32_A_MASK);
}

float ColorLuminance(uint32_t colour) {
    return (0.299f * ColourChannel(colour, IM_COL32_R_SHIFT) + 0.587f * ColourChannel(colour, IM_COL32_G_SHIFT) +
            0.114f * ColourChannel(colour, IM_COL32_B_SHIFT)) /
           255.0f;
}

void FillRectWithHighlight(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float rounding, uint32_t fill,
                           uint32_t tint) {
    const float t = Alpha(tint) / 255.0f;
    auto blend = [&](int sh) {
        // With a fill channel of 100, a tint channel of 255 and tint alpha 70, t is about 0.27 and
        // the line gets 142.
        const float v = ColourChannel(fill, sh) + (ColourChannel(tint, sh) - ColourChannel(fill, sh)) * t;
        return static_cast<uint32_t>(std::clamp(static_cast<int>(v), 0, 255)) << sh;
    };
    const uint32_t blended = blend(IM_COL32_R_SHIFT) | blend(IM_COL32_G_SHIFT) | blend(IM_COL32_B_SHIFT) |
                             (fill & IM_COL32_A_MASK);
    drawList->AddRectFilled(min, max, blended, rounding);
    drawList->AddRectFilled(ImVec2(min.x, min.y + 1.0f / PixelScaleY()), max, fill, rounding);
}

uint32_t WellColor(uint32_t fill) {
    const int r = ColourChannel(fill, IM_COL32_R_SHIFT), g = ColourChannel(fill, IM_COL32_G_SHIFT),
              b = ColourChannel(fill, IM_COL32_B_SHIFT);
    // A spread of exactly 20 still counts as grey. (90, 60, 60) spreads by 30 and darkens to (70,
    // 46, 46).
    if (std::max({r, g, b}) - std::min({r, g, b}) > kChromaThreshold) return ScaleColorRGB(fill, 0.78f);
    const ThemePalette& palette = GetThemePalette();
    // Takes the fill's alpha, so a faded field keeps its fade although its colour is replaced.
    const uint32_t surface = ColorWithAlpha(skinBaseColor ? skinBaseColor : palette.panelBg, Alpha(fill));
    if (ColorLuminance(surface) >= 0.5f) return ScaleColorRGB(surface, 0.93f);
    // A dark surface lifts a little with the fill's brightness above the frame colour.
    const int lift = std::clamp(r - ColourChannel(palette.frameBg, IM_COL32_R_SHIFT), 0, 12) / 2;
    // Red alone is compared, which is enough for a nearly grey fill. Red 7 above the frame colour
    // lifts by 3, and 12 or more by 6.
    return ShiftColorRGB(ScaleColorRGB(surface, 0.78f), lift);
}

bool DrawSkinnedFrame(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding,
                      int kind, bool hovered, bool held) {
    const float s = PixelScaleY();
    const float px = 1.0f / s;
    // Handled before the checks below, so grabs are painted even with the skin off and at low
    // alpha.
    if (kind == kFrameScrollGrab) {
        FringeScope fringe(drawList, px);
        DrawScrollGrab(drawList, min, max, colour, rounding, hovered, held, s);
        return true;
    }
    if (kind < kFrameButton || kind > kFrameCheckbox) return false;
    const bool popup = InPopup();
    if (Alpha(colour) < kMinSkinnedAlpha) return false;
    // With the skin off, fields and checkboxes in popups are still painted, but buttons are left
    // to the toolkit.
    if (!skinEnabled && !(popup && kind >= kFrameDrag)) return false;

    const float g = std::max(rounding, kMinRounding);
    const ImVec2 a = Snap(min, s), b = Snap(max, s);
    // Opened after the last return of false, so a frame left to the toolkit finds its draw list
    // unchanged.
    FringeScope fringe(drawList, px);
    const bool bevel = kind == kFrameButton || (!popup && (kind == kFrameDrag || kind == kFrameText));
    if (!bevel) {
        DrawRim(drawList, a, b, colour, g, hovered || held, px);
        return true;
    }
    // Disabled buttons and drag fields get one flat fill at reduced alpha, 255 becoming 114,
    // because stacked translucent layers would show through one another. Text fields go on to
    // their usual look.
    if ((kind == kFrameButton || kind == kFrameDrag) && ItemDisabled()) {
        drawList->AddRectFilled(a, b, ColorWithAlpha(colour, static_cast<int>(Alpha(colour) * kDisabledAlphaScale)), g);
        return true;
    }
    switch (kind) {
    case kFrameButton:
        DrawBevelButton(drawList, a, b, colour, g, hovered, held || skinToggled, popup, px);
        break;
    case kFrameDrag:
        DrawBevelDrag(drawList, a, b, colour, g, hovered, held, px);
        break;
    // Only text fields outside popups get here. DrawRaisedFace must come first, as it supplies the
    // inner rectangle the well is drawn into.
    default: {
        ImVec2 innerMin, innerMax;
        DrawRaisedFace(drawList, a, b, g, WellColor(colour), false, &innerMin, &innerMax);
        DrawInsetWell(drawList, innerMin, innerMax, false);
        break;
    }
    }
    return true;
}

void MakeOverlayBackgroundsOpaque() {
    if (!GImGui) return;
    for (ImGuiWindow* window : GImGui->Windows) {
        // A window without a background is passed over, because its first shape would be content.
        if (!window->Active || window->Hidden || !IsOverlay(window) || (window->Flags & ImGuiWindowFlags_NoBackground))
            continue;
        // The background is the window's first shape: its inner vertices carry
        // the fill, the anti-aliased rim the same colour at zero alpha.
        ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
        if (vertices.empty()) continue;
        const ImU32 fill = vertices[0].col, rim = fill & ~IM_COL32_A_MASK;
        // An invisible background has nothing to make opaque, and its fill could not be told from
        // its rim.
        if (fill == rim) continue;
        for (ImDrawVert& v : vertices) {
            // Rim vertices keep zero alpha so the edge stays smooth, and the first vertex of
            // another colour ends the background. A fill at alpha 0x80 thus becomes 0xFF without
            // touching the text drawn after it.
            if (v.col == fill)
                v.col = fill | IM_COL32_A_MASK;
            else if (v.col != rim)
                break;
        }
    }
}

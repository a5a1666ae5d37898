/*
 * Works out packed colours, shortens text to a pixel width and wraps the toolkit's calls for
 * tooltips, rows, buttons and dividers. The two text fitters share one shortening loop and differ
 * in the measuring function they pass to it. The functions that show a tooltip end in
 * WrappedTooltipScope, whose constructor opens it and whose destructor closes it. No state is kept
 * here between calls; the drawing functions need a current toolkit window.
 */
#include "ui/widgets/SmallWidgets.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/TrackLayout.h"
#include "core/TextUtil.h"
#include "project/Prefs.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/GlyphDrawing.h"

namespace {

constexpr uint32_t kGroupPalette[kGroupPaletteSize] = {
    IM_COL32(244, 90, 86, 255),  IM_COL32(251, 142, 34, 255), IM_COL32(246, 215, 50, 255),
    IM_COL32(90, 206, 99, 255),  IM_COL32(35, 202, 197, 255), IM_COL32(73, 153, 251, 255),
    IM_COL32(164, 119, 244, 255), IM_COL32(237, 101, 185, 255), IM_COL32(195, 41, 46, 255),
    IM_COL32(171, 94, 15, 255),  IM_COL32(175, 152, 24, 255), IM_COL32(18, 137, 40, 255),
    IM_COL32(17, 127, 124, 255), IM_COL32(14, 107, 204, 255), IM_COL32(121, 74, 194, 255),
    IM_COL32(183, 49, 137, 255),
};

uint32_t Blend(const PrefsColor& a, const PrefsColor& b, float t) {
    auto mix = [t](uint8_t x, uint8_t y) { return static_cast<uint32_t>(x * (1.0f - t) + y * t); };
    return IM_COL32(mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), kWeightColorAlpha);
}

float RoundUp(float width) { return static_cast<float>(static_cast<int>(width + 0.99999f)); }

// Drops whole characters from the end until the rest (without trailing
// spaces) plus the ellipsis fits.
template <typename Measure>
std::string ShortenToFit(std::string_view text, float maxWidth, float ellipsisWidth, Measure measure) {
    // The caller has found that the whole text does not fit, so a character goes before the first
    // measurement. When nothing fits, the ellipsis alone is returned, even if it is wider than
    // maxWidth.
    size_t end = text.size();
    while (end > 0) {
        --end;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        // Trimming works on a copy of end: once "ab cd" is down to "ab ", it is measured as "ab".
        size_t kept = end;
        while (kept > 0 && text[kept - 1] == ' ') --kept;
        std::string_view rest = text.substr(0, kept);
        if (maxWidth >= ellipsisWidth + measure(rest)) return std::string(rest) + kEllipsis;
    }
    return kEllipsis;
}

}  // namespace

uint32_t WeightToColor(float weight) {
    const Preferences& prefs = GetPreferences();
    float w = std::clamp(weight, 0.0f, 1.0f);
    // Written as a negation so that a weight that is not a number takes the low colour too.
    if (!(w > 0.1f)) return Blend(prefs.weightColorLow, prefs.weightColorLow, 0.0f);
    if (w >= 0.9f) return Blend(prefs.weightColorHigh, prefs.weightColorHigh, 0.0f);
    // Both halves of the ramp are 0.4 wide: 0.3 lies halfway from low to mid, 0.7 halfway from mid
    // to high.
    if (w < 0.5f) return Blend(prefs.weightColorLow, prefs.weightColorMid, (w - 0.1f) / 0.4f);
    return Blend(prefs.weightColorMid, prefs.weightColorHigh, (w - 0.5f) / 0.4f);
}

uint32_t GroupColor(int index) {
    return kGroupPalette[GroupColorIndex(index) - kBusPaletteFirst];
}

uint32_t MixColors(uint32_t from, uint32_t to, float a) {
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const float t = static_cast<float>((to >> shift) & 0xFFu), f = static_cast<float>((from >> shift) & 0xFFu);
        out |= static_cast<uint32_t>(std::clamp(std::lround(t * a + f * (1.0f - a)), 0L, 255L)) << shift;
    }
    return out;
}

uint32_t ColorWithAlpha(uint32_t color, int alpha) {
    return (color & 0x00FFFFFFu) | (static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24);
}

void CardInnerRect(const ImVec2& min, const ImVec2& max, ImVec2* innerMin, ImVec2* innerMax) {
    float s = ImGui::GetIO().DisplayFramebufferScale.x;
    if (!(s > 0.0f)) s = 1.0f;
    // Snaps the edge to a device pixel, moves it and snaps again: at scale 2, 10.3 becomes pixel
    // 21, or 10.5, and 1.5 further in is 12.
    auto inset = [s](float logical, float by) {
        float snapped = std::round(logical * s);
        return std::round(s * (snapped / s + by)) / s;
    };
    *innerMin = ImVec2(inset(min.x, 1.5f), inset(min.y, 1.5f));
    *innerMax = ImVec2(inset(max.x, -1.5f), inset(max.y, -1.0f));
}

void TooltipAlways(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) WrappedTooltip(text);
}

float TooltipWrapWidth(float wrapEm) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float room = ImGui::GetIO().DisplaySize.x - 2.0f * (style.WindowPadding.x + style.DisplaySafeAreaPadding.x);
    // At font size 14 and 32 em the wish is 448 pixels, cut to the room in a narrow window; one
    // font size is the floor, since the room can reach zero or less.
    return std::max(ImGui::GetFontSize(), std::min(ImGui::GetFontSize() * wrapEm, room));
}

WrappedTooltipScope::WrappedTooltipScope(float wrapEm) {
    // style_ is built before this body, so font and padding are already the tooltip's own; it is
    // undone after the destructor's body, when the tooltip has been closed.
    const float width = TooltipWrapWidth(wrapEm);
    ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
}

WrappedTooltipScope::~WrappedTooltipScope() {
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

void WrappedTooltip(const char* text) {
    WrappedTooltipScope tip;
    ImGui::TextUnformatted(text);
}

void WrappedTooltipF(const char* fmt, ...) {
    // vsnprintf uses up its argument list, so the second pass needs a copy. The first pass
    // measures; the extra byte is for the terminator and is removed at the end. A failed
    // measurement gives an empty text.
    va_list args, again;
    va_start(args, fmt);
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, again);
    va_end(again);
    text.pop_back();
    WrappedTooltip(text.c_str());
}

bool IconSelectable(const char* icon, const char* text, bool selected, int rowId) {
    char label[128];
    // The toolkit hides what follows ## but hashes it into the ID.
    std::snprintf(label, sizeof label, "%s  %s##r%d", icon, text, rowId);
    return ImGui::Selectable(label, selected);
}

bool IconSelectableSimple(const char* icon, const char* text, int rowId) {
    return IconSelectable(icon, text, false, rowId);
}

bool ClickableIconLabel(const char* idLabel, const char* glyph, const ImVec2& size, float glyphSize) {
    bool clicked = ImGui::Button(idLabel, size);
    ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    // The style alpha is part of the toolkit's packed colours.
    DrawIconGlyph(ImGui::GetWindowDrawList(), min, ImVec2(max.x - min.x, max.y - min.y), glyph,
                  ImGui::GetColorU32(ImGuiCol_Text), glyphSize);
    return clicked;
}

std::string EllipsizeToWidth(std::string_view text, float maxWidth) {
    auto measure = [](std::string_view t) {
        if (t.empty()) return 0.0f;
        return RoundUp(ImGui::CalcTextSize(t.data(), t.data() + t.size()).x);
    };
    if (maxWidth >= measure(text)) return std::string(text);
    return ShortenToFit(text, maxWidth, measure(kEllipsis), measure);
}

std::string FitTextToWidth(ImFont* font, float fontSize, std::string_view text, float maxWidth) {
    auto measure = [font, fontSize](std::string_view t) {
        if (t.empty()) return 0.0f;
        return font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    };
    if (maxWidth >= measure(text)) return std::string(text);
    // The advance is stored for the font's own size: 10 at size 20 becomes 7 at size 14.
    float ellipsis = font->GetCharAdvance(0x2026) * (fontSize / font->FontSize);
    return ShortenToFit(text, maxWidth, ellipsis, measure);
}

void DrawSectionDivider(float width) {
    constexpr float kDividerGap = 6.0f;
    ImGui::Dummy(ImVec2(0.0f, kDividerGap));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + width, at.y),
                                        ImGui::GetColorU32(ColorWithAlpha(GetThemePalette().border, 0x50)));
    // The line was drawn without taking space; this reserves its pixel row.
    ImGui::Dummy(ImVec2(0.0f, 1.0f));
    ImGui::Dummy(ImVec2(0.0f, kDividerGap));
}

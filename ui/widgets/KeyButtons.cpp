/*
 * Draws keycap buttons and segmented strips from the same layers: drop shadow, gradient bevel,
 * face, inner light, then label or dividers. Colours come from a key-cap table chosen by palette
 * and are faded by the style's alpha. DrawKeyButton handles its own input through an invisible
 * button, whereas DrawSegmentStrip only paints and is told by its caller which segment is hovered
 * or held.
 */
#include "ui/widgets/KeyButtons.h"

#include <algorithm>
#include <cmath>

#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/GlyphDrawing.h"

namespace {

constexpr float kShadowDrop = 2.0f;
constexpr float kShadowRounding = 4.0f;
constexpr float kBodyRounding = 3.0f;
constexpr float kInnerInset = 2.0f;
constexpr float kInnerRounding = 2.0f;
constexpr float kDisabledAlpha = 0.45f;
constexpr float kFirstLastSegmentInset = 2.0f;
// Applied on both sides of an inner edge, so neighbouring segments stand 3 units apart with the
// divider in the gap.
constexpr float kSegmentInset = 1.5f;

int ChannelOf(uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// The colour with its alpha times factor.
uint32_t FadedBy(uint32_t c, float factor) {
    // Truncated, so an opaque colour at 0.45 gets alpha 114; the clamp covers factors above 1.
    const int alpha = static_cast<int>(ChannelOf(c, IM_COL32_A_SHIFT) * factor);
    return (c & ~IM_COL32_A_MASK) | (static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << IM_COL32_A_SHIFT);
}

int Lerp(int a, int b, float t) { return static_cast<int>(std::lround(a + (b - a) * t)); }

float Snap(float v, float s) { return SnapToPixel(v, s); }

}  // namespace

// Lets AddRectFilled build the rounded shape in white, then recolours the vertices it added by
// their height. The renderer blends between vertices, which produces the gradient.
void FillRoundedVerticalGradient(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, uint32_t top,
                                 uint32_t bottom, float rounding) {
    // Marks where the new vertices begin, so shapes already in the list keep their colours.
    const int first = drawList->VtxBuffer.Size;
    drawList->AddRectFilled(min, max, IM_COL32_WHITE, rounding);
    const float height = max.y - min.y;
    for (int i = first; i < drawList->VtxBuffer.Size; ++i) {
        ImDrawVert& v = drawList->VtxBuffer[i];
        // Fringe vertices can lie slightly outside the rectangle, hence the clamp; a rectangle
        // without height takes the top colour.
        const float t = height > 0.0f ? std::clamp((v.pos.y - min.y) / height, 0.0f, 1.0f) : 0.0f;
        // The fill's own alpha is the fringe's coverage.
        const float coverage = ChannelOf(v.col, IM_COL32_A_SHIFT) / 255.0f;
        const int alpha = Lerp(ChannelOf(top, IM_COL32_A_SHIFT), ChannelOf(bottom, IM_COL32_A_SHIFT), t);
        // Multiplying by coverage keeps the outer fringe at alpha 0 and the edge smooth. With
        // alpha 200 at the top and 100 at the bottom, a covered vertex a quarter of the way down
        // gets 175.
        v.col = IM_COL32(Lerp(ChannelOf(top, IM_COL32_R_SHIFT), ChannelOf(bottom, IM_COL32_R_SHIFT), t),
                         Lerp(ChannelOf(top, IM_COL32_G_SHIFT), ChannelOf(bottom, IM_COL32_G_SHIFT), t),
                         Lerp(ChannelOf(top, IM_COL32_B_SHIFT), ChannelOf(bottom, IM_COL32_B_SHIFT), t),
                         static_cast<int>(std::lround(alpha * coverage)));
    }
}

bool DrawKeyButton(const char* id, const ImVec2& pos, const ImVec2& size, const char* label, bool labelIsGlyph,
                   bool enabled, int palette) {
    // The invisible button is laid out at the cursor, so this both places the clickable area and
    // moves the window's layout position.
    ImGui::SetCursorScreenPos(pos);
    ImGui::BeginDisabled(!enabled);
    // ImGui asserts on an empty size or id here.
    const bool pressed = ImGui::InvisibleButton(id, size);
    ImGui::EndDisabled();
    const bool held = enabled && ImGui::IsItemActive();
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool lit = hovered || held;

    const KeyCapTable& t = KeyCapPalette(KeyCapPaletteIsDark(palette));
    // Read after EndDisabled, when the style alpha is back to its former value; inside the block
    // the toolkit's own disabled fade would be multiplied in as well.
    const float fade = ImGui::GetStyle().Alpha * (enabled ? 1.0f : kDisabledAlpha);
    auto word = [&](int w) { return FadedBy(t[w], fade); };
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float s = PixelScaleY(), px = 1.0f / s;
    const float h = held ? 1.0f : 0.0f;
    const float x0 = pos.x, y0 = pos.y, x1 = pos.x + size.x, y1 = pos.y + size.y;

    dl->AddRectFilled(ImVec2(x0, y0 + kShadowDrop + h), ImVec2(x1, y1 + kShadowDrop + h),
                      word(held ? kCapDropShadowHeld : kCapDropShadow), kShadowRounding);
    // Both corners are snapped, so the one-pixel insets below land on pixel boundaries too.
    const ImVec2 a(Snap(x0, s), Snap(y0 - h, s)), b(Snap(x1, s), Snap(y1 - h, s));
    {
        // Ends before the inner light, which is drawn with the list's previous fringe.
        FringeScope fringe(dl, px);
        FillRoundedVerticalGradient(dl, a, b, word(lit ? kCapBevelTopLit : kCapBevelTop),
                                    word(lit ? kCapBevelBottomLit : kCapBevelBottom), kBodyRounding);
        // Leaves one physical pixel of the gradient uncovered all round, which is the visible
        // bevel.
        dl->AddRectFilled(ImVec2(a.x + px, a.y + px), ImVec2(b.x - px, b.y - px),
                          word(held ? kCapFaceHeld : hovered ? kCapFaceHovered : kCapFace),
                          std::max(0.0f, kBodyRounding - px));
    }
    dl->AddRectFilled(ImVec2(a.x + kInnerInset, a.y + kInnerInset), ImVec2(b.x - kInnerInset, b.y - kInnerInset),
                      word(held ? kCapInnerLightHeld : hovered ? kCapInnerLightHovered : kCapInnerLight),
                      kInnerRounding);
    if (label && *label) {
        const uint32_t colour = word(lit ? kCapLabelLit : kCapLabel);
        if (labelIsGlyph) {
            // Glyphs are centred by their ink at the current font size, while text labels below
            // are centred by their measured line box.
            DrawIconGlyph(dl, a, ImVec2(b.x - a.x, b.y - a.y), label, colour, 0.0f);
        } else {
            const ImVec2 text = ImGui::CalcTextSize(label);
            const ImVec2 at(Snap(a.x + (b.x - a.x - text.x) * 0.5f, s), Snap(a.y + (b.y - a.y - text.y) * 0.5f, s));
            dl->AddText(at, colour, label);
        }
    }
    return pressed && enabled;
}

// edges holds n + 1 ascending screen positions, so three segments read edges[0] to edges[3]. The
// horizontal extent comes from them alone; topLeft supplies just the y.
void DrawSegmentStrip(ImDrawList* drawList, const ImVec2& topLeft, float height, const float* edges, int n,
                      int hovered, int held, int palette) {
    if (n <= 0 || !edges) return;
    const KeyCapTable& t = KeyCapPalette(KeyCapPaletteIsDark(palette));
    const float fade = ImGui::GetStyle().Alpha;
    auto word = [&](int w) { return FadedBy(t[w], fade); };
    const float sx = PixelScaleX(), sy = PixelScaleY(), px = 1.0f / sx, py = 1.0f / sy;
    FringeScope fringe(drawList, px);
    const float top = Snap(topLeft.y, sy), bottom = Snap(topLeft.y + height, sy);
    const float left = Snap(edges[0], sx), right = Snap(edges[n], sx);

    drawList->AddRectFilled(ImVec2(left, top + kShadowDrop), ImVec2(right, bottom + kShadowDrop), word(kCapDropShadow),
                            kShadowRounding);
    // An index below 0 means none; one lit segment brightens the top bevel of the whole strip.
    const bool lit = hovered >= 0 || held >= 0;
    FillRoundedVerticalGradient(drawList, ImVec2(left, top), ImVec2(right, bottom),
                                word(lit ? kCapStripBevelTopLit : kCapBevelTop), word(kCapBevelBottom), kBodyRounding);
    drawList->AddRectFilled(ImVec2(left + px, top + py), ImVec2(right - px, bottom - py), word(kCapFace),
                            std::max(0.0f, kBodyRounding - px));
    for (int i = 0; i < n; ++i) {
        // With edges 100, 140 and 180 at scale 1, the segments span 102 to 139 and 142 to 178.
        const float from = Snap(edges[i] + (i == 0 ? kFirstLastSegmentInset : kSegmentInset), sx);
        const float to = Snap(edges[i + 1] - (i == n - 1 ? kFirstLastSegmentInset : kSegmentInset), sx);
        // Held is tested first, so a segment that is both held and hovered looks held.
        const int w = i == held ? kCapSegmentHeld : i == hovered ? kCapSegmentHovered : kCapInnerLight;
        drawList->AddRectFilled(ImVec2(from, Snap(top + kInnerInset, sy)), ImVec2(to, Snap(bottom - kInnerInset, sy)),
                                word(w), kInnerRounding);
    }
    // Inner edges only, so a single segment has no divider. A dark pixel left of the edge and a
    // light one right of it read as a groove.
    for (int i = 1; i < n; ++i) {
        const float edge = Snap(edges[i], sx);
        drawList->AddRectFilled(ImVec2(edge - px, top + py), ImVec2(edge, bottom - py), word(kCapDividerDark));
        drawList->AddRectFilled(ImVec2(edge, top + py), ImVec2(edge + px, bottom - py), word(kCapDividerLight));
    }
}

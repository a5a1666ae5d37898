/*
 * Places icons and short texts by the box of their visible ink rather than by the font's line box,
 * which would leave small symbols visibly off centre. Both drawing functions look glyphs up in the
 * font, scale their baked ink boxes, snap the position to physical pixels and emit textured quads
 * straight from the font atlas. DrawIconGlyph also varies the size to find one that centres well,
 * and falls back to ordinary text when there is no glyph. EventShortLabel stands apart: it builds
 * captions in static buffers shared by its callers.
 */
#include "ui/widgets/GlyphDrawing.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"
#include "ui/widgets/FrameSkin.h"

namespace {

// Sizes tried around the requested one, nearest first, larger before smaller.
constexpr float kSizeSteps[] = {0.0f, 0.25f, -0.25f, 0.5f, -0.5f, 0.75f, -0.75f, 1.0f, -1.0f};
// Serves twice: a total offset below this counts as perfectly centred, and a later size must beat
// the best one by more than this to replace it.
constexpr float kCentredError = 0.0001f;

constexpr int kLabelBuffers = 4;
constexpr size_t kLabelSize = 64;
// Leaves room in the buffer for the terminator.
constexpr size_t kLabelMaxBytes = 62;
constexpr int kLabelMaxTerms = 3;

// A glyph's ink box, scaled from the font's baked size.
struct Ink {
    float x0, y0, x1, y1;
};

// Glyph boxes are stored in units of the baked size, so scale is the wanted size over
// font->FontSize: 20 wanted from 16 baked gives 1.25.
Ink ScaledInk(const ImFontGlyph& g, float scale) { return {g.X0 * scale, g.Y0 * scale, g.X1 * scale, g.Y1 * scale}; }

const ImFontGlyph* FindGlyph(ImFont* font, uint32_t cp) {
    // Checked before the cast: with a 16-bit ImWchar, 0x1F600 would wrap to 0xF600 and find an
    // unrelated glyph. Missing characters give null, not the font's fallback glyph.
    if (cp > IM_UNICODE_CODEPOINT_MAX) return nullptr;
    return font->FindGlyphNoFallback(static_cast<ImWchar>(cp));
}

void AddGlyphQuad(ImDrawList* dl, ImFont* font, const ImFontGlyph& g, const ImVec2& at, const Ink& ink, ImU32 colour) {
    dl->AddImage(font->ContainerAtlas->TexID, ImVec2(at.x + ink.x0, at.y + ink.y0), ImVec2(at.x + ink.x1, at.y + ink.y1),
                 ImVec2(g.U0, g.V0), ImVec2(g.U1, g.V1), colour);
}

// Bytes of the UTF-8 character a lead byte starts; 1 for a stray byte.
size_t Utf8LeadLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    // Leads from 0xF5 up reach this test too and count as stray.
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 start no valid character, so all of
    // these fall through to 1.
    if (lead >= 0xC2) return 2;
    return 1;
}

}  // namespace

void DrawIconGlyph(ImDrawList* drawList, const ImVec2& topLeft, const ImVec2& boxSize, const char* glyph,
                   ImU32 colour, float fontSize) {
    if (!glyph || !*glyph) return;
    ImFont* font = ImGui::GetFont();
    const float size = fontSize > 0.0f ? fontSize : ImGui::GetFontSize();
    const float sx = PixelScaleX(), sy = PixelScaleY();
    uint32_t cp = 0;
    const std::string_view text(glyph);
    // Null for text that does not decode as well as for a character the font lacks; both take the
    // plain-text path at the end.
    const ImFontGlyph* baked = DecodeUtf8(text, 0, &cp) ? FindGlyph(font, cp) : nullptr;

    // One bake per font here: each size scales the baked glyph.
    bool found = false;
    float bestError = 0.0f;
    ImVec2 bestAt;
    Ink bestInk{};
    for (float step : kSizeSteps) {
        const float trySize = size + step;
        if (!baked) break;
        if (trySize <= 0.0f) continue;
        const Ink ink = ScaledInk(*baked, trySize / font->FontSize);
        // Subtracting ink.x0 centres the ink instead of the glyph's origin. For a box 20 wide at
        // 100 and ink from 3 to 13, x is 5 + 100 - 3 = 102, so the ink spans 105 to 115 with 5 on
        // either side.
        const float x = SnapToPixel((boxSize.x - (ink.x1 - ink.x0)) * 0.5f + topLeft.x - ink.x0, sx);
        const float y = SnapToPixel((boxSize.y - (ink.y1 - ink.y0)) * 0.5f + topLeft.y - ink.y0, sy);
        const float left = x + ink.x0 - topLeft.x, right = topLeft.x + boxSize.x - (x + ink.x1);
        const float top = y + ink.y0 - topLeft.y, bottom = topLeft.y + boxSize.y - (y + ink.y1);
        // Measures what snapping cost. At scale 1, ink 11 wide starting at 0 in a box 20 wide at 0
        // wants x = 4.5 and snaps to 5, leaving margins of 5 and 4 and thus an error of 1.
        const float error = std::fabs(left - right) + std::fabs(top - bottom);
        // Since sizes come nearest first, demanding a real improvement lets the nearer size win
        // ties and ignores floating-point noise.
        if (!found || error < bestError - kCentredError) {
            found = true;
            bestError = error;
            // Position and ink box belong to the same trial size and must be kept together.
            bestAt = ImVec2(x, y);
            bestInk = ink;
        }
        if (bestError < kCentredError) break;
    }
    if (found) {
        AddGlyphQuad(drawList, font, *baked, bestAt, bestInk, colour);
        return;
    }
    if ((colour & IM_COL32_A_MASK) == 0) return;
    // Unlike the glyph path, which draws the first character, this draws the whole string.
    const char* end = glyph + text.size();
    const ImVec2 measured = font->CalcTextSizeA(size, FLT_MAX, 0.0f, glyph, end);
    drawList->AddText(font, size,
                      ImVec2((boxSize.x - measured.x) * 0.5f + topLeft.x, (boxSize.y - measured.y) * 0.5f + topLeft.y),
                      colour, glyph, end);
}

// Walks the text twice with the same pen positions: first to join the ink boxes, then to draw.
// Changing one pass without the other would put the text off centre.
void DrawTextInkCentred(ImDrawList* drawList, ImFont* font, float fontSize, const ImVec2& topLeft,
                        const ImVec2& boxSize, const char* text, ImU32 colour) {
    if (!font || !text || !*text) return;
    const float scale = fontSize / font->FontSize;
    const std::string_view view(text);
    // Calls f(glyph, pen) for each character with a glyph, up to the first
    // invalid sequence.
    auto walk = [&](auto&& f) {
        float pen = 0.0f;
        for (size_t i = 0; i < view.size();) {
            uint32_t cp = 0;
            const size_t n = DecodeUtf8(view, i, &cp);
            // Also keeps the loop from standing still, since nothing would be added to i.
            if (n == 0) break;
            i += n;
            const ImFontGlyph* g = FindGlyph(font, cp);
            // A character the font lacks is skipped without moving the pen, so it leaves no gap.
            if (!g) continue;
            f(*g, pen);
            pen += g->AdvanceX * scale;
        }
    };
    bool any = false;
    // Starts inside out, so the first ink box replaces all four limits.
    Ink box{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
    walk([&](const ImFontGlyph& g, float pen) {
        // Spaces have no ink to measure, yet walk still advances the pen past them.
        if (!g.Visible) return;
        const Ink ink = ScaledInk(g, scale);
        any = true;
        box.x0 = std::min(box.x0, pen + ink.x0);
        box.x1 = std::max(box.x1, pen + ink.x1);
        box.y0 = std::min(box.y0, ink.y0);
        box.y1 = std::max(box.y1, ink.y1);
    });
    if (!any) return;
    // The text is snapped once as a whole; snapping each glyph would make the letter spacing
    // uneven.
    const float x = SnapToPixel((boxSize.x - (box.x1 - box.x0)) * 0.5f + topLeft.x - box.x0, PixelScaleX());
    const float y = SnapToPixel((boxSize.y - (box.y1 - box.y0)) * 0.5f + topLeft.y - box.y0, PixelScaleY());
    walk([&](const ImFontGlyph& g, float pen) {
        if (g.Visible) AddGlyphQuad(drawList, font, g, ImVec2(x + pen, y), ScaledInk(g, scale), colour);
    });
}

// Builds the caption term by term and falls through to the shape names when no term is left.
// "warm, +loud soft glow big" gives "Warm Soft Glow".
const char* EventShortLabel(const ProjectModel& model, const SyncEvent& event) {
    static char buffers[kLabelBuffers][kLabelSize];
    static int next = 0;
    // Bounded by the array, so keywords that fill it without a terminator are read correctly.
    const size_t length = strnlen(event.keywords, sizeof event.keywords);
    if (length > 0) {
        char* label = buffers[next];
        next = (next + 1) % kLabelBuffers;
        size_t used = 0;
        int terms = 0;
        bool full = false;
        size_t i = 0;
        auto separator = [](char c) { return c == ' ' || c == ','; };
        while (i < length && terms < kLabelMaxTerms && !full) {
            while (i < length && separator(event.keywords[i])) ++i;
            if (i >= length) break;
            const size_t start = i;
            while (i < length && !separator(event.keywords[i])) ++i;
            // Skipped terms do not count toward the three.
            if (event.keywords[start] == '+' || event.keywords[start] == '-') continue;
            if (terms > 0) {
                // At 61 bytes the space would take the last one and leave none for the term.
                if (used + 1 >= kLabelMaxBytes) break;
                // If the term's first character then does not fit, this space is left dangling and
                // the trim below removes it.
                label[used++] = ' ';
            }
            // Whole characters only: the limit never splits one.
            for (size_t k = start; k < i;) {
                const size_t n = Utf8LeadLength(static_cast<unsigned char>(event.keywords[k]));
                // The second test catches a character cut short at the end of its term, so no
                // bytes of the next term are copied with it.
                if (used + n > kLabelMaxBytes || k + n > i) {
                    full = true;
                    break;
                }
                std::memcpy(label + used, event.keywords + k, n);
                // Upper case for a term's first letter (ASCII; other scripts stay as typed).
                if (k == start) label[used] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[used])));
                used += n;
                k += n;
            }
            ++terms;
        }
        while (used > 0 && label[used - 1] == ' ') --used;
        label[used] = '\0';
        if (used > 0) return label;
    }
    // The index is checked because it may be unset or past the end of the list. The name returned
    // is the model's own, not a rotating buffer.
    if (event.userShapeIdx >= 0 && static_cast<size_t>(event.userShapeIdx) < model.userShapes.size())
        return model.userShapes[static_cast<size_t>(event.userShapeIdx)].name;
    return ShapeName(event.shape);
}

const char* ShapeGlyph(int32_t shape) {
    // By shape code: Spot, Bloom, Contour, Fill, Scatter, Clip, Bed.
    static constexpr const char* kShapeGlyphs[kShapeTypeCount] = {
        "\xEE\xA0\x80", "\xEE\xA0\x81", "\xEE\xA0\x82", "\xEE\xA0\x83", "\xEE\xA0\x86", "\xEE\xA0\x85", "\xEE\xA0\x84",
    };
    return kShapeGlyphs[IsValidShape(shape) ? shape : 0];
}

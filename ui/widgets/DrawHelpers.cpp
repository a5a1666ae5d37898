/*
 * Builds shaded surfaces, knobs, rings and polylines by stacking shapes in a draw list, where a
 * later shape covers an earlier one, so the order of calls within a function makes the picture.
 * Cards and raised faces first snap their corners to physical pixels, then size their hairlines by
 * px, the logical size of one such pixel. Only the progress ring keeps state between frames, in
 * gRingEase.
 */
#include "ui/widgets/DrawHelpers.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "core/BusyWork.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"

namespace {

// The words stand in the order of KeyCapWord, which indexes them, so both tables and the enum must
// change together.
constexpr KeyCapTable kKeyCapDark = {
    0xff2e2e2eu, 0xff343434u, 0xff3c3c3cu, 0xff373737u, 0xff3e3e3eu, 0xff464646u, 0xff404040u,
    0xff2a2a2au, 0xff535353u, 0xff737373u, 0xff636363u, 0x2dffffffu, 0x46ffffffu, 0xffededed,
    0xffffffffu, 0xc8858585u, 0x5a000000u, 0x78000000u, 0xff111111u, 0x16ffffffu,
};
constexpr KeyCapTable kKeyCapLight = {
    0xfffbfbfbu, 0xfff5f5f5u, 0xffedededu, 0xffedededu, 0xffe8e8e8u, 0xffe0e0e0u, 0xfff5f5f5u,
    0xffdededeu, 0xffa3a3a3u, 0xff7b7b7bu, 0xff858585u, 0xc8ffffffu, 0xc8ffffffu, 0xff191919u,
    0xff191919u, 0xdc999999u, 0x28000000u, 0x3c000000u, 0xffb3b3b3u, 0xdcffffffu,
};

constexpr float kCardShadowOffset = 2.0f;
constexpr int kCardShadowAlpha = 0x50;
constexpr int kCardHighlightAlpha = 0x1E;
constexpr int kCardBorderAlpha = 0x96;
constexpr float kFocusInset = 3.0f;
constexpr float kFocusRounding = 6.0f;
constexpr float kFocusThickness = 2.0f;
constexpr float kMinWellPixels = 4.0f;
constexpr float kArcMinValue = 0.002f;
constexpr float kMaxEaseStep = 0.1f;
constexpr int kPulseCircles = 5;

uint32_t WithAlpha(uint32_t c, int alpha) { return ColorWithAlpha(c, alpha); }
int AlphaOf(uint32_t c) { return static_cast<int>(c >> IM_COL32_A_SHIFT); }

// Each of red, green and blue raised by amount (at most 255); alpha replaced.
uint32_t RaisedBy(uint32_t c, int amount, int alpha) { return WithAlpha(ShiftColorRGB(c, amount), alpha); }
uint32_t ScaledBy(uint32_t c, float factor, int alpha) { return WithAlpha(ScaleColorRGB(c, factor), alpha); }

ImVec2 Add(const ImVec2& a, const ImVec2& b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 Sub(const ImVec2& a, const ImVec2& b) { return ImVec2(a.x - b.x, a.y - b.y); }

// The eased arc value of the progress ring, per busy job.
struct RingEase {
    float value = 0.0f;
    double job = -1.0;
};
// One value serves every ring, so two rings drawn in the same frame would both advance it. The
// starting job of -1 makes a first job with any other start time reset the value.
RingEase gRingEase;

}  // namespace

const KeyCapTable& KeyCapPalette(bool dark) { return dark ? kKeyCapDark : kKeyCapLight; }

bool KeyCapPaletteIsDark(int palette) {
    if (palette == 1) return true;
    if (palette == -1) return ColorLuminance(GetThemePalette().windowBg) < 0.5f;
    return false;
}

void DrawCard(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, uint32_t colour, float rounding, bool border) {
    const float s = PixelScaleY(), px = 1.0f / s;
    const ImVec2 a(SnapToPixel(min.x, s), SnapToPixel(min.y, s)), b(SnapToPixel(max.x, s), SnapToPixel(max.y, s));
    FringeScope fringe(drawList, px);
    drawList->AddRectFilled(ImVec2(a.x, a.y + kCardShadowOffset), ImVec2(b.x, b.y + kCardShadowOffset),
                            WithAlpha(kShadowColor, kCardShadowAlpha), rounding + 1);
    drawList->AddRectFilled(a, b, colour, rounding);
    drawList->AddRectFilled(ImVec2(a.x + rounding, a.y + 1), ImVec2(b.x - rounding, a.y + 1 + px),
                            WithAlpha(kHighlightColor, kCardHighlightAlpha));
    if (border)
        drawList->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1),
                          WithAlpha(GetThemePalette().text, kCardBorderAlpha), rounding, 0, 1.0f);
}

void DrawRaisedFace(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, float rounding, uint32_t colour,
                    bool strong, ImVec2* innerMin, ImVec2* innerMax) {
    const float s = PixelScaleY(), px = 1.0f / s;
    const ImVec2 a(SnapToPixel(min.x, s), SnapToPixel(min.y, s)), b(SnapToPixel(max.x, s), SnapToPixel(max.y, s));
    ImVec2 inMin, inMax;
    CardInnerRect(a, b, &inMin, &inMax);
    const uint32_t base = skinBaseColor ? skinBaseColor : GetThemePalette().panelBg;
    const int alpha = AlphaOf(colour);
    uint32_t rimLight, rimDark, innerShade;
    // Light surfaces ignore strong. On dark ones it lifts the light rim from 28 to 40 and takes
    // the inner shade from half the face colour down to a quarter.
    if (ColorLuminance(base) >= 0.5f) {
        rimLight = RaisedBy(base, 30, alpha);
        rimDark = ScaledBy(base, 0.82f, alpha);
        innerShade = ScaledBy(colour, 0.78f, alpha);
    } else {
        rimLight = RaisedBy(base, strong ? 40 : 28, alpha);
        rimDark = ScaledBy(base, 0.62f, alpha);
        innerShade = ScaledBy(colour, strong ? 0.25f : 0.5f, alpha);
    }
    {
        FringeScope fringe(drawList, px);
        // With an opaque colour each fill leaves a strip of the one before it visible: the light
        // rim below inMax.y, the dark rim one pixel wide at the top and sides, the inner shade
        // between that and the face.
        drawList->AddRectFilled(a, b, rimLight, rounding);
        drawList->AddRectFilled(a, ImVec2(b.x, inMax.y), rimDark, rounding);
        drawList->AddRectFilled(ImVec2(a.x + px, a.y + px), ImVec2(b.x - px, inMax.y), innerShade,
                                std::max(0.0f, rounding - px));
    }
    drawList->AddRectFilled(inMin, inMax, colour);
    if (innerMin) *innerMin = inMin;
    if (innerMax) *innerMax = inMax;
}

void DrawInsetWell(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool active) {
    const float px = 1.0f / PixelScaleY();
    const float height = max.y - min.y;
    if (height < kMinWellPixels * px) return;
    drawList->AddRectFilled(min, ImVec2(max.x, min.y + px), WithAlpha(kShadowColor, active ? 200 : 130));
    const uint32_t side = WithAlpha(kShadowColor, active ? 170 : 100);
    // The sides start one pixel down so that their translucent fill does not darken the top
    // corners twice.
    drawList->AddRectFilled(ImVec2(min.x, min.y + px), ImVec2(min.x + px, max.y), side);
    drawList->AddRectFilled(ImVec2(max.x - px, min.y + px), max, side);
    const float g = active ? 2.0f : 1.5f;
    // The gradient is skipped in a well too low to hold it, at 4.5 units or less, or 6 when
    // active. The clear end keeps the shadow's red, green and blue, so only the alpha fades.
    if (height > 3 * g) {
        const uint32_t top = WithAlpha(kShadowColor, active ? 90 : 50), clear = WithAlpha(kShadowColor, 0);
        drawList->AddRectFilledMultiColor(ImVec2(min.x, min.y + px), ImVec2(max.x, min.y + px + g), top, top, clear,
                                          clear);
    }
    drawList->AddRectFilled(ImVec2(min.x, max.y - px), max, WithAlpha(kShadowColor, active ? 120 : 70));
}

void DrawFocusRing(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool strong) {
    drawList->AddRect(ImVec2(min.x + kFocusInset, min.y + kFocusInset), ImVec2(max.x - kFocusInset, max.y - kFocusInset),
                      WithAlpha(GetThemePalette().accent, strong ? 0xB4 : 0x46), kFocusRounding, 0, kFocusThickness);
}

void DrawPill(ImDrawList* drawList, const ImVec2& centre, float sizeA, float sizeB, bool vertical, bool hovered,
              bool held, bool active, int palette, bool marker) {
    const KeyCapTable& t = KeyCapPalette(KeyCapPaletteIsDark(palette));
    const float w = vertical ? sizeA : sizeB, h = vertical ? sizeB : sizeA;
    const bool lit = hovered || held;
    float cx = centre.x, cy = centre.y;
    const float x0 = cx - w * 0.5f, x1 = cx + w * 0.5f;
    float y0 = cy - h * 0.5f, y1 = cy + h * 0.5f;
    const uint32_t face = t[held ? kCapFaceHeld : hovered ? kCapFaceHovered : kCapFace];
    const uint32_t inner = t[held ? kCapInnerLightHeld : hovered ? kCapInnerLightHovered : kCapInnerLight];
    const uint32_t outline = t[lit ? kCapBevelTopLit : kCapBevelTop];
    const uint32_t grip = t[lit ? kCapBevelBottomLit : kCapBevelBottom];
    const uint32_t markerColour = t[active ? kCapMarkerActive : lit ? kCapLabelLit : kCapLabel];
    const uint32_t shadow = t[held ? kCapDropShadowHeld : kCapDropShadow];

    // A held knob looks lifted: its shadow drops one unit further while the body rises one. With
    // centre.y 50 and h 20, the shadow's top moves from 42 to 43 and the face's from 40 to 39. cy
    // moves too, so the marker stays centred on the body.
    const float o = held ? 1.0f : 0.0f;
    drawList->AddRectFilled(ImVec2(x0, y0 + 2 + o), ImVec2(x1, y1 + 2 + o), shadow, 4.0f);
    y0 -= o;
    y1 -= o;
    cy -= o;
    drawList->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), face, 3.0f);
    if (vertical) {
        drawList->AddRectFilled(ImVec2(x0 + 2, y0 + 2), ImVec2(x1 - 2, cy - 2), inner, 2.0f);
        drawList->AddRectFilled(ImVec2(x0 + 2, cy + 2), ImVec2(x1 - 2, y1 - 2), inner, 2.0f);
        drawList->AddLine(ImVec2(x0 + 3, y0 + 1), ImVec2(x1 - 3, y0 + 1), grip, 1.0f);
    } else {
        drawList->AddRectFilled(ImVec2(x0 + 2, y0 + 2), ImVec2(cx - 2, y1 - 2), inner, 2.0f);
        drawList->AddRectFilled(ImVec2(cx + 2, y0 + 2), ImVec2(x1 - 2, y1 - 2), inner, 2.0f);
        drawList->AddLine(ImVec2(x0 + 1, y0 + 3), ImVec2(x0 + 1, y1 - 3), grip, 1.0f);
    }
    if (outline & IM_COL32_A_MASK) drawList->AddRect(ImVec2(x0, y0), ImVec2(x1, y1), outline, 3.0f, 0, 1.0f);
    if (!marker) return;
    if (vertical)
        drawList->AddRectFilled(ImVec2(x0 - 2, cy - 1), ImVec2(x1 + 2, cy + 1), markerColour, 1.0f);
    else
        drawList->AddRectFilled(ImVec2(cx - 1, y0 - 2), ImVec2(cx + 1, y1 + 2), markerColour, 1.0f);
}

void DrawProgressRing(ImDrawList* drawList, const ImVec2& centre, float radius, float progress, float alpha) {
    const float t = radius < 16.0f ? 1.25f : 2.0f;
    const int n = std::max(48, static_cast<int>(radius * 1.6f));
    drawList->AddCircle(centre, radius, WithAlpha(kHighlightColor, static_cast<int>(alpha * 40.8f)), n, t);

    if (progress >= 0.0f) {
        // A new start time marks a new job and sends the arc back to zero. Negative progress skips
        // this block and leaves the eased value as it was.
        const double job = GetBusyWork().startTime;
        if (job != gRingEase.job) {
            gRingEase.job = job;
            gRingEase.value = 0.0f;
        }
        // The exponential step makes the pace independent of the frame rate: at 60 frames a second
        // about 5 percent of the gap closes per frame. The cap of 0.1 seconds limits one step to
        // about 26 percent after a stall.
        const float dt = std::min(ImGui::GetIO().DeltaTime, kMaxEaseStep);
        gRingEase.value += (progress - gRingEase.value) * (1.0f - std::exp(-3.0f * dt));
        if (gRingEase.value > kArcMinValue) {
            // Angles grow clockwise on screen because y points down, and -90 degrees is twelve
            // o'clock; a value of 0.25 ends the arc at three o'clock.
            constexpr float kTwelve = -IM_PI * 0.5f;
            drawList->PathArcTo(centre, radius, kTwelve, std::min(gRingEase.value, 1.0f) * 2.0f * IM_PI + kTwelve, n);
            drawList->PathStroke(WithAlpha(kHighlightColor, static_cast<int>(alpha * 235.0f)), 0, t);
        }
    }

    const double time = ImGui::GetTime();
    for (int i = 0; i < kPulseCircles; ++i) {
        double whole;
        // A circle runs through its phase in 4 seconds, and the five are a fifth of a phase, or
        // 0.8 seconds, apart.
        const float phase = static_cast<float>(std::modf(static_cast<double>(i) / kPulseCircles + time * 0.25, &whole));
        // From 0.86 of the radius down to 0.12 over one phase.
        const float r = radius * 0.86f * std::pow(0.13953488f, phase);
        // The shrinking circle also sinks: its centre lies 0.08 of the radius below the ring's
        // centre at phase 0 and about 0.75 at phase 1, so it stays inside the ring.
        const ImVec2 c(centre.x, centre.y + radius - radius * 0.06f - r - (radius * 0.86f - r) * 0.1f);
        // The sine brings the alpha down to zero at both ends of the phase, which hides the jump
        // back to full size. It peaks at 191 halfway when alpha is 1.
        const int a = static_cast<int>(std::pow(std::sin(phase * IM_PI), 0.9f) * 191.25f * alpha);
        drawList->AddCircle(c, r, WithAlpha(kHighlightColor, a), std::max(48, static_cast<int>(r * 1.6f)), t);
    }
}

// Writes vertices and indices by hand: four vertices across the line at each point, coloured
// clear, solid, solid, clear, with three bands joining one point to the next. points and colours
// must both hold count entries.
void DrawColoredPolyline(ImDrawList* drawList, const ImVec2* points, const uint32_t* colours, int count,
                         float thickness) {
    if (count < 2) return;
    // A thickness of 3 gives w = 1: a solid core 2 units wide with a one-unit fade on each side.
    // Thin lines keep a half-width of 0.35.
    const float w = std::max((thickness - 1.0f) * 0.5f, 0.35f);
    constexpr float kTiny = 1e-5f;
    const ImVec2 uv = drawList->_Data->TexUvWhitePixel;
    // The reservation must equal what is written below: 3 points need 36 indices and 12 vertices.
    // The current index is read after it, because the call may start a new vertex offset and reset
    // that index.
    drawList->PrimReserve((count - 1) * 18, count * 4);
    const ImDrawIdx first = static_cast<ImDrawIdx>(drawList->_VtxCurrentIdx);
    auto length = [](const ImVec2& v) { return std::sqrt(v.x * v.x + v.y * v.y); };
    for (int i = 0; i < count; ++i) {
        const ImVec2& p = points[i];
        ImVec2 d;
        if (i == 0) d = Sub(points[1], points[0]);
        else if (i == count - 1) d = Sub(points[i], points[i - 1]);
        else d = Sub(points[i + 1], points[i - 1]);
        const float dl = length(d);
        // Used where the neighbouring points coincide and give no direction, which also avoids a
        // division by zero.
        ImVec2 h(0.0f, -w);
        if (dl >= kTiny) {
            float m = 1.0f;
            if (i > 0 && i < count - 1) {
                const ImVec2 in = Sub(points[i], points[i - 1]), out = Sub(points[i + 1], points[i]);
                const float li = length(in), lo = length(out);
                if (li > kTiny && lo > kTiny) {
                    const float cosAngle = (in.x * out.x + in.y * out.y) / (li * lo);
                    // Half-angle formula for the mitre: at a right-angle turn cosAngle is 0, c is
                    // 0.707 and the width grows by 1.41. The cap of 2 stops sharp turns from
                    // throwing long spikes.
                    const float c = std::sqrt(std::max(0.0f, (cosAngle + 1.0f) * 0.5f));
                    m = c > 0.25f ? std::min(2.0f, 1.0f / c) : 2.0f;
                }
            }
            h = ImVec2(-d.y / dl * w * m, d.x / dl * w * m);
        }
        const float hl = length(h);
        const ImVec2 u = hl > kTiny ? ImVec2(h.x / hl, h.y / hl) : ImVec2(0.0f, 1.0f);
        const uint32_t k = colours[i], clear = k & ~IM_COL32_A_MASK;
        const ImVec2 at[4] = {Sub(Sub(p, h), u), Sub(p, h), Add(p, h), Add(Add(p, h), u)};
        const uint32_t col[4] = {clear, k, k, clear};
        for (int v = 0; v < 4; ++v) {
            drawList->_VtxWritePtr->pos = at[v];
            drawList->_VtxWritePtr->uv = uv;
            drawList->_VtxWritePtr->col = col[v];
            ++drawList->_VtxWritePtr;
        }
    }
    // Numbers 0 to 3 are this point's vertices and 4 to 7 the next one's; the six triangles fill
    // one fade, the core and the other fade.
    static constexpr int kQuadTriangles[18] = {0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3};
    for (int segment = 0; segment < count - 1; ++segment) {
        const int q = first + segment * 4;
        for (int index : kQuadTriangles) *drawList->_IdxWritePtr++ = static_cast<ImDrawIdx>(q + index);
    }
    // Moving the write pointers does not move this counter; without the addition, the next shape
    // would index into these vertices.
    drawList->_VtxCurrentIdx += static_cast<unsigned int>(count * 4);
}

/*
 * Lays out, draws and hit-tests the surround panner in one immediate-mode pass. DrawSpacePanner
 * turns the given position into a PannerGeometry first, and the background, speakers, fader and
 * puck are all placed from that one result. Mouse input on the speakers, the square and the fader
 * goes out through the callbacks and is not written back, so a change shows when the caller passes
 * the new position in the next call. Angles play no part: pan is a plain -1..1 pair with y
 * pointing to the front, which is up on the screen, so each conversion to or from screen
 * coordinates flips y.
 */
#include "ui/events/SpacePanner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/ThemePalette.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"

const PannerSpeaker kPannerSpeakerList[kPannerSpeakers] = {
    {"L", -1.0f, 1.0f}, {"C", 0.0f, 1.0f}, {"R", 1.0f, 1.0f}, {"Ls", -1.0f, -1.0f}, {"Rs", 1.0f, -1.0f}};

// The NaN test has to come before the clamp, because std::clamp compares with less-than and would
// hand a NaN straight back.
float PanOrLeft(float v) { return std::isnan(v) ? -1.0f : std::clamp(v, -1.0f, 1.0f); }

namespace {
constexpr int kCircleSegments = 48;
constexpr float kGainNearness = 0.18f;  // keeps a speaker's weight finite when the puck sits on it
constexpr float kFaderShift = 9.0f;
constexpr float kMinRadius = 0.5f;
constexpr float kPuckInset = 3.5f;

float HeightOrFloor(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

uint32_t Channel(uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

// Per-channel blend of a to b by t, alpha included, rounded.
uint32_t BlendColor(uint32_t a, uint32_t b, float t) {
    // Each byte is blended on its own: 100 towards 200 at t 0.25 gives 125. The clamp keeps a t
    // outside 0..1 from spilling a channel's bits into its neighbour.
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const float v = static_cast<float>(Channel(a, shift)) +
                        (static_cast<float>(Channel(b, shift)) - static_cast<float>(Channel(a, shift))) * t;
        out |= static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << shift;
    }
    return out;
}

void Disc(ImDrawList* dl, const ImVec2& c, float r, uint32_t colour) {
    if (r >= kMinRadius && (colour >> 24) != 0) dl->AddCircleFilled(c, r, colour, kCircleSegments);
}

// The mouse on one axis mapped to -1..1 (a value that is not a number is -1).
float MouseToPan(float offset, float half) { return PanOrLeft(offset / half); }

void DrawBackground(ImDrawList* dl, const ImVec2& c, float R, const ThemePalette& p) {
    const ImVec2 mn(c.x - R, c.y - R), mx(c.x + R, c.y + R);
    ImVec2 faceMin, faceMax;
    DrawRaisedFace(dl, mn, mx, 4.0f, p.troughBgDeep | 0xFF000000u, false, &faceMin, &faceMax);
    DrawInsetWell(dl, faceMin, faceMax, false);
    ImVec2 inMin, inMax;
    CardInnerRect(mn, mx, &inMin, &inMax);
    // Clips the discs and grid lines to the card's inner rectangle, so nothing paints over the
    // raised rim; the matching pop is at the end of the function.
    dl->PushClipRect(inMin, inMax, true);
    const float px = 1.0f / PixelScaleX();
    {
        FringeScope fringe(dl, px);
        Disc(dl, c, 0.92f * R, ColorWithAlpha(kHighlightColor, 10));
        Disc(dl, c, 0.46f * R, ColorWithAlpha(kHighlightColor, 12));
        if (0.46f * R >= kMinRadius) dl->AddCircle(c, 0.46f * R, ColorWithAlpha(p.lineSoft, 120), kCircleSegments, px);
        if (0.92f * R >= kMinRadius) dl->AddCircle(c, 0.92f * R, ColorWithAlpha(p.lineSoft, 85), kCircleSegments, px);
    }
    const float sx = PixelScaleX(), sy = PixelScaleY();
    // k of -1, 0 and 1 puts lines at a quarter, the middle and three quarters of the square: with
    // R 80 they lie 40 either side of the centre and on it. The middle pair is lighter and more
    // opaque. Vertical lines fade from top to bottom, horizontal ones keep one alpha.
    for (int k = -1; k <= 1; ++k) {
        const bool centre = k == 0;
        const float x = SnapToPixel(c.x + k * R * 0.5f, sx);
        const uint32_t top = ColorWithAlpha(ShiftColorRGB(p.lineSoft, centre ? 18 : 0), centre ? 235 : 120);
        const uint32_t bottom = ColorWithAlpha(ShiftColorRGB(p.lineSoft, centre ? 12 : 0), centre ? 120 : 55);
        dl->AddRectFilledMultiColor(ImVec2(x, inMin.y), ImVec2(x + 1.0f / sx, inMax.y), top, top, bottom, bottom);
        const float y = SnapToPixel(c.y + k * R * 0.5f, sy);
        dl->AddRectFilled(ImVec2(inMin.x, y), ImVec2(inMax.x, y + 1.0f / sy),
                          ColorWithAlpha(ShiftColorRGB(p.lineSoft, centre ? 18 : 0), centre ? 210 : 95));
    }
    dl->PopClipRect();
}

// A speaker glyph's measures in whole units.
struct GlyphMeasures {
    // a and n are the half-widths of the cone's wide and narrow ends and h its height; b is the
    // half-width of the plate behind it and t the plate's thickness. G is the scale the others are
    // taken from.
    float G, a, n, h, b, t;
};
// For g 11, G is 12.65 and the rounded measures are a 5, n 2, h 6, b 3 and t 2. Rounding keeps the
// edges on whole units, and the floor of 2 keeps the plate visible at small sizes.
GlyphMeasures MeasureGlyph(float g) {
    const float G = 1.15f * g;
    return {G, std::round(0.4f * G), std::round(0.18f * G), std::round(0.44f * G), std::round(0.26f * G),
            std::max(std::round(0.16f * G), 2.0f)};
}

// The glyph's centre x and top.
ImVec2 SpeakerPlace(const PannerGeometry& geo, const PannerSpeaker& s, const GlyphMeasures& gm) {
    const float g = geo.glyph, R = geo.half;
    // The side speakers are pulled inwards by 0.45 G, so the glyphs stay close to the square's own
    // width instead of hanging half outside it.
    const float x = std::round(geo.centre.x + s.x * (R - 0.45f * gm.G));
    // Front speakers sit above the square and rear ones below it, each centred half a glyph plus
    // one unit beyond the edge. The return value goes from that centre up to the glyph's top by
    // half of cone plus plate.
    const float cy = s.y > 0.0f ? geo.centre.y - R - g / 2.0f - 1.0f : geo.centre.y + R + g / 2.0f + 1.0f;
    return ImVec2(x, std::round(cy - (gm.h + gm.t) / 2.0f));
}

void DrawSpeakers(const SpacePannerInput& in, const PannerGeometry& geo, const ThemePalette& p) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const GlyphMeasures gm = MeasureGlyph(geo.glyph);
    const float G = gm.G, a = gm.a, n = gm.n, h = gm.h, b = gm.b, t = gm.t;
    const std::array<float, kPannerSpeakers> gains = PannerSpeakerGains(in.panX, in.panY);
    char id[96];
    for (int i = 0; i < kPannerSpeakers; ++i) {
        const PannerSpeaker& s = kPannerSpeakerList[i];
        const float m = std::clamp(gains[static_cast<size_t>(i)], 0.0f, 1.0f);
        const bool front = s.y > 0.0f;
        const ImVec2 place = SpeakerPlace(geo, s, gm);
        const float x = place.x, top = place.y;
        // The panner's id is part of each button's id, so two panners in one window keep separate
        // speaker buttons as long as their own ids differ.
        std::snprintf(id, sizeof id, "%s_%s", in.id, s.name);
        // The click area is the glyph's box grown by two units on every side; for g 11 that is 14
        // by 12.
        ImGui::SetCursorScreenPos(ImVec2(x - a - 2.0f, top - 2.0f));
        ImGui::InvisibleButton(id, ImVec2(2.0f * a + 4.0f, h + t + 4.0f));
        // Activation is true only in the frame of the press, so holding the button sends one call
        // and takes one undo step. The speaker's own coordinates are sent, which puts the pan
        // exactly on it.
        if (ImGui::IsItemActivated() && in.onSetPan) in.onSetPan(s.x, s.y, UndoStep::Take);
        // The blend uses the squared gain. As the squares of all five gains sum to 1, m * m is
        // this speaker's share of the whole.
        const uint32_t colour = ImGui::IsItemHovered()
                                    ? p.text
                                    : BlendColor(ColorWithAlpha(p.textDim, 195), ColorWithAlpha(p.text, 255), m * m);
        const ImVec2 glyphCentre(x, top + (h + t) / 2.0f);
        if (m > 0.05f) {
            // The truncation to int drops the glow for gains below 0.25; a gain of 0.5 gives alpha
            // 4 for each of the three stacked discs, which add up towards the middle.
            const int glow = static_cast<int>(16.0f * m * m);
            if (glow != 0)
                for (int k = 3; k >= 1; --k)
                    Disc(dl, glyphCentre, (0.22f * k + 0.35f) * G, ColorWithAlpha(kHighlightColor, glow));
        }
        const bool cone = (colour >> 24) != 0;
        // The cone's wide end faces the room in both cases: a front glyph has its plate on top and
        // opens downwards, a rear one has its plate at the bottom and opens upwards.
        if (front) {
            dl->AddRectFilled(ImVec2(x - b, top), ImVec2(x + b, top + t), colour);
            if (cone)
                dl->AddQuadFilled(ImVec2(x - n, top + t), ImVec2(x + n, top + t), ImVec2(x + a, top + t + h),
                                  ImVec2(x - a, top + t + h), colour);
        } else {
            if (cone)
                dl->AddQuadFilled(ImVec2(x - a, top), ImVec2(x + a, top), ImVec2(x + n, top + h),
                                  ImVec2(x - n, top + h), colour);
            dl->AddRectFilled(ImVec2(x - b, top + h), ImVec2(x + b, top + h + t), colour);
        }
    }
}

// Expects in.onSetHeight to be set, since it is called here without a test; DrawSpacePanner calls
// this only when it is. S is the column's reference x, X the knob's centre and P the left edge of
// the six-unit track.
void DrawHeightFader(const SpacePannerInput& in, const PannerGeometry& geo, const ThemePalette& p) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float R = geo.half, v = HeightOrFloor(in.height);
    const float T = geo.centre.y - R, B = geo.centre.y + R, S = geo.centre.x + R + 8.0f;
    const float X = std::round(S + 5.0f), P = X - 3.0f;
    dl->AddRectFilled(ImVec2(P - 1.5f, T + 3.5f), ImVec2(P + 7.5f, B - 3.5f), ColorWithAlpha(kShadowColor, 70), 3.0f);
    dl->AddLine(ImVec2(P + 0.5f, T + 4.0f), ImVec2(P + 5.5f, T + 4.0f), ColorWithAlpha(kShadowColor, 140), 1.0f);
    dl->AddLine(ImVec2(P + 0.5f, B - 4.0f), ImVec2(P + 5.5f, B - 4.0f), ColorWithAlpha(kHighlightColor, 22), 1.0f);
    dl->AddRect(ImVec2(P - 1.5f, T + 3.5f), ImVec2(P + 7.5f, B - 3.5f), ColorWithAlpha(kShadowColor, 90), 3.0f, 0,
                1.0f);
    dl->AddRectFilled(ImVec2(P, T + 5.0f), ImVec2(P + 6.0f, B - 5.0f), p.troughBg, 2.0f);
    // The knob's centre travels from five units above the bottom at height 0 to five below the top
    // at height 1. With T 0 and B 100, a height of 0.5 puts it at 50 and a height of 1 at 5.
    const float Y = std::round((B - 5.0f) - ((B - 5.0f) - (T + 5.0f)) * v);
    if (v > 0.001f)
        dl->AddRectFilled(ImVec2(P + 1.0f, Y), ImVec2(P + 5.0f, B - 5.0f), ColorWithAlpha(p.textSecondary, 140), 1.5f);
    // Tests the same rectangle as the button submitted further down, because the knob's colour is
    // needed before that item exists.
    const bool overColumn = ImGui::IsMouseHoveringRect(ImVec2(S - 2.0f, T), ImVec2(S + 12.0f, B), false);
    {
        FringeScope fringe(dl, 1.0f / PixelScaleX());
        dl->AddRectFilled(ImVec2(X - 8.0f, Y - 4.0f), ImVec2(X + 8.0f, Y + 6.0f), ColorWithAlpha(kShadowColor, 90), 2.0f);
    }
    const uint32_t face = overColumn ? p.buttonHovered : (ScaleColorRGB(p.button, 1.1f) | 0xFF000000u);
    dl->AddRectFilled(ImVec2(X - 8.0f, Y - 5.0f), ImVec2(X + 8.0f, Y + 5.0f), face, 2.0f);
    const uint32_t rim = overColumn ? p.accentMid : p.border;
    if ((rim >> 24) != 0) dl->AddRect(ImVec2(X - 8.0f, Y - 5.0f), ImVec2(X + 8.0f, Y + 5.0f), rim, 2.0f, 0, 1.0f);

    char id[96];
    std::snprintf(id, sizeof id, "%s_hgt", in.id);
    ImGui::SetCursorScreenPos(ImVec2(S - 2.0f, T));
    ImGui::InvisibleButton(id, ImVec2(14.0f, 2.0f * R), ImGuiButtonFlags_MouseButtonLeft);
    // The mouse is measured against the full span from T to B, so the extreme heights are reached
    // at the column's outer edges. The clamp holds the value there when a drag runs past them. The
    // press sends Take and later frames send Continue, which keeps a drag in one undo step.
    if (ImGui::IsItemActive())
        in.onSetHeight(std::clamp((B - ImGui::GetIO().MousePos.y) / (B - T), 0.0f, 1.0f),
                       ImGui::IsItemActivated() ? UndoStep::Take : UndoStep::Continue);
    if (ImGui::IsItemHovered()) {
        WrappedTooltipF("Height: %.0f%%", v * 100.0f);
        // A right click drops the height to the floor as an undo step of its own.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Right)) in.onSetHeight(0.0f, UndoStep::Take);
    }
}

void DrawPuck(const SpacePannerInput& in, const PannerGeometry& geo, const ThemePalette& p) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float v = HeightOrFloor(in.height);
    const float R = geo.half;
    ImVec2 inMin, inMax;
    CardInnerRect(ImVec2(geo.centre.x - R, geo.centre.y - R), ImVec2(geo.centre.x + R, geo.centre.y + R), &inMin, &inMax);
    // Only the shadow is clipped to the inner card; the clip is popped before the puck, so the
    // puck's own rim is never cut by it.
    dl->PushClipRect(inMin, inMax, true);
    // Five discs run from the widest to the narrowest with rising alpha, which makes a soft edge.
    // At height 0 the radii go from 1.3 to 0.86 of the shadow radius and the alphas from 28 to 65.
    // A greater height lowers all the alphas, so a raised puck casts a paler shadow.
    for (int k = 5; k >= 1; --k) {
        const int alpha = static_cast<int>((235.0f - 85.0f * v) / 5.0f * (1.6f - k / 5.0f));
        if (alpha != 0) Disc(dl, geo.shadow, (0.75f + 0.55f * k / 5.0f) * geo.shadowRadius, ColorWithAlpha(kShadowColor, alpha));
    }
    dl->PopClipRect();
    const float r = geo.puckRadius;
    Disc(dl, geo.puck, r + 1.0f, ColorWithAlpha(kShadowColor, 120));
    // Without a fill colour the puck and its ring both take the event's colour; with one, the ring
    // switches to the text colour.
    const uint32_t fill = in.fillColor ? in.fillColor : in.eventColor;
    const uint32_t ring = in.fillColor ? ColorWithAlpha(p.text, 210) : ColorWithAlpha(in.eventColor, 110);
    Disc(dl, geo.puck, r, fill);
    if (r + 1.5f >= kMinRadius) dl->AddCircle(geo.puck, r + 1.5f, ring, kCircleSegments, 1.2f);
}
}  // namespace

std::array<float, kPannerSpeakers> PannerSpeakerGains(float x, float y) {
    x = PanOrLeft(x);
    y = PanOrLeft(y);
    std::array<float, kPannerSpeakers> w{};
    double sum = 0.0;
    for (int i = 0; i < kPannerSpeakers; ++i) {
        const PannerSpeaker& s = kPannerSpeakerList[i];
        const double d = std::hypot(x - s.x, y - s.y) + kGainNearness;
        w[static_cast<size_t>(i)] = static_cast<float>(1.0 / (d * d));
        sum += static_cast<double>(w[static_cast<size_t>(i)]) * w[static_cast<size_t>(i)];
    }
    const double norm = std::sqrt(sum);
    for (float& g : w) g = static_cast<float>(g / norm);
    return w;
}

ImVec2 PannerSpeakerCentre(const PannerGeometry& geo, int speaker) {
    const GlyphMeasures gm = MeasureGlyph(geo.glyph);
    // A speaker number outside the list is clamped to the nearest valid entry instead of reading
    // past the array.
    const ImVec2 place = SpeakerPlace(geo, kPannerSpeakerList[std::clamp(speaker, 0, kPannerSpeakers - 1)], gm);
    return ImVec2(place.x, place.y + (gm.h + gm.t) / 2.0f);
}

PannerGeometry ComputePannerGeometry(const ImVec2& centre, float radius, bool hasFader, float panX, float panY,
                                     float height) {
    PannerGeometry geo;
    geo.glyph = std::isnan(radius) ? 11.0f : std::clamp(0.11f * radius, 11.0f, 16.0f);
    // The glyph's size is taken off the radius to make room for the speakers, unless that would
    // leave 20 or less. Radius 100 gives a half of 89, radius 32 gives 21, but radius 31 keeps all
    // 31.
    geo.half = radius - geo.glyph > 20.0f ? radius - geo.glyph : radius;
    geo.centre = ImVec2(centre.x - (hasFader ? kFaderShift : 0.0f), centre.y);
    const float R = geo.half, q = std::max(0.1f * R, 4.5f);
    geo.puckBase = q;
    // Keeps the whole puck inside the square. With a half of 89, q is 8.9 and the inset 12.4, so
    // the centre stops 76.6 from the middle, and pans beyond about 0.86 are drawn at the same
    // place although their values differ.
    const float inset = q + kPuckInset;
    const float lo = geo.centre.x - R + inset, loY = geo.centre.y - R + inset;
    // The inner max keeps the upper bound from falling below the lower one in a very small square;
    // std::clamp is undefined when its bounds are reversed.
    geo.puck.x = std::clamp(geo.centre.x + PanOrLeft(panX) * R, lo, std::max(lo, geo.centre.x + R - inset));
    geo.puck.y = std::clamp(geo.centre.y - PanOrLeft(panY) * R, loY, std::max(loY, geo.centre.y + R - inset));
    const float v = HeightOrFloor(height);
    // The puck grows from 0.6 q on the floor to q at full height, while its shadow moves down and
    // right and widens, which reads as lift. For q 8.9 the shadow's radius goes from about 7.2 to
    // 21.8.
    geo.puckRadius = (0.6f + 0.4f * v) * q;
    const float o = 1.6f * v * q;
    geo.shadow = ImVec2(geo.puck.x + o + 1.0f, geo.puck.y + o + 1.5f);
    geo.shadowRadius = (1.35f + 1.1f * v) * geo.puckRadius;
    return geo;
}

bool DrawSpacePanner(const SpacePannerInput& in) {
    const ThemePalette& p = GetThemePalette();
    // Whether a height callback is set decides both the leftward shift here and the drawing of the
    // fader below, so the two always agree.
    const PannerGeometry geo =
        ComputePannerGeometry(in.centre, in.radius, static_cast<bool>(in.onSetHeight), in.panX, in.panY, in.height);
    const ImVec2 c = geo.centre;
    const float R = geo.half;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    DrawBackground(dl, c, R, p);
    DrawSpeakers(in, geo, p);

    ImGui::SetCursorScreenPos(ImVec2(c.x - R, c.y - R));
    ImGui::InvisibleButton(in.id, ImVec2(2.0f * R, 2.0f * R));
    const bool hovered = ImGui::IsItemHovered();
    // The item stays active while the button is held, even with the mouse outside the square, and
    // MouseToPan then holds the pan at the edge. With R 89, a mouse 44.5 right of the centre gives
    // x 0.5.
    if (ImGui::IsItemActive() && in.onSetPan) {
        const ImVec2 m = ImGui::GetIO().MousePos;
        in.onSetPan(MouseToPan(m.x - c.x, R), MouseToPan(c.y - m.y, R),
                    ImGui::IsItemActivated() ? UndoStep::Take : UndoStep::Continue);
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && in.onReset) in.onReset();

    if (in.onSetHeight) DrawHeightFader(in, geo, p);
    // The puck comes last so that it lies over the grid, the speakers and the fader.
    DrawPuck(in, geo, p);
    return hovered;
}

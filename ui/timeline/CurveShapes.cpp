/*
 * Samples a curve across its visible part and writes the result into an ImGui draw list as a row
 * of quads with a line on top. The cached entry point builds a key from everything that affects
 * the picture, and calls the plain drawing function only when the lookup finds no match. The plain
 * function draws the strip first, then the area, then the line, so later parts cover earlier ones.
 * The cache and its key buffer are static and unlocked, so the cached path belongs to the
 * interface thread.
 */
#include "ui/timeline/CurveShapes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <imgui_internal.h>

#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/SmallWidgets.h"
#include "ui/timeline/LaneDrawCache.h"

namespace {
constexpr float kMinShapeWidth = 2.0f;
// A target for choosing the step, not a hard limit: the step is rounded down, so 359 visible
// pixels give a step of 2 and 179 segments.
constexpr float kMaxSegments = 120.0f;
constexpr float kMinCachedShapeWidth = 8.0f;
constexpr float kStripWidth = 16.0f;
constexpr int kStripRows = 20;
constexpr uint64_t kCurveSeed = 0x2545f4914f6cdd1dULL;
// Differs from the curve's seed so that equal bytes in a curve and a strip do not hash alike.
constexpr uint64_t kStripSeed = 0x9e3779b97f4a7c15ULL;

LaneDrawCache& CurveShapeCache() {
    static LaneDrawCache cache;
    return cache;
}
}  // namespace

// Reduces the values to a fixed number of rows, each showing the peak of its share of the bins.
// Too few values or too small an area draws nothing.
void DrawMiniWaveform(ImDrawList* dl, float x, float top, float height, float width, const float* values, int count,
                      float alpha) {
    if (!values || count < 2 || width <= 1.0f || height <= 4.0f) return;
    const ThemePalette& p = GetThemePalette();
    dl->AddRectFilled(ImVec2(x, top + 2.0f), ImVec2(x + 1.0f, top + height - 2.0f),
                      ColorWithAlpha(p.textDim, static_cast<int>(40.0f * alpha)));
    const float rowHeight = height / kStripRows;
    const float thickness = std::max(2.0f, rowHeight - 2.0f);
    for (int i = 1; i <= kStripRows; ++i) {
        // With 256 values, row 1 covers bins 0 to 11 and row 20 covers 243 to 255. With fewer
        // values than rows, the minimum of one bin makes neighbouring rows repeat a value, and the
        // range still never passes the end.
        const int from = (i - 1) * count / kStripRows;
        const int to = std::max(from + 1, i * count / kStripRows);
        float level = 0.0f;
        // The peak is used so that a single strong bin stays visible in its row.
        for (int j = from; j < to; ++j) level = std::max(level, Clamp01(values[j]));
        if (level <= 0.001f) continue;
        // Row 1 has the largest offset from the top, which puts the lowest bins at the bottom;
        // half the spare row height centres the bar.
        const float barTop = (1.0f - static_cast<float>(i) / kStripRows) * height + top + (rowHeight - thickness) / 2.0f;
        // The exponent below 1 lengthens weak bars: a level of 0.1 gives about 0.2 of the full
        // length, so 2.6 instead of 1.3 pixels at width 16.
        const float barRight = x + 2.0f + std::pow(level, 0.7f) * (width - 3.0f);
        // Opacity rises with the level from about 90 to 220 before alpha scales it, so even faint
        // rows can be seen.
        dl->AddRectFilled(ImVec2(x, barTop), ImVec2(barRight, barTop + thickness),
                          ColorWithAlpha(p.text, static_cast<int>((level * 130.0f + 90.0f) * alpha)));
    }
}

void DrawWeightCurve(ImDrawList* dl, const ImVec2* points, const float* values, int count, float alpha,
                     float thickness, float baseAlpha) {
    if (count < 2) return;
    std::vector<uint32_t> colours(static_cast<size_t>(count));
    const int a = static_cast<int>(baseAlpha * alpha);
    for (int i = 0; i < count; ++i) colours[i] = ColorWithAlpha(WeightToColor(values[i]), a);
    DrawColoredPolyline(dl, points, colours.data(), count, thickness);
}

void DrawCurveShape(ImDrawList* dl, const EventCurve& curve, float x0, float x1, float top, float height,
                    float clipLeft, float clipRight, uint32_t colour, bool selected, float scale, float offset,
                    bool filled, float alpha, const float* strip, int stripLength, float stripX) {
    // Written as a negated comparison so that NaN positions are rejected as well.
    if (!(x1 - x0 >= kMinShapeWidth)) return;
    const float left = std::max(x0, clipLeft), right = std::min(x1, clipRight);
    if (!(right > left)) return;
    const float bottom = top + height;
    const float visible = right - left;
    // Whole-pixel steps of at least 2: 100 visible pixels give a step of 2 and 50 segments, 1000
    // give a step of 8 and 125.
    const float step = std::max(2.0f, std::floor(visible / kMaxSegments));
    const int n = static_cast<int>(visible / step);
    if (n < 1) return;
    if (strip && stripLength > 1) DrawMiniWaveform(dl, stripX + 3.0f, top, height, kStripWidth, strip, stripLength, alpha);

    std::vector<ImVec2> points(static_cast<size_t>(n) + 1);
    std::vector<float> values(points.size());
    for (int i = 0; i <= n; ++i) {
        const float x = left + static_cast<float>(i) * step;
        // The position is taken from the unclipped range, so clipping hides part of the shape
        // without squeezing the curve into what remains. Clamping after scale and offset keeps the
        // point inside the lane.
        const float v = Clamp01(SampleCurve256(curve, (x - x0) / (x1 - x0)) * scale + offset);
        values[i] = v;
        points[i] = ImVec2(x, top + (1.0f - v) * height);
    }
    const uint32_t band = ColorWithAlpha(colour, static_cast<int>((selected ? 55.0f : 30.0f) * alpha));
    const int fillAlpha = static_cast<int>((selected ? 80.0f : 50.0f) * alpha);
    // Plain quads: anti-aliased fringes would only draw seams between
    // neighbours, and the curve's line covers the top edge.
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    // The reservation must match the loop exactly: each of the n quads writes 6 indices and 4
    // vertices into it.
    dl->PrimReserve(6 * n, 4 * n);
    for (int i = 0; i < n; ++i) {
        // Each quad has one flat colour, taken from the mean of its two end values: ends of 0.2
        // and 0.6 are coloured as 0.4.
        const uint32_t c = filled ? ColorWithAlpha(WeightToColor(0.5f * (values[i] + values[i + 1])), fillAlpha) : band;
        dl->PrimQuadUV(points[i], points[i + 1], ImVec2(points[i + 1].x, bottom), ImVec2(points[i].x, bottom), uv, uv,
                       uv, uv, c);
    }
    if (filled) {
        DrawWeightCurve(dl, points.data(), values.data(), n + 1, alpha, selected ? 1.5f : 1.2f,
                        selected ? 215.0f : 150.0f);
    } else {
        dl->AddPolyline(points.data(), n + 1, ColorWithAlpha(colour, static_cast<int>((selected ? 220.0f : 140.0f) * alpha)),
                        ImDrawFlags_None, selected ? 1.8f : 1.2f);
    }
}

// Anything that changes how DrawCurveShape looks must also go into this key, or an outdated
// picture would be replayed.
void DrawCurveShapeCached(ImDrawList* dl, const EventCurve& curve, float x0, float x1, float top, float height,
                          float clipLeft, float clipRight, uint32_t colour, bool selected, float scale, float offset,
                          bool filled, float alpha, const float* strip, int stripLength, float stripX) {
    if (!(x1 - x0 >= kMinShapeWidth)) return;
    const float left = std::max(x0, clipLeft), right = std::min(x1, clipRight);
    if (!(right > left)) return;
    // Fewer than 8 visible pixels make at most three segments, too little work to be worth a key
    // and a cache entry.
    if (right - left < kMinCachedShapeWidth) {
        DrawCurveShape(dl, curve, x0, x1, top, height, clipLeft, clipRight, colour, selected, scale, offset, filled,
                       alpha, strip, stripLength, stripX);
        return;
    }
    static std::vector<uint32_t> key;  // interface thread only; kept to spare an allocation per shape
    key.clear();
    const ImVec2 white = dl->_Data->TexUvWhitePixel;
    // Recorded vertices carry the white pixel's texture position and depend on the fringe scale,
    // so a changed font atlas or scale must miss the cache.
    for (float v : {white.x, white.y, dl->_FringeScale}) key.push_back(FloatKeyWord(v));
    key.push_back(static_cast<uint32_t>(dl->Flags));
    // Weight and text colours are looked up while drawing and are not arguments, so the theme's
    // generation stands for them.
    key.push_back(ThemeGeneration());
    for (float v : {x0, x1, top, height, clipLeft, clipRight}) key.push_back(FloatKeyWord(v));
    key.push_back(colour);
    key.push_back(selected ? 1u : 0u);
    key.push_back(FloatKeyWord(scale));
    key.push_back(FloatKeyWord(offset));
    key.push_back(filled ? 1u : 0u);
    key.push_back(FloatKeyWord(alpha));
    key.push_back(FloatKeyWord(stripX));
    key.push_back(static_cast<uint32_t>(std::max(0, stripLength)));
    key.push_back(strip ? 1u : 0u);
    // Contents are hashed, not addresses, so a curve edited in place gets a new key and an equal
    // curve elsewhere can share the entry.
    PushKeyHash(key, HashBytes64(curve.data(), sizeof(float) * curve.size(), kCurveSeed));
    if (strip && stripLength > 0) PushKeyHash(key, HashBytes64(strip, sizeof(float) * stripLength, kStripSeed));

    LaneDrawLookup lookup;
    // On a miss, the lookup carries what the store step needs once the shape has been drawn.
    if (LookUpDrawCache(lookup, CurveShapeCache(), dl, key)) return;
    DrawCurveShape(dl, curve, x0, x1, top, height, clipLeft, clipRight, colour, selected, scale, offset, filled, alpha,
                   strip, stripLength, stripX);
    StoreDrawCacheEntry(lookup);
}

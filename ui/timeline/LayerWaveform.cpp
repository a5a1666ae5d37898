/*
 * Draws a layer clip as a body, a mirrored level envelope and fade lines, and holds the gain and
 * peak lookups for fades and source sections. Both public draw calls end in one template, which
 * builds a key from what shapes the envelope and asks a shared cache to replay it. On a miss it
 * samples one level per column, scales it by the fade gain, draws it and stores the result. Body
 * and fade marks are drawn on each call, outside the cache. The cache, the key buffer and the
 * counter are unguarded statics, so calls belong on one thread.
 */
#include "ui/timeline/LayerWaveform.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>

#include "ui/ThemePalette.h"
#include "ui/timeline/LaneDrawCache.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
constexpr float kColumnPixelsPerHeight = 48.0f;
constexpr int kMaxColumns = 2048;
constexpr float kMinCachedWidth = 8.0f;
constexpr float kFadeMarkMinPixels = 0.75f;
constexpr float kFadeMarkOutset = 1.5f;
constexpr uint64_t kLevelHashSeed = 0x2545f4914f6cdd1dull;

int Faded(int alpha, float anim) {
    return anim < 0.999f ? std::clamp(static_cast<int>(std::lround(alpha * anim)), 0, 255) : alpha;
}

LaneDrawCache& WaveformCache() {
    static LaneDrawCache cache;
    return cache;
}

// Levels is a float pointer or a coded overview: both read as levels[i].
template <class Levels>
float LevelAt(const Levels& levels, int count, float a, float b) {
    // A column narrower than one level blends the two nearest, a wider one takes the largest it
    // touches so that short peaks survive zooming out. Level i is centred at (i + 0.5) / count:
    // with 100 levels and a column 0.5 to 0.505, p is 49.75, three quarters of the way from level
    // 49 to 50.
    const float m = 0.5f * (a + b);
    if ((b - a) * static_cast<float>(count) < 1.0f) {
        const float p = std::clamp(static_cast<float>(count) * m - 0.5f, 0.0f, static_cast<float>(count - 1));
        const int i = std::min(static_cast<int>(p), count - 1);
        const int j = std::min(i + 1, count - 1);
        return levels[i] + (levels[j] - levels[i]) * (p - static_cast<float>(i));
    }
    const int first = std::clamp(static_cast<int>(static_cast<float>(count) * a), 0, count - 1);
    // The end is exclusive and at least first + 1, so one level is always read. With 100 levels,
    // 0.5 to 0.525 reads levels 50 to 52.
    const int end = std::clamp(static_cast<int>(std::ceil(static_cast<float>(count) * b)), first + 1, count);
    float largest = levels[first];
    for (int i = first + 1; i < end; ++i) largest = std::max(largest, static_cast<float>(levels[i]));
    return largest;
}

void DrawFadeMarks(ImDrawList* dl, float x, float y, float w, float h, float fadeIn, float fadeOut, float u0,
                   float u1, const LayerWaveformStyle& s) {
    // The fades are fractions of the whole layer, so its full width and left edge are rebuilt from
    // the part shown. With w 100 and u0..u1 0.25..0.75 the layer is 200 pixels wide and starts 50
    // left of x. Whatever falls outside the clip is cut by the clip rectangle the caller has
    // pushed, so this must run before it is popped.
    const float whole = u1 - u0 > 0.0001f ? w / (u1 - u0) : w;
    const float left = x - whole * u0;
    const uint32_t line = ColorWithAlpha(s.waveform, s.muted ? 20 : 50);
    const bool shade = (s.fadeShade >> IM_COL32_A_SHIFT) != 0;
    if (whole * fadeIn > kFadeMarkMinPixels) {
        const ImVec2 a(left - kFadeMarkOutset, y), b(left + whole * fadeIn, y), c(left - kFadeMarkOutset, y + h);
        if (shade) dl->AddTriangleFilled(a, b, c, s.fadeShade);
        dl->AddLine(b, c, line);
    }
    if (whole * fadeOut > kFadeMarkMinPixels) {
        const float right = left + whole;
        const ImVec2 a(right + kFadeMarkOutset, y), b(right - whole * fadeOut, y), c(right + kFadeMarkOutset, y + h);
        if (shade) dl->AddTriangleFilled(a, b, c, s.fadeShade);
        dl->AddLine(b, c, line);
    }
}
}  // namespace

// With fadeIn 0.2, m 0.1 gives 0.5; with fadeOut 0.4, m 0.8 gives 0.5 squared, 0.25. Where the
// fades overlap the gains multiply.
float WaveformFadeGain(float m, float fadeIn, float fadeOut) {
    float g = 1.0f;
    if (fadeIn > 0.0f && m < fadeIn) g = m / fadeIn;
    if (fadeOut > 0.0f && m > 1.0f - fadeOut) {
        const float r = (1.0f - m) / fadeOut;
        g *= r * r;
    }
    return g;
}

float ClipFadeGain(float tm, float duration, float fadeIn, float fadeOut) {
    // Fades of a millisecond or less count as none, which also keeps the divisions away from zero.
    constexpr float kMinFade = 0.001f;
    float g = 1.0f;
    if (fadeIn > kMinFade && tm < fadeIn) g = tm / fadeIn;
    if (fadeOut > kMinFade && duration - tm < fadeOut) g *= (duration - tm) / fadeOut;
    return g;
}

float ClipColumnLevel(const std::vector<float>& peaks, float fileSeconds, const ClipSourceSpan& span, float t0,
                      float t1) {
    const int bins = static_cast<int>(peaks.size());
    if (bins == 0 || !(fileSeconds > 0.0f)) return 0.0f;
    // Source seconds per layer second: a 2 second section stretched over 4 seconds gives 0.5. A
    // layer without a usable duration reads at normal speed.
    const float rate = span.duration > 0.000001f ? span.sourceDuration / span.duration : 1.0f;
    const auto source = [&](float t) {
        // With offset 10, section 2 and rate 0.5, t = 1 reads second 10.5 forwards and 11.5
        // reversed.
        return span.reversed ? span.sourceOffset + span.sourceDuration - t * rate : span.sourceOffset + t * rate;
    };
    const float binSeconds = fileSeconds / static_cast<float>(bins);
    // Clamping makes a column that reaches outside the file use its first or last bin.
    int b0 = std::clamp(static_cast<int>(std::floor(source(t0) / binSeconds)), 0, bins - 1);
    int b1 = std::clamp(static_cast<int>(std::floor(source(t1) / binSeconds)), 0, bins - 1);
    // Reversed, the later time falls in the earlier bin; max_element needs the range in ascending
    // order.
    if (b0 > b1) std::swap(b0, b1);
    return *std::max_element(peaks.begin() + b0, peaks.begin() + b1 + 1);
}

void ClearLayerWaveformCache() {
    LaneDrawCache& cache = WaveformCache();
    cache.current.clear();
    cache.previous.clear();
}

// Returned by reference, so a caller can also set it. Clips too narrow for the cache count here on
// every draw.
int64_t& WaveformRecomputes() {
    static int64_t count = 0;
    return count;
}

void DrawWaveformEnvelope(ImDrawList* dl, const ImVec2* upper, const ImVec2* lower, int n, uint32_t colour,
                          bool muted, float alpha) {
    if (n < 2) return;
    const uint32_t fill = ColorWithAlpha(colour, Faded(muted ? 25 : 100, alpha));
    // Each pair of neighbouring columns spans one quad, so n points make n - 1 quads, and both
    // outlines must hold n points.
    for (int k = 0; k + 1 < n; ++k) dl->AddQuadFilled(upper[k], upper[k + 1], lower[k + 1], lower[k], fill);
    const uint32_t outline = ColorWithAlpha(colour, Faded(muted ? 35 : 130, alpha));
    dl->AddPolyline(upper, n, outline, 0, 0.8f);
    dl->AddPolyline(lower, n, outline, 0, 0.8f);
}

namespace {

// The clip over count levels read as levels[i]. The cache knows them by
// identity and contentKey, or, with contentKey 0, by hashRange(first, last)
// of the ones shown.
template <class Levels, class HashRange>
void DrawLevels(ImDrawList* dl, ImVec2 pos, ImVec2 size, const LayerWaveformStyle& style, const Levels& levels,
                const void* identity, int count, float fadeIn, float fadeOut, float u0, float u1,
                uint64_t contentKey, const HashRange& hashRange) {
    const float x = pos.x, y = pos.y, w = size.x, h = size.y;
    if (w < 2.0f) return;
    // The body stays out of the recorded geometry, so a change of body colour or selection needs
    // no new sampling.
    dl->AddRectFilled(pos, ImVec2(x + w, y + h),
                      ColorWithAlpha(style.colour, Faded(LayerBodyAlpha(style.muted, style.selected), style.alpha)));
    dl->PushClipRect(pos, ImVec2(x + w, y + h), true);
    // Null levels or a count of zero leave just the body and the fade marks.
    if (identity && count >= 1) {
        LaneDrawLookup lookup;
        bool replayed = false;
        // The key has to hold every input the envelope below depends on; one left out would replay
        // stale geometry. Position is part of it, so a moved clip has another key.
        if (w >= kMinCachedWidth) {
            static std::vector<uint32_t> key;  // interface thread only: kept to spare an allocation per layer
            key.clear();
            // Recorded vertices carry the texture coordinate of the font atlas's white pixel, so a
            // rebuilt atlas must not match older entries.
            const ImVec2 white = dl->_Data->TexUvWhitePixel;
            key.push_back(FloatKeyWord(white.x));
            key.push_back(FloatKeyWord(white.y));
            key.push_back(FloatKeyWord(dl->_FringeScale));
            key.push_back(static_cast<uint32_t>(dl->Flags));
            key.push_back(ThemeGeneration());
            for (float v : {x, y, w, h, fadeIn, fadeOut, u0, u1, style.alpha}) key.push_back(FloatKeyWord(v));
            key.push_back(static_cast<uint32_t>(count));
            key.push_back(style.waveform);
            key.push_back(style.muted ? 1u : 0u);
            // The levels shown, widened by two on each side because blending reads neighbours
            // beyond the edge. With 100 levels and 0.25..0.5 this is 23 up to, but not including,
            // 52.
            const int first = std::max(0, static_cast<int>(std::floor(std::min(u0, u1) * count)) - 2);
            const int last = std::clamp(static_cast<int>(std::ceil(std::max(u0, u1) * count)) + 2, first, count);
            key.push_back(static_cast<uint32_t>(first));
            key.push_back(static_cast<uint32_t>(last));
            // A non-zero contentKey stands for the levels without reading them, so it must change
            // whenever they change in place at the same address. With 0 the shown levels are
            // hashed on each draw.
            if (contentKey != 0) {
                PushKeyHash(key, reinterpret_cast<uintptr_t>(identity));
                PushKeyHash(key, contentKey);
            } else {
                PushKeyHash(key, hashRange(first, last));
            }
            // Keeps a key built from a hash apart from one built from an identity and contentKey.
            key.push_back(contentKey != 0 ? 1u : 0u);
            replayed = LookUpDrawCache(lookup, WaveformCache(), dl, key);
        }
        if (!replayed) {
            ++WaveformRecomputes();
            const float mid = y + 0.5f * h;
            dl->AddRectFilled(ImVec2(x + 1.0f, mid - 0.5f), ImVec2(x + w - 1.0f, mid + 0.5f),
                              ColorWithAlpha(style.waveform, 20));
            // Low clips get coarser columns: 1 pixel at height 48 or more, 2 at 24, 3 at 16 or
            // less. A clip 300 wide and 24 high is sampled in 150 columns.
            const float perColumn = std::clamp(kColumnPixelsPerHeight / std::max(1.0f, h), 1.0f, 3.0f);
            const int n = std::clamp(static_cast<int>(w / perColumn), 2, kMaxColumns);
            const float v = w / static_cast<float>(n);
            std::vector<ImVec2> upper(n), lower(n);
            for (int k = 0; k < n; ++k) {
                const float a = u0 + (static_cast<float>(k) * v) / w * (u1 - u0);
                const float b = u0 + std::min(w, static_cast<float>(k + 1) * v) / w * (u1 - u0);
                const float m = 0.5f * (a + b);
                const float level = LevelAt(levels, count, a, b);
                // The minimum applies before the fade, so silence keeps a thin line while a fade
                // can still close it completely. At height 50 and full gain, level 1 reaches 22
                // pixels each side and level 0 reaches 0.44.
                const float half = std::max(kMinHalfLevel, level) * WaveformFadeGain(m, fadeIn, fadeOut) *
                                   kHalfHeightShare * h;
                upper[k] = ImVec2(x + static_cast<float>(k) * v, mid - half);
                lower[k] = ImVec2(x + static_cast<float>(k) * v, mid + half);
            }
            DrawWaveformEnvelope(dl, upper.data(), lower.data(), n, style.waveform, style.muted, style.alpha);
            StoreDrawCacheEntry(lookup);
        }
    }
    // Drawn after a replay as well, since fadeShade is not in the key; still inside the clip
    // rectangle.
    DrawFadeMarks(dl, x, y, w, h, fadeIn, fadeOut, u0, u1, style);
    dl->PopClipRect();
}

}  // namespace

void DrawLayerWaveform(ImDrawList* dl, ImVec2 pos, ImVec2 size, const LayerWaveformStyle& style, const float* levels,
                       int count, float fadeIn, float fadeOut, float u0, float u1, uint64_t contentKey) {
    DrawLevels(dl, pos, size, style, levels, levels, count, fadeIn, fadeOut, u0, u1, contentKey,
               [levels](int first, int last) {
                   return HashBytes64(levels + first, static_cast<size_t>(last - first) * sizeof(float),
                                      kLevelHashSeed);
               });
}

// The hash callback returns a constant, so contentKey must not be 0 here: different overviews
// drawn with the same geometry would then share one key. The identity is the address of the
// overview object itself.
void DrawLayerWaveform(ImDrawList* dl, ImVec2 pos, ImVec2 size, const LayerWaveformStyle& style,
                       const OverviewLevels& levels, float fadeIn, float fadeOut, float u0, float u1,
                       uint64_t contentKey) {
    DrawLevels(dl, pos, size, style, levels, &levels, static_cast<int>(levels.size()), fadeIn, fadeOut, u0, u1,
               contentKey, [](int, int) { return uint64_t{0}; });
}

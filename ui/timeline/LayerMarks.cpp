/*
 * Turns mark positions given as fractions of a clip into pixel spans cut to its visible part, and
 * works out how strongly crosses show. Ascending times let the walk start by binary search and
 * stop early.
 */
#include "ui/timeline/LayerMarks.h"

#include <algorithm>

namespace {
constexpr float kReachPixels = 3.0f;
constexpr float kInsetPixels = 2.0f;
constexpr float kMinHalfCross = 3.0f;
constexpr float kCrowdedPixels = 4.0f;
constexpr float kFadePixels = 12.0f;
}  // namespace

std::vector<LayerMark> LayerMarksInView(const float* times, const float* lengths, int n, float x0, float width,
                                        float visLeft, float visRight, bool chunks) {
    std::vector<LayerMark> marks;
    if (n <= 0 || !(width > 0.0f)) return marks;
    // With x0 -200, width 1000 and visLeft 0 the search looks for 0.2. The loop below then steps
    // back to crosses centred before the edge that still reach into view.
    int first = static_cast<int>(std::lower_bound(times, times + n, (visLeft - x0) / width) - times);
    while (first > 0 && x0 + (times[first - 1] + lengths[first - 1] * 0.5f) * width + kReachPixels > visLeft) --first;
    for (int i = first; i < n; ++i) {
        const float centre = x0 + times[i] * width;
        if (!chunks) {
            if (centre >= visRight - kInsetPixels) break;
            if (centre > visLeft + kInsetPixels) marks.push_back({centre, centre});
            continue;
        }
        const float half = std::max(kMinHalfCross, width * lengths[i] * 0.5f);
        const float left = centre - half, right = centre + half;
        if (left >= visRight - kInsetPixels) break;
        if (right > visLeft + kInsetPixels && left < visRight - kInsetPixels)
            marks.push_back({std::max(left, visLeft), std::min(right, visRight)});
    }
    return marks;
}

// Width 100 with 9 joins gives 10 pixels a chunk, so (10 - 4) / 12 = 0.5.
float ChunkMarkStrength(float width, int n) {
    return std::clamp((width / static_cast<float>(n + 1) - kCrowdedPixels) / kFadePixels, 0.0f, 1.0f);
}

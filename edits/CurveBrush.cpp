/*
 * Paints and smooths an event curve. PaintCurve256 turns one pointer move into a row of dabs, each
 * blending a few neighbouring points towards a value and widening the caller's lowest/highest
 * range, which can then be handed to SmoothCurve256. The range only ever grows, so the caller has
 * to reset it for a new stroke.
 */
#include "edits/CurveBrush.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kBrushRadius = 3;           // points each side of the centre
constexpr float kStepsPerSpan = 256.0f * 2.0f;
constexpr int kSmoothPasses = 2;
constexpr int kLast = kCurvePoints - 1;

void Dab(EventCurve& curve, float u, float v, int& lowest, int& highest) {
    // At u = 1 the centre falls one past the last point; the bounds below then leave only the
    // points before it to paint.
    const int centre = static_cast<int>(u * static_cast<float>(kCurvePoints));
    const int first = std::max(0, centre - kBrushRadius);
    const int last = std::min(kLast, centre + kBrushRadius);
    for (int j = first; j <= last; ++j) {
        const float d = static_cast<float>(std::abs(j - centre)) / static_cast<float>(kBrushRadius);
        // The weight falls off as a parabola: 1 at the centre, 8/9 one point away, 5/9 at two and
        // 0 at three. The outermost points therefore count as touched but keep their value.
        const float w = 1.0f - d * d;
        curve[static_cast<size_t>(j)] = (1.0f - w) * curve[static_cast<size_t>(j)] + w * v;
    }
    lowest = std::min(lowest, first);
    highest = std::max(highest, last);
}
}  // namespace

void PaintCurve256(EventCurve& curve, float u, float v, float lastU, float lastV, int& lowest, int& highest) {
    const bool walk = lastU >= 0.0f;
    // A move of 0.1 makes 51 dabs; one too short for a full step still makes a single dab at u.
    const int steps = walk ? std::max(1, static_cast<int>(std::fabs(u - lastU) * kStepsPerSpan)) : 1;
    // Starts at 1, since the dab at lastU belongs to the previous call; the last step lands on u.
    for (int i = 1; i <= steps; ++i) {
        if (walk && steps > 1) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            Dab(curve, lastU + (u - lastU) * t, lastV + (v - lastV) * t, lowest, highest);
        } else {
            Dab(curve, u, v, lowest, highest);
        }
    }
}

void SmoothCurve256(EventCurve& curve, int from, int to) {
    float weights[2 * kBrushRadius + 1];
    for (int k = -kBrushRadius; k <= kBrushRadius; ++k) {
        const float d = static_cast<float>(k) / static_cast<float>(kBrushRadius);
        weights[k + kBrushRadius] = std::exp(-2.0f * d * d);
    }
    const int first = std::max(0, from);
    const int last = std::min(to, kLast);
    for (int pass = 0; pass < kSmoothPasses; ++pass) {
        // Read from a copy, so points already smoothed in this pass do not feed into their
        // neighbours.
        const EventCurve copy = curve;
        for (int i = first; i <= last; ++i) {
            float sum = 0.0f, total = 0.0f;
            for (int k = -kBrushRadius; k <= kBrushRadius; ++k) {
                const int j = std::clamp(i + k, 0, kLast);
                sum += weights[k + kBrushRadius] * copy[static_cast<size_t>(j)];
                total += weights[k + kBrushRadius];
            }
            // Dividing by the sum of the weights keeps a flat curve at its level.
            curve[static_cast<size_t>(i)] = sum / total;
        }
    }
}

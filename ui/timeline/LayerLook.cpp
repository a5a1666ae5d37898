/*
 * Computes layer colours by plain arithmetic on packed 32-bit values, whose three low bytes are
 * the channels and whose top byte is alpha. Nothing is kept between calls, so the same arguments
 * give the same result.
 */
#include "ui/timeline/LayerLook.h"

#include <algorithm>
#include <cmath>

#include "ui/ThemePalette.h"
#include "ui/widgets/SmallWidgets.h"

namespace {
constexpr float kOutlinePeak = 240.0f;
constexpr float kOutlineTowardGrey = 0.15f;
constexpr double kLayerPulseRate = 4.0;
constexpr double kPulseMid = 180.0;
constexpr double kLayerPulseDepth = 75.0;

float Channel(uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xFFu); }
}  // namespace

// The order of the tests is the precedence: mute beats weight, and weight beats clip and group.
uint32_t LayerColour(const LayerColourFacts& facts, const ThemePalette& palette) {
    if (facts.muted) return palette.neutralMid;
    if (facts.colorByWeight) return facts.weight >= 0.0f ? WeightToColor(facts.weight) : palette.timelineSky;
    return facts.clip ? palette.timelineSky : facts.groupColour;
}

uint32_t LayerOutlineColour(uint32_t colour) {
    float c[3] = {Channel(colour, 0), Channel(colour, 8), Channel(colour, 16)};
    const float strongest = std::max({c[0], c[1], c[2]});
    // Channels 120, 60, 0 become 240, 120, 0, then 222, 120, 18. Black skips the scaling, which
    // would divide by zero.
    if (strongest > 0.0f)
        for (float& v : c) v = std::min(255.0f, v * kOutlinePeak / strongest);
    const float average = (c[0] + c[1] + c[2]) / 3.0f;
    uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        const float v = c[i] + (average - c[i]) * kOutlineTowardGrey;
        out |= static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L)) << (8 * i);
    }
    return out;
}

// Swings between 105 and 255, so the result fits a byte.
int SoloPulseAlpha(double seconds) {
    return static_cast<int>(kPulseMid + kLayerPulseDepth * std::sin(kLayerPulseRate * seconds));
}

/*
 * Places scatter members on a grid of 5 by 3 stems, with a second layer of 15 for height, and
 * works out how each stem feeds the output channels. Both functions number a stem as layer * 15 +
 * row * 5 + column, so weights from one match gains from the other; changing the order in one
 * breaks the pairing.
 */
#include "engine/ScatterStemPlacement.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/CachedAudio.h"
#include "library/ChannelRoles.h"

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
constexpr float kLayerElevation = 0.8f;  // radians between the grid's two layers
constexpr float kFullSpreadDistance = 0.35f;

// The range test relies on the roles from Ls to Rrs being numbered without others in between.
bool EarLevelSpeaker(int32_t role) {
    return role == kRoleL || role == kRoleR || role == kRoleC || (role >= kRoleLs && role <= kRoleRrs);
}

}  // namespace

void PlaceScatterMember(float x, float y, float z, bool hasHeight, float* weights) {
    std::fill(weights, weights + (hasHeight ? kScatterHeightStems : kScatterGridStems), 0.0f);
    // Maps x from -1..1 to 0..4: 0.25 gives 2.5, halfway between columns 2 and 3.
    const float gx = (std::clamp(x, -1.0f, 1.0f) + 1.0f) * 2.0f;
    // Capped at 3 so that column + 1 exists; x = 1 becomes column 3 with fraction 1.
    const int32_t column = std::min(static_cast<int32_t>(gx), 3);
    const float fx = gx - static_cast<float>(column);
    const float gy = std::clamp(y, -1.0f, 1.0f) + 1.0f;
    const int32_t row = std::min(static_cast<int32_t>(gy), 1);
    const float fy = gy - static_cast<float>(row);
    const float up = hasHeight ? std::clamp(z / kLayerElevation, 0.0f, 1.0f) : 0.0f;
    for (int32_t layer = 0; layer < (hasHeight ? 2 : 1); ++layer) {
        const float o = layer == 0 ? 1.0f - up : up;
        float* w = weights + layer * kScatterGridStems;
        // The four shares add up to o, and the layers' o to 1, so a member's total weight stays 1.
        w[row * 5 + column] += (1.0f - fy) * (1.0f - fx) * o;
        w[row * 5 + column + 1] += (1.0f - fy) * fx * o;
        w[(row + 1) * 5 + column] += fy * (1.0f - fx) * o;
        w[(row + 1) * 5 + column + 1] += fy * fx * o;
    }
}

void StemSpeakerGains(const CachedAudio& voice, SpeakerRoles roles, bool ambisonic, int32_t stemCount, float* gains,
                      int32_t stride, std::vector<float>& scratch) {
    const int32_t channels = static_cast<int32_t>(roles.size());
    const int32_t earLevel = static_cast<int32_t>(std::count_if(roles.begin(), roles.end(), EarLevelSpeaker));
    // Keeps the summed power at 1: five ear-level speakers get about 0.447 each.
    const float omni = earLevel > 0 ? 1.0f / std::sqrt(static_cast<float>(earLevel)) : 0.0f;
    const bool hasHeight = std::any_of(roles.begin(), roles.end(), IsHeightRole);
    for (int32_t i = 0; i < stemCount; ++i) {
        float e = std::min((i < kScatterGridStems ? 0.0f : kLayerElevation) + voice.panElevation, kHalfPi);
        const float x = (static_cast<float>(i % 5) * 0.5f - 1.0f) * voice.scatterZ + voice.scatterX;
        const float y = static_cast<float>(i / 5 % 3 - 1) * voice.scatterW + voice.scatterY;
        const float d = std::sqrt(x * x + y * y);
        // Straight ahead is 0 and the right is negative. At the centre there is no direction, so 0
        // is used.
        const float a = d > 0.00001f ? std::atan2(-x, y) : 0.0f;
        // Goes from 0 at the listener to a quarter turn at distance 0.35; at 0.175 the directional
        // and even shares are both about 0.707.
        const float spread = std::min(d / kFullSpreadDistance, 1.0f) * kHalfPi;
        const float directional = std::sin(spread);
        const float even = std::cos(spread);
        e = std::max(e, 0.0f);
        float* row = gains + static_cast<ptrdiff_t>(i) * stride;
        std::fill(row, row + stride, 0.0f);
        if (ambisonic) {
            // In the order W, Y, Z, X; the directional parts fade out toward the listener.
            // Channels past the fourth keep the zeros written above.
            const float components[4] = {1.0f, std::sin(a) * std::cos(e) * directional, std::sin(e) * directional,
                                         std::cos(a) * std::cos(e) * directional};
            std::copy(components, components + std::min(channels, 4), row);
            continue;
        }
        // Splits power between the rings: elevation 0.8 gives about 0.72 above and 0.70 below.
        // Without height speakers everything goes to ear level.
        const float upper = hasHeight ? std::sin(std::clamp(e, 0.0f, kHalfPi)) : 0.0f;
        const float lower = hasHeight ? std::cos(std::clamp(e, 0.0f, kHalfPi)) : 1.0f;
        scratch.assign(static_cast<size_t>(channels), 0.0f);
        PanBetweenSpeakers(a, roles, kRingEarLevel, lower, scratch);
        PanBetweenSpeakers(a, roles, kRingElevated, upper, scratch);
        for (int32_t c = 0; c < channels; ++c) {
            const float u = EarLevelSpeaker(roles[c]) && even > 0.0f ? omni : 0.0f;
            row[c] = u * even + scratch[static_cast<size_t>(c)] * directional;
        }
    }
}

/*
 * Works out how a layer is delivered from its channel count and its band profile. BlockExportRole
 * compares channel counts and asks IsLowBandDominant about the LFE only for 5.1 and 7.1 targets.
 */
#include "core/LayerExportRole.h"

#include <algorithm>
#include <iterator>

#include "core/EventCurves.h"
#include "core/TrackLayout.h"

std::array<float, kBandEnergyCount> LayerBandProfile(const ResultBlock& layer) {
    std::array<float, kBandEnergyCount> profile{};
    float sum = 0.0f;
    for (float e : layer.bandEnergy) sum += e;
    // A NaN sum fails this test too and takes the weight-based path.
    if (sum > kBandProfileMinSum) {
        for (int i = 0; i < kBandEnergyCount; ++i) profile[i] = layer.bandEnergy[i] / sum;
        return profile;
    }
    // Without measured energy the layer's weight stands in for its brightness.
    float bell[kTiltBands];
    SpectralTiltProfile(layer.weight, bell);
    std::copy(std::begin(bell), std::end(bell), profile.begin());
    return profile;
}

bool IsLowBandDominant(const ResultBlock& layer) {
    std::array<float, kBandEnergyCount> profile = LayerBandProfile(layer);
    float largest = *std::max_element(profile.begin(), profile.end());
    // The slack lets ties count as largest. Five equal bands of 0.2 tie but miss the 0.3 minimum,
    // while 0.4, 0.4, 0.1, 0.05, 0.05 passes.
    return profile[0] >= largest - kLowBandDominantSlack && profile[0] > kLowBandDominantMin;
}

LayerExportRole BlockExportRole(const ResultBlock& layer, int32_t targetFormat) {
    LayerExportRole role;
    role.channels = ChannelsForFormat(targetFormat);
    int32_t own = ChannelsForFormat(layer.fmt);
    role.fewer = own < role.channels;
    role.more = own > role.channels;
    role.lfe = (targetFormat == ChannelFormat51 || targetFormat == ChannelFormat71) && IsLowBandDominant(layer);
    return role;
}

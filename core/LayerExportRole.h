#pragma once
// How a layer fits a delivery channel format: the target's channel count,
// whether the layer must be up- or down-mixed, and whether its lowest band
// dominates (it then also feeds the LFE of 5.1 and 7.1 targets).
#include <array>
#include <cstdint>

#include "core/ResultBlock.h"

// Channel format codes of layers and deliveries.
enum ChannelFormatCode : int32_t {
    ChannelFormatMono = 0,
    ChannelFormatStereo = 1,
    ChannelFormat51 = 2,
    ChannelFormat71 = 3,
};

constexpr float kBandProfileMinSum = 0.000001f;
constexpr float kLowBandDominantMin = 0.3f;
constexpr float kLowBandDominantSlack = 0.0001f;


// What a layer with the LFE role sends to the LFE channel (-10 dB).
inline constexpr float kLfeRoleSend = 0.31622779f;

struct LayerExportRole {
    int32_t channels = 2;     // of the target format
    bool fewer = false;       // the layer has fewer channels than the target
    bool more = false;        // the layer has more
    bool lfe = false;         // 5.1 or 7.1 target and a dominant lowest band
};

// The five band energies divided by their sum; without energy, a bell
// around the layer's weight (lowest band for weight 0), summing to 1.
std::array<float, kBandEnergyCount> LayerBandProfile(const ResultBlock& layer);

// The lowest band is above 0.3 of the profile and within 0.0001 of its largest band.
bool IsLowBandDominant(const ResultBlock& layer);

LayerExportRole BlockExportRole(const ResultBlock& layer, int32_t targetFormat);

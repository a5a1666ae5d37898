#pragma once
// What deliveries need beyond a layer's stereo voice: a Scatter layer placed
// into the channels of any speaker layout (cached per layout and placement),
// and the native channels of a multichannel source for AAF.
#include <cstdint>
#include <vector>

#include "engine/SpeakerGains.h"

struct AudioMixerState;
struct CachedAudio;
struct ResultBlock;

inline constexpr int32_t kMaxDeliveryChannels = 32;

// Where a Scatter layer's cloud sits: the voice's scatterX, scatterY,
// scatterZ, scatterW and panElevation.
struct ScatterPlacement {
    float centreX = 0.0f;
    float centreY = 0.0f;
    float extentX = 1.0f;
    float extentY = 1.0f;
    float elevation = 0.0f;
};

// The cache key of a layer's stems for a layout and placement.
uint64_t ScatterStemsKey(uint64_t mixKey, const ScatterPlacement& placement, SpeakerRoles roles, bool bFormat);

// One signal per layout channel (roles in output order; bFormat: AmbiX
// components). False with no stems when the layer is shorter than a frame,
// has no members, the layout has no channel or more than 32, or a render
// fails. outBFormat reports the layout's B-format flag.
bool RenderBlockStems(const ResultBlock& block, int rate, SpeakerRoles roles, bool bFormat,
                      const ScatterPlacement& placement, int32_t scaleType, int32_t scaleRoot,
                      std::vector<std::vector<float>>& stems, bool& outBFormat);

// Attaches the layer's native channels to a scratch voice without touching
// the live layer; Alloy, Scatter and sketch layers get none.
void RenderBlockForAAF(AudioMixerState& engine, CachedAudio& voice, const ResultBlock& block, int rate);

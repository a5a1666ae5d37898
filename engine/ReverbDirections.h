// Where the reverb's eight directional returns come from, and how one of them
// reaches a speaker layout; the live multichannel mix and the offline
// deliveries place them alike.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Reverb.h"
#include "engine/SpeakerGains.h"

// Azimuth (positive to the left) and elevation, degrees.
struct ReverbReturnDirection {
    float azimuth;
    float elevation;
};
inline constexpr ReverbReturnDirection kReverbReturnDirectionTable[kReverbMaxExtraOutputs] = {
    {22.5f, 12.0f},  {-22.5f, 28.0f},  {67.5f, 12.0f},  {-67.5f, 28.0f},
    {112.5f, 12.0f}, {-112.5f, 28.0f}, {157.5f, 12.0f}, {-157.5f, 28.0f},
};

// Speaker gains below this are not worth a pass over the samples.
inline constexpr float kReverbReturnGainFloor = 1e-6f;

// Adds return channel `index` (0..7) into the outputs at its direction's
// speaker gains times `scale`. `gains` is scratch, kept by the caller so the
// audio thread need not allocate.
void AddReverbReturnFromDirection(int32_t index, const float* samples, int64_t frames, SpeakerRoles roles,
                                  float scale, float* const* outputs, int32_t outputCount, std::vector<float>& gains);

#pragma once
// The grid of Scatter stems: 15 mono stems at 5 columns (x -1..1) by 3 rows
// (depth -1..1), and 15 more one layer up when the layout has height. Hits
// are spread over the grid, and the grid cells reach a layout's channels.
#include <cstdint>
#include <vector>

#include "engine/SpeakerGains.h"

struct CachedAudio;

inline constexpr int32_t kScatterGridStems = 15;
inline constexpr int32_t kScatterHeightStems = 30;

// Spreads a member at (x, y) bilinearly over the four grid cells around it
// and, with a height layer, between the layers by z (radians, full at 0.8).
// Writes 15 or 30 weights.
void PlaceScatterMember(float x, float y, float z, bool hasHeight, float* weights);

// gains[stem x stride + channel] for each of stemCount grid stems placed by
// the voice's Scatter centre (scatterX, scatterY), extents (scatterZ,
// scatterW) and panElevation: panned toward the cell's direction, and the
// nearer the cell lies to the listener the more evenly over the ear-level
// speakers. An ambisonic layout gets first-order AmbiX components.
void StemSpeakerGains(const CachedAudio& voice, SpeakerRoles roles, bool ambisonic, int32_t stemCount, float* gains,
                      int32_t stride, std::vector<float>& scratch);

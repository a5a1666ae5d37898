#pragma once
// Per-file measures the build compares sounds by: character (soft and tonal
// against noisy and sharp) and the 14-value tone descriptor.
#include "core/Clamp.h"
#include "core/ResultBlock.h"
#include "library/LibraryFile.h"

constexpr int kToneDescriptorSize = 14;

// The analysis weight scale maps onto an event's 0..1 levels as 0.1..0.9.
inline float WeightOfLevel(float level) { return 0.8f * level + 0.1f; }
inline float LevelOfWeight(float weight) { return Clamp01((weight - 0.1) / 0.8); }

struct ToneDescriptor {
    float values[kToneDescriptorSize] = {};
};

// 0 (soft, tonal) .. 1 (noisy, sharp).
float FileCharacterScore(const LibraryFile& file);

// 0 (changing) .. 1 (steady): flat, slowly changing, smooth sounds are steady.
float SoundSteadiness(const LibraryFile& file);

// Band shares, then centroid, highRatio, zeroCrossingRate, spectralFlatness,
// harmonicRatio, peakToRmsDb / 20, crestDb / 20, temporalCentroid, spectralFlux.
ToneDescriptor ToneProfileOf(const LibraryFile& file);

// The file's five bands as shares of their sum; 0.2 each when the sum is
// not above 0.01.
void BandShares(const LibraryFile& file, float (&shares)[5]);

// The layer's tone shares from its new sound's five bands; kept as they are
// when the bands add up to nothing.
void SetToneShares(ResultBlock& layer, const LibraryFile& file);

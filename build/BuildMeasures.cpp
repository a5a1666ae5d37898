/*
 * Turns the analysis values stored for a library file into scores and profiles that sounds can be
 * compared by. The functions keep no state; ToneProfileOf builds on BandShares, and SetToneShares
 * writes into a layer.
 */
#include "build/BuildMeasures.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kMinBandSum = 0.01f;
constexpr float kEvenShare = 0.2f;
constexpr float kToneShareFloor = 1e-6f;
constexpr float kPitchedConfidence = 0.5f;
constexpr float kPitchedBonus = 0.1f;
constexpr float kDbScale = 20.0f;
}  // namespace

float FileCharacterScore(const LibraryFile& file) {
    // Harmonic ratio 0.8, flatness 0.1 and crossings 0.2 give 0.5 - 0.28 + 0.03 + 0.03 = 0.28; a
    // confident pitch takes that to 0.18.
    float v = 0.5f - 0.35f * file.harmonicRatio + 0.3f * file.spectralFlatness +
              0.15f * Clamp01(file.zeroCrossingRate);
    if (file.pitchConfidence > kPitchedConfidence) v -= kPitchedBonus;
    return Clamp01(v);
}

float SoundSteadiness(const LibraryFile& file) {
    const float flat = file.spectralFlatness;
    // The crossings term fades out as flatness rises, since flatness already counts for most.
    return Clamp01(0.7f * flat + 0.15f * (1.0f - file.spectralFlux) +
                   0.15f * (1.0f - file.zeroCrossingRate) * (1.0f - flat));
}

void BandShares(const LibraryFile& file, float (&shares)[5]) {
    float sum = 0.0f;
    for (float b : file.bands) sum += b;
    for (int k = 0; k < 5; ++k) shares[k] = sum > kMinBandSum ? file.bands[k] / sum : kEvenShare;
}

void SetToneShares(ResultBlock& layer, const LibraryFile& file) {
    float sum = 0.0f;
    for (float b : file.bands) sum += b;
    // The negated test makes a NaN sum leave the layer's shares alone too.
    if (!(sum > kToneShareFloor)) return;
    for (int k = 0; k < kBandEnergyCount; ++k) layer.bandEnergy[k] = file.bands[k] / sum;
}

ToneDescriptor ToneProfileOf(const LibraryFile& file) {
    ToneDescriptor d;
    float shares[5];
    BandShares(file, shares);
    std::copy(shares, shares + 5, d.values);
    d.values[5] = file.centroid;
    d.values[6] = file.highRatio;
    d.values[7] = file.zeroCrossingRate;
    d.values[8] = file.spectralFlatness;
    d.values[9] = file.harmonicRatio;
    // Decibels are scaled down, 12 dB to 0.6, so that they do not swamp the shares.
    d.values[10] = file.peakToRmsDb / kDbScale;
    d.values[11] = file.crestDb / kDbScale;
    d.values[12] = file.temporalCentroid;
    d.values[13] = file.spectralFlux;
    return d;
}

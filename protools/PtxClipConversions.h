#pragma once
// What a session export knows of a clip's level and a layer's equaliser,
// turned into what a Pro Tools session stores: a clip gain line in dB at
// sample offsets from the placed clip's start, and a four-band clip
// equaliser with two filters.
#include <cstdint>
#include <vector>

#include "engine/Equaliser.h"
#include "interchange/EssenceTable.h"
#include "protools/PtxClipEq.h"
#include "protools/PtxClipGain.h"

// Gain factors this close to 1 count as unity, in the envelope and alone.
inline constexpr float kUnityGainTolerance = 0.0006f;
// The gain line may stray this far from the envelope once thinned.
inline constexpr double kGainLineToleranceDb = 0.25;
// Levels below this take part in the thinning as this.
inline constexpr double kGainLineFloorDb = -60.0;

// Linear factor (negative as 0) to dB within the clip gain range; -144 at 1e-7 or below.
double GainFactorToClipDb(double factor);

// The gain line of a placed clip: g the clip's factor, envelope its curve or
// null, fullLength its length in samples, head the samples cut off before its
// placed start, remaining the samples from there to its end. Empty when the
// clip needs no line.
std::vector<Ptx::ClipGainPoint> ClipGainPoints(float g, const EssenceCurve* envelope, int64_t fullLength, int64_t head,
                                               int64_t remaining);

// The clip equaliser of a layer's equaliser at the given sample rate: the
// bells go to Low-Mid and High-Mid in rising frequency, the cuts to the filters;
// what lies at 0.45 of the rate or above is left at its default.
Ptx::ClipEqSettings ClipEqFromLayer(const ChannelEQ& eq, int sampleRate);

// A bell's Q converted to the clip equaliser's Q at that gain.
double ClipEqQ(double frequency, double gainDb, double q, double sampleRate);

// The event equaliser (low cut, high cut, two bells) in its two forms: for
// sound, four trapezoidal state-variable sections in series with double
// state and a click-free glide between settings; for curves, cookbook
// biquads that only serve magnitude responses. Both are designed from the
// same record with the same limits, so the drawn curve matches the sound.
#pragma once

#include <array>
#include <cstdint>

#include "core/SyncEvent.h"
#include "library/Loudness.h"

// One state-variable section: frequency warp g, damping k and the mix of
// input, band-pass and low-pass that forms its output.
struct EqBand {
    double g = 0.1;
    double k = 1.0;
    double m0 = 1.0;
    double m1 = 0.0;
    double m2 = 0.0;

    bool IsPassThrough() const { return m0 == 1.0 && m1 == 0.0 && m2 == 0.0; }
};

inline constexpr int kEqBands = 4;  // low cut, high cut, bell 1, bell 2
using EqBandSet = std::array<EqBand, kEqBands>;
// Filter memories of one channel: ic1 of bands 0..3, then ic2 of bands 0..3.
using EqChannelState = std::array<double, 2 * kEqBands>;

struct ChannelEQ {
    float lowCut = 0.0f;   // Hz; 0 or less: no high-pass
    float highCut = 0.0f;  // Hz; 0 or less: no low-pass
    int32_t bellCount = 0;  // at most 2 are used
    std::array<EqBell, 2> bells{EqBell{1000.0f, 0.0f, 1.0f}, EqBell{1000.0f, 0.0f, 1.0f}};

    // Filters one channel buffer in place with a fresh filter designed from
    // the record; does nothing when the record is flat.
    void Process(int32_t sampleRate, float* samples, int64_t count) const;
};

// Whether the record asks for any filtering: a cut, or gain on one of the
// first two bells it uses (a gain that is not a number counts).
bool HasEnvelope(const ChannelEQ& eq);

struct FilterBiquadSet {
    int32_t count = 0;  // biquads in use; the rest are identities
    std::array<BiquadCoefficients, 4> biquads;
};

struct FourBandEQ {
    EqBandSet current;
    EqBandSet target;
    EqBandSet step;
    std::array<double, kEqBands> a1{}, a2{}, a3{};
    int32_t glideSteps = 0;  // samples left in the glide
    std::array<uint8_t, kEqBands> bypass{1, 1, 1, 1};
    // For block users: one channel's memories and position.
    EqChannelState state{};
    int64_t processed = 0;
    bool active = false;

    // Section coefficients and bypass flags from the current bands.
    void UpdateCoefficients();
    void SetCoefficients(const EqBandSet& set);
    // Glides from the current to the given set over max(steps, 1) samples;
    // bells pair with the nearer target, bands switched on keep their frequency.
    void RampTo(const EqBandSet& set, int32_t steps);
    // One sample of a running glide; the last step lands on the target exactly.
    void StepTransition();
    float ProcessSample(EqChannelState& channel, float x) const;
    static void SanitiseState(EqChannelState& channel);
    // Filters in place when active; counts the samples either way.
    void ProcessBlock(float* samples, int64_t count);
    // Gliding or any band not a pass-through.
    bool IsActive() const;
};

// Audio EQ cookbook sections (gains in dB): a peaking bell and a high shelf
// of the given slope; identities unless the frequency lies below half the rate.
BiquadCoefficients PeakingBiquad(double freq, double gainDb, double q, double sampleRate);
BiquadCoefficients HighShelfBiquad(double freq, double gainDb, double slope, double sampleRate);

// The record an event's equaliser hands to its voices: flat when bypassed,
// bells in rising frequency, no bells when neither has any gain.
ChannelEQ EventEqualiserRecord(const SyncEvent& event);
// Field by field, as floats: whether a voice already has this record.
bool SameEqualiserRecord(const ChannelEQ& a, const ChannelEQ& b);

EqBandSet DesignEQBiquads(const ChannelEQ& settings, double sampleRate);
FilterBiquadSet DesignFilterBiquads(const ChannelEQ& settings, double sampleRate);

// The design of an event's equaliser, bypass aside: negative cuts become 0
// (off); both bells in rising frequency when either has gain, else none.
ChannelEQ MakeEQDesign(const SyncEvent& event);
// The cascade's magnitude in dB at a frequency: the sum of the sections'
// 10 log10 |H|^2, a section without magnitude counting -200; 0 when empty.
float EQResponseDb(const FilterBiquadSet& set, double freq, double sampleRate);

// 0 when either band is a pass-through; else how far apart their g and k lie.
double EqBandDistance(const EqBand& a, const EqBand& b);

// Centre of third-octave band i in Hz; band 17 is 1000 Hz, 0..30 span the audible range.
double ThirdOctaveCentre(int32_t index);

// Glide length for a settings change during playback: 1024 samples at 48 kHz.
int32_t EqGlideLength(int32_t sampleRate);

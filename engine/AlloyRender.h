#pragma once
// Alloy layers: up to four library sources made into one designed sound.
// The three tonal sources are re-pitched and aligned on their decay, split
// by a three-band crossover, flattened and summed; the envelope source's
// loudness contour is imposed, and the result normalised, limited and faded.
// Finished renders are kept in the Alloy render cache.
#include <array>
#include <cstdint>
#include <vector>

struct CachedAudio;
struct ResultBlock;

// Pitch offsets of the three tonal bands and the two crossovers of one render.
struct AlloyParams {
    std::array<double, 3> semitones{};  // low, middle, high
    double lowHz = 250.0;
    double highHz = 3150.0;
};

// The blend's parameters for a seed (0: no variation) and the mean of the
// layer's band weights (negative: none).
AlloyParams AlloyBandParams(uint32_t seed, double tilt);

// Correlation of two signals, both band-passed around frequency, over the
// shorter length; 0 when either has no energy there.
double BandCorrelation(const std::vector<float>& a, const std::vector<float>& b, double frequency, double rate);

// One source of the blend: its samples start pre-roll frames before the
// moment the band plays from. right may be empty.
struct AlloyBand {
    std::vector<float> left;
    std::vector<float> right;
    int32_t preRoll = 0;
    bool loaded = false;
};

enum AlloyBandIndex : int32_t { kAlloyLow = 0, kAlloyMid = 1, kAlloyHigh = 2, kAlloyEnv = 3, kAlloyBands = 4 };

struct AlloyBlendResult {
    float lowHz = 0.0f;
    float highHz = 0.0f;
    bool invertLow = false;
    bool invertHigh = false;
};

// Fourth-order Butterworth low- or high-pass, in place.
void ButterworthFilter4(std::vector<float>& samples, double cutoffHz, double rate, bool highPass);
// Peak-style envelope: fast up by attack, down by release (seconds).
std::vector<float> EnvelopeFollower(const float* signal, int64_t count, double rate, double attack,
                                     double release);
// Frames from the start of a signal's first second to the end of its first
// decay (the envelope falling to 0.63 of its peak), at most limit; 0 for a
// silent or slowly rising start.
int64_t DecayPoint(const std::vector<float>& signal, int rate, int64_t limit);
// Repeats samples with linear crossfades until they hold target frames.
void LoopExtend(std::vector<float>& samples, int64_t target, int rate);
// Re-pitches a loaded band by semitones and starts it at its decay point;
// the band then holds frames frames and no pre-roll.
void AlloyBandPitch(AlloyBand& band, int32_t frames, int rate, double semitones);

// Blends the bands into frames of output. weights (count > 1) shape the three
// bands over the layer; lead makes the envelope source's transients lead.
AlloyBlendResult AlloyBlend(std::array<AlloyBand, kAlloyBands>& bands, int32_t frames, int rate, float tilt,
                            bool stereo, std::vector<float>& outLeft, std::vector<float>& outRight, double lowHz,
                            double highHz, const float* weights, int32_t weightCount, bool lead);

constexpr int32_t kAlloyWholeLayer = -1;

// Renders an Alloy layer into the voice. band -1 renders the whole layer
// (through the render cache); 0, 1 or 2 that tonal band alone with the
// envelope, never cached. False when the layer is shorter than a frame or no
// tonal band could be read.
bool RenderAlloy(const ResultBlock& block, int rate, bool stereo, CachedAudio& voice, int32_t band);

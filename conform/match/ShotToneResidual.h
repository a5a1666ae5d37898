#pragma once
// How different a matched shot still looks once a change of grading (a
// curve from old luma to new luma) and of sharpness (a blur of one side)
// have been allowed for: another take or effects version scores high.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "conform/Fingerprint.h"
#include "conform/match/FrameFeatures.h"

namespace PictureConform::detail {

// Which side is smoothed before the comparison, and how strongly.
enum ShotBlurMode : int32_t {
    BlurNone = 0,
    BlurCurrent3 = 1,
    BlurCurrent5 = 2,
    BlurNew3 = 3,
    BlurNew5 = 4,
};
inline constexpr int32_t kShotBlurModes = 5;
inline constexpr int32_t kToneBins = 32;
// Group sums a shot keeps to score against its own mean without a second pass.
inline constexpr size_t kKeptGroupBytes = size_t{4} << 20;

// One 576-cell frame as floats: mode 0 as is, 1 a 3-tap and 2 a 5-tap
// binomial blur (rows, then columns; taps beyond the grid repeat the edge).
void SmoothFrameCells(const uint8_t* frame, int32_t mode, float* out);

// A shot's usable frame pairs at one offset and the tone curve of each blur
// mode once fitted: the block test scores a shot in several stages and fits
// each curve once.
struct ShotTone {
    int32_t offset = 0;
    std::vector<int32_t> usable;  // new frames, ascending
    int32_t groupSize = 0;        // 0 below 3 usable frames
    float curves[kShotBlurModes][kToneBins] = {};
    uint8_t fitted[kShotBlurModes] = {};
};

ShotTone ShotToneFrames(const Fingerprint& current, const Fingerprint& incoming, const Features& oldFeatures,
                        const Features& newFeatures, int32_t first, int32_t end, int32_t offset);

// Fits blurMode's curve over cells; false when the shot has too few usable
// frames or no bin enough samples.
bool FitShotTone(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                 int32_t blurMode, ShotTone& tone);

// Fits every mode's curve and scores each mode as ScoreShotTone does without
// a reference (-1 where it cannot be), smoothing each pair once per pass.
void ScoreShotToneModes(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                        ShotTone& tone, float (&scores)[kShotBlurModes]);

// The upper-median group score of a fitted mode against reference (null: 0),
// or -1; adds the grouped frames' residuals to accumulator and counts them in
// counter (either may be null). selfScore, when given, receives the score
// against the shot's own mean residual; up to keptBytes of group sums are
// kept for it, a longer shot takes a second pass.
float ScoreShotTone(const Fingerprint& current, const Fingerprint& incoming, const std::vector<int32_t>& cells,
                    const ShotTone& tone, int32_t blurMode, const float* reference, double* accumulator,
                    int32_t* counter, float* selfScore, size_t keptBytes = kKeptGroupBytes);

// The upper-median group score of the shot [first, end) at offset (0 or
// more, lower is more alike), or -1 when it cannot be scored. reference,
// accumulator, counter and groupSize may be null; groupSize is written only
// for a scored or curve-less shot of at least 3 usable frames.
float ShotToneResidual(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                       const Features& oldFeatures, const Features& newFeatures, int32_t first, int32_t end,
                       int32_t offset, int32_t blurMode, const float* reference, double* accumulator,
                       int32_t* counter, int32_t* groupSize, bool selfReference);

}  // namespace PictureConform::detail

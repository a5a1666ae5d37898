#pragma once
// How different a matched shot still looks once a change of grading (a
// curve from old luma to new luma) and of sharpness (a blur of one side)
// have been allowed for: another take or effects version scores high.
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

// One 576-cell frame as floats: mode 0 as is, 1 a 3-tap and 2 a 5-tap
// binomial blur (rows, then columns; taps beyond the grid repeat the edge).
void SmoothFrameCells(const uint8_t* frame, int32_t mode, float* out);

// The upper-median group score of the shot [first, end) at offset (0 or
// more, lower is more alike), or -1 when it cannot be scored. reference,
// accumulator, counter and groupSize may be null; groupSize is written only
// for a scored or curve-less shot of at least 3 usable frames.
float ShotToneResidual(const Fingerprint& current, const Fingerprint& incoming, const std::vector<uint8_t>& mask,
                       const Features& oldFeatures, const Features& newFeatures, int32_t first, int32_t end,
                       int32_t offset, int32_t blurMode, const float* reference, double* accumulator,
                       int32_t* counter, int32_t* groupSize, bool selfReference);

}  // namespace PictureConform::detail

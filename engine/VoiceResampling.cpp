// Resampling a voice's own buffers, for pitch shifts applied at render time.
#include <algorithm>
#include <cmath>

#include "engine/CachedAudio.h"
#include "library/Resampling.h"

namespace {

// Below this total weight a quotient would be meaningless or a division by zero, so the output is
// 0 instead.
constexpr double kMinWeightSum = 1e-12;

// Any ratio, each channel normalised over the taps its own length allows;
// slower than the shared resampler, which refuses ratios above 4 and needs
// channels of one length.
void ResampleGeneral(double ratio, int64_t side, const std::vector<float>& left, const std::vector<float>* right,
                     int64_t frames, std::vector<float>& outLeft, std::vector<float>& outRight) {
    const KaiserSincTable& table = GetInterpolationTable();
    // When reading faster than 1:1 the kernel is widened by the ratio, which lowers its cutoff and
    // keeps content above the new Nyquist limit from aliasing. Slower ratios keep the kernel's own
    // width.
    const double stretch = std::max(ratio, 1.0);
    const double centre = (double)table.Centre();
    const int64_t leftFrames = (int64_t)left.size();
    const int64_t rightFrames = right ? (int64_t)right->size() : 0;
    outLeft.assign((size_t)frames, 0.0f);
    if (right) outRight.assign((size_t)frames, 0.0f);
    std::vector<double> weights((size_t)(2 * side));
    for (int64_t i = 0; i < frames; ++i) {
        // Output frame i sits at source position i * ratio: at ratio 1.5, frame 3 lands on 4.5, so
        // whole = 4 and fraction = 0.5.
        const double p = (double)i * ratio;
        const int64_t whole = (int64_t)p;
        const double fraction = p - (double)whole;
        for (int64_t j = 0; j < 2 * side; ++j) {
            // Signed distance from the wanted position to tap j, in kernel units. In the case
            // above, tap side - 1 is source frame 4 at -0.5 / 1.5 and tap side is frame 5 at +0.5
            // / 1.5.
            const double h = ((double)(j - side + 1) - fraction) / stretch;
            weights[(size_t)j] = std::abs(h) >= table.halfWidth
                                     ? 0.0
                                     : table.At(centre + KaiserSincTable::kStepsPerSample * h);
        }
        const int64_t base = whole - side + 1;
        // The weights are shared by both channels, but each sums only the taps that exist in its
        // own buffer and divides by their weight. This keeps the level steady at the ends, where
        // part of the kernel hangs outside. For output frame 0 the first usable tap is side - 1,
        // which is source frame 0.
        const auto channel = [&](const std::vector<float>& in, int64_t count) {
            double sum = 0.0, weightSum = 0.0;
            const int64_t from = std::max<int64_t>(0, -base);
            const int64_t to = std::min<int64_t>(2 * side, count - base);
            for (int64_t j = from; j < to; ++j) {
                sum += weights[(size_t)j] * in[(size_t)(base + j)];
                weightSum += weights[(size_t)j];
            }
            return weightSum > kMinWeightSum ? (float)(sum / weightSum) : 0.0f;
        };
        outLeft[(size_t)i] = channel(left, leftFrames);
        if (right) outRight[(size_t)i] = channel(*right, rightFrames);
    }
}

}  // namespace

// Replaces the voice's sample buffers with frames output frames read at the given ratio. Unusable
// arguments leave the buffers untouched. Only the buffers change, so the caller has to bring
// length and anything derived from it into line.
void CachedAudio::ResampleBuffers(double ratio, int64_t frames) {
    if (frames <= 0 || !(ratio > 0.0) || !std::isfinite(ratio)) return;
    // Taps on each side of the position; the kernel grows with ratios above 1, so the count does
    // too.
    const int64_t side = (int64_t)std::ceil(std::max(ratio, 1.0) * GetInterpolationTable().halfWidth);
    const bool twoChannels = stereo != 0 && !samplesRight.empty();
    std::vector<float> left, right;
    // The shared resampler takes one length for both channels and has limits on ratio and taps;
    // whatever falls outside goes through the general loop.
    if (ratio <= kMaxVarispeedRatio && side <= kMaxVarispeedTaps && (!twoChannels || samplesRight.size() == samplesLeft.size())) {
        const int64_t count = (int64_t)samplesLeft.size();
        left.assign((size_t)frames, 0.0f);
        if (twoChannels) right.assign((size_t)frames, 0.0f);
        PrepareVarispeedTable(ratio);
        ResampleWindowedSinc(ratio, count, samplesLeft.data(), twoChannels ? samplesRight.data() : nullptr, 0, count,
                             0, frames, left.data(), twoChannels ? right.data() : nullptr);
    } else {
        ResampleGeneral(ratio, side, samplesLeft, twoChannels ? &samplesRight : nullptr, frames, left, right);
    }
    // Swapped in only after both channels are done, because the filter reads the old samples while
    // writing the new ones.
    samplesLeft = std::move(left);
    if (twoChannels) samplesRight = std::move(right);
}

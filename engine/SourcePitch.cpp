/*
 * Finds the loudest stretch of a layer and runs the pitch detector on up to three overlapping
 * blocks from there, then merges the usable results into one frequency and confidence. The two
 * public entry points differ only in the callback they build: one mixes rendered channels to mono,
 * the other renders a paged voice span by span. Everything after that goes through the same code,
 * which asks for samples in bounded blocks and so need not hold the whole layer.
 */
#include "engine/SourcePitch.h"

#include <algorithm>

#include "engine/AudioMixerState.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceSpan.h"

namespace {

// Comparisons with NaN are false, so a NaN frequency or confidence is rejected here too.
bool Qualifies(const PitchEstimate& e) {
    return e.frequency > kPitchLowestHz && e.frequency < kPitchHighestHz && e.confidence > kPitchMinConfidence;
}

// Start of the first loudest window of w = min(n, 4096) samples, windows
// hopping by half their length.
int64_t LoudestWindowStart(int64_t n, const detail::MonoSpan& span) {
    if (n <= kPitchWindow) return 0;
    const int64_t hop = kPitchWindow / 2;
    // Squares summed per half window; a window is two neighbouring halves.
    std::vector<double> halves(n / hop, 0.0);
    std::vector<float> block;
    // Samples past the last whole half window are left out: with n = 10000 and hop 2048 there are
    // four halves, and the final 1808 samples are not searched.
    const int64_t usable = static_cast<int64_t>(halves.size()) * hop;
    for (int64_t from = 0; from < usable; from += kPitchRenderBlock) {
        const int64_t to = std::min(usable, from + kPitchRenderBlock);
        span(from, to, block);
        for (int64_t i = from; i < to; ++i) halves[i / hop] += static_cast<double>(block[i - from]) * block[i - from];
    }
    int64_t best = 0;
    double loudest = -1.0;
    for (size_t k = 0; k + 1 < halves.size(); ++k) {
        const double sum = halves[k] + halves[k + 1];
        // The strict comparison keeps the first of equal windows, and starting from -1 lets a
        // silent layer settle on 0.
        if (sum > loudest) {
            loudest = sum;
            best = static_cast<int64_t>(k) * hop;
        }
    }
    return best;
}

void Store(const PitchEstimate& e, float& frequency, float& confidence) {
    frequency = e.frequency;
    confidence = e.confidence;
}

}  // namespace

PitchEstimate CombinePitchEstimates(const std::vector<PitchEstimate>& kept) {
    if (kept.empty()) return {};
    if (kept.size() == 1) return kept[0];
    if (kept.size() == 2) return kept[1].confidence > kept[0].confidence ? kept[1] : kept[0];
    // Only the first three entries are looked at. Frequencies 220, 440 and 221 give 221, with the
    // confidence that came with it.
    std::vector<PitchEstimate> sorted(kept.begin(), kept.begin() + 3);
    std::sort(sorted.begin(), sorted.end(),
              [](const PitchEstimate& a, const PitchEstimate& b) { return a.frequency < b.frequency; });
    return sorted[1];
}

namespace detail {
PitchEstimate EstimatePitchWith(int64_t n, int rate, const MonoSpan& span, const PitchDetector& detect) {
    if (n <= 0) return {};
    int64_t p = LoudestWindowStart(n, span);
    int64_t remaining = n - p;
    std::vector<PitchEstimate> kept;
    std::vector<float> block;
    // Blocks overlap by three quarters, and the last ones may be short. With n = 10000 and p = 0
    // the runs take 10000 and then 1808 samples; the next remainder is negative, which ends the
    // loop.
    for (int tried = 0; tried < kPitchRuns && std::min(remaining, kPitchBlock) > kPitchMinBlock; ++tried) {
        const int64_t length = std::min(remaining, kPitchBlock);
        span(p, p + length, block);
        const PitchEstimate e = detect(block.data(), static_cast<size_t>(length), static_cast<float>(rate));
        if (Qualifies(e)) kept.push_back(e);
        p += kPitchStep;
        remaining -= kPitchStep;
    }
    return CombinePitchEstimates(kept);
}
}  // namespace detail

void EstimatePitch(int64_t n, int rate, const LayerBuffers& layer, float& frequency, float& confidence) {
    auto span = [&](int64_t from, int64_t to, std::vector<float>& out) {
        out.resize(to - from);
        for (int64_t i = from; i < to; ++i)
            out[i - from] = layer.stereo && layer.right ? (layer.left[i] + layer.right[i]) * 0.5f : layer.left[i];
    };
    Store(detail::EstimatePitchWith(n, rate, span, DetectPitch), frequency, confidence);
}

void EstimatePitchPaged(int64_t n, int rate, const PagedPitchContext& context, float& frequency, float& confidence) {
    // Zeroed first so that a missing voice or reader leaves no earlier estimate behind. Both
    // scratch vectors must be set once voice and reader are.
    frequency = confidence = 0.0f;
    if (!context.voice || !context.reader) return;
    std::vector<float>& left = *context.scratch0;
    std::vector<float>& right = *context.scratch1;
    auto span = [&](int64_t from, int64_t to, std::vector<float>& out) {
        RenderVoiceSpan(*context.voice, *context.reader, context.reader->length, context.stereo, from, to, left,
                        right);
        out.resize(to - from);
        for (int64_t i = 0; i < to - from; ++i) out[i] = context.stereo ? (left[i] + right[i]) * 0.5f : left[i];
    };
    Store(detail::EstimatePitchWith(n, rate, span, DetectPitch), frequency, confidence);
}

#pragma once
// The pitch of what a layer will actually play: a few detector runs around
// its loudest window, combined so that one octave slip does not decide.
#include <cstdint>
#include <functional>
#include <vector>

#include "library/Pitch.h"

struct CachedAudio;
struct SourceWindowReader;

constexpr int64_t kPitchWindow = 4096;
constexpr int64_t kPitchBlock = 32768;
constexpr int64_t kPitchStep = 8192;
constexpr int64_t kPitchMinBlock = 128;      // a block must be longer
constexpr int kPitchRuns = 3;
constexpr float kPitchLowestHz = 20.0f;      // estimates must lie strictly inside
constexpr float kPitchHighestHz = 10000.0f;
constexpr float kPitchMinConfidence = 0.25f;  // and be strictly more confident
constexpr int64_t kPitchRenderBlock = 65536;

// A layer already rendered into its channels (right used when stereo).
struct LayerBuffers {
    const float* left = nullptr;
    const float* right = nullptr;
    bool stereo = false;
};

// A voice playing from a paged source, rendered span by span into scratch.
struct PagedPitchContext {
    const CachedAudio* voice = nullptr;
    SourceWindowReader* reader = nullptr;
    bool stereo = false;
    std::vector<float>* scratch0 = nullptr;
    std::vector<float>* scratch1 = nullptr;
};

void EstimatePitch(int64_t n, int rate, const LayerBuffers& layer, float& frequency, float& confidence);
void EstimatePitchPaged(int64_t n, int rate, const PagedPitchContext& context, float& frequency, float& confidence);

// Three estimates give the median frequency, two the more confident (the
// earlier on a tie), one itself, none a zero estimate.
PitchEstimate CombinePitchEstimates(const std::vector<PitchEstimate>& kept);

namespace detail {
// Mono samples [from, to) of the layer into out.
using MonoSpan = std::function<void(int64_t from, int64_t to, std::vector<float>& out)>;
using PitchDetector = std::function<PitchEstimate(const float* samples, size_t count, float rate)>;
PitchEstimate EstimatePitchWith(int64_t n, int rate, const MonoSpan& span, const PitchDetector& detect);
}  // namespace detail

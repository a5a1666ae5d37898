// Rendering of Scatter clouds: every hit plays a slice of one member sound,
// resampled with the short Lanczos kernel, enveloped and placed in a stereo
// mix or spread over stems; hits passing the listener get Doppler shift,
// distance attenuation and air absorption. Large clouds render on up to
// eight threads.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <utility>
#include <vector>

struct ScatterHitRender {
    float start = 0;         // output time, seconds
    float sourceOffset = 0;  // where the slice starts in its member, seconds
    float length = 0;        // seconds of source at pitch 1
    float gain = 1;
    float pitch = 1;          // playback rate, used within [0.25, 4]
    float panStart = 0;       // -1..1
    float panEnd = -2;        // below -1.5: same as panStart
    uint16_t member = 0;
    float lateral = 0;    // closest distance of a passing hit, metres; 0 or less: no motion
    float pathStart = 0;  // metres along the pass-by path
    float pathEnd = 0;
    float height = 0;   // metres; the listener's ears are at 1.2 m
    float attack = 0;   // seconds; 0 or less: the short default envelope
    float rolloff = 1;  // distance-law exponent, used within [0.25, 1]
};

// (member, round(sourceOffset x 1000)) -> the slice's mono samples at the render rate.
using ScatterRegionKey = std::pair<int32_t, int64_t>;
using ScatterRegionMap = std::map<ScatterRegionKey, std::vector<float>>;
ScatterRegionKey ScatterRegionKeyFor(const ScatterHitRender& hit);

inline constexpr int32_t kMaxScatterStems = 32;

struct ScatterStemOptions {
    int32_t stemCount = 0;
    float xOffset = 0;
    float depthOffset = 0;
    float xScale = 1;
    float depthSpread = 1;
    float elevationOffset = 0;
    // Both are called from several render threads at once.
    std::function<void(float azimuth, float elevation, float* gains)> directionGains;
    std::function<void(float x, float depth, float elevation, float* gains)> positionGains;
};

// The Scatter mix; left and right come back with `frames` samples (right
// empty when mono). A mix peaking above 0.977 is scaled down to it and the
// factor returned in outGain (else 1).
void RenderScatterHitsStereo(const std::vector<ScatterHitRender>& hits, int32_t frames, double rate, bool stereo,
                             const ScatterRegionMap& regions, std::vector<float>& left, std::vector<float>& right,
                             float& outGain);

// Per-stem renders, every sample times gain.
void RenderScatterHitsMultichannel(const std::vector<ScatterHitRender>& hits, int32_t frames, int32_t rate,
                                   const ScatterRegionMap& regions, const ScatterStemOptions& options,
                                   std::vector<std::vector<float>>& stems, float gain);

// Adds every hit into the given outputs of `frames` samples; any may be null.
void RenderScatterHits(const std::vector<ScatterHitRender>& hits, int32_t frames, double rate, bool stereo,
                       const ScatterRegionMap& regions, float* left, float* right,
                       const ScatterStemOptions* options, std::vector<std::vector<float>>* stems);

// Adds one hit into buffers whose first sample is output frame outputStart.
void RenderScatterHit(const ScatterHitRender& hit, int32_t outputStart, int32_t outputLength, double rate,
                      bool stereo, const ScatterRegionMap& regions, float* left, float* right,
                      const ScatterStemOptions* options, std::span<float* const> stems);

// One gain per stem at progress u (0..1) through the hit.
void ScatterHitSpatialGains(const ScatterHitRender& hit, float u, const ScatterStemOptions& options, float* gains);

namespace detail {
// RenderScatterHits with a given number of worker threads (1: serial).
void RenderScatterHitsOn(int32_t threads, const std::vector<ScatterHitRender>& hits, int32_t frames, double rate,
                         bool stereo, const ScatterRegionMap& regions, float* left, float* right,
                         const ScatterStemOptions* options, std::vector<std::vector<float>>* stems);
}  // namespace detail

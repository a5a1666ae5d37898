/*
 * Renders a cloud of hits by adding each one, resampled, faded and panned, into shared output
 * buffers. The stereo and multichannel entry points prepare those buffers and call
 * RenderScatterHits, which picks a thread count; RenderScatterHitsOn then sorts and splits the
 * hits, and RenderScatterHit draws one or hands it to RenderPassBy. The source slices must be in
 * the region map beforehand, under ScatterRegionKeyFor, since a hit without one is skipped. Worker
 * threads only read the hits and regions; each writes private buffers that are summed after the
 * join.
 */
#include "engine/ScatterHitRender.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>

#include "library/Resampling.h"

namespace {

constexpr float kMinPitch = 0.25f;
constexpr float kMaxPitch = 4.0f;
constexpr float kMixCeiling = 0.977f;
constexpr int32_t kGainInterval = 32;  // frames between pan and stem gain updates
constexpr double kLanczosReach = 6.0;  // kernel half-width in units
constexpr double kSpeedOfSound = 343.0;
constexpr double kMinDopplerDenominator = 85.75;  // caps the factor at 4
constexpr double kEarHeight = 1.2;
constexpr double kPassByCostFactor = 1.3;
constexpr int32_t kPassByExtraFrames = 8;
constexpr double kParallelFrameCost = 4000000.0;
constexpr size_t kParallelMinHits = 64;
constexpr int32_t kMaxThreads = 8;

// A path of a millimetre or less counts as standing still here, so no extra render time is
// reserved for it. RenderScatterHit still takes the pass-by route on lateral alone.
bool Moving(const ScatterHitRender& h) {
    return h.lateral > 0 && std::abs(h.pathEnd - h.pathStart) > 0.001f;
}

float ClampedPitch(const ScatterHitRender& h) {
    return std::clamp(h.pitch, kMinPitch, kMaxPitch);
}

float PanEnd(const ScatterHitRender& h) {
    return h.panEnd < -1.5f ? h.panStart : h.panEnd;
}

// Lanczos (a = 6) weight at distance u, linearly interpolated from the table.
float LanczosWeight(const float* table, double u) {
    const double x = std::abs(u) * kLanczosStepsPerSample;
    const auto i = (int64_t)x;
    if (i >= kLanczosTableEntries - 2) {
        return 0.0f;
    }
    const float f = (float)(x - (double)i);
    return table[i] + f * (table[i + 1] - table[i]);
}

// The region interpolated at source position p with the kernel scaled by d.
float Interpolate(const float* table, const std::vector<float>& region, double p, double d, int64_t halfWidth) {
    const auto l = (int64_t)p;
    const int64_t last = (int64_t)region.size() - 1;
    double acc = 0, sum = 0;
    for (int64_t k = std::max<int64_t>(l - halfWidth + 1, 0); k <= std::min(l + halfWidth, last); ++k) {
        const float w = LanczosWeight(table, ((double)k - p) * d);
        acc += (double)w * region[(size_t)k];
        sum += w;
    }
    // Dividing by the weight sum keeps the level constant when taps fall outside the region and
    // when d below 1 widens the kernel: at d = 0.5 twice as many taps contribute and the sum is
    // near 2.
    return sum > 1e-6 ? (float)(acc / sum) : 0.0f;
}

// Fade-in over output frames: a quarter sine for hits with an attack, a straight ramp otherwise.
// fadeIn is a divisor and must be at least 1, which RenderScatterHit ensures.
struct Envelope {
    bool attack = false;
    int64_t fadeIn = 1;

    float In(int64_t j) const {
        if (j >= fadeIn) return 1.0f;
        return attack ? (float)std::sin((double)j * std::numbers::pi / 2 / (double)fadeIn) : (float)j / (float)fadeIn;
    }
};

// left and length only need the same unit: RenderScatterHit passes output frames, RenderPassBy
// source samples. Halfway through, the attack shape gives about 0.707 and the default square 0.25.
float FadeOut(bool attack, double left, double length) {
    if (left >= length) return 1.0f;
    const double r = left / length;
    return attack ? (float)std::sin(r * std::numbers::pi / 2) : (float)(r * r);
}

// scale carries the hit's gain for stationary hits; pass-bys give 1 because their level already
// contains it. gains needs room for whatever the callbacks write, not only for stems.size()
// entries.
void StemGains(const ScatterHitRender& hit, float u, const ScatterStemOptions* options,
               std::span<float* const> stems, float scale, float* gains) {
    if (stems.empty() || !options) return;
    ScatterHitSpatialGains(hit, u, *options, gains);
    for (size_t k = 0; k < stems.size(); ++k) gains[k] *= scale;
}

void RenderPassBy(const ScatterHitRender& hit, float g, double s, int64_t m, int64_t o, int32_t outputStart,
                  int32_t outputLength, double rate, bool stereo, const std::vector<float>& region, float* left,
                  float* right, const ScatterStemOptions* options, std::span<float* const> stems,
                  const Envelope& env) {
    const float* table = GetLanczosTable();
    const double duration = (double)m / rate;
    const double speed = (double)(hit.pathEnd - hit.pathStart) / std::max(duration, 0.001);
    // Chosen so that the first pan has the magnitude of panStart. With pathStart -4, lateral 3 and
    // panStart -0.5 the distance is 5 and panWidth is 5 x 0.5 / 4 = 0.625, so the pan starts at -4
    // x 0.625 / 5 = -0.5.
    double panWidth = 1.0;
    if (std::abs(hit.pathStart) > 0.001f && std::abs(hit.panStart) > 0.0001f) {
        panWidth = std::min(std::hypot((double)hit.pathStart, (double)hit.lateral) * std::abs(hit.panStart) /
                                std::abs(hit.pathStart),
                            1.0);
    }
    const double fadeOutLength = std::max(rate * 0.005 * g, (env.attack ? 0.45 : 0.3) * s);
    // A receding hit reads its source more slowly and may need more than m frames; this bounds the
    // overrun. RenderScatterHitsOn reserves buffer room by the same formula, so the two must
    // change together.
    const int64_t maxFrames = kPassByExtraFrames + (int64_t)(kPassByCostFactor * (double)m);
    const auto regionSamples = (double)region.size();
    const float rolloff = std::clamp(hit.rolloff, 0.25f, 1.0f);
    float stemGains[kMaxScatterStems] = {};
    double q = 0, y = 0;
    double doppler = 1, level = 0, coefficient = 1, leftGain = 1, rightGain = 0;
    for (int64_t j = 0; j < maxFrames; ++j) {
        if (j % kGainInterval == 0) {
            const double t = std::min(duration, (double)j / rate);
            const double x = hit.pathStart + speed * t;
            const double d = std::max(std::hypot(x, (double)hit.lateral), 0.3);
            // Radial speed, positive while moving away: receding at 34.3 m/s gives a factor of 343
            // / 377.3, about 0.91. Past the nominal duration the hit stands still and the factor
            // returns to 1.
            const double v = (double)j / rate < duration ? x * speed / d : 0.0;
            doppler = kSpeedOfSound / std::max(kSpeedOfSound + v, kMinDopplerDenominator);
            // Unity at 3 m and capped from 2 m inward; at 6 m with rolloff 1 the level is half the
            // hit's gain.
            level = std::pow(std::min(3.0 / d, 1.5), (double)rolloff) * hit.gain;
            // Air absorption is a one-pole low-pass whose cutoff falls with distance, 9000 Hz at
            // 15 m, and stays within 0.45 of the rate.
            const double cutoff = std::min(18000.0 / (d / 15.0 + 1.0), 0.45 * rate);
            coefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate);
            const double angle = (std::clamp(x * panWidth / d, -1.0, 1.0) + 1.0) * std::numbers::pi / 4;
            leftGain = stereo ? std::cos(angle) : 1.0;
            rightGain = std::sin(angle);
            StemGains(hit, (float)(t / std::max(duration, 0.000001)), options, stems, 1.0f, stemGains);
        }
        if (q + 1 >= s || q + 1 >= regionSamples) break;
        // Reading faster than one sample per frame widens the kernel to suppress aliasing; a
        // combined ratio of 2 gives scale 0.5 and a half-width of 12.
        const double scale = std::min(1.0 / (doppler * g), 1.0);
        const auto halfWidth = (int64_t)std::ceil(kLanczosReach / scale);
        y += ((double)Interpolate(table, region, q, scale, halfWidth) - y) * coefficient;
        const float fade = FadeOut(env.attack, s - q, fadeOutLength);
        q += doppler * g;
        const int64_t i = o - outputStart + j;
        // The skip comes after y and q have advanced, so a hit that begins before the buffer
        // enters it with the right filter state and source position.
        if (i < 0) continue;
        if (i >= outputLength) break;
        const auto value = (float)((double)env.In(j) * fade * y * level);
        if (left) left[i] += value * (float)leftGain;
        if (stereo && right) right[i] += value * (float)rightGain;
        for (size_t k = 0; k < stems.size(); ++k) stems[k][i] += value * stemGains[k];
    }
}

}  // namespace

// Offsets that round to the same millisecond share a region, 0.4996 and 0.5004 both giving 500.
// Rendering starts at the region's first sample, so the offset acts only through this key.
ScatterRegionKey ScatterRegionKeyFor(const ScatterHitRender& hit) {
    return {hit.member, std::llround((double)hit.sourceOffset * 1000.0)};
}

void ScatterHitSpatialGains(const ScatterHitRender& hit, float u, const ScatterStemOptions& options, float* gains) {
    const double f = hit.pathStart + (double)(hit.pathEnd - hit.pathStart) * u;
    // A fractional-sine hash of lateral, in [-1, 1). It is repeatable, so a hit keeps one depth
    // through all its gain updates, whichever thread draws it.
    const double s = std::sin((double)hit.lateral * 127.1 + 311.7) * 43758.547;
    const double jitter = 2.0 * (s - std::floor(s)) - 1.0;
    // Angle above ear level; sources at or below the ears count as level. At height 4.2 and 3 m
    // away it is 45 degrees.
    const double rise = std::max(std::atan2(hit.height - kEarHeight, std::hypot(f, (double)hit.lateral)), 0.0);
    const double pan = hit.panStart + (double)(PanEnd(hit) - hit.panStart) * u;
    const bool passing = hit.lateral > 0;
    // positionGains wins when both callbacks are set and gets none of the offsets or scales in
    // options; those shape only the direction path.
    if (options.positionGains) {
        if (passing) {
            options.positionGains((float)std::clamp(f / 20.0, -1.0, 1.0), (float)jitter, (float)rise, gains);
        } else {
            options.positionGains((float)pan, 0.0f, 0.0f, gains);
        }
        return;
    }
    if (!options.directionGains) return;
    double x, depth, e;
    if (passing) {
        x = std::clamp(f / 20.0, -1.0, 1.0) * options.xScale + options.xOffset;
        depth = jitter * options.depthSpread + options.depthOffset;
        e = rise;
    } else {
        x = pan * options.xScale + options.xOffset;
        depth = options.depthOffset;
        e = 0.0;
    }
    // Zero is straight ahead and positive is towards negative x: x = -1 with depth 0 gives pi / 2.
    // At the origin no direction is defined, so it is taken as ahead.
    const double azimuth = std::abs(x) + std::abs(depth) > 0.00001 ? std::atan2(-x, depth) : 0.0;
    const double elevation = std::clamp(e + options.elevationOffset, 0.0, std::numbers::pi / 2);
    options.directionGains((float)azimuth, (float)elevation, gains);
}

void RenderScatterHit(const ScatterHitRender& hit, int32_t outputStart, int32_t outputLength, double rate,
                      bool stereo, const ScatterRegionMap& regions, float* left, float* right,
                      const ScatterStemOptions* options, std::span<float* const> stems) {
    if (!std::isfinite(hit.start) || !(rate > 0)) return;
    stems = stems.first(std::min(stems.size(), (size_t)kMaxScatterStems));
    const auto found = regions.find(ScatterRegionKeyFor(hit));
    if (found == regions.end() || found->second.size() < 2) return;
    const std::vector<float>& region = found->second;
    const float g = ClampedPitch(hit);
    // s is the source span read, m the output frames. At 48000 Hz a 1 s hit with enough region
    // reads 48000 samples in 24000 frames at pitch 2, but 24000 samples in 48000 frames at pitch
    // 0.5: slow hits keep their length and play only part of the slice.
    const double s = std::min((double)hit.length * rate * std::min(g, 1.0f), (double)region.size() - 1);
    const auto m = (int64_t)(s / g);
    if (m < 2) return;
    const int64_t o = std::llround(hit.start * rate);

    Envelope env;
    env.attack = hit.attack > 0;
    int64_t fadeOut;
    if (env.attack) {
        env.fadeIn = std::max<int64_t>(1, std::min(m / 2, (int64_t)(hit.attack * rate)));
        fadeOut = std::max((int64_t)(rate * 0.005), (int64_t)(0.45 * (double)m));
    } else {
        env.fadeIn = std::max<int64_t>(1, (int64_t)(rate * 0.001));
        // For very short hits the 5 ms floor can exceed m; the fade then applies from the first
        // frame and the hit never reaches full level.
        fadeOut = std::max((int64_t)(rate * 0.005), (int64_t)(0.3 * (double)m));
    }
    if (hit.lateral > 0) {
        RenderPassBy(hit, g, s, m, o, outputStart, outputLength, rate, stereo, region, left, right, options, stems,
                     env);
        return;
    }

    const float* table = GetLanczosTable();
    const double d = std::min(1.0 / g, 1.0);
    const auto halfWidth = (int64_t)std::ceil(kLanczosReach / d);
    // Equal-power law: pan -1 is angle 0, all left; pan 0 is pi / 4, about 0.707 on both sides.
    // Mono output takes the plain gain instead.
    const double a0 = (hit.panStart + 1.0) * std::numbers::pi / 4;
    const double a1 = (PanEnd(hit) + 1.0) * std::numbers::pi / 4;
    const bool panMoves = stereo && std::abs(a1 - a0) > 0.0001;
    float leftGain = stereo ? (float)std::cos(a0) * hit.gain : hit.gain;
    float rightGain = (float)std::sin(a0) * hit.gain;
    float stemGains[kMaxScatterStems] = {};
    const auto regionSamples = (int64_t)region.size();
    for (int64_t j = 0; j < m; ++j) {
        const int64_t i = o - outputStart + j;
        if (i >= outputLength) break;
        const double p = (double)j * g;
        if ((int64_t)p + 1 >= regionSamples) break;
        if (j % kGainInterval == 0) {
            const double u = (double)j / (double)m;
            if (panMoves) {
                const double a = a0 + (a1 - a0) * u;
                leftGain = (float)std::cos(a) * hit.gain;
                rightGain = (float)std::sin(a) * hit.gain;
            }
            StemGains(hit, (float)u, options, stems, hit.gain, stemGains);
        }
        if (i < 0) continue;
        float e = env.In(j);
        const int64_t r = m - 1 - j;
        if (r < fadeOut) e *= FadeOut(env.attack, (double)r, (double)fadeOut);
        const float v = Interpolate(table, region, p, d, halfWidth) * e;
        if (left) left[i] += v * leftGain;
        if (stereo && right) right[i] += v * rightGain;
        for (size_t k = 0; k < stems.size(); ++k) stems[k][i] += v * stemGains[k];
    }
}

namespace detail {

void RenderScatterHitsOn(int32_t threads, const std::vector<ScatterHitRender>& hits, int32_t frames, double rate,
                         bool stereo, const ScatterRegionMap& regions, float* left, float* right,
                         const ScatterStemOptions* options, std::vector<std::vector<float>>* stems) {
    size_t stemCount = 0;
    if (options && stems) {
        stemCount = std::min(stems->size(), (size_t)std::clamp(options->stemCount, 0, kMaxScatterStems));
    }
    std::vector<const ScatterHitRender*> order;
    order.reserve(hits.size());
    for (const ScatterHitRender& h : hits) order.push_back(&h);
    // Ordering by start gives each worker a compact stretch of time and thus short buffers. NaN
    // starts sort last, since plain comparison with NaN would break the strict ordering
    // std::stable_sort requires.
    std::stable_sort(order.begin(), order.end(), [](const ScatterHitRender* a, const ScatterHitRender* b) {
        if (std::isnan(a->start)) return false;
        return std::isnan(b->start) || a->start < b->start;
    });

    if (threads <= 1) {
        std::vector<float*> stemPointers;
        for (size_t k = 0; k < stemCount; ++k) stemPointers.push_back((*stems)[k].data());
        for (const ScatterHitRender* h : order) {
            RenderScatterHit(*h, 0, frames, rate, stereo, regions, left, right, options, stemPointers);
        }
        return;
    }

    struct Share {
        size_t first = 0, last = 0;
        int64_t t0 = 0, length = 0;
        std::vector<float> left, right;
        std::vector<std::vector<float>> stems;
    };
    const size_t n = order.size();
    std::vector<Share> shares((size_t)threads);
    std::vector<std::thread> workers;
    for (size_t h = 0; h < shares.size(); ++h) {
        Share& share = shares[h];
        // Neighbouring shares compute their common bound alike, so no hit is missed or drawn
        // twice: 100 hits over 8 shares split at 12, 25, 37 and so on.
        share.first = h * n / shares.size();
        share.last = (h + 1) * n / shares.size();
        double earliest = INFINITY, latest = -INFINITY;
        for (size_t i = share.first; i < share.last; ++i) {
            const ScatterHitRender& hit = *order[i];
            if (!std::isfinite(hit.start)) continue;
            // Pitch clamped as it plays; a pass-by may run a few frames past its length.
            double end = hit.start + hit.length / std::max(ClampedPitch(hit), 1.0f);
            if (Moving(hit)) end = hit.start + (end - hit.start) * kPassByCostFactor + kPassByExtraFrames / rate;
            earliest = std::min(earliest, (double)hit.start);
            latest = std::max(latest, end);
        }
        if (!(earliest <= latest)) continue;
        share.t0 = std::max<int64_t>((int64_t)std::floor(rate * earliest) - 2, 0);
        share.length =
            std::max<int64_t>(0, std::min<int64_t>((int64_t)std::ceil(rate * latest) + 2, frames) - share.t0);
        if (share.length <= 0) continue;
        // shares is sized before the first worker starts and never grows, so the references held
        // by the threads stay valid.
        workers.emplace_back([&, stemCount] {
            try {
                if (left) share.left.assign((size_t)share.length, 0.0f);
                if (stereo && right) share.right.assign((size_t)share.length, 0.0f);
                share.stems.assign(stemCount, std::vector<float>((size_t)share.length, 0.0f));
                std::vector<float*> stemPointers;
                for (auto& s : share.stems) stemPointers.push_back(s.data());
                for (size_t i = share.first; i < share.last; ++i) {
                    RenderScatterHit(*order[i], (int32_t)share.t0, (int32_t)share.length, rate, stereo, regions,
                                     share.left.empty() ? nullptr : share.left.data(),
                                     share.right.empty() ? nullptr : share.right.data(), options, stemPointers);
                }
            } catch (...) {
                // An exception leaving a thread would terminate the process, so a failed share is
                // emptied and adds nothing to the mix.
                share.left.clear();
                share.right.clear();
                share.stems.clear();
            }
        });
    }
    for (std::thread& t : workers) t.join();
    // Summed on the calling thread in share order, so overlapping shares need no locking and the
    // result does not depend on which worker ends first.
    for (const Share& share : shares) {
        auto add = [&](const std::vector<float>& from, float* to) {
            if (!to) return;
            for (size_t i = 0; i < from.size(); ++i) to[share.t0 + (int64_t)i] += from[i];
        };
        add(share.left, left);
        add(share.right, right);
        for (size_t k = 0; k < share.stems.size(); ++k) add(share.stems[k], (*stems)[k].data());
    }
}

}  // namespace detail

void RenderScatterHits(const std::vector<ScatterHitRender>& hits, int32_t frames, double rate, bool stereo,
                       const ScatterRegionMap& regions, float* left, float* right,
                       const ScatterStemOptions* options, std::vector<std::vector<float>>* stems) {
    double cost = 0;
    for (const ScatterHitRender& h : hits) {
        cost += h.length / std::max(h.pitch, 1.0f) * (Moving(h) ? kPassByCostFactor : 1.0);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    int32_t threads = 1;
    // 100 one-second hits at 48000 Hz and pitch 1 make 4.8 million frames, and both limits are
    // passed. A hardware count of 0, meaning unknown, stays serial.
    if (rate * cost > kParallelFrameCost && hits.size() > kParallelMinHits && hardware > 1) {
        threads = std::min((int32_t)hardware, kMaxThreads);
    }
    detail::RenderScatterHitsOn(threads, hits, frames, rate, stereo, regions, left, right, options, stems);
}

void RenderScatterHitsStereo(const std::vector<ScatterHitRender>& hits, int32_t frames, double rate, bool stereo,
                             const ScatterRegionMap& regions, std::vector<float>& left, std::vector<float>& right,
                             float& outGain) {
    outGain = 1.0f;
    left.resize((size_t)std::max(frames, 0), 0.0f);
    right.clear();
    if (stereo) right.assign((size_t)std::max(frames, 0), 0.0f);
    if (frames < 1) return;
    RenderScatterHits(hits, frames, rate, stereo, regions, left.data(), stereo ? right.data() : nullptr, nullptr,
                      nullptr);
    float peak = 0;
    for (float v : left) peak = std::max(peak, std::abs(v));
    for (float v : right) peak = std::max(peak, std::abs(v));
    // One factor for both channels keeps the stereo balance; a peak of 1.954 gives 0.5. Quieter
    // mixes are not raised.
    if (peak > kMixCeiling) {
        outGain = kMixCeiling / peak;
        for (float& v : left) v *= outGain;
        for (float& v : right) v *= outGain;
    }
}

void RenderScatterHitsMultichannel(const std::vector<ScatterHitRender>& hits, int32_t frames, int32_t rate,
                                   const ScatterRegionMap& regions, const ScatterStemOptions& options,
                                   std::vector<std::vector<float>>& stems, float gain) {
    const int32_t count = std::min(std::max(options.stemCount, 0), kMaxScatterStems);
    // Done before the early return, so the caller gets count silent stems even without gain
    // callbacks.
    stems.assign((size_t)count, std::vector<float>((size_t)std::max(frames, 0), 0.0f));
    if (frames < 1 || count == 0 || (!options.positionGains && !options.directionGains)) return;
    RenderScatterHits(hits, frames, rate, false, regions, nullptr, nullptr, &options, &stems);
    if (gain != 1.0f) {
        for (auto& stem : stems) {
            for (float& v : stem) v *= gain;
        }
    }
}

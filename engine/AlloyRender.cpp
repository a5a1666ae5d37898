/*
 * Renders a layer as a blend of low, mid and high bands taken from separate sources, shaped by the
 * loudness of a fourth. RenderAlloy looks in the render cache, draws the crossovers and pitch
 * shifts from the layer's seed, and loads each band with LoadBand, which extends short sources and
 * shifts the tonal ones. AlloyBlend then filters, levels and sums the bands, imposes the envelope,
 * matches the loudness, limits and fades. The steps depend on this order: the limiter needs the
 * final level, and the fades come after the last gain change.
 */
#include "engine/AlloyRender.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"
#include "engine/RenderCache.h"
#include "library/Resampling.h"
#include "library/SourceAudio.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDefaultLowHz = 250.0;
constexpr double kDefaultHighHz = 3150.0;
constexpr double kMaxBandSemitones = 4.0;  // magnitudes 1 + 4 u
// The Q values of two second-order sections that in series make a fourth-order Butterworth filter,
// falling 24 dB per octave.
constexpr double kButterworthQ[2] = {0.5411961, 1.3065630};
// Keeps cutoffs under half the sample rate, where the filter formulas stop working: at 48 kHz the
// highest is 21600 Hz.
constexpr double kMaxFilterShare = 0.45;  // of the sample rate
constexpr double kPolarityThreshold = -0.3;
// About 0.2 dB below full scale.
constexpr float kCeiling = 0.977f;
constexpr double kPreRollLimit = 0.25;  // seconds of source kept before the offset
constexpr double kBandTail = 0.6;       // extra seconds a tonal band reads for its decay skip
constexpr double kReadTail = 0.25;

// Linear congruential draws in [0, 1).
struct AlloyDraws {
    uint32_t state;
    double Next() {
        state = state * 1664525u + 1013904223u;
        // Drops the low eight bits, the least random of such a generator, and divides the
        // remaining 24 by 2 to the 24th, so the result never reaches 1.
        return static_cast<double>(state >> 8) / 16777216.0;
    }
};

// A second-order filter in transposed direct form II. z1 and z2 carry its memory between samples,
// so every separate signal needs a fresh one. The default coefficients pass the input unchanged.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
    double Step(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad ButterworthSection(double cutoffHz, double rate, double q, bool highPass) {
    const double w = 2.0 * kPi * std::min(cutoffHz, kMaxFilterShare * rate) / rate;
    const double c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    Biquad f;
    if (highPass) {
        f.b0 = (1.0 + c) / 2.0 / a0;
        f.b1 = -(1.0 + c) / a0;
    } else {
        f.b0 = (1.0 - c) / 2.0 / a0;
        f.b1 = (1.0 - c) / a0;
    }
    f.b2 = f.b0;
    f.a1 = -2.0 * c / a0;
    f.a2 = (1.0 - alpha) / a0;
    return f;
}

// The band's filter: low-pass at lo, band-pass lo..hi, high-pass at hi.
void BandFilter(std::vector<float>& x, int32_t band, double lo, double hi, double rate) {
    if (band == kAlloyLow) {
        ButterworthFilter4(x, lo, rate, false);
    } else if (band == kAlloyMid) {
        ButterworthFilter4(x, lo, rate, true);
        ButterworthFilter4(x, hi, rate, false);
    } else {
        ButterworthFilter4(x, hi, rate, true);
    }
}

// frames samples of one channel of a band from its pre-roll; zeros past its end.
std::vector<float> ChannelWindow(const std::vector<float>& samples, int32_t preRoll, int32_t frames) {
    std::vector<float> w(static_cast<size_t>(frames), 0.0f);
    // A pre-roll longer than the samples gives zero here and the copy start is capped at the end,
    // so the window stays silent.
    const int64_t available = std::max<int64_t>(0, static_cast<int64_t>(samples.size()) - preRoll);
    std::copy_n(samples.begin() + std::min<int64_t>(preRoll, samples.size()), std::min<int64_t>(available, frames),
                w.begin());
    return w;
}

// The band's mono analysis window.
std::vector<float> MonoWindow(const AlloyBand& band, int32_t frames) {
    std::vector<float> w = ChannelWindow(band.left, band.preRoll, frames);
    if (band.right.empty()) return w;
    const std::vector<float> r = ChannelWindow(band.right, band.preRoll, frames);
    for (int32_t i = 0; i < frames; ++i) w[i] = (w[i] + r[i]) * 0.5f;
    return w;
}

double Rms(const std::vector<float>& x) {
    if (x.empty()) return 0.0;
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / static_cast<double>(x.size()));
}

double Mean(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += v;
    return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

// Gain curves of the three bands over the weight points.
std::array<std::vector<float>, 3> WeightCurves(const float* weights, int32_t count) {
    std::array<std::vector<float>, 3> curves;
    for (auto& c : curves) c.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        // Weights outside 0 to 1 are clamped. Weight 0 centres on the low band, 0.5 on the mid and
        // 1 on the high.
        const double v = std::max(std::min<double>(weights[k], 1.0), 0.0);
        double g[3], G[3], mean = 0.0;
        for (int j = 0; j < 3; ++j) {
            g[j] = std::exp(-(2.0 * v - j) * (2.0 * v - j) / 1.125);
            mean += g[j] / 3.0;
        }
        double power = 0.0;
        for (int j = 0; j < 3; ++j) {
            // Each band's distance from the mean becomes up to 14 dB of gain per unit. The squared
            // gains are then scaled to sum to 3, so a change of weight shifts the balance more
            // than the total power. Weight 0.5 gives about 0.59, 1.52 and 0.59.
            G[j] = std::pow(10.0, (g[j] - mean) * 14.0 / 20.0);
            power += G[j] * G[j];
        }
        for (int j = 0; j < 3; ++j) curves[j][k] = static_cast<float>(G[j] * std::sqrt(3.0 / power));
    }
    return curves;
}

float CurveAt(const std::vector<float>& curve, double position) {
    // Position runs from 0 to 1 over a curve that must not be empty. With five points, 0.3 lands
    // at 1.2: four fifths of point 1 and one fifth of point 2.
    const double x = position * static_cast<double>(curve.size() - 1);
    const size_t k = std::min(static_cast<size_t>(x), curve.size() - 1);
    const size_t next = std::min(k + 1, curve.size() - 1);
    const double t = x - static_cast<double>(k);
    return static_cast<float>(curve[k] * (1.0 - t) + curve[next] * t);
}

// Imposes the envelope source's loudness contour on the output.
void TransferEnvelope(const std::vector<float>& envelope, int rate, bool lead, std::vector<float>& left,
                      std::vector<float>& right) {
    const int64_t frames = static_cast<int64_t>(envelope.size());
    std::vector<double> fast(envelope.size());
    {
        // A 2 ms attack and 80 ms release follow hits closely without tracing single wave cycles.
        const double a = std::exp(-1.0 / (rate * 0.002)), r = std::exp(-1.0 / (rate * 0.08));
        double e = 0.0;
        for (int64_t i = 0; i < frames; ++i) {
            const double x = std::fabs(envelope[i]);
            e = e < x ? (1.0 - a) * x + a * e : (1.0 - r) * x + r * e;
            fast[i] = e;
        }
    }
    // In lead mode the fast envelope is divided by a slow one, which cancels the long-term level
    // and leaves the accents.
    if (lead) {
        const std::vector<float> slow = EnvelopeFollower(envelope.data(), frames, rate, 0.15, 0.4);
        double mean = 0.0;
        for (double v : fast) mean += v;
        mean /= static_cast<double>(frames);
        // A tenth of the mean is added to both sides of the ratio, so near-silent passages do not
        // divide by almost nothing.
        const double z = std::max(1e-9, 0.1 * mean);
        for (int64_t i = 0; i < frames; ++i) fast[i] = (fast[i] + z) / (slow[i] + z);
    }
    double m = 0.0;
    for (double v : fast) m += v;
    m /= static_cast<double>(frames);
    const double s = std::exp(-1.0 / (rate * 0.001));
    const int64_t lookAhead = static_cast<int64_t>(rate * 0.002);
    double g = 0.0;
    for (int64_t k = 0; k < frames; ++k) {
        // Dividing by the mean centres the gain around 1, so the contour is passed on but not the
        // source's level. Reading 2 ms ahead, 96 frames at 48 kHz, offsets the lag of the 1 ms
        // smoothing, which starts from zero.
        g = fast[std::min(lookAhead + k, frames - 1)] * (1.0 - s) / std::max(1e-12, m) + s * g;
        left[k] = static_cast<float>(left[k] * g);
        if (!right.empty()) right[k] = static_cast<float>(right[k] * g);
    }
}

// Holds every frame's peak under the ceiling with a look-ahead of hold frames.
void Limit(std::vector<float>& left, std::vector<float>& right, float ceiling, int rate) {
    const int64_t frames = static_cast<int64_t>(left.size());
    const int64_t hold = std::max<int64_t>(1, static_cast<int64_t>(rate * 0.002));
    std::vector<float> need(left.size());
    for (int64_t i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(left[i]), right.empty() ? 0.0f : std::fabs(right[i]));
        // The gain this frame needs: a peak of 1.954 under a ceiling of 0.977 needs 0.5. Both
        // channels share it, which keeps the stereo image still.
        need[i] = peak > ceiling ? ceiling / peak : 1.0f;
    }
    // Sliding minimum over i .. i + hold, from the end.
    std::vector<float> held(left.size());
    // Holds frame numbers whose needs increase from front to back, so the front is the window's
    // minimum. Each frame enters and leaves once, which keeps the work linear.
    std::deque<int64_t> window;
    for (int64_t i = frames - 1; i >= 0; --i) {
        while (!window.empty() && need[window.back()] >= need[i]) window.pop_back();
        window.push_back(i);
        while (window.front() > i + hold) window.pop_front();
        held[i] = need[window.front()];
    }
    const double q = std::exp(-1.0 / (rate * 0.05));
    double gain = 1.0;
    for (int64_t i = 0; i < frames; ++i) {
        // The gain drops at once to the held minimum and recovers over about 50 ms. It never
        // exceeds held[i], which is no greater than need[i], so the ceiling holds for every frame.
        gain = held[i] < gain ? held[i] : (1.0 - q) * held[i] + q * gain;
        left[i] = static_cast<float>(left[i] * gain);
        if (!right.empty()) right[i] = static_cast<float>(right[i] * gain);
    }
}

void FadeAndClip(std::vector<float>& channel, int rate) {
    const int64_t frames = static_cast<int64_t>(channel.size());
    // A raised-cosine fade of 5 ms at each end, 240 frames at 48 kHz. The cap of a quarter keeps
    // the two fades of a very short sound from overlapping.
    const int64_t f = std::min<int64_t>(static_cast<int64_t>(rate * 0.005), frames / 4);
    for (int64_t i = 0; i < f; ++i) {
        channel[i] *= static_cast<float>((1.0 - std::cos(kPi * i / f)) / 2.0);
        channel[frames - 1 - i] *= static_cast<float>((1.0 - std::cos(kPi * i / f)) / 2.0);
    }
    for (float& v : channel) v = std::clamp(v, -kCeiling, kCeiling);
}

// The path is borrowed from the block, which must outlive this struct.
struct BandSource {
    const std::string* path;
    float offset;
    float length;
};

// Reads band i of the layer; leaves it unloaded when nothing can be read.
void LoadBand(const BandSource& source, int32_t index, const ResultBlock& block, int rate, bool stereo,
              int32_t frames, double semitones, AlloyBand& band) {
    const bool envelope = index == kAlloyEnv;
    // Keeps only as much pre-roll as lies before the offset: offset 0.1 gives 0.1 seconds, offset
    // 3 gives 0.25. A negative offset counts as zero.
    const double p = std::min(std::max<double>(source.offset, 0.0), kPreRollLimit);
    // Raising the pitch uses up source faster. A 2 second layer at +4 semitones needs about 2.52
    // seconds, plus the 0.6 that the decay skip may use.
    const float seconds = envelope ? std::max(source.length, 0.01f)
                                   : static_cast<float>(std::pow(2.0, semitones / 12.0) * block.duration + kBandTail);
    int32_t readRate = 0;
    bool readStereo = false;
    std::vector<float> left, right;
    if (!ReadSourceAudio(*source.path, static_cast<float>(source.offset - p),
                         static_cast<float>(seconds + p + kReadTail), rate, stereo, left, right, readRate,
                         readStereo) ||
        left.empty())
        return;
    const int64_t read = static_cast<int64_t>(left.size());
    const int32_t preRoll = static_cast<int32_t>(std::min<int64_t>(read, std::lround(rate * p)));
    if (!stereo || right.size() != left.size()) right.clear();
    // The envelope is measured in output frames because it is never shifted in pitch; tonal bands
    // need their longer source span.
    const int64_t needed = static_cast<int64_t>(rate * kReadTail) +
                           (envelope ? frames : static_cast<int64_t>(static_cast<double>(rate) * seconds)) + preRoll;
    if (read < needed) {
        // A short tonal source is looped so that the tone lasts. A short envelope is looped only
        // in lead mode; otherwise silence follows it, and the output dies away where the envelope
        // source ends.
        if (!envelope || block.alloyIntLead) {
            for (std::vector<float>* channel : {&left, &right}) {
                if (channel->empty()) continue;
                // The pre-roll is set aside so that the loop repeats only material from the offset
                // onward.
                std::vector<float> rest(channel->begin() + preRoll, channel->end());
                LoopExtend(rest, needed - preRoll, rate);
                channel->resize(static_cast<size_t>(preRoll));
                channel->insert(channel->end(), rest.begin(), rest.end());
            }
        } else {
            left.resize(static_cast<size_t>(needed), 0.0f);
            if (!right.empty()) right.resize(static_cast<size_t>(needed), 0.0f);
        }
    }
    band.left = std::move(left);
    band.right = std::move(right);
    band.preRoll = preRoll;
    // Must be set before the pitch step, which returns at once for a band that is not loaded.
    band.loaded = true;
    if (!envelope) AlloyBandPitch(band, frames, rate, semitones);
}

}  // namespace

AlloyParams AlloyBandParams(uint32_t seed, double tilt) {
    AlloyParams p;
    p.lowHz = kDefaultLowHz;
    p.highHz = kDefaultHighHz;
    // Tilt 0 gives crossovers of 120 and 1600 Hz, tilt 1 gives 520 and 6200 Hz, moving by equal
    // ratios between. A negative tilt means no weights were given and keeps the defaults.
    if (tilt >= 0.0) {
        const double t = std::max(std::min(tilt, 1.0), 0.0);
        p.lowHz = 120.0 * std::pow(13.0 / 3.0, t);
        p.highHz = 1600.0 * std::pow(3.875, t);
    }
    // Seed 0 returns here, so it gets no random shifts and no change to the crossovers.
    if (seed == 0) return p;
    AlloyDraws draws{seed};
    for (int band = 0; band < 3; ++band) {
        // Two draws per band, size then sign, so a shift is at least 1 and under 5 semitones
        // either way. The order of draws is part of the result: adding or moving one changes the
        // sound of existing seeds.
        const double magnitude = 1.0 + kMaxBandSemitones * draws.Next();
        p.semitones[band] = draws.Next() < 0.5 ? -magnitude : magnitude;
    }
    const double d7 = draws.Next(), d8 = draws.Next();
    if (tilt >= 0.0) {
        // The draw scales the crossover by 0.8 to 1.25, evenly in pitch. Without a tilt the draw
        // picks the whole value, 160 to 400 Hz for the low one and 1800 to 4500 Hz for the high.
        p.lowHz *= std::pow(1.25, 2.0 * d7 - 1.0);
        p.highHz *= std::pow(1.25, 2.0 * d8 - 1.0);
    } else {
        p.lowHz = 160.0 * std::pow(2.5, d7);
        p.highHz = 1800.0 * std::pow(2.5, d8);
    }
    return p;
}

double BandCorrelation(const std::vector<float>& a, const std::vector<float>& b, double frequency, double rate) {
    const size_t n = std::min(a.size(), b.size());
    if (n == 0 || rate <= 0.0) return 0.0;
    const double w = 2.0 * kPi * std::min(frequency, kMaxFilterShare * rate) / rate;
    // Both signals pass the same band-pass around the frequency, so the correlation describes only
    // the region where two bands meet. It runs from -1 for opposite phase to 1 for equal phase.
    const double alpha = std::sin(w) / 2.82;
    Biquad fa;
    fa.b0 = alpha / (1.0 + alpha);
    fa.b1 = 0.0;
    fa.b2 = -fa.b0;
    fa.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    fa.a2 = (1.0 - alpha) / (1.0 + alpha);
    Biquad fb = fa;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = static_cast<float>(fa.Step(a[i]));
        const double y = static_cast<float>(fb.Step(b[i]));
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    // A silent signal would divide by zero; it counts as uncorrelated.
    if (aa == 0.0 || bb == 0.0) return 0.0;
    return ab / std::sqrt(aa * bb);
}

void ButterworthFilter4(std::vector<float>& samples, double cutoffHz, double rate, bool highPass) {
    if (rate <= 0.0) return;
    for (double q : kButterworthQ) {
        // Each section starts with cleared memory and runs over the whole signal before the next,
        // so the result does not depend on earlier calls.
        Biquad f = ButterworthSection(cutoffHz, rate, q, highPass);
        for (float& v : samples) v = static_cast<float>(f.Step(v));
    }
}

std::vector<float> EnvelopeFollower(const float* signal, int64_t count, double rate, double attack,
                                    double release) {
    std::vector<float> out(static_cast<size_t>(std::max<int64_t>(count, 0)), 0.0f);
    if (count < 1) return out;
    // With this coefficient the follower covers about 63 percent of a step within the attack time.
    // It starts from zero, so a sound that begins loud still shows a short rise.
    const float a = static_cast<float>(std::exp(-1.0 / (rate * attack)));
    const float r = static_cast<float>(std::exp(-1.0 / (rate * release)));
    float e = 0.0f;
    for (int64_t i = 0; i < count; ++i) {
        const float x = std::fabs(signal[i]);
        e = e < x ? (1.0f - a) * x + a * e : (1.0f - r) * x + r * e;
        out[i] = e;
    }
    return out;
}

int64_t DecayPoint(const std::vector<float>& signal, int rate, int64_t limit) {
    // Only the first second is examined, or less for a shorter signal.
    const int64_t b = std::min<int64_t>(rate, static_cast<int64_t>(signal.size()));
    if (b <= 0) return 0;
    const std::vector<float> env = EnvelopeFollower(signal.data(), b, rate, 0.001, 0.02);
    const int64_t n = std::max_element(env.begin(), env.end()) - env.begin();
    const float m = env[n];
    if (m < 1e-5f) return 0;
    int64_t j = 0;
    while (j < b && env[j] < 0.25f * m) ++j;
    const int64_t rise = j >= n ? 0 : n - j;
    // A rise of over half a second from a quarter of the peak is a swell rather than a hit, so
    // nothing is skipped.
    if (rise > static_cast<int64_t>(0.5 * rate)) return 0;
    int64_t decay = n;
    while (decay < b && env[decay] > 0.63f * m) ++decay;
    // The first frame after the peak at or below 63 percent of it, but no later than limit. A
    // sound that does not fall that far gives the end of the examined stretch or the limit,
    // whichever is earlier.
    return std::min(limit, decay);
}

void LoopExtend(std::vector<float>& samples, int64_t target, int rate) {
    const int64_t n = static_cast<int64_t>(samples.size());
    if (n == 0 || n >= target) return;
    int64_t c = std::max<int64_t>(64, std::min<int64_t>(rate / 20, n / 4));
    // The crossfade is normally 50 ms or a quarter of the sound, with 64 frames as the minimum.
    // Capping it at half the length makes each pass add at least half the source, so the loop
    // always ends.
    c = std::min(c, n / 2);
    // A copy is needed because the crossfade rewrites the end of samples, which on the first pass
    // is the source itself.
    const std::vector<float> source = samples;
    samples.reserve(static_cast<size_t>(target + n));
    while (static_cast<int64_t>(samples.size()) < target) {
        const int64_t end = static_cast<int64_t>(samples.size());
        for (int64_t i = 0; i < c; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(c);
            float& old = samples[end - c + i];
            old = t * source[i] + (1.0f - t) * old;
        }
        // The first c frames were already mixed into the old end. One second at 48 kHz has a
        // crossfade of 2400 frames, so each pass adds 45600.
        samples.insert(samples.end(), source.begin() + c, source.end());
    }
    samples.resize(static_cast<size_t>(target));
}

void AlloyBandPitch(AlloyBand& band, int32_t frames, int rate, double semitones) {
    if (!band.loaded || frames <= 0) return;
    const double ratio = std::pow(2.0, semitones / 12.0);
    const size_t pre = std::min<size_t>(band.preRoll, band.left.size());
    std::vector<float> analysis(band.left.begin() + pre, band.left.end());
    if (!band.right.empty()) {
        for (size_t i = 0; i < analysis.size() && pre + i < band.right.size(); ++i)
            analysis[i] = (band.right[pre + i] + analysis[i]) * 0.5f;
    }
    // Starts the band after its opening hit, so it supplies sustained tone while the envelope
    // source supplies the attack. One skip, found on the mono mix, serves both channels and keeps
    // them aligned.
    const double skip = static_cast<double>(DecayPoint(analysis, rate, static_cast<int64_t>(rate * kBandTail)));
    for (std::vector<float>* channel : {&band.left, &band.right}) {
        if (channel->empty()) continue;
        std::vector<float> s(channel->begin() + std::min(pre, channel->size()), channel->end());
        // Reading faster moves high content up past half the sample rate, where it would fold back
        // as false tones. It is removed first, at a cutoff lowered by the same ratio.
        if (ratio > 1.0) ButterworthFilter4(s, kMaxFilterShare * rate / ratio, rate, false);
        std::vector<float> out(static_cast<size_t>(frames), 0.0f);
        const int64_t length = static_cast<int64_t>(s.size());
        for (int32_t i = 0; i < frames; ++i) {
            // The read position in the source: with ratio 1.26 and skip 100, output frame 10 reads
            // at 112.6, between samples 112 and 113.
            const double q = i * ratio + skip;
            const int64_t k = static_cast<int64_t>(std::floor(q));
            // Interpolation needs two samples beyond k; where they run out, the rest of the output
            // stays silent.
            if (k + 2 >= length) break;
            const float t = static_cast<float>(q - static_cast<double>(k));
            out[i] = CatmullRom(k < 1 ? s[k] : s[k - 1], s[k], s[k + 1], s[k + 2], t);
        }
        *channel = std::move(out);
    }
    // The new channels begin at the first output frame, so the old pre-roll would make later
    // windows skip real sound.
    band.preRoll = 0;
}

AlloyBlendResult AlloyBlend(std::array<AlloyBand, kAlloyBands>& bands, int32_t frames, int rate, float tilt,
                            bool stereo, std::vector<float>& outLeft, std::vector<float>& outRight, double lowHz,
                            double highHz, const float* weights, int32_t weightCount, bool lead) {
    AlloyBlendResult result;
    outLeft.assign(static_cast<size_t>(std::max(frames, 0)), 0.0f);
    outRight.clear();
    if (stereo) outRight.assign(outLeft.size(), 0.0f);
    if (frames < 1) return result;

    std::array<std::vector<float>, kAlloyBands> windows;
    for (int32_t b = 0; b < kAlloyBands; ++b)
        if (bands[b].loaded) windows[b] = MonoWindow(bands[b], frames);

    double lo = kDefaultLowHz, hi = kDefaultHighHz;
    if (lowHz > 0.0 && highHz > 0.0) {
        lo = lowHz;
        hi = highHz;
    }
    // Keeps at least two octaves for the mid band: 500 and 1500 Hz become 500 and 2000 Hz.
    hi = std::max(hi, 4.0 * lo);
    result.lowHz = static_cast<float>(lo);
    result.highHz = static_cast<float>(hi);

    // Bands that oppose each other around the crossover would cancel when summed, so the outer
    // band is flipped. The mid is the reference and keeps its polarity.
    if (bands[kAlloyLow].loaded && bands[kAlloyMid].loaded)
        result.invertLow = BandCorrelation(windows[kAlloyLow], windows[kAlloyMid], lo, rate) < kPolarityThreshold;
    if (bands[kAlloyHigh].loaded && bands[kAlloyMid].loaded)
        result.invertHigh = BandCorrelation(windows[kAlloyHigh], windows[kAlloyMid], hi, rate) < kPolarityThreshold;

    const bool weighted = weights && weightCount > 1;
    std::array<std::vector<float>, 3> curves;
    double levelDb[3] = {0.0, 0.0, 0.0};
    if (weighted) {
        curves = WeightCurves(weights, weightCount);
    } else {
        // Without a weight curve the tilt sets fixed levels: 0.5 lowers the low band by 3 dB and
        // raises the high by 3 dB.
        levelDb[kAlloyLow] = -6.0 * tilt;
        levelDb[kAlloyHigh] = 6.0 * tilt;
    }
    const std::vector<float>& envelope = windows[kAlloyEnv];
    const double envelopeRms = Rms(envelope);

    const double curveStep = 1.0 / std::max(frames - 1, 1);
    for (int32_t u = kAlloyLow; u <= kAlloyHigh; ++u) {
        if (!bands[u].loaded) continue;
        std::vector<float> filtered = windows[u];
        BandFilter(filtered, u, lo, hi, rate);
        const std::vector<float> env = EnvelopeFollower(filtered.data(), frames, rate, 0.02, 0.2);
        const double mean = std::max(1e-12, Mean(env));
        const bool inverted = (u == kAlloyLow && result.invertLow) || (u == kAlloyHigh && result.invertHigh);
        const double scale = std::pow(10.0, levelDb[u] / 20.0) * (inverted ? -1.0 : 1.0);
        std::vector<float> gain(static_cast<size_t>(frames));
        for (int32_t i = 0; i < frames; ++i) {
            // Evens out the band's own loudness so that the envelope can shape it. A frame at a
            // quarter of the mean is raised about 3.2 times; one at a tenth would get 7.1 but
            // stops at 5.62, about 15 dB, which keeps noise in pauses down.
            double d = std::min(5.62, std::pow(std::max(0.01, env[i] / mean), -0.85));
            if (weighted) d *= CurveAt(curves[u], i * curveStep);
            gain[i] = static_cast<float>(d * scale);
        }
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            // A mono band feeds both sides. The gain comes from the mono window, so both channels
            // move together.
            const std::vector<float>& source = c == 1 && !bands[u].right.empty() ? bands[u].right : bands[u].left;
            std::vector<float> channel = ChannelWindow(source, bands[u].preRoll, frames);
            BandFilter(channel, u, lo, hi, rate);
            std::vector<float>& out = c == 0 ? outLeft : outRight;
            for (int32_t i = 0; i < frames; ++i) out[i] += channel[i] * gain[i];
        }
    }

    if (!envelope.empty()) TransferEnvelope(envelope, rate, lead, outLeft, outRight);

    double peak = 0.0;
    for (float v : envelope) peak = std::max(peak, double(std::fabs(v)));
    const bool crestFromEnvelope = envelopeRms > 1e-7 && peak > 0.0;
    // Allows 4 dB more peak-to-average than the envelope source has, or than an assumed 4 without
    // one. A peak of 0.8 over an RMS of 0.05 gives about 25.4 and a target RMS near 0.039; flatter
    // sources stop at 0.1.
    const double crest = (crestFromEnvelope ? peak / envelopeRms : 4.0) * 1.585;
    const double targetRms = std::min(kCeiling / crest, 0.1);
    double sum = 0.0;
    for (float v : outLeft) sum += double(v) * v;
    for (float v : outRight) sum += double(v) * v;
    const double outputRms = std::sqrt(sum / static_cast<double>(outLeft.size() + outRight.size()));
    if (outputRms > 1e-9) {
        const float g = static_cast<float>(targetRms / outputRms);
        for (float& v : outLeft) v *= g;
        for (float& v : outRight) v *= g;
    }
    // The limit follows the envelope's own peakiness: a ratio of 3 gives a crest of 4.755, a
    // target of 0.1 and a ceiling near 0.476 instead of 0.977.
    const float ceiling = crestFromEnvelope ? static_cast<float>(std::min<double>(crest * targetRms, kCeiling)) : kCeiling;
    Limit(outLeft, outRight, ceiling, rate);
    FadeAndClip(outLeft, rate);
    if (stereo) FadeAndClip(outRight, rate);
    return result;
}

bool RenderAlloy(const ResultBlock& block, int rate, bool stereo, CachedAudio& voice, int32_t band) {
    const double product = static_cast<double>(rate) * block.duration;
    // Tested before the cast, which is undefined for values that do not fit. The negated
    // comparison also rejects NaN.
    if (!(product < static_cast<double>(std::numeric_limits<int32_t>::max()))) return false;
    const int32_t frames = static_cast<int32_t>(product);
    if (frames < 1) return false;
    const bool whole = band == kAlloyWholeLayer;
    uint64_t key = 0;
    // Only whole-layer renders use the cache; a single band neither reads it nor stores into it.
    if (whole) {
        key = AlloyRenderKey(block, rate, stereo);
        RenderCache::Entry cached;
        if (GetRenderCache().Lookup(key, cached)) {
            voice.samplesLeft = std::move(cached.left);
            voice.samplesRight = std::move(cached.right);
            voice.stereo = cached.stereo ? 1 : 0;
            voice.length = cached.frames;
            voice.alloyLowHz = cached.lowHz;
            voice.alloyHighHz = cached.highHz;
            return cached.frames > 0;
        }
    }
    // The -1 tells AlloyBandParams that there are no weights; a real mean of 0 is a valid tilt.
    double meanWeight = -1.0;
    if (block.hasAlloyW) {
        meanWeight = 0.0;
        for (int i = 0; i < kAlloyWPoints; ++i) meanWeight += block.alloyW[i];
        meanWeight /= kAlloyWPoints;
    }
    const AlloyParams params = AlloyBandParams(static_cast<uint32_t>(AlloySeed(block)), meanWeight);
    const BandSource sources[kAlloyBands] = {
        {&block.filepath, block.sourceOffset, block.sourceDuration},
        {&block.alloyMid.filepath, block.alloyMid.offset, block.alloyMid.duration},
        {&block.alloyHigh.filepath, block.alloyHigh.offset, block.alloyHigh.duration},
        {&block.alloyEnv.filepath, block.alloyEnv.offset, block.alloyEnv.duration},
    };
    std::array<AlloyBand, kAlloyBands> bands;
    bool tonal = false;
    for (int32_t i = 0; i < kAlloyBands; ++i) {
        // A single-band render still loads the envelope source, so the band is heard with the
        // layer's contour. Its neighbours stay unloaded, which also means no polarity flip.
        if (sources[i].path->empty() || (!whole && i != band && i != kAlloyEnv)) continue;
        LoadBand(sources[i], i, block, rate, stereo, frames, i < 3 ? params.semitones[i] : 0.0, bands[i]);
        tonal = tonal || (i != kAlloyEnv && bands[i].loaded);
    }
    // The envelope only shapes other sounds, so a layer with nothing else loaded fails, and
    // nothing is cached.
    if (!tonal) return false;
    std::vector<float> weights;
    if (block.hasAlloyW) weights.assign(block.alloyW.begin(), block.alloyW.end());
    const AlloyBlendResult blend =
        AlloyBlend(bands, frames, rate, block.alloyTilt, stereo, voice.samplesLeft, voice.samplesRight, params.lowHz,
                   params.highHz, weights.empty() ? nullptr : weights.data(), static_cast<int32_t>(weights.size()),
                   block.alloyIntLead);
    voice.stereo = stereo ? 1 : 0;
    voice.length = frames;
    voice.alloyLowHz = blend.lowHz;
    voice.alloyHighHz = blend.highHz;
    if (whole) {
        // The entry gets copies of the samples because the voice keeps its own.
        GetRenderCache().Put(
            key, RenderCache::Entry{voice.samplesLeft, voice.samplesRight, stereo, frames, blend.lowHz, blend.highHz});
    }
    return true;
}

/*
 * Turns an event's cut and bell settings into filters and runs them. MakeEQDesign fills a
 * ChannelEQ record, from which two designs branch: DesignEQBiquads gives state-variable bands for
 * sound, and DesignFilterBiquads gives biquads whose magnitude EQResponseDb reads. FourBandEQ
 * holds the bands, their glide and one channel's memories: SetCoefficients jumps to a set, RampTo
 * starts a glide, and StepTransition moves it on by one sample. ProcessSample works from values
 * that UpdateCoefficients derived, so a change to current or glideSteps must be followed by that
 * call. ChannelEQ::Process runs the chain over a whole buffer without a glide.
 */
#include "engine/Equaliser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kSqrt2 = std::numbers::sqrt2;
// Cuts and bells at or above this limit are left out, 21600 Hz at 48 kHz. It keeps tan(pi * f /
// fs) away from its pole at half the rate; at the limit the tangent is about 6.3.
constexpr double kDesignLimit = 0.45;  // of the sample rate
constexpr int64_t kSanitiseInterval = 4096;
constexpr double kDenormalFloor = 1e-30;
constexpr int32_t kThirdOctaveReference = 17;  // the 1000 Hz band
constexpr double kSilentSectionDb = -200.0;
constexpr int32_t kMinGlide = 256;
constexpr int32_t kGlideAt48k = 1024;

constexpr int kLowCut = 0;
constexpr int kHighCut = 1;
constexpr int kFirstBell = 2;

// Clamped because the count indexes a two-element array: a record with 5 bells uses 2, one with -1
// uses none.
int32_t UsedBells(const ChannelEQ& s) {
    return std::clamp(s.bellCount, 0, 2);
}

// A frequency or Q that is not a number fails its comparison and so rejects the bell; the gain
// needs the explicit isfinite test.
bool BellUsable(const EqBell& b, double limit) {
    return b.freq > 0 && b.freq < limit && b.q > 0 && std::isfinite(b.gain);
}

}  // namespace

ChannelEQ MakeEQDesign(const SyncEvent& event) {
    ChannelEQ record;
    record.lowCut = std::max(event.eqLowCut, 0.0f);
    record.highCut = std::max(event.eqHighCut, 0.0f);
    if (event.eqBell1.gain == 0.0f && event.eqBell2.gain == 0.0f) return record;
    record.bellCount = 2;
    record.bells = {event.eqBell1, event.eqBell2};
    // Strictly less, so two bells at the same frequency keep their order.
    if (record.bells[1].freq < record.bells[0].freq) std::swap(record.bells[0], record.bells[1]);
    return record;
}

// Looks at the record alone, without a sample rate, so it can be true for a cut that the design
// functions then drop for lying above their limit.
bool HasEnvelope(const ChannelEQ& eq) {
    if (eq.lowCut > 0 || eq.highCut > 0) return true;
    for (int32_t i = 0; i < UsedBells(eq); ++i)
        if (eq.bells[(size_t)i].gain != 0.0f) return true;
    return false;
}

ChannelEQ EventEqualiserRecord(const SyncEvent& event) { return event.eqBypass ? ChannelEQ{} : MakeEQDesign(event); }

float EQResponseDb(const FilterBiquadSet& set, double freq, double sampleRate) {
    if (set.count <= 0 || !(sampleRate > 0)) return 0.0f;
    const double w = 2.0 * std::numbers::pi * freq / sampleRate;
    const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2.0 * w), s2 = std::sin(2.0 * w);
    double sum = 0.0;
    for (int32_t i = 0; i < std::min<int32_t>(set.count, static_cast<int32_t>(set.biquads.size())); ++i) {
        const BiquadCoefficients& b = set.biquads[static_cast<size_t>(i)];
        // The imaginary parts carry the opposite sign to H at this frequency, which does not
        // matter because they are only squared.
        const double br = b.b0 + b.b1 * c1 + b.b2 * c2, bi = b.b1 * s1 + b.b2 * s2;
        const double ar = 1.0 + b.a1 * c1 + b.a2 * c2, ai = b.a1 * s1 + b.a2 * s2;
        const double num = br * br + bi * bi, den = ar * ar + ai * ai;
        sum += num > 0.0 && den > 0.0 ? 10.0 * std::log10(num / den) : kSilentSectionDb;
    }
    return static_cast<float>(sum);
}

// Both bells are compared even when bellCount is 0. A field that is not a number makes a record
// differ even from itself.
bool SameEqualiserRecord(const ChannelEQ& a, const ChannelEQ& b) {
    const auto same = [](const EqBell& x, const EqBell& y) { return x.freq == y.freq && x.gain == y.gain && x.q == y.q; };
    return a.lowCut == b.lowCut && a.highCut == b.highCut && a.bellCount == b.bellCount &&
           same(a.bells[0], b.bells[0]) && same(a.bells[1], b.bells[1]);
}

EqBandSet DesignEQBiquads(const ChannelEQ& s, double fs) {
    EqBandSet set;
    if (!(fs > 0)) {
        return set;
    }
    const double limit = kDesignLimit * fs;
    if (s.lowCut > 0 && s.lowCut < limit) {
        // The output is input - sqrt2 * band-pass - low-pass, which leaves the high-pass. A
        // damping of sqrt2 is a Q of 0.707, so the cut has no resonant peak.
        set[kLowCut] = {std::tan(std::numbers::pi * s.lowCut / fs), kSqrt2, 1.0, -kSqrt2, -1.0};
    }
    if (s.highCut > 0 && s.highCut < limit) {
        set[kHighCut] = {std::tan(std::numbers::pi * s.highCut / fs), kSqrt2, 0.0, 0.0, 1.0};
    }
    for (int32_t i = 0; i < UsedBells(s); ++i) {
        const EqBell& b = s.bells[(size_t)i];
        if (!BellUsable(b, limit)) {
            continue;
        }
        // A bell's band-pass peaks at 1/k, so its centre gain is 1 + m1/k = a * a. For +12 dB and
        // Q 1: a = 1.995, k = 0.501, m1 = 1.494, and the centre gain is 3.98, which is +12 dB
        // again. Dividing by a in k makes a boost and an equal cut mirror images.
        const double a = std::pow(10.0, b.gain / 40.0);
        EqBand& band = set[(size_t)(kFirstBell + i)];
        band.g = std::tan(std::numbers::pi * b.freq / fs);
        band.k = 1.0 / (b.q * a);
        band.m0 = 1.0;
        band.m1 = b.gain == 0.0f ? 0.0 : (a * a - 1.0) * band.k;
        band.m2 = 0.0;
    }
    return set;
}

// Packs the sections in use at the front, unlike DesignEQBiquads with its fixed slot per band. Two
// cuts and two bells at most exactly fill the four slots, so another kind of section would need a
// larger array.
FilterBiquadSet DesignFilterBiquads(const ChannelEQ& s, double fs) {
    FilterBiquadSet set;
    if (!(fs > 0)) {
        return set;
    }
    const double limit = kDesignLimit * fs;
    auto cut = [&](double f, bool highPass) {
        const double w = 2.0 * std::numbers::pi * f / fs;
        const double cw = std::cos(w);
        // This is sin(w) / (2Q) with Q = 1/sqrt2, the same Q as the damping in DesignEQBiquads;
        // change one and the drawn curve leaves the sound.
        const double alpha = std::sin(w) / (2.0 / kSqrt2);
        const double a0 = 1.0 + alpha;
        BiquadCoefficients& c = set.biquads[(size_t)set.count++];
        const double edge = highPass ? (1.0 + cw) : (1.0 - cw);
        c.b0 = c.b2 = edge / 2.0 / a0;
        c.b1 = (highPass ? -edge : edge) / a0;
        c.a1 = -2.0 * cw / a0;
        c.a2 = (1.0 - alpha) / a0;
    };
    if (s.lowCut > 0 && s.lowCut < limit) {
        cut(s.lowCut, true);
    }
    if (s.highCut > 0 && s.highCut < limit) {
        cut(s.highCut, false);
    }
    for (int32_t i = 0; i < UsedBells(s); ++i) {
        const EqBell& b = s.bells[(size_t)i];
        if (!BellUsable(b, limit) || b.gain == 0.0f) {
            continue;
        }
        set.biquads[(size_t)set.count++] = PeakingBiquad(b.freq, b.gain, b.q, fs);
    }
    return set;
}

// At the centre frequency the magnitude is (alpha * a) / (alpha / a) = a * a, the full gain. The
// negated test also turns away arguments that are not numbers.
BiquadCoefficients PeakingBiquad(double freq, double gainDb, double q, double fs) {
    BiquadCoefficients c;
    if (!(freq > 0 && freq < 0.5 * fs && q > 0)) {
        return c;
    }
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * freq / fs;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    c.b0 = (1.0 + alpha * a) / a0;
    c.b1 = -2.0 * cw / a0;
    c.b2 = (1.0 - alpha * a) / a0;
    c.a1 = -2.0 * cw / a0;
    c.a2 = (1.0 - alpha / a) / a0;
    return c;
}

// The gain is 1 at 0 Hz and a * a, the full gainDb, at half the rate. With a slope of 1 the gain
// term under the square root vanishes and alpha is sin(w) / sqrt2 whatever the gain.
BiquadCoefficients HighShelfBiquad(double freq, double gainDb, double slope, double fs) {
    BiquadCoefficients c;
    if (!(freq > 0 && freq < 0.5 * fs && slope > 0)) {
        return c;
    }
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * std::numbers::pi * freq / fs;
    const double cw = std::cos(w);
    const double alpha = std::sin(w) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
    const double root = 2.0 * std::sqrt(a) * alpha;
    const double a0 = (a + 1.0) - (a - 1.0) * cw + root;
    c.b0 = a * ((a + 1.0) + (a - 1.0) * cw + root) / a0;
    c.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * cw) / a0;
    c.b2 = a * ((a + 1.0) + (a - 1.0) * cw - root) / a0;
    c.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * cw) / a0;
    c.a2 = ((a + 1.0) - (a - 1.0) * cw - root) / a0;
    return c;
}

double EqBandDistance(const EqBand& a, const EqBand& b) {
    if (a.IsPassThrough() || b.IsPassThrough()) {
        return 0.0;
    }
    // Logarithms make the distance depend on ratios, so doubling g counts the same at any starting
    // value. Both g and k must be positive.
    return std::abs(std::log(b.g / a.g)) + std::abs(std::log(b.k / a.k));
}

// Solves the section's implicit equations once per coefficient change, so that ProcessSample needs
// no division. Reads glideSteps, which must therefore be set before the call.
void FourBandEQ::UpdateCoefficients() {
    for (int b = 0; b < kEqBands; ++b) {
        const EqBand& c = current[(size_t)b];
        a1[(size_t)b] = 1.0 / (1.0 + c.g * (c.g + c.k));
        a2[(size_t)b] = c.g * a1[(size_t)b];
        a3[(size_t)b] = c.g * a2[(size_t)b];
        // No band is bypassed during a glide: one that starts as a pass-through must already run
        // its memories while its mix moves away from 1, 0, 0.
        bypass[(size_t)b] = c.IsPassThrough() && glideSteps == 0;
    }
}

// The filter memories are left alone, so a sudden change during sound can click; RampTo is the
// gradual way.
void FourBandEQ::SetCoefficients(const EqBandSet& set) {
    current = set;
    target = set;
    step = EqBandSet{};
    glideSteps = 0;
    UpdateCoefficients();
}

void FourBandEQ::RampTo(const EqBandSet& set, int32_t steps) {
    EqBandSet p = set;
    // Each bell glides to the nearer of the two target bells.
    const EqBand& c3 = current[kFirstBell];
    const EqBand& c4 = current[kFirstBell + 1];
    // With current bells at 4000 and 500 Hz, targets at 500 and 4000 Hz, equal k and a 48 kHz
    // rate, the crossed pairing costs 0 against about 4.2 for the straight one, so the targets
    // swap. A tie keeps the order.
    if (EqBandDistance(c4, p[kFirstBell]) + EqBandDistance(c3, p[kFirstBell + 1]) <
        EqBandDistance(c4, p[kFirstBell + 1]) + EqBandDistance(c3, p[kFirstBell])) {
        std::swap(p[kFirstBell], p[kFirstBell + 1]);
    }
    for (int b = 0; b < kEqBands; ++b) {
        EqBand& c = current[(size_t)b];
        EqBand& t = p[(size_t)b];
        if (t.IsPassThrough()) {
            // A band switched off fades its mix while holding its frequency.
            t.g = c.g;
            t.k = c.k;
        } else if (c.IsPassThrough()) {
            // A band switched on does not sweep in frequency.
            c.g = t.g;
            c.k = t.k;
        }
    }
    // The target is the adjusted copy, not the set passed in: bells may have changed places, and
    // switched-off bands keep their old g and k.
    target = p;
    const int32_t n = std::max(steps, 1);
    glideSteps = n;
    for (int b = 0; b < kEqBands; ++b) {
        const EqBand& c = current[(size_t)b];
        const EqBand& t = target[(size_t)b];
        step[(size_t)b] = {(t.g - c.g) / n, (t.k - c.k) / n, (t.m0 - c.m0) / n, (t.m1 - c.m1) / n,
                           (t.m2 - c.m2) / n};
    }
    UpdateCoefficients();
}

void FourBandEQ::StepTransition() {
    if (glideSteps <= 0) {
        return;
    }
    // The last step copies the target instead of adding, which drops the rounding of the earlier
    // additions. With glideSteps at 0, the update below can bypass flat bands again.
    if (--glideSteps == 0) {
        current = target;
    } else {
        for (int b = 0; b < kEqBands; ++b) {
            EqBand& c = current[(size_t)b];
            const EqBand& s = step[(size_t)b];
            c.g += s.g;
            c.k += s.k;
            c.m0 += s.m0;
            c.m1 += s.m1;
            c.m2 += s.m2;
        }
    }
    UpdateCoefficients();
}

// The memories come from the caller and the filter itself is unchanged, so one set of coefficients
// can serve several channels. An input that is not finite counts as silence, since it would
// otherwise stay in the memories.
float FourBandEQ::ProcessSample(EqChannelState& ch, float x) const {
    double y = std::isfinite(x) ? (double)x : 0.0;
    for (int b = 0; b < kEqBands; ++b) {
        double& ic1 = ch[(size_t)b];
        double& ic2 = ch[(size_t)(kEqBands + b)];
        if (bypass[(size_t)b]) {
            // Cleared so that a band switched on later starts from rest rather than from old
            // sound.
            ic1 = 0.0;
            ic2 = 0.0;
            continue;
        }
        const EqBand& c = current[(size_t)b];
        const double t = y - ic2;
        const double bp = a1[(size_t)b] * ic1 + a2[(size_t)b] * t;
        const double lp = ic2 + a2[(size_t)b] * ic1 + a3[(size_t)b] * t;
        ic1 = 2.0 * bp - ic1;
        ic2 = 2.0 * lp - ic2;
        y = c.m0 * y + c.m1 * bp + c.m2 * lp;
    }
    return (float)y;
}

// One value that is not finite clears all the memories, as the bands run in series and pass it on.
// Tiny values become 0 because denormal arithmetic can be very slow.
void FourBandEQ::SanitiseState(EqChannelState& ch) {
    for (double v : ch) {
        if (!std::isfinite(v)) {
            ch.fill(0.0);
            return;
        }
    }
    for (double& v : ch) {
        if (std::abs(v) < kDenormalFloor) {
            v = 0.0;
        }
    }
}

// The position runs on across calls, so small blocks are still checked every 4096 samples: with
// processed at 4000, the check falls at i = 95. The bands stay fixed throughout, as a glide moves
// only through StepTransition.
void FourBandEQ::ProcessBlock(float* samples, int64_t count) {
    if (active && samples) {
        for (int64_t i = 0; i < count; ++i) {
            samples[i] = ProcessSample(state, samples[i]);
            if ((i + processed) % kSanitiseInterval == kSanitiseInterval - 1) {
                SanitiseState(state);
            }
        }
    }
    processed += count;
}

bool FourBandEQ::IsActive() const {
    if (glideSteps > 0) {
        return true;
    }
    return std::any_of(current.begin(), current.end(), [](const EqBand& b) { return !b.IsPassThrough(); });
}

void ChannelEQ::Process(int32_t sampleRate, float* samples, int64_t count) const {
    if (!samples) {
        return;
    }
    if (!HasEnvelope(*this)) {
        return;
    }
    FourBandEQ eq;
    eq.SetCoefficients(DesignEQBiquads(*this, sampleRate));
    // Decided from the designed bands, so a record whose cuts all lie above the limit leaves the
    // samples untouched.
    eq.active = eq.IsActive();
    eq.ProcessBlock(samples, count);
}

double ThirdOctaveCentre(int32_t index) {
    constexpr int32_t kFirst = -1;
    constexpr int32_t kLast = 31;
    auto centre = [](int32_t i) { return 1000.0 * std::pow(10.0, (i - kThirdOctaveReference) / 10.0); };
    // Built once, on the first call, for bands -1 to 31; other indices are computed each time.
    // Band 18 is 1000 * 10^0.1, about 1259 Hz.
    static const auto table = [&] {
        std::array<double, kLast - kFirst + 1> t{};
        for (int32_t i = kFirst; i <= kLast; ++i) {
            t[(size_t)(i - kFirst)] = centre(i);
        }
        return t;
    }();
    if (index >= kFirst && index <= kLast) {
        return table[(size_t)(index - kFirst)];
    }
    return centre(index);
}

int32_t EqGlideLength(int32_t sampleRate) {
    // 44100 Hz gives 940.8, rounded to 941; 8000 Hz gives 171, raised to the minimum of 256.
    return std::max(kMinGlide, (int32_t)std::lround((double)sampleRate * kGlideAt48k / 48000.0));
}

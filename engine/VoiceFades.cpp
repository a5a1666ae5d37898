/*
 * Works out how loud a voice is at a moment of its life and which buffer frames it plays then.
 * Requested fades are settled against the voice's length and stored in a VoiceFade, which the
 * envelope code reads along with the voice's own gain curves. For live rate changes, pending
 * values are sanitized, the time window covering old and new parameters is found, and taps are
 * added to a VoiceTapContext. SumVoiceTaps then reads the buffer at those taps, once for each
 * channel.
 */
#include "engine/VoiceFades.h"

#include <algorithm>
#include <cmath>

#include "library/Resampling.h"

namespace {

constexpr float kFadeCapShare = 0.45f;   // of the voice's length, per fade
constexpr float kFadeSumShare = 0.9f;    // of the length, both fades together
constexpr float kCurveFloor = 0.3f;      // what a non-Bed intensity curve at 0 still passes
constexpr float kFadeCurveShape = 1.4196f;
constexpr double kFadeMaxLiveRate = 4.0;
constexpr double kFadeMinLiveRate = 0.25;
constexpr double kMaxLiveShift = 1e6;  // seconds

// Rises from 0 to 1 over x in 0..1, through 0.7035 at the middle.
float FadeCurve(float x) {
    // Two such curves crossing keep nearly constant power: at the middle 0.7035 squared, twice, is
    // about 0.99.
    const float m = x * (1.0f - x);
    const float y = x + m * (1.0f + kFadeCurveShape * m);
    return y * y;
}

float Lerp(const float* curve, int32_t j, float f) { return curve[j] + (curve[j + 1] - curve[j]) * f; }

// The curve at v points from its start, the segment clamped to the curve.
float CurveAt(const float* curve, int32_t points, float v) {
    // Lerp reads point j + 1, so the curve needs at least two points. At v = points - 1 the
    // segment is points - 2 with fraction 1, which gives the last point exactly.
    const int32_t j = std::clamp(static_cast<int32_t>(v), 0, std::max(points - 2, 0));
    return Lerp(curve, j, v - static_cast<float>(j));
}

}  // namespace

FadeLengths SettleFadeLengths(float length, bool syncTransient, float audioSyncOffset, float fadeInRequest,
                              float fadeOutRequest) {
    FadeLengths fade;
    length = std::max(length, 0.0f);
    const float cap = kFadeCapShare * length;
    float minIn = kMinFadeSeconds;
    float capIn = cap;
    if (syncTransient) {
        minIn = kMinTransientFadeSeconds;
        // The fade-in is over by the sync offset: offset 0.01 s, length 1 s and request 0.2 s give
        // 0.01 s.
        capIn = std::min(std::max(audioSyncOffset, kMinTransientFadeSeconds), cap);
    }
    // A NaN or too small request takes the minimum, and the inner max lets the minimum win over
    // the cap on short sounds.
    fade.fadeIn = (std::isnan(fadeInRequest) || fadeInRequest < minIn) ? minIn
                                                                       : std::min(std::max(minIn, capIn), fadeInRequest);
    fade.fadeOut = (std::isnan(fadeOutRequest) || fadeOutRequest < kMinFadeSeconds)
                       ? kMinFadeSeconds
                       : std::min(std::max(kMinFadeSeconds, cap), fadeOutRequest);
    const float sum = fade.fadeIn + fade.fadeOut;
    // On very short sounds the minimum gives way here: length 0.02 s with two 0.015 s fades sums
    // to 0.03, above 0.018, so both shrink by 0.6 to 0.009 s. Length 0 gives two zero fades.
    if (sum > kFadeSumShare * length && sum > 0.0f) {
        const float scale = kFadeSumShare * length / sum;
        fade.fadeIn *= scale;
        fade.fadeOut *= scale;
    }
    return fade;
}

VoiceFade MakeVoiceFade(const CachedAudio& voice, float length, float fadeInRequest, float fadeOutRequest) {
    VoiceFade fade;
    length = std::max(length, 0.0f);
    const FadeLengths settled =
        SettleFadeLengths(length, voice.syncTransient, voice.audioSyncOffset, fadeInRequest, fadeOutRequest);
    fade.fadeIn = settled.fadeIn;
    fade.fadeOut = settled.fadeOut;
    fade.length = length;
    // Guards the division. The intensity curve needs two points for CurveAt and takes precedence
    // over intGain.
    if (length > 0.0f) {
        fade.inverseLength = 1.0f / length;
        fade.useIntensity = voice.intensityCurve && voice.curvePoints >= 2;
        fade.useIntGain = voice.hasIntGain && !fade.useIntensity;
        fade.useFillGain = voice.hasFillGain;
        fade.useDeconGain = voice.hasDeconGain;
    }
    return fade;
}

float CachedAudio::ShapedEnvelopeGain(const VoiceFade& fade, double t) const {
    const float tf = static_cast<float>(t);
    float in = 1.0f;
    if (tf < fade.fadeIn && fade.fadeIn > 0.0f) in = FadeCurve(tf / fade.fadeIn);
    float out = 1.0f;
    const float left = fade.length - tf;
    if (fade.fadeOut > left && fade.fadeOut > 0.0f) {
        const float x = left / fade.fadeOut;
        // The plain fade-out drops much faster than the crossfade one: halfway it passes 0.0625
        // instead of 0.7035.
        out = xfadeOut ? FadeCurve(x) : (x * x) * (x * x);
    }
    float c = 1.0f;
    if (fade.useIntensity) {
        const int32_t points = std::min(curvePoints, kCurvePoints);
        const float v = static_cast<float>(points - 1) * tf * fade.inverseLength;
        const float value = CurveAt(intensityCurve->data(), points, v) * intensityScale;
        // The clamp would let NaN through, so NaN counts as 0 here, which is 0.3 after the floor
        // for a non-Bed voice.
        c = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
        if (!isBedEvent) c = (1.0f - kCurveFloor) * c + kCurveFloor;
    } else if (fade.useIntGain) {
        c = CurveAt(intGain.data(), kIntGainPoints, tf * fade.inverseLength * (kIntGainPoints - 1));
    }
    if (fade.useFillGain) {
        // With its own span the curve runs over that many seconds and then holds its last point;
        // otherwise it stretches over the voice.
        const float perSecond = fillGainSpan > 0.0f ? 1.0f / fillGainSpan : fade.inverseLength;
        c *= CurveAt(fillGain.data(), kFillGainPoints, std::min(1.0f, tf * perSecond) * (kFillGainPoints - 1));
    }
    if (fade.useDeconGain) {
        c *= CurveAt(deconGain.data(), kDeconGainPoints, tf * fade.inverseLength * (kDeconGainPoints - 1));
    }
    return in * out * c;
}

LiveRateParams CachedAudio::LiveParams() const {
    LiveRateParams p;
    p.rate = (std::isfinite(pendingRate) && pendingRate > 0.0f)
                 ? std::clamp(static_cast<double>(pendingRate), kFadeMinLiveRate, kFadeMaxLiveRate)
                 : 1.0;
    p.offset = std::isfinite(pendingShift) ? std::clamp(pendingShift, -kMaxLiveShift, kMaxLiveShift) : 0.0;
    p.length = (std::isfinite(pendingLength) && pendingLength > 0.0f) ? pendingLength : duration;
    return p;
}

void CachedAudio::LiveWindow(double start, double offset, float liveLengthAsked, double& from, double& to) {
    // The first call starts from the unchanged voice, so the old window below has valid values to
    // read.
    if (!liveApplied) {
        liveApplied = true;
        rate = 1.0;
        shift = 0.0;
        liveLength = duration;
        rateFadeLeft = 0;
    }
    // Covers the playing and the requested placement: 0 to 4 s and 1 to 5 s give 0 to 5. A running
    // rate fade adds the placement it is leaving.
    double lo = std::min(offset, shift);
    double hi = std::max(offset + liveLengthAsked, shift + liveLength);
    if (rateFadeLeft > 0) {
        lo = std::min(lo, previousShift);
        hi = std::max(hi, previousShift + previousLength);
    }
    from = start + lo;
    to = start + hi;
}

float AddVarispeedTap(VoiceTapContext& context, double rate, double offset, const VoiceFade& fade, float weight) {
    const double u = context.t - offset;
    // Written negated so that NaN is rejected too.
    if (!(u >= 0.0) || u >= fade.length) return 0.0f;
    const double p = static_cast<double>(context.sampleRate) * (u * rate);
    // Stops one frame early so frame d + 1 exists. At 48000 Hz, u = 0.5 and rate 1.5 give frame
    // 36000.
    if (!(p >= 0.0) || p >= static_cast<double>(context.usableFrames - 1)) return 0.0f;
    const float g = context.voice->EnvelopeGain(fade, u) * context.gain;
    const int64_t d = static_cast<int64_t>(p);
    // A context has room for two taps, so a caller may add no more than that.
    context.taps[context.count++] = VoiceTap{d, static_cast<float>(p - static_cast<double>(d)), g * weight};
    return g;
}

float SumVoiceTaps(const VoiceTap* taps, int32_t count, const float* buffer, int64_t lastFrame, bool cubic) {
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t d = taps[i].frame;
        const float e = taps[i].fraction;
        const float b = buffer[d];
        // Neighbours beyond either end repeat the edge frame, so cubic reads stay inside the
        // buffer.
        const float c1 = buffer[std::min(d + 1, lastFrame)];
        float y;
        if (cubic) {
            const float a = buffer[std::max<int64_t>(d - 1, 0)];
            const float c2 = buffer[std::min(d + 2, lastFrame)];
            y = CatmullRom(a, b, c1, c2, e);
        } else {
            y = (1.0f - e) * b + e * c1;
        }
        sum += taps[i].gain * y;
    }
    return sum;
}

// Around the renders on the audio thread: the interleaved stream callback
// (the multichannel render, or the stereo mix put on its routed pair), the
// channel test's pink noise, and headphone monitoring's fold of the 7.1.4
// bed to two ears with its look-ahead limiter.
#include <algorithm>
#include <cmath>

#include "engine/AudioMixerState.h"

namespace {

constexpr float kTestRampSeconds = 0.015f;
constexpr float kTestLevelFloor = 0.0001f;
constexpr float kTestNoiseGain = 0.03f;
constexpr uint32_t kNoiseMultiplier = 1664525u;
constexpr uint32_t kNoiseIncrement = 1013904223u;
constexpr float kFoldTrim = 0.70710677f;  // -3 dB into the limiter
constexpr double kFoldAttackSeconds = 0.0006;
constexpr double kFoldReleaseSeconds = 0.12;
constexpr float kEnvelopeFloor = 1e-15f;

float FiniteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

// Fills one stream callback along one of two paths. A speaker layout other than stereo goes whole
// to RenderMultichannel. Stereo and binaural monitoring give way to the channel test while it
// sounds, and otherwise render into scratch and land on two channels.
void AudioMixerState::RenderInterleaved(float* out, int channels, int frames) {
    if (!monitorBinaural && monitorLayout != kLayoutCodeStereo) {
        RenderMultichannel(out, channels, frames);
        return;
    }
    if (frames < 1 || channels < 1) return;
    if (RenderTestNoise(out, channels, frames)) return;
    // Frames past kMaxRenderFrames are not rendered; the last fill silences them.
    const int n = std::min(frames, kMaxRenderFrames);
    const float* left = interleaveScratchLeft.data();
    const float* right = interleaveScratchRight.data();
    RenderStereo(interleaveScratchLeft.data(), interleaveScratchRight.data(), n);
    // Before the DSP is prepared the pair is 0 and 1. A route outside the buffer falls back to
    // those too, and on a one-channel device both become 0, which leads to the mono fold below.
    int a = dspPrepared ? activeRouting[0] : 0;
    int b = dspPrepared ? activeRouting[1] : 1;
    if (a < 0 || a >= channels) a = 0;
    if (b < 0 || b >= channels) b = channels > 1 ? 1 : 0;
    for (int f = 0; f < n; ++f) {
        float* frame = out + static_cast<size_t>(f) * channels;
        std::fill(frame, frame + channels, 0.0f);
        if (a == b) {
            // Both sides routed to one channel: a mono fold keeps both.
            frame[a] = (left[f] + right[f]) * 0.5f;
        } else {
            frame[a] = left[f];
            frame[b] = right[f];
        }
    }
    std::fill(out + static_cast<size_t>(n) * channels, out + static_cast<size_t>(frames) * channels, 0.0f);
}

// testToneChannel is the request and testChannel the channel still sounding, so the noise can fade
// out after the request turns negative. Returns true when it has filled the buffer itself; the
// caller must then not render the mix over it.
bool AudioMixerState::RenderTestNoise(float* out, int channels, int frames) {
    const int32_t asked = testToneChannel;
    if (asked >= 0) testChannel = asked;
    const int32_t rate = sampleRate.load();
    if (testChannel < 0 || (asked < 0 && testLevel <= kTestLevelFloor) || rate <= 0) {
        testChannel = -1;
        testLevel = 0.0f;
        return false;
    }
    frames = std::max(frames, 0);
    channels = std::max(channels, 0);
    std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
    const float target = asked >= 0 ? 1.0f : 0.0f;
    // A full fade takes 15 ms: at 48000 that is 720 frames, a step of 1/720. The level carries
    // over between calls, so a fade may span several buffers.
    const float step = 1.0f / std::max(static_cast<float>(rate) * kTestRampSeconds, 1.0f);
    TestNoiseState& z = testNoise;
    for (int f = 0; f < frames; ++f) {
        testLevel = testLevel < target ? std::min(target, testLevel + step) : std::max(target, testLevel - step);
        z.seed = z.seed * kNoiseMultiplier + kNoiseIncrement;
        // The seed wraps modulo 2^32; read as signed and scaled by 2^-31 it gives white noise
        // between -1 and 1.
        const float white = static_cast<float>(static_cast<int32_t>(z.seed)) * 0x1p-31f;
        // Paul Kellet's economy pink-noise filter.
        z.b0 = 0.99765f * z.b0 + 0.099046f * white;
        z.b1 = 0.963f * z.b1 + 0.2965164f * white;
        z.b2 = 0.57f * z.b2 + 1.0526913f * white;
        if (testChannel < channels)
            out[static_cast<size_t>(f) * channels + testChannel] =
                (z.b0 + z.b1 + z.b2 + 0.1848f * white) * kTestNoiseGain * testLevel;
    }
    if (asked < 0 && testLevel <= kTestLevelFloor) testChannel = -1;
    return true;
}

void AudioMixerState::RenderFoldDown(float* left, float* right, int frames) {
    frames = std::max(frames, 0);
    const int32_t bed = monitorChannels.load();
    // A count of zero marks a fold that is being rebuilt, and a scratch too small for the pass
    // cannot hold the bed; either way both ears get silence.
    if (bed <= 0 || foldScratch.size() < static_cast<size_t>(bed) * static_cast<size_t>(frames)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    RenderMultichannel(foldScratch.data(), bed, frames);
    monitorChain.Process(foldScratch.data(), bed, frames, left, right);
    headphoneMonitor.Process(left, right, frames);

    const double rate = std::max(sampleRate.load(), 1);
    // exp(-1 / frames) is the share of the old envelope kept per frame. At 48000 the attack spans
    // 28.8 frames and keeps about 0.966, so the envelope covers about 81% of a jump within the 48
    // frames of look-ahead.
    const float attack = static_cast<float>(std::exp(-1.0 / (rate * kFoldAttackSeconds)));
    const float release = static_cast<float>(std::exp(-1.0 / (rate * kFoldReleaseSeconds)));
    if (!std::isfinite(limiterEnvelope)) limiterEnvelope = 0.0f;
    float lowest = 1.0f, peakLeft = 0.0f, peakRight = 0.0f;
    for (int i = 0; i < frames; ++i) {
        const float x = FiniteOrZero(left[i] * kFoldTrim);
        const float y = FiniteOrZero(right[i] * kFoldTrim);
        const float p = std::max(std::fabs(x), std::fabs(y));
        float env = limiterEnvelope;
        env += (p - env) * (p > env ? 1.0f - attack : 1.0f - release);
        if (env < kEnvelopeFloor) env = 0.0f;
        limiterEnvelope = env;
        const float g = env > limiterCeiling ? limiterCeiling / env : 1.0f;
        // The slot is read before it is overwritten, so u and v are kFoldLookAhead frames old
        // while g already follows the newest peak; SoftClip catches what the envelope has not
        // reached.
        const size_t at = static_cast<size_t>(foldDelayIndex);
        const float u = foldDelayLeft[at], v = foldDelayRight[at];
        foldDelayLeft[at] = x;
        foldDelayRight[at] = y;
        foldDelayIndex = foldDelayIndex + 1 < kFoldLookAhead ? foldDelayIndex + 1 : 0;
        left[i] = SoftClip(g * u);
        right[i] = SoftClip(g * v);
        lowest = std::min(lowest, g);
        peakLeft = std::max(peakLeft, std::fabs(left[i]));
        peakRight = std::max(peakRight, std::fabs(right[i]));
    }
    RelaxedStore(meters.gainReduction, 1.0f - lowest);
    RelaxedStore(meters.peakLeft, peakLeft);
    RelaxedStore(meters.peakRight, peakRight);
    // Levels of a wider layout would otherwise linger beside the two ears.
    ClearChannelMeters();
    RelaxedStore(meters.channels[0], peakLeft);
    RelaxedStore(meters.channels[1], peakRight);
    RelaxedStore(meters.channelCount, 2);
}

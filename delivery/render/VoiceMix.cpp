#include "delivery/render/VoiceMix.h"

#include <algorithm>

#include "delivery/SpeakerLayout.h"
#include "delivery/render/VoiceEnvelope.h"
#include "delivery/render/VoiceLayoutGains.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/EditHandOff.h"

namespace {

constexpr int kStereoChannels = 2;

// The output channels a row feeds, with their gains.
struct RowTaps {
    std::vector<int> channels;
    std::vector<float> gains;
};

RowTaps NonZeroTaps(const std::vector<float>& row, size_t channels) {
    RowTaps taps;
    for (size_t c = 0; c < row.size() && c < channels; ++c) {
        if (row[c] == 0.0f) continue;
        taps.channels.push_back(static_cast<int>(c));
        taps.gains.push_back(row[c]);
    }
    return taps;
}

void AddTaps(const RowTaps& taps, float* const* outputs, int64_t j, float value) {
    for (size_t k = 0; k < taps.channels.size(); ++k) outputs[taps.channels[k]][j] += value * taps.gains[k];
}

}  // namespace

void MixVoiceToChannels(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* const* outputs,
                        int channelCount, int64_t end, int sampleRate, float gain, float startTime, float spatial,
                        int /*channelOrder*/, float lfeSend, bool noFadeIn, bool noFadeOut, float* fadeInOut,
                        float* fadeOutOut, bool curveBypass) {
    if (channelCount < kStereoChannels || !outputs) return;
    VoiceSpanReader reader(voice, sampleRate, ExportAppliesVoiceEq());
    VoiceExportGain record = ComputeVoiceExportGain(voice, voiceIndex, mixer, gain, sampleRate, startTime);
    if (fadeInOut) *fadeInOut = record.fadeIn;
    if (fadeOutOut) *fadeOutOut = record.fadeOut;
    if (noFadeIn) record.fadeIn = 0.0f;
    if (noFadeOut) record.fadeOut = 0.0f;
    record.curveBypass = curveBypass;
    if (!record.active) return;

    const bool stereo = voice.stereo != 0 && reader.rightFrames >= std::max(voice.length, 1);
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>(reader.leftFrames, voice.length));
    // With the equaliser on the filter runs from the voice's start, also over
    // what lies before the render.
    const int64_t i0 = reader.useEq ? 0 : std::clamp<int64_t>(-record.startFrame, 0, n);
    const VoiceFade fade = ExportVoiceFade(voice, record);

    float ll = 0.0f, lr = 0.0f, rl = 0.0f, rr = 0.0f;
    RowTaps leftTaps, rightTaps;
    if (channelCount == kStereoChannels) {
        PanGains(voice, stereo, ll, lr, rl, rr, PanCentring::kPlainStems);
    } else {
        const SpeakerLayout layout = MakeSpeakerLayout(LayoutCodeForChannels(channelCount));
        if (static_cast<size_t>(channelCount) < layout.roles.size()) return;
        const GainRows rows = VoiceOutputChannels(voice, stereo, layout, static_cast<int32_t>(spatial), lfeSend);
        if (!rows.empty()) leftTaps = NonZeroTaps(rows[0], layout.roles.size());
        if (stereo && rows.size() > 1) rightTaps = NonZeroTaps(rows[1], layout.roles.size());
    }

    int64_t spanEnd = i0;
    for (int64_t i = i0; i < n; ++i) {
        const int64_t j = record.startFrame + i;
        if (j >= end) break;
        if (i >= spanEnd) {
            if (reader.NextSpan(static_cast<int32_t>(i)) == 0) break;
            spanEnd = reader.spanStart + reader.spanLength;
        }
        if (j < 0) continue;
        const float g = VoiceFadeGainAt(voice, record, fade, i);
        const size_t k = static_cast<size_t>(i - reader.spanStart);
        const float l = reader.left[k];
        const float* right = stereo ? reader.right : nullptr;
        if (channelCount == kStereoChannels) {
            if (right) {
                const float r = right[k];
                outputs[0][j] += ll * g * l + rl * g * r;
                outputs[1][j] += lr * g * l + rr * g * r;
            } else {
                outputs[0][j] += ll * g * l;
                outputs[1][j] += lr * g * l;
            }
            continue;
        }
        AddTaps(leftTaps, outputs, j, g * l);
        if (right) AddTaps(rightTaps, outputs, j, g * right[k]);
    }
}

void MixVoiceStereo(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* left, float* right,
                    int64_t end, int sampleRate, float gain, float startTime) {
    float* outputs[kStereoChannels] = {left, right};
    MixVoiceToChannels(voice, voiceIndex, mixer, outputs, kStereoChannels, end, sampleRate, gain, startTime, 0.0f, 0,
                       0.0f, false, false, nullptr, nullptr, false);
}

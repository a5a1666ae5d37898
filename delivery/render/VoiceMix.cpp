/*
 * Adds one voice's samples into output buffers, scaled by a fade gain and routed through a
 * two-by-two pan for stereo or through per-channel gains for larger layouts. BeginVoiceMix must
 * come first: it fills the stream with the voice's extent, gains and first sample, and leaves it
 * done when there is nothing to mix. MixVoiceBlock then carries on from stream.next, keeping one
 * span reader between calls. The whole-range functions run the same two steps over a single block.
 * The stream holds a plain pointer to the voice, so the voice must outlive it and stay in place.
 */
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

// Drops zero gains so the per-sample loop touches just the channels the row feeds. A row of {0.5,
// 0, 0.25} becomes channels {0, 2} with gains {0.5, 0.25}; the two vectors stay parallel.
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

// Defaulted here because the header only declares VoiceSpanReader, and destroying the unique_ptr
// needs the complete type.
VoiceMixStream::VoiceMixStream() = default;
VoiceMixStream::~VoiceMixStream() = default;
VoiceMixStream::VoiceMixStream(VoiceMixStream&&) noexcept = default;
VoiceMixStream& VoiceMixStream::operator=(VoiceMixStream&&) noexcept = default;

void BeginVoiceMix(VoiceMixStream& stream, const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer,
                   int channelCount, int sampleRate, float gain, float startTime, float spatial, float lfeSend,
                   bool noFadeIn, bool noFadeOut, float* fadeInOut, float* fadeOutOut, bool curveBypass) {
    // A fresh stream has done set, so the early returns below leave one that mixes nothing.
    stream = VoiceMixStream();
    stream.voice = &voice;
    stream.channelCount = channelCount;
    stream.sampleRate = sampleRate;
    VoiceExportGain record = ComputeVoiceExportGain(voice, voiceIndex, mixer, gain, sampleRate, startTime);
    if (fadeInOut) *fadeInOut = record.fadeIn;
    if (fadeOutOut) *fadeOutOut = record.fadeOut;
    if (noFadeIn) record.fadeIn = 0.0f;
    if (noFadeOut) record.fadeOut = 0.0f;
    record.curveBypass = curveBypass;
    stream.record = record;
    if (channelCount < kStereoChannels || !record.active) return;
    // The reader is made here only to learn the voice's extent and equaliser
    // request; blocks that reach the voice make it again.
    VoiceSpanReader reader(voice, sampleRate, ExportAppliesVoiceEq());
    // A right side shorter than the voice's length makes the voice count as mono. The floor of 1
    // keeps a zero-length voice without right samples from passing as stereo.
    stream.stereo = voice.stereo != 0 && reader.rightFrames >= std::max(voice.length, 1);
    stream.frames = std::max<int64_t>(0, std::min<int64_t>(reader.leftFrames, voice.length));
    // With the equaliser on the filter runs from the voice's start, also over
    // what lies before the render.
    stream.next = reader.useEq ? 0 : std::clamp<int64_t>(-record.startFrame, 0, stream.frames);
    stream.fade = ExportVoiceFade(voice, record);
    if (channelCount == kStereoChannels) {
        PanGains(voice, stream.stereo, stream.ll, stream.lr, stream.rl, stream.rr, PanCentring::kPlainStems);
    } else {
        const SpeakerLayout layout = MakeSpeakerLayout(LayoutCodeForChannels(channelCount));
        if (static_cast<size_t>(channelCount) < layout.roles.size()) return;
        const GainRows rows =
            VoiceOutputChannels(voice, stream.stereo, layout, static_cast<int32_t>(spatial), lfeSend);
        RowTaps left, right;
        if (!rows.empty()) left = NonZeroTaps(rows[0], layout.roles.size());
        if (stream.stereo && rows.size() > 1) right = NonZeroTaps(rows[1], layout.roles.size());
        stream.leftChannels = std::move(left.channels);
        stream.leftGains = std::move(left.gains);
        stream.rightChannels = std::move(right.channels);
        stream.rightGains = std::move(right.gains);
    }
    // An empty span at the start position makes the first pass of the block loop fetch one.
    stream.spanEnd = stream.next;
    // Without the equaliser, a voice that ends before the render is done at once: startFrame -1000
    // with 800 frames clamps next to 800.
    stream.done = stream.next >= stream.frames;
}

void MixVoiceBlock(VoiceMixStream& stream, float* const* outputs, int64_t first, int64_t count) {
    if (stream.done || !outputs) return;
    const int64_t end = first + count;
    // A voice that begins after this block returns before its reader, and the buffers that go with
    // it, exist.
    if (stream.FirstOutput() >= end) return;
    const CachedAudio& voice = *stream.voice;
    const VoiceExportGain& record = stream.record;
    if (!stream.reader) stream.reader = std::make_unique<VoiceSpanReader>(voice, stream.sampleRate, ExportAppliesVoiceEq());
    VoiceSpanReader& reader = *stream.reader;
    const RowTaps leftTaps{stream.leftChannels, stream.leftGains};
    const RowTaps rightTaps{stream.rightChannels, stream.rightGains};
    int64_t i = stream.next;
    for (; i < stream.frames; ++i) {
        const int64_t j = record.startFrame + i;
        // Stopping here leaves i on the first sample of the following block. With startFrame 100
        // and a first block of 512, next becomes 412, which maps to output 512.
        if (j >= end) break;
        if (i >= stream.spanEnd) {
            if (reader.NextSpan(static_cast<int32_t>(i)) == 0) {
                i = stream.frames;
                break;
            }
            stream.spanEnd = reader.spanStart + reader.spanLength;
        }
        // Comes after the span fetch on purpose: samples before the block still have to pass
        // through the equaliser so its state is right when the first audible one arrives.
        if (j < first) continue;
        const int64_t o = j - first;
        // The fade is looked up by voice sample, not by position in the block, so block size does
        // not change it.
        const float g = VoiceFadeGainAt(voice, record, stream.fade, i);
        const size_t k = static_cast<size_t>(i - reader.spanStart);
        const float l = reader.left[k];
        const float* right = stream.stereo ? reader.right : nullptr;
        if (stream.channelCount == kStereoChannels) {
            if (right) {
                const float r = right[k];
                outputs[0][o] += stream.ll * g * l + stream.rl * g * r;
                outputs[1][o] += stream.lr * g * l + stream.rr * g * r;
            } else {
                outputs[0][o] += stream.ll * g * l;
                outputs[1][o] += stream.lr * g * l;
            }
            continue;
        }
        AddTaps(leftTaps, outputs, o, g * l);
        if (right) AddTaps(rightTaps, outputs, o, g * right[k]);
    }
    stream.next = i;
    if (i >= stream.frames) {
        stream.done = true;
        stream.reader.reset();
    }
}

void MixVoiceToChannels(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* const* outputs,
                        int channelCount, int64_t end, int sampleRate, float gain, float startTime, float spatial,
                        int /*channelOrder*/, float lfeSend, bool noFadeIn, bool noFadeOut, float* fadeInOut,
                        float* fadeOutOut, bool curveBypass) {
    // Returns before BeginVoiceMix, so fadeInOut and fadeOutOut stay unwritten in this case.
    if (channelCount < kStereoChannels || !outputs) return;
    VoiceMixStream stream;
    BeginVoiceMix(stream, voice, voiceIndex, mixer, channelCount, sampleRate, gain, startTime, spatial, lfeSend,
                  noFadeIn, noFadeOut, fadeInOut, fadeOutOut, curveBypass);
    MixVoiceBlock(stream, outputs, 0, end);
}

void MixVoiceStereo(const CachedAudio& voice, int voiceIndex, const AudioMixerState& mixer, float* left, float* right,
                    int64_t end, int sampleRate, float gain, float startTime) {
    float* outputs[kStereoChannels] = {left, right};
    MixVoiceToChannels(voice, voiceIndex, mixer, outputs, kStereoChannels, end, sampleRate, gain, startTime, 0.0f, 0,
                       0.0f, false, false, nullptr, nullptr, false);
}

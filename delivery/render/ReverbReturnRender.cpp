#include "delivery/render/ReverbReturnRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/VectorLanes.h"
#include "delivery/WavExport.h"
#include "delivery/render/OfflineMixRender.h"
#include "delivery/render/VoiceEnvelope.h"
#include "delivery/render/VoiceSpanReader.h"
#include "engine/EditHandOff.h"
#include "engine/FrozenMixerView.h"
#include "engine/Reverb.h"
#include "engine/SpeakerGains.h"

// One voice that feeds the reverb, with everything a sample of it needs.
struct ReverbReturnSender {
    const CachedAudio* voice = nullptr;
    float send = 0.0f;
    float gain = 0.0f;
    VoiceFade fade;
    bool fill = false;  // the fill curve over the voice's own duration
    int64_t start = 0;  // output sample of the voice's sample 0
    int64_t first = 0;  // first voice sample read
    int64_t frames = 0;
    bool stereo = false;
    float leftToLeft = 0.0f, leftToRight = 0.0f, rightToLeft = 0.0f, rightToRight = 0.0f;
    // Made when the voice first sounds and dropped after its last sample, so
    // only overlapping voices hold span buffers.
    std::unique_ptr<VoiceSpanReader> reader;
    int64_t spanEnd = 0;  // voice sample after the current span
};

namespace {

constexpr float kReturnSendShare = 0.5f;
constexpr float kReturnSendFloor = 1e-6f;
// Besides the pre-delay, what a send takes to come out of the diffusion.
constexpr double kReturnOnsetSeconds = 0.5;

int64_t ReturnSampleCount(int32_t sampleRate, double duration) {
    const double n = duration * static_cast<double>(sampleRate);
    return n >= 1.0 && std::isfinite(n) ? static_cast<int64_t>(n) : 0;
}

bool SenderOf(const AudioMixerState& mixer, const ReverbParams& params, size_t index, int32_t rate, double startTime,
              ReverbReturnSender& out) {
    const CachedAudio& v = mixer.voices[index];
    if (v.muted || v.length <= 0) return false;
    const int group = std::clamp(v.group, 0, kReverbGroupSends - 1);
    out.send = (v.reverbSend >= 0.0f ? v.reverbSend : params.groupSends[group]) * kReturnSendShare;
    if (!(out.send >= kReturnSendFloor)) return false;
    const float groupGain = mixer.groupGains[static_cast<size_t>(std::clamp(v.group, 0, kMixerGroups - 1))];
    const VoiceExportGain record = ComputeVoiceExportGain(v, static_cast<int>(index), mixer, groupGain, rate,
                                                          static_cast<float>(startTime));
    if (!record.active) return false;
    out.voice = &v;
    out.gain = record.gain;
    out.fade = OwnVoiceFade(v, record, out.fill);
    const int64_t held = v.streamed ? v.length : static_cast<int64_t>(v.samplesLeft.size());
    out.frames = std::min<int64_t>(held, v.length);
    out.stereo = v.stereo != 0 && (v.streamed || v.samplesRight.size() >= static_cast<size_t>(out.frames));
    PanGains(v, out.stereo, out.leftToLeft, out.leftToRight, out.rightToLeft, out.rightToRight);
    out.start = static_cast<int64_t>((static_cast<double>(v.placedStart) - startTime) * static_cast<double>(rate));
    out.first = std::clamp<int64_t>(-out.start, 0, out.frames);
    return out.frames > 0;
}

// Samples a shaped piece of a voice takes per check of whether its envelope is plain.
constexpr int64_t kShapedPieceFrames = 256;

// Whether the envelope of voice samples [i0, i1) is exactly 1 throughout.
bool PlainEnvelope(const ReverbReturnSender& s, double perSample, int64_t i0, int64_t i1) {
    return !s.fill && !s.fade.Curved() && s.fade.PastFades(static_cast<float>(static_cast<double>(i0) * perSample)) &&
           s.fade.PastFades(static_cast<float>(static_cast<double>(i1 - 1) * perSample));
}

// A sender's send and pan gains, copied where the sends' stores cannot alias them.
struct SendGains {
    float send, leftToLeft, rightToLeft, leftToRight, rightToRight;
    bool stereo;
};

// One sample (float) or four (Lanes4) of a sender into the sends: each lane
// does what the single sample does, so the sums do not depend on the width.
template <class V>
[[gnu::always_inline]] inline void AddSendSamples(const SendGains& s, float g, V l, V r, V& sendLeft, V& sendRight) {
    l = g * l;
    if (s.stereo) {
        r = g * r;
        sendLeft += s.send * (s.leftToLeft * l + s.rightToLeft * r);
        sendRight += s.send * (s.leftToRight * l + s.rightToRight * r);
    } else {
        sendLeft += s.send * s.leftToLeft * l;
        sendRight += s.send * s.leftToRight * l;
    }
}

// Adds voice samples [i0, i1) at gain g into the sends, at i + shift.
void AddSendPiece(const ReverbReturnSender& sender, float g, const float* left, const float* right, float* sendLeft,
                  float* sendRight, int64_t shift, int64_t i0, int64_t i1) {
    const SendGains s{sender.send,        sender.leftToLeft,   sender.rightToLeft,
                      sender.leftToRight, sender.rightToRight, sender.stereo};
    int64_t i = i0;
    for (; i + 4 <= i1; i += 4) {
        Lanes4 l, r, toLeft, toRight;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        std::memcpy(&toLeft, sendLeft + i + shift, sizeof toLeft);
        std::memcpy(&toRight, sendRight + i + shift, sizeof toRight);
        AddSendSamples(s, g, l, r, toLeft, toRight);
        std::memcpy(sendLeft + i + shift, &toLeft, sizeof toLeft);
        std::memcpy(sendRight + i + shift, &toRight, sizeof toRight);
    }
    for (; i < i1; ++i) AddSendSamples(s, g, left[i], right[i], sendLeft[i + shift], sendRight[i + shift]);
}

}  // namespace

struct ReverbReturnStreamState {
    const AudioMixerState* mixer = nullptr;
    int32_t rate = 0;
    std::vector<ReverbReturnSender> senders;
    std::unique_ptr<ReverbProcessor> reverb = std::make_unique<ReverbProcessor>();
    std::vector<float> sendLeft, sendRight;
    bool applyEq = false;  // the export's voice equalisers, as the direct sound has them

    // Adds every sender's part of output samples [from, from + m) into the sends.
    void AddSends(int64_t from, int32_t m);
};

void ReverbReturnStreamState::AddSends(int64_t from, int32_t m) {
    std::fill(sendLeft.begin(), sendLeft.begin() + m, 0.0f);
    std::fill(sendRight.begin(), sendRight.begin() + m, 0.0f);
    const double perSample = 1.0 / static_cast<double>(rate);
    for (ReverbReturnSender& s : senders) {
        const int64_t i0 = std::max(s.first, from - s.start);
        const int64_t i1 = std::min(s.frames, from + m - s.start);
        if (i1 <= i0) continue;
        const CachedAudio& v = *s.voice;
        if (!s.reader) {
            // Spans start at the first sample read, so any block split reads (and filters) the same spans.
            s.reader = std::make_unique<VoiceSpanReader>(v, rate, applyEq);
            s.spanEnd = s.first;
        }
        for (int64_t i = i0; i < i1;) {
            if (i >= s.spanEnd) {
                if (s.reader->NextSpan(static_cast<int32_t>(s.spanEnd)) <= 0) {
                    s.frames = i;  // the voice holds fewer samples than it claims
                    break;
                }
                s.spanEnd += s.reader->spanLength;
            }
            const int64_t spanStart = s.reader->spanStart;
            const float* left = s.reader->left - spanStart;
            const float* right = s.reader->right ? s.reader->right - spanStart : left;
            const int64_t end = std::min(i1, s.spanEnd);
            const int64_t shift = s.start - from;
            while (i < end) {
                // Past the fades of a voice without curves the envelope is
                // exactly 1, so the gain is the sender's own for the piece.
                int64_t stop = end;
                bool plain = PlainEnvelope(s, perSample, i, stop);
                if (!plain) {
                    stop = std::min(end, i + kShapedPieceFrames);
                    plain = PlainEnvelope(s, perSample, i, stop);
                }
                if (plain) {
                    AddSendPiece(s, s.gain, left, right, sendLeft.data(), sendRight.data(), shift, i, stop);
                    i = stop;
                    continue;
                }
                for (; i < stop; ++i) {
                    const double t = static_cast<double>(i) * perSample;
                    float g = v.EnvelopeGain(s.fade, t) * s.gain;
                    if (s.fill) g *= FillCurveOverVoice(v, static_cast<float>(t) * s.fade.inverseLength);
                    AddSendPiece(s, g, left, right, sendLeft.data(), sendRight.data(), shift, i, i + 1);
                }
            }
        }
        if (i1 >= s.frames) s.reader.reset();
    }
}

ReverbReturnStream::ReverbReturnStream() = default;
ReverbReturnStream::~ReverbReturnStream() = default;
ReverbReturnStream::ReverbReturnStream(ReverbReturnStream&&) noexcept = default;
ReverbReturnStream& ReverbReturnStream::operator=(ReverbReturnStream&&) noexcept = default;

bool BeginReverbReturn(ReverbReturnStream& stream, const FrozenMixerView& view, const ReverbParams& params,
                       int32_t sampleRate, double duration, double startTime, bool directional) {
    const int64_t n = ReturnSampleCount(sampleRate, duration);
    if (n < 1 || !view.mixer || !view.mixer->voicesReady.load()) return false;
    stream = ReverbReturnStream{};
    stream.total = n;
    stream.directional = directional;
    stream.state = std::make_unique<ReverbReturnStreamState>();
    ReverbReturnStreamState& s = *stream.state;
    s.mixer = view.mixer.get();
    s.rate = sampleRate;
    s.applyEq = ExportAppliesVoiceEq();
    for (size_t k = 0; k < s.mixer->voices.size(); ++k) {
        ReverbReturnSender sender;
        if (SenderOf(*s.mixer, params, k, sampleRate, startTime, sender)) s.senders.push_back(std::move(sender));
    }
    AudioMixerState::PrepareEffects(*s.reverb, sampleRate);
    s.reverb->SetParameters(params);
    const size_t block = static_cast<size_t>(kReverbReturnBlockFrames);
    s.sendLeft.resize(block);
    s.sendRight.resize(block);
    return true;
}

int64_t RenderReverbReturnBlock(ReverbReturnStream& stream, int64_t count, float* left, float* right,
                                float* const* directional) {
    if (!stream.state) return 0;
    ReverbReturnStreamState& s = *stream.state;
    const int64_t m = std::clamp<int64_t>(count, 0, stream.total - stream.position);
    float* extra[kReverbReturnDirections] = {};
    for (int64_t done = 0; done < m;) {
        const int32_t piece = static_cast<int32_t>(std::min<int64_t>(kReverbReturnBlockFrames, m - done));
        s.AddSends(stream.position + done, piece);
        // The reverb writes straight into the caller's buffers; a directional
        // output not asked for is skipped (its filter state still runs).
        for (int32_t k = 0; stream.directional && k < kReverbReturnDirections; ++k) {
            extra[k] = directional && directional[k] ? directional[k] + done : nullptr;
        }
        ProcessReverbSendsThrough(*s.reverb, s.sendLeft.data(), s.sendRight.data(), left + done, right + done, piece,
                                  stream.directional ? extra : nullptr,
                                  stream.directional ? kReverbReturnDirections : 0);
        done += piece;
    }
    stream.position += m;
    return m;
}

bool RenderReverbReturn(const FrozenMixerView& view, const ReverbParams& params, int32_t sampleRate,
                        double duration, double startTime, std::vector<float>& left, std::vector<float>& right,
                        std::vector<std::vector<float>>* directional) {
    ReverbReturnStream stream;
    if (!BeginReverbReturn(stream, view, params, sampleRate, duration, startTime, directional != nullptr)) {
        return false;
    }
    const size_t n = static_cast<size_t>(stream.total);
    left.assign(n, 0.0f);
    right.assign(n, 0.0f);
    float* extra[kReverbReturnDirections] = {};
    if (directional) {
        directional->assign(kReverbReturnDirections, std::vector<float>(n, 0.0f));
        for (int32_t k = 0; k < kReverbReturnDirections; ++k) extra[k] = (*directional)[k].data();
    }
    RenderReverbReturnBlock(stream, stream.total, left.data(), right.data(), directional ? extra : nullptr);
    return true;
}

bool ReverbFeedSounds(const FrozenMixerView& view, const ReverbParams& params, int32_t sampleRate, double duration,
                      double startTime, const std::vector<ResultBlock>& layers) {
    const int64_t n = ReturnSampleCount(sampleRate, duration);
    if (n < 1 || !view.mixer) return false;
    const AudioMixerState& mixer = *view.mixer;
    // A send that starts later rings past the range: its return may be silent.
    const double preDelay =
        params.preDelay > 0.0f ? std::min(double(params.preDelay) * sampleRate, double(kReverbPreDelayFrames)) : 0.0;
    const int64_t reach = n - static_cast<int64_t>(std::ceil(preDelay + kReturnOnsetSeconds * sampleRate));
    for (size_t k = 0; k < mixer.voices.size(); ++k) {
        ReverbReturnSender sender;
        if (!SenderOf(mixer, params, k, sampleRate, startTime, sender) || sender.first >= sender.frames ||
            sender.start + sender.first >= reach)
            continue;
        const CachedAudio& voice = mixer.voices[k];
        if (VoiceSourceAudible(voice, mixer, LayerOfVoice(voice, layers))) return true;
    }
    return false;
}

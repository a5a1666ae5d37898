#include "engine/RenderStandIns.h"

#include <algorithm>
#include <cmath>

#include "core/SyncEvent.h"
#include "engine/CachedAudio.h"
#include "engine/Equaliser.h"
#include "engine/SourceExtension.h"
#include "engine/SourceLoading.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceSpan.h"
#include "library/Loudness.h"
#include "library/PageLoaderPool.h"
#include "library/SourceAudio.h"

namespace {
bool ReadSpanInto(const std::string& path, double offsetSeconds, double seconds, int sampleRate, bool stereo,
                  CachedAudio& voice) {
    int32_t rate = 0;
    bool isStereo = false;
    if (!ReadSourceAudio(path, static_cast<float>(offsetSeconds), static_cast<float>(seconds), sampleRate, stereo,
                         voice.samplesLeft, voice.samplesRight, rate, isStereo))
        return false;
    voice.stereo = isStereo ? 1 : 0;
    voice.length = static_cast<int32_t>(voice.samplesLeft.size());
    return true;
}
}  // namespace

bool ReadPlainSpan(const std::string& path, double offsetSeconds, double seconds, int sampleRate, bool stereo,
                   CachedAudio& voice) {
    return ReadSpanInto(path, offsetSeconds, seconds, sampleRate, stereo, voice) && voice.length > 0;
}

bool ReadSyncTransientSpan(const std::string& path, double offsetSeconds, double seconds, int sampleRate,
                           bool stereo, CachedAudio& voice) {
    return ReadSpanInto(path, offsetSeconds, seconds, sampleRate, stereo, voice);
}

bool RenderScatterVoice(ResultBlock&, int, bool, CachedAudio&, int, int) { return false; }
bool RenderAlloy(ResultBlock&, int, bool, CachedAudio&, int) { return false; }

bool RenderBlockLayers(const ResultBlock& block, int sampleRate, CachedAudio& voice, const std::vector<float>* left,
                       const std::vector<float>* right, float seconds) {
    std::vector<float> readLeft, readRight;
    bool stereo = right && !right->empty();
    if (!left) {
        int64_t end = 0;
        for (const FillChunk& c : block.fillChunks) end = std::max<int64_t>(end, int64_t(c.s) + c.l);
        int32_t rate = 0;
        if (!ReadSourceAudio(block.filepath, 0.0f, static_cast<float>(FillSpanSeconds(double(end) / sampleRate)),
                             sampleRate, block.fmt != 0, readLeft, readRight, rate, stereo))
            return false;
        left = &readLeft;
        right = &readRight;
    }
    const double span = seconds > 0.0f ? seconds : block.duration;
    const int64_t frames = std::max<int64_t>(0, static_cast<int64_t>(sampleRate * span));
    voice.stereo = stereo ? 1 : 0;
    voice.samplesLeft.assign(frames, 0.0f);
    voice.samplesRight.assign(stereo ? frames : 0, 0.0f);
    voice.length = static_cast<int32_t>(frames);
    voice.segments.clear();
    ClearVoiceScratch(voice);
    int64_t o = 0;
    for (const FillChunk& c : block.fillChunks) {
        voice.AddSourceSegment(c.s, c.l, c.x);
        for (int64_t k = 0; k < c.l; ++k) {
            const int64_t out = o + k - c.x, in = int64_t(c.s) + k;
            if (out < 0 || out >= frames || in < 0 || in >= static_cast<int64_t>(left->size())) continue;
            float a = 1.0f, b = 0.0f;
            if (k < c.x) EqualPowerPan(static_cast<float>(k) / static_cast<float>(c.x), a, b);
            voice.samplesLeft[out] = a * (*left)[in] + b * voice.samplesLeft[out];
            if (stereo && in < static_cast<int64_t>(right->size()))
                voice.samplesRight[out] = a * (*right)[in] + b * voice.samplesRight[out];
        }
        o += int64_t(c.l) - c.x;
    }
    voice.segmentCount = static_cast<int32_t>(voice.segments.size());
    return true;
}

void AttachNativeChannels(CachedAudio&, const ResultBlock&, int) {}
void MakeStreamable(CachedAudio&, const ResultBlock&, int, bool) {}
void AdoptVarispeedStream(CachedAudio&, const ResultBlock&, int, int64_t, double, const std::vector<FillChunk>&) {}

void ResampleVoiceTo(CachedAudio& voice, double, int64_t frames) {
    auto resample = [frames](std::vector<float>& channel) {
        if (channel.empty()) return;
        std::vector<float> out(static_cast<size_t>(std::max<int64_t>(frames, 0)));
        const double step = static_cast<double>(channel.size()) / static_cast<double>(std::max<int64_t>(frames, 1));
        for (size_t i = 0; i < out.size(); ++i) {
            const double p = static_cast<double>(i) * step;
            const size_t k = std::min(static_cast<size_t>(p), channel.size() - 1);
            const size_t k1 = std::min(k + 1, channel.size() - 1);
            const float f = static_cast<float>(p - static_cast<double>(k));
            out[i] = channel[k] * (1.0f - f) + channel[k1] * f;
        }
        channel.swap(out);
    };
    resample(voice.samplesLeft);
    resample(voice.samplesRight);
}

void EstimateSourcePitch(const CachedAudio&, int64_t, int, float& pitchHz, float& confidence) {
    pitchHz = 0.0f;
    confidence = 0.0f;
}

void TuneBlockToScale(ResultBlock&, float, float, const SyncEvent*, int, int, int) {}

void PrepareVoice(const ResultBlock&, int, CachedAudio&) {}

void CachedAudio::PrepareFromSource(int64_t frames, int rate, const StreamPrior*) {
    // The timeline at the source's rate, then stretched to the voice's frames.
    CachedAudio timeline;
    timeline.segments = streamSegmentsValid || segments.empty() ? streamSegments : segments;
    const int64_t span = ratio == 1.0 ? frames : static_cast<int64_t>(static_cast<double>(frames) * ratio);
    std::vector<float> left, right;
    if (pagedSource) {
        PageLoaderPool pool(pagedSource, 1, 2);
        SourceWindowReader reader(pagedSource, &pool);
        RenderVoiceSpan(timeline, reader, pagedSource->outputFrames, stereo != 0, 0, std::max<int64_t>(span, 0),
                        left, right);
    }
    CachedAudio rendered;
    rendered.stereo = stereo;
    rendered.samplesLeft = std::move(left);
    rendered.samplesRight = std::move(right);
    if (ratio != 1.0) ResampleVoiceTo(rendered, ratio, frames);
    rendered.BuildLevelEnvelope();
    const size_t blocks = static_cast<size_t>(
        (std::max<int64_t>(ratio == 1.0 ? sourceFrames : frames, 0) + kLevelBlockFrames - 1) / kLevelBlockFrames);
    levelPeak = std::move(rendered.levelPeak);
    levelPower = std::move(rendered.levelPower);
    levelPeak.resize(blocks, 0.0f);
    levelPower.resize(blocks, 0.0f);
    BuildOverviewFor(static_cast<int32_t>(frames));
    const float* r = rendered.samplesRight.empty() ? nullptr : rendered.samplesRight.data();
    LoudnessAndPeak(rendered.samplesLeft.data(), r, static_cast<int64_t>(rendered.samplesLeft.size()), rate, loudness,
                    peak);
}

ChannelEQ EventEqualiserRecord(const SyncEvent& event) {
    ChannelEQ eq;
    if (event.eqBypass) return eq;
    eq.lowCut = std::max(event.eqLowCut, 0.0f);
    eq.highCut = std::max(event.eqHighCut, 0.0f);
    if (event.eqBell1.gain != 0.0f || event.eqBell2.gain != 0.0f) {
        eq.bellCount = 2;
        eq.bells = {event.eqBell1, event.eqBell2};
        if (eq.bells[1].freq < eq.bells[0].freq) std::swap(eq.bells[0], eq.bells[1]);
    }
    return eq;
}

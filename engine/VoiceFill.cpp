/*
 * Turns a result block into the samples a voice plays, then, where it can, replaces those samples
 * with a plan for streaming them from the source. FillVoice picks a reader or renderer by the
 * block's mode, falls back to silence, applies reversal and pitch in that order, and may attach
 * the source's own channels fitted to the final length. MakeStreamable and AdoptVarispeedStream
 * work on a filled voice: they check that the source can stand in for the buffers, and only then
 * free them. RenderStreamSpan produces a range of such a voice from its segments, resampling when
 * its ratio is not 1.
 */
#include "engine/VoiceFill.h"

#include <algorithm>
#include <cmath>

#include "core/ResultBlock.h"
#include "engine/AlloyRender.h"
#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "engine/FillPlacement.h"
#include "engine/ScatterAudioCache.h"
#include "engine/ScatterRegions.h"
#include "engine/SourceExtension.h"
#include "engine/SourceLoading.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceSpan.h"
#include "library/Loudness.h"
#include "library/Resampling.h"
#include "library/SourceAudio.h"

namespace {

constexpr float kUnpitched = 0.01f;  // semitones; below this a pitch shift is not applied
// Largest absolute difference per sample at which a streamed rendering still counts as equal to
// the held one.
constexpr double kStreamCheckTolerance = 1e-6;
// Frames compared at each of the three places AdoptVarispeedStream checks.
constexpr int64_t kStreamCheckWindow = 2048;
constexpr int64_t kMinVarispeedSource = 64;
// At or below this a block's source duration is ignored and its own duration is read instead.
constexpr float kMinSourceDuration = 0.01f;

// Reads into the voice's buffers, keeping the stereo and cut-at-3-hours flags.
bool ReadSpanInto(const std::string& path, float offset, float seconds, int rate, bool stereo, CachedAudio& voice) {
    // On failure the flags and length keep their old values. A read that succeeds with no frames
    // still returns true with length 0; the two callers below differ in how they take that.
    int32_t readRate = 0;
    bool readStereo = false, truncated = false;
    const bool ok = ReadSourceAudio(path, offset, seconds, rate, stereo, voice.samplesLeft, voice.samplesRight,
                                    readRate, readStereo, &truncated);
    if (!ok) return false;
    voice.stereo = readStereo ? 1 : 0;
    voice.readerFlag = truncated;
    voice.length = static_cast<int32_t>(voice.samplesLeft.size());
    return true;
}

// Keeps at least one frame, so even a block of zero duration gives a voice that is not empty.
void MakeSilentFill(CachedAudio& voice, const ResultBlock& block, int rate) {
    const int64_t frames = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(rate) * block.duration));
    voice.samplesLeft.assign(static_cast<size_t>(frames), 0.0f);
    voice.samplesRight.clear();
    voice.stereo = 0;
    voice.length = static_cast<int32_t>(frames);
}

// Copies the samples instead of sharing them, because FillVoice may go on to reverse or resample
// the voice's buffers in place while the cached entry has to stay as rendered. The measured
// loudness and peak belong to the unshifted mix, so a voice that is about to be pitched does not
// take them over.
void FillVoiceFromScatterMix(CachedAudio& voice, const ScatterAudioCache::MixEntry& entry, uint64_t key,
                             bool unpitched) {
    voice.samplesLeft = entry.left;
    voice.samplesRight = entry.stereo ? entry.right : std::vector<float>{};
    voice.stereo = entry.stereo ? 1 : 0;
    voice.length = entry.frames;
    voice.scatterMixGain = entry.mixGain;
    voice.isScatterMix = true;
    voice.scatterMixKey = key;
    if (unpitched && entry.loudness > -900.0f) {
        voice.loudness = entry.loudness;
        voice.peak = entry.peak;
    }
}

// A stereo voice holds only as many frames as its shorter channel.
int64_t HeldFrames(const CachedAudio& voice) {
    int64_t frames = static_cast<int64_t>(voice.samplesLeft.size());
    if (voice.stereo) frames = std::min(frames, static_cast<int64_t>(voice.samplesRight.size()));
    return frames;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void FreeSamples(CachedAudio& voice) {
    std::vector<float>().swap(voice.samplesLeft);
    std::vector<float>().swap(voice.samplesRight);
}

}  // namespace

namespace detail {
// Linear resampling to exactly length samples, with the last sample held past the end: 3 samples
// to 6 use a step of 0.5, and output 5 at position 2.5 repeats sample 2. Fewer than two samples
// cannot be interpolated and are padded with zeros or cut instead.
void FitNativeChannel(std::vector<float>& channel, int64_t length) {
    const int64_t n = static_cast<int64_t>(channel.size());
    if (n == length || n < 2) {
        channel.resize(static_cast<size_t>(length), 0.0f);
        return;
    }
    std::vector<float> out(static_cast<size_t>(length));
    const double step = static_cast<double>(n) / static_cast<double>(length);
    for (int64_t i = 0; i < length; ++i) {
        const double p = static_cast<double>(i) * step;
        const int64_t k = static_cast<int64_t>(p);
        const float t = static_cast<float>(p - static_cast<double>(k));
        out[i] = channel[k] * (1.0f - t) + channel[std::min(k + 1, n - 1)] * t;
    }
    channel = std::move(out);
}
}  // namespace detail

// An empty read counts as failure here, so FillVoice puts silence in its place.
bool ReadPlainSpan(const std::string& path, float offset, float seconds, int rate, bool stereo, CachedAudio& voice) {
    return ReadSpanInto(path, offset, seconds, rate, stereo, voice) && voice.length > 0;
}

// Unlike ReadPlainSpan, accepts a read that succeeded without frames.
bool ReadSyncTransientSpan(const std::string& path, float offset, float seconds, int rate, bool stereo,
                           CachedAudio& voice) {
    return ReadSpanInto(path, offset, seconds, rate, stereo, voice);
}

bool RenderScatterVoice(const ResultBlock& block, int rate, bool stereo, CachedAudio& voice, int32_t scaleType,
                        int32_t scaleRoot) {
    // False here makes FillVoice fall back to silence; nothing in the voice has been touched yet.
    const int32_t frames = static_cast<int32_t>(static_cast<double>(rate) * block.duration);
    if (frames < 1 || block.scatterSources.empty()) return false;
    // Rate, channel count, length and scale go into the key with the block, since each is an input
    // of the rendering below and a hit skips that rendering completely.
    const uint64_t key = ScatterKeyHash(block, rate, stereo, frames, scaleType, scaleRoot);
    const bool unpitched = std::fabs(block.pitchShift) <= kUnpitched;
    ScatterAudioCache& cache = GetScatterAudioCache();
    if (std::shared_ptr<ScatterAudioCache::MixEntry> hit = cache.FindMix(key)) {
        FillVoiceFromScatterMix(voice, *hit, key, unpitched);
        return true;
    }
    ScatterRegionMap regions;
    std::vector<ScatterHitRender> hits;
    BuildScatterRegions(block, rate, scaleType, scaleRoot, regions, hits);
    auto entry = std::make_shared<ScatterAudioCache::MixEntry>();
    RenderScatterHitsStereo(hits, frames, rate, stereo, regions, entry->left, entry->right, entry->mixGain);
    entry->stereo = stereo;
    entry->frames = frames;
    // A stereo request may still come back without a right channel; loudness is then measured on
    // the left alone.
    const bool right = stereo && !entry->right.empty();
    entry->loudness = IntegratedLoudness(entry->left.data(), right ? entry->right.data() : nullptr, frames, rate);
    float peak = 0.0f;
    for (float v : entry->left) peak = std::max(peak, std::fabs(v));
    for (float v : entry->right) peak = std::max(peak, std::fabs(v));
    entry->peak = peak;
    FillVoiceFromScatterMix(voice, *entry, key, unpitched);
    // Stored last, with loudness and peak filled in, so a later hit finds them complete. From here
    // on the entry is shared and must not be changed.
    cache.PutMix(key, entry);
    return true;
}

void AudioMixerState::FillVoice(CachedAudio& voice, const ResultBlock& block, int rate, bool attachNative) {
    const bool stereoWanted = block.fmt != 0;
    // A streamed voice has no buffers to fill, only its source to load again over the spans
    // remembered from before. Reversal and pitch can be skipped because MakeStreamable turns such
    // blocks away. Only a missing main source marks failure, not missing native channels.
    if (voice.streamed) {
        voice.nativeEntry = LoadNativeSource(block.filepath, 0.0f, voice.streamSpan, rate, stereoWanted);
        if (voice.nativeSpan > 0.0f) {
            voice.nativeMultichannel = LoadMultichannelSource(block.filepath, voice.nativeSpan, rate);
            voice.hasNativeChannels = voice.nativeMultichannel != nullptr;
        }
        voice.sourceFailed = !voice.nativeEntry && !block.filepath.empty();
        return;
    }
    bool filled = false;
    if (block.isSketch) {
        MakeSilentFill(voice, block, rate);
        filled = true;
    } else if (block.procMode == ProcFill && block.fillChunks.empty()) {
        // Without chunks the fill is one continuous span, as long as the block itself and not its
        // source duration.
        filled = LoadSourceSpan(block.filepath, block.sourceOffset, block.duration, rate, stereoWanted, voice,
                                block.groupTrack, false);
    } else if (block.procMode == ProcFill) {
        filled = RenderFillChunks(block, rate, voice, nullptr, nullptr, -1.0f);
    } else if (block.procMode == ProcSyncTransient) {
        filled = ReadSyncTransientSpan(block.filepath, block.sourceOffset, block.sourceDuration, rate, stereoWanted,
                                       voice);
    } else if (block.procMode == ProcAlloy) {
        filled = RenderAlloy(block, rate, stereoWanted, voice, kAlloyWholeLayer);
    } else if (block.procMode == ProcScatter) {
        filled = RenderScatterVoice(block, rate, stereoWanted, voice, voice.scatterScaleType, voice.scatterScaleRoot);
    } else {
        filled = ReadPlainSpan(block.filepath, block.sourceOffset, block.sourceDuration, rate, stereoWanted, voice);
    }
    // Must be noted before the silent fill hides it. A block without a path has no source that
    // could fail.
    voice.sourceFailed = !filled && !block.filepath.empty();
    if (!filled) MakeSilentFill(voice, block, rate);
    // Reversal and pitch also run on the silent fallback, so a failed source gives a voice as long
    // as a pitched one would be.
    if (block.reversed) voice.Reverse();
    if (std::fabs(block.pitchShift) > kUnpitched && voice.length > kMinPitchedFrames) {
        const double r = std::pow(2.0, block.pitchShift / 12.0);
        // An octave up gives r = 2, so 48000 frames become 24000 and at 48000 Hz the duration is
        // cut to 0.5 s. Shifting down makes more frames, but the min never lengthens the duration.
        const int64_t resampled = static_cast<int64_t>(voice.length / r + 0.5);
        if (resampled > 0) {
            voice.ResampleBuffers(r, resampled);
            voice.length = static_cast<int32_t>(resampled);
            voice.duration = std::min(voice.duration, static_cast<float>(static_cast<double>(resampled) / rate));
            // The segments count unshifted source frames and no longer match the buffers, so the
            // voice must not be streamed from them.
            voice.streamSegmentsValid = false;
        }
    }
    // The live shift becomes a playback rate instead of being rendered: 24 semitones up give 4, 24
    // down give 0.25, and anything further is clamped. A value that is not finite plays at normal
    // speed.
    voice.pitchRate = std::isfinite(block.pitchVarShift)
                          ? std::clamp(static_cast<float>(std::pow(2.0, block.pitchVarShift / 12.0)), 0.25f, 4.0f)
                          : 1.0f;
    voice.sourceKey = SourceKey::Hash(block);
    // Has to come last, as the native channels are fitted to the voice's final length.
    if (attachNative) AttachNativeChannels(*this, voice, block, rate);
}

// Clears the old channels first, so each early return leaves the voice without native channels
// instead of with stale ones. Needs voice.length after pitching; for a fill it also needs the
// segments left by the rendering.
void AttachNativeChannels(AudioMixerState& engine, CachedAudio& voice, const ResultBlock& block, int rate) {
    voice.nativeChannels.clear();
    voice.nativeRoles.clear();
    voice.hasNativeChannels = false;
    voice.nativeFromReader = false;
    if (block.isSketch || block.filepath.empty() || block.procMode == ProcAlloy || block.procMode == ProcScatter ||
        voice.length <= 0)
        return;
    std::vector<std::vector<float>> channels;
    std::vector<int32_t> layout;
    bool fromReader = false;
    bool ok = false;
    if (block.procMode == ProcFill) {
        ok = RenderFillNative(engine, block, voice, rate, channels, layout);
    } else {
        const float seconds = block.sourceDuration > kMinSourceDuration ? block.sourceDuration : block.duration;
        ok = ReadSourceMultichannel(block.filepath, block.sourceOffset, seconds, rate, channels, layout, &fromReader);
    }
    if (!ok) return;
    for (std::vector<float>& channel : channels) {
        // The fit also carries the pitch shift: 48000 frames read for a voice an octave up are
        // squeezed into its 24000. Reversing afterwards matches the order of time in the stereo
        // buffers.
        detail::FitNativeChannel(channel, voice.length);
        if (block.reversed) std::reverse(channel.begin(), channel.end());
    }
    voice.nativeChannels = std::move(channels);
    voice.nativeRoles.assign(layout.begin(), layout.end());
    voice.nativeFromReader = fromReader;
    voice.hasNativeChannels = true;
}

// Repeats the fill's segment plan on each native channel of the source, so these channels follow
// the same cuts and crossfades as the stereo buffers. It gives up when there is no plan or when
// the source has no samples in any channel.
bool RenderFillNative(AudioMixerState&, const ResultBlock& block, const CachedAudio& voice, int rate,
                      std::vector<std::vector<float>>& channels, std::vector<int32_t>& layout) {
    if (voice.segmentCount < 1) return false;
    const std::shared_ptr<NativeAudioEntry> entry =
        LoadMultichannelSource(block.filepath, static_cast<float>(voice.SourceSpanSeconds(rate)), rate);
    if (!entry || std::none_of(entry->channels.begin(), entry->channels.end(),
                               [](const std::vector<float>& c) { return !c.empty(); }))
        return false;
    layout = entry->roles;
    const double r = std::fabs(block.pitchShift) > kUnpitched ? std::pow(2.0, block.pitchShift / 12.0) : 1.0;
    // Segments are in unshifted frames, so the pitch shift is undone here: a voice of 24000 frames
    // with r = 2 needs 48000. AttachNativeChannels squeezes the result back.
    const int64_t n = std::max<int64_t>(1, static_cast<int64_t>(voice.length * r + 0.5));
    channels.assign(entry->channels.size(), std::vector<float>(static_cast<size_t>(n), 0.0f));
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::vector<float>& source = entry->channels[c];
        std::vector<float>& out = channels[c];
        const int64_t sourceLength = static_cast<int64_t>(source.size());
        int64_t o = 0;
        for (int32_t i = 0; i < voice.segmentCount && i < static_cast<int32_t>(voice.segments.size()); ++i) {
            const CachedAudio::Segment& seg = voice.segments[i];
            for (int64_t k = 0; k < seg.l; ++k) {
                // Each segment starts x frames before the end of what is written. With l = 1000
                // and x = 0, then l = 1000 and x = 100, the second covers 900 to 1899, blends over
                // 900 to 999 and leaves o at 1900.
                const int64_t at = o + k - seg.x;
                const int64_t src = int64_t(seg.s) + k;
                // Frames outside the output or the source leave what is already there, silence or
                // the tail of the segment before.
                if (at < 0 || at >= n || src < 0 || src >= sourceLength) continue;
                if (k < seg.x) {
                    float in = 0.0f, old = 0.0f;
                    EqualPowerPan(static_cast<float>(k) / static_cast<float>(seg.x), in, old);
                    out[at] = in * source[src] + old * out[at];
                } else {
                    out[at] = source[src];
                }
            }
            o += int64_t(seg.l) - seg.x;
        }
    }
    return true;
}

// Native channels turn together with the stereo pair so that both stay aligned.
void CachedAudio::Reverse() {
    std::reverse(samplesLeft.begin(), samplesLeft.end());
    std::reverse(samplesRight.begin(), samplesRight.end());
    for (std::vector<float>& channel : nativeChannels) std::reverse(channel.begin(), channel.end());
}

// How much of the source the plan needs, from the stream plan if that is valid and else from the
// rendered segments. RenderFillNative and MakeStreamable both take their multichannel load span
// from here.
double CachedAudio::SourceSpanSeconds(int rate) const {
    const std::vector<Segment>& plan = streamSegmentsValid && !streamSegments.empty() ? streamSegments : segments;
    const int64_t reach = FillChunksEnd(plan);
    return SpanChunkSeconds(static_cast<double>(reach) / std::max(rate, 1));
}

// Switches a filled voice from held samples to its loaded source, or leaves the samples in place
// if anything the stream could not reproduce is found. Paged reading is a second, optional step:
// when it is refused, the voice goes on streaming from the entries in memory.
void CachedAudio::MakeStreamable(const ResultBlock& block, int rate, bool usePaged) {
    const bool withNative = hasNativeChannels && !nativeChannels.empty();
    std::shared_ptr<NativeAudioEntry> multichannel;
    double span = 0.0;
    // Native channels can be streamed only if the multichannel source gives the same number of
    // them; otherwise multichannel stays empty and the whole voice keeps its buffers.
    if (withNative && !nativeFromReader && !nativeRendererMark && nativeRoles.size() == nativeChannels.size()) {
        span = SourceSpanSeconds(rate);
        multichannel = LoadMultichannelSource(block.filepath, static_cast<float>(span), rate);
        if (multichannel && multichannel->channels.size() != nativeChannels.size()) multichannel.reset();
    }
    const int64_t held = HeldFrames(*this);
    const bool streamable = streamSegmentsValid && nativeEntry && nativeEntry->frames >= 1 &&
                            (!withNative || multichannel) && (stereo == 0 || nativeEntry->stereo) &&
                            !block.reversed && std::fabs(block.pitchShift) <= kUnpitched && !streamSegments.empty() &&
                            held >= 1;
    // The buffers remain the voice's audio, so the loaded source is let go.
    if (!streamable) {
        nativeEntry.reset();
        return;
    }
    // The held count was taken before the buffers are freed below; afterwards it could not be
    // found from them.
    sourceFrames = held;
    BuildSegmentOffsets();
    segmentCursor = 0;
    streamed = true;
    FreeSamples(*this);
    if (withNative) {
        nativeMultichannel = multichannel;
        // FillVoice loads the multichannel source again over this span when it meets the streamed
        // voice.
        nativeSpan = static_cast<float>(span);
        std::vector<std::vector<float>>().swap(nativeChannels);
    }
    if (!usePaged) return;
    std::shared_ptr<Paged::Source> paged = OpenLayerSource(block, rate);
    // Pages must have the same channel form as the loaded entry and reach at least as far, or a
    // segment could run past their end.
    if (!paged || !paged->opened || paged->stereo != nativeEntry->stereo ||
        paged->outputFrames < nativeEntry->frames)
        return;
    std::shared_ptr<Paged::Source> alt;
    if (withNative) {
        alt = Paged::OpenSource(GetPageCache(), block.filepath, rate, true, 1, 0);
        std::vector<int32_t> roles(nativeRoles.begin(), nativeRoles.end());
        // Roles must agree in order as well as number, since channels are matched by position.
        // Nothing is assigned until both sources pass, so the voice never ends up with only one of
        // them paged.
        if (!alt || !alt->opened || alt->pageChannels != static_cast<int32_t>(nativeRoles.size()) ||
            alt->channelRoles != roles || alt->outputFrames < nativeMultichannel->frames)
            return;
    }
    pagedSource = paged;
    nativeEntry.reset();
    if (withNative) {
        pagedSourceAlt = alt;
        nativeMultichannel.reset();
    }
}

// Lets a voice already rendered at another speed stream from paged source audio. Each check
// returns with the voice's samples and state as they were; the change is made only after a trial
// rendering has matched the held samples.
void CachedAudio::AdoptVarispeedStream(const ResultBlock& block, int rate, int64_t sourceFrameCount,
                                       double sourceRatio, const std::vector<Segment>& plan) {
    const int64_t n = length;
    // The source must fill the voice at this ratio, give or take two frames: ratio 2 and 48000
    // source frames cover 24000, while 47000 give 23502 and are refused. The negated range test
    // also refuses a NaN ratio.
    if (!(sourceRatio >= 0.25 && sourceRatio <= 4.0) || rate <= 0 || sourceFrameCount <= kMinVarispeedSource ||
        (stereo != 0 && stereo != 1) || hasNativeChannels || block.reversed || block.sourceOffset != 0.0f ||
        plan.empty() || n <= 0 || static_cast<int64_t>(sourceFrameCount / sourceRatio) + 2 < n ||
        static_cast<int64_t>(samplesLeft.size()) < n || (stereo && static_cast<int64_t>(samplesRight.size()) < n))
        return;
    std::shared_ptr<Paged::Source> paged = OpenLayerSource(block, rate);
    const int64_t reach = FillChunksEnd(plan);
    if (!paged || !paged->opened || paged->pageChannels > 2 || paged->stereo != (stereo != 0) ||
        paged->outputFrames < reach)
        return;

    // The trial runs on a separate voice, so a mismatch has nothing to undo.
    CachedAudio probe;
    probe.stereo = stereo;
    probe.pagedSource = paged;
    probe.streamed = true;
    probe.streamSegments = plan;
    probe.sourceFrames = sourceFrameCount;
    probe.ratio = sourceRatio;
    PrepareVarispeedTable(sourceRatio);  // here, so the audio thread finds it
    probe.frames = length;
    probe.BuildSegmentOffsets();

    const int64_t w = std::min<int64_t>(n, kStreamCheckWindow);
    int64_t middle = n / 2;
    if (plan.size() > 1) {
        int64_t f = 0;
        // Adds up to the last join of the plan, where an error is likeliest to show, and centres
        // the window on it. A join at source frame 48000 with ratio 2 lies at output 24000, so a
        // 2048 frame window starts at 22976.
        for (size_t i = 0; i + 1 < plan.size() && f < sourceFrameCount; ++i) f += int64_t(plan[i].l) - plan[i].x;
        middle = std::clamp<int64_t>(static_cast<int64_t>(f / sourceRatio) - w / 2, 0, n - 1);
    }
    SourceWindowReader reader(paged, nullptr);
    std::vector<float> left, right, scratchLeft, scratchRight;
    // Compares the start, the middle and the end; the min keeps the middle window inside the
    // voice.
    for (int64_t start : {int64_t{0}, std::min(n - w, middle), n - w}) {
        probe.RenderStreamSpan(reader, paged->outputFrames, stereo != 0, start, start + w, left, right, scratchLeft,
                               scratchRight);
        for (int64_t i = 0; i < w; ++i) {
            if (std::fabs(left[i] - samplesLeft[start + i]) > kStreamCheckTolerance) return;
            if (stereo && !right.empty() && std::fabs(right[i] - samplesRight[start + i]) > kStreamCheckTolerance)
                return;
        }
    }
    // Last chance to measure, because the samples are freed below. Values under -900 stand for not
    // yet measured.
    if (loudness < -900.0f)
        LoudnessAndPeak(samplesLeft.data(), stereo ? samplesRight.data() : nullptr, n, rate, loudness, peak);
    streamSegments = std::move(probe.streamSegments);
    segmentFrames = std::move(probe.segmentFrames);
    sourceFrames = sourceFrameCount;
    ratio = sourceRatio;
    frames = length;
    segmentCursor = 0;
    pagedSource = paged;
    nativeEntry.reset();
    streamed = true;
    // With this cleared, a later MakeStreamable takes its early return and does not set the voice
    // up a second time.
    streamSegmentsValid = false;
    FreeSamples(*this);
}

// Renders output frames from up to but not including to. Scratch buffers come from the caller so
// that repeated calls can reuse their memory.
void CachedAudio::RenderStreamSpan(SourceWindowReader& reader, int64_t available, bool stereoWanted, int64_t from,
                                   int64_t to, std::vector<float>& left, std::vector<float>& right,
                                   std::vector<float>& scratchLeft, std::vector<float>& scratchRight) const {
    if (ratio == 1.0) {
        RenderVoiceSpan(*this, reader, available, stereoWanted, from, to, left, right);
        return;
    }
    const int64_t count = std::max<int64_t>(to - from, 0);
    // Sized and zeroed first, so a range that needs no source frames comes back as silence of the
    // right length.
    left.assign(static_cast<size_t>(count), 0.0f);
    right.assign(stereoWanted ? static_cast<size_t>(count) : 0, 0.0f);
    if (count == 0) return;
    int64_t first = 0, last = 0;
    // Works backwards from the output range to the source frames it needs. Those are rendered from
    // the segments at normal speed, so scratch index 0 is source frame first, and only then
    // resampled.
    SourceSpanForOutput(ratio, sourceFrames, from, to, first, last);
    if (last <= first) return;
    RenderVoiceSpan(*this, reader, available, stereoWanted, first, last, scratchLeft, scratchRight);
    ResampleWindowedSinc(ratio, sourceFrames, scratchLeft.data(), stereoWanted ? scratchRight.data() : nullptr, first,
                         last - first, from, to, left.data(), stereoWanted ? right.data() : nullptr);
}

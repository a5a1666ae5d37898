// Rendering one layer into one voice: the layer's source resolved, its audio
// obtained by its processing mode, tuned, pitched, given its gains, curves,
// equaliser and loudness gain, and handed to the engine or a caller's list.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/ClipEvents.h"
#include "core/EventCurves.h"
#include "core/Hash.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/FillPlacement.h"
#include "engine/AlloyRender.h"
#include "engine/Equaliser.h"
#include "engine/ScaleTuning.h"
#include "engine/SourceLoading.h"
#include "engine/SourcePitch.h"
#include "engine/SpeakerGains.h"
#include "engine/VoiceFill.h"
#include "engine/VoiceLayerSync.h"
#include "engine/VoiceSpan.h"
#include "library/FileIdentityCache.h"
#include "library/Loudness.h"
#include "library/MultiMonoGroups.h"
#include "library/MultichannelJoin.h"
#include "library/SourceAudio.h"
#include "library/SourceAudioCaches.h"

namespace {

// A render that fails once this many names are held adds none, though its layer is still marked
// unplayable; repeats of one file count, as the list is not searched first.
constexpr size_t kMaxMissingSources = 256;
constexpr float kHeavyWeight = 0.7f;        // layers heavier than this are turned down
constexpr float kHeavyWeightSpan = 0.15f;   // ... by up to 30 % over this much more weight
constexpr float kHeavyWeightCut = 0.3f;
constexpr float kPitchEpsilon = 0.01f;      // semitones that count as no shift
// Compared with a strict greater-than wherever a scale pitch is looked for, so audio of exactly
// this length is left untuned.
constexpr int32_t kMinTunedFrames = 128;
// At 48000 Hz this allows 2400 frames either way.
constexpr double kFillMatchSeconds = 0.05;  // chunks this close to the wanted length match
constexpr float kPeakTrimAbove = 0.5f;
// Stands apart from kSilentBelowLufs: below this a loudness has yet to be measured, below the
// other it is measured but too quiet to normalise.
constexpr float kUnmeasuredBelow = -900.0f;
constexpr float kSilentBelowLufs = -90.0f;
constexpr float kMaxRaiseDb = 18.0f;
constexpr float kMaxCutDb = 30.0f;
// About 1 dB below full scale.
constexpr float kNormPeakCeiling = 0.891f;
// The two bounds are two octaves down and two octaves up, 24 semitones each way.
constexpr float kMinPitchRate = 0.25f;
constexpr float kMaxPitchRate = 4.0f;

enum VoiceRole : int32_t { RoleHero = 1, RoleOther = 2, RoleSupport = 3, RoleBedOrFill = 4 };

// A NaN shift fails the comparison and so counts as no shift.
bool Shifted(float semitones) { return std::fabs(semitones) > kPitchEpsilon; }

// The layer's source as its file id knows it now; a failed lookup keeps the stored path.
void ResolveSources(ResultBlock& block) {
    // Without an id the stored path is used as it is. A failed lookup sets the flag but does not
    // stop the render, which still tries the stored path.
    if (!block.fileId.empty()) {
        std::string path = LookupFileByPath(block.fileId, block.filepath);
        if (path.empty())
            block.unplayable = true;
        else
            block.filepath = std::move(path);
    }
    // For band and member files a failed lookup leaves the path alone and, unlike the layer's own
    // file above, does not flag the layer.
    auto resolve = [](std::string& path, const std::string& id) {
        if (id.empty()) return;
        std::string found = LookupFileByPath(id, path);
        if (!found.empty()) path = std::move(found);
    };
    if (block.procMode == ProcAlloy) {
        for (AlloyBandRef* band : {&block.alloyMid, &block.alloyHigh, &block.alloyEnv})
            resolve(band->filepath, band->fileId);
    } else if (block.procMode == ProcScatter) {
        for (ScatterSource& member : block.scatterSources) resolve(member.filepath, member.fileId);
    }
}

// A file of a multi-mono channel set plays as the set joined into one file.
void JoinMultiMono(ResultBlock& block, const SyncEvent& event) {
    // The query, the join and the id lookup all run before the first field of the block is
    // written, so an exception from them changes nothing in it.
    try {
        const std::vector<ChannelMember> members = QueryGroupMembers(block.filepath);
        if (members.size() < 2) return;
        std::string errorText;
        std::string joined = PrepareJoinedMultichannel(members, errorText);
        if (joined.empty()) return;
        const FileRef ref = GetFileIdentityCache().IdForPath(joined);
        block.fileId = ref.id;
        // Taken from the joined path before the next statement moves that string away.
        block.name = std::filesystem::path(joined).stem().string();
        block.filepath = std::move(joined);
        // Zero makes the later reads mono, since they pass fmt != 0 as their stereo flag.
        block.fmt = event.fmtOverride == 0 ? 0 : 1;
        // Clears what a failed lookup of the single file may have set, because the layer now plays
        // another file.
        block.unplayable = false;
    } catch (...) {
        // the block keeps the file it had
    }
}

// Hashes the file id, or the path when there is no id, then the source offset in whole
// milliseconds. RenderBlock calls it after the join, so a joined set is identified by its joined
// file.
uint32_t SourceIdentity(const ResultBlock& block) {
    const std::string& key = block.fileId.empty() ? block.filepath : block.fileId;
    uint32_t h = HashBytesFnv1a32(kFnv1a32OffsetBasis, key.data(), key.size());
    // An offset of 1.5 s becomes 1500 and is hashed as the bytes DC 05 00 00. Offsets that round
    // to the same millisecond give the same identity.
    const uint32_t offset =
        static_cast<uint32_t>(static_cast<int32_t>(std::llround(static_cast<double>(block.sourceOffset) * 1000.0)));
    // Written out low byte first so the hash does not depend on the machine's byte order.
    const uint8_t bytes[4] = {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                              static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 24)};
    h = HashBytesFnv1a32(h, bytes, sizeof(bytes));
    // Zero is never returned; a hash that lands on it becomes 1.
    return h == 0 ? 1 : h;
}

}  // namespace

// Falls in a straight line from 1 at weight 0.7 to 0.7 at weight 0.85 and stays there. A weight of
// 0.775 is halfway, so t is 0.5 and the gain 0.85.
float WeightGain(const ResultBlock& block) {
    // Written as a negated greater-than so that a NaN weight also leaves here with a gain of 1.
    // Scatter layers are exempt at any weight.
    if (!(block.weight > kHeavyWeight) || block.procMode == ProcScatter) return 1.0f;
    float t = (block.weight - kHeavyWeight) / kHeavyWeightSpan;
    t = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f);
    return 1.0f - kHeavyWeightCut * t;
}

// Brings a peak above 0.5 down to 0.5 and never raises a quieter one: a peak of 0.8 gives 0.625.
// For a voice held in memory the overview must already be built, which TrimPeak does just before
// calling this.
float PeakTrimGain(const CachedAudio& voice) {
    const float peak = voice.streamed && voice.pagedSource
                           ? voice.peak
                           : voice.overviewPeak.Top();
    return peak > kPeakTrimAbove && !voice.isScatterMix ? kPeakTrimAbove / peak : 1.0f;
}

namespace {

// Serves both placeholders and failed reads. It also drops the stream, page and segment state,
// since a failed attempt may have filled part of it and later steps would take the voice for a
// streamed one.
void MakeSilent(CachedAudio& voice, const ResultBlock& block, int rate) {
    // Half a second at 48000 Hz gives 24000 frames; a zero or negative duration still gives one,
    // so the voice is never empty.
    const int64_t frames = std::max<int64_t>(1, static_cast<int64_t>(static_cast<float>(rate) * block.duration));
    voice.samplesLeft.assign(static_cast<size_t>(frames), 0.0f);
    voice.samplesRight.clear();
    voice.stereo = 0;
    voice.length = static_cast<int32_t>(frames);
    voice.streamed = false;
    voice.pagedSource.reset();
    voice.pagedSourceAlt.reset();
    voice.nativeEntry.reset();
    voice.streamSegmentsValid = false;
    voice.streamSegments.clear();
    voice.segments.clear();
    voice.segmentCount = 0;
    ClearVoiceScratch(voice);
}

// What the fill render of a layer came to.
struct FillResult {
    // When false, RenderBlock replaces whatever is in the voice with silence and marks the layer
    // unplayable.
    bool ok = false;
    bool done = false;          // the voice is complete: no scale tuning
    // Makes RenderBlock skip ReloadPitchedFill and ApplyPitch, which would otherwise shift the
    // audio a second time.
    bool pitchApplied = false;  // the pitch is in the audio already
};

// The render's view of one layer and its context.
struct RenderContext {
    // The context borrows everything from RenderBlock. Because these are references, a function
    // taking a const context can still change the block and the voice.
    AudioMixerState& engine;
    ResultBlock& block;
    CachedAudio& voice;
    int rate;
    const SyncEvent* event;
    const SyncEvent* events;
    int eventCount;
    int scaleType;
    int scaleRoot;
    bool noTuning;
    bool clipRender;

    bool ScaleOn() const { return scaleType != 0 && !noTuning; }
    // Without an event no shape matches, so a layer that has lost its event gets none of the fill
    // or bed streaming.
    bool EventIs(int32_t shape) const { return event && event->shape == shape; }
};

// Tuning fields and chunks of a layer, put back when an attempt fails.
struct TuningSnapshot {
    float pitchShift, detectedPitchHz, detectedCents, pitchConfidence, scaleCorrection;
    int32_t detectedNote;
    std::vector<FillChunk> chunks;

    explicit TuningSnapshot(const ResultBlock& b)
        : pitchShift(b.pitchShift), detectedPitchHz(b.detectedPitchHz), detectedCents(b.detectedCents),
          pitchConfidence(b.pitchConfidence), scaleCorrection(b.scaleCorrection), detectedNote(b.detectedNote),
          chunks(b.fillChunks) {}
    // Touches the block alone; whatever the failed attempt wrote to the voice stays there for the
    // next path to overwrite.
    void Restore(ResultBlock& b) const {
        b.pitchShift = pitchShift;
        b.detectedPitchHz = detectedPitchHz;
        b.detectedCents = detectedCents;
        b.pitchConfidence = pitchConfidence;
        b.scaleCorrection = scaleCorrection;
        b.detectedNote = detectedNote;
        b.fillChunks = chunks;
    }
};

// Plans segments for seconds of the layer's source from its pages into
// scratch; true when they cover exactly the frames wanted.
bool PlanChunks(const RenderContext& c, double seconds, int64_t frames, CachedAudio& scratch) {
    // The order of the tests matters: planning needs a source, and the coverage is read from
    // segments that planning has just written. The block's own chunks are not replaced here;
    // callers pass the scratch segments to PlaceWithChunks.
    std::shared_ptr<Paged::Source> source = OpenLayerSource(c.block, c.rate);
    return source &&
           PlanSourceExtension(source, c.block.filepath, static_cast<float>(seconds), c.rate, c.block.groupTrack, c.block.fillLoop,
                           scratch) &&
           FillChunksCovered(scratch.segments) == frames;
}

// Tries a placement with the chunks replaced; a failure puts the old ones back.
template <class Placement>
bool PlaceWithChunks(ResultBlock& block, const std::vector<FillChunk>& chunks, Placement place) {
    // The swap comes first because the placement is given the block, not the list. On success the
    // new chunks stay in the block, where the next render of the layer can match them instead of
    // planning again.
    std::vector<FillChunk> saved = block.fillChunks;
    block.fillChunks = chunks;
    if (place()) return true;
    block.fillChunks = std::move(saved);
    return false;
}

FillResult RenderBedLayer(const RenderContext& c) {
    AudioMixerState& engine = c.engine;
    // Beds stream from pages only when both engine switches are on.
    const bool streaming = engine.streamVoices && engine.analysisPlacement;
    bool probed = false;
    // With the scale off the source needs no check. With it on, usable stays false until the test
    // below finds an open source of one or two channels that is played forwards from its start.
    bool usable = !c.ScaleOn();
    if (c.ScaleOn() && streaming && !c.block.reversed && c.block.sourceOffset == 0.0f) {
        std::shared_ptr<Paged::Source> source = OpenLayerSource(c.block, c.rate);
        probed = usable = source && source->opened && source->fileChannels <= 2;
    }
    // The prior stream is looked up by layer uid and stays null when there is none. It is a
    // borrowed pointer into the engine's map, so the entry must stay in place during the call
    // below.
    const CachedAudio::StreamPrior* prior = nullptr;
    auto found = engine.streamPriors.find(c.block.uid);
    if (found != engine.streamPriors.end()) prior = found->second.get();
    FillResult result;
    bool replanned = false;
    result.ok = LayerAnalysisPlacement(c.block, c.rate, c.voice, c.event, result.done, streaming, usable, prior,
                                       &replanned);
    // Scale tuning runs just for chunks planned afresh in this call and streamed at ratio 1; a bed
    // that kept its chunks also keeps the tuning it had.
    if (result.ok && probed && replanned && c.voice.length > kMinTunedFrames && c.voice.streamed &&
        c.voice.pagedSource && c.voice.ratio == 1.0)
        TuneLayerToScale(c.block, c.rate, c.voice, c.events, c.eventCount, c.scaleType, c.scaleRoot,
                         result.pitchApplied);
    return result;
}

// Scale-aware placement: plans the chunks, tunes the layer from the planned
// audio's pitch, then places it at the tuned pitch.
bool PlaceTuned(const RenderContext& c, double seconds, int64_t frames, bool plainStreamable, bool& pitchApplied) {
    ResultBlock& block = c.block;
    std::shared_ptr<Paged::Source> source = OpenLayerSource(block, c.rate);
    // This return and the next one come before the block is touched, so they have nothing to put
    // back.
    if (!source || !source->opened || source->fileChannels > 2) return false;
    CachedAudio planned;
    if (!PlanSourceExtension(source, block.filepath, static_cast<float>(seconds), c.rate, block.groupTrack, block.fillLoop, planned) ||
        FillChunksCovered(planned.segments) != frames)
        return false;
    // A throwaway voice that streams the planned segments, so the pitch is estimated from the very
    // audio that would be placed without decoding it into a buffer first. The offsets are built
    // after the segments are set, as they are derived from them.
    CachedAudio probe;
    probe.stereo = source->stereo ? 1 : 0;
    probe.pagedSource = source;
    probe.streamed = true;
    probe.streamSegments = planned.segments;
    probe.sourceFrames = frames;
    probe.BuildSegmentOffsets();
    // Must be taken before the tuning and the planned chunks reach the block.
    const TuningSnapshot saved(block);
    float pitchHz = 0.0f, confidence = 0.0f;
    probe.EstimateSourcePitch(frames, c.rate, pitchHz, confidence);
    TuneBlockToScale(block, pitchHz, confidence, c.events, c.eventCount, c.scaleType, c.scaleRoot);
    block.fillChunks = planned.segments;

    const float p = block.pitchShift;
    bool placed = false;
    if (Shifted(p)) {
        // The ratio is also how much source the layer uses up: 12 semitones up gives 2, so a 4 s
        // layer needs 8 s of source.
        const double r = std::pow(2.0, p / 12.0);
        const double tunedSeconds = r * block.duration;
        // For a 4 s layer at 48000 Hz planned at 192000 frames, tuning up one semitone needs about
        // 203417, which is past the 2400 allowed, so the chunks are planned again. A tenth of a
        // semitone needs only about 1112 more, and the first plan is kept.
        if (std::fabs(static_cast<double>(frames) - tunedSeconds * c.rate) > kFillMatchSeconds * c.rate) {
            CachedAudio replanned;
            placed = PlanChunks(c, tunedSeconds, static_cast<int64_t>(c.rate * tunedSeconds), replanned) &&
                     PlaceWithChunks(block, replanned.segments, [&] {
                         return LayerAnalysisPlacementAlt(block, c.rate, c.voice, tunedSeconds, r);
                     });
        } else {
            // The plan is near enough, so it is placed with the seconds it was made for and played
            // at the tuned ratio.
            placed = LayerAnalysisPlacementAlt(block, c.rate, c.voice, seconds, r);
        }
        pitchApplied = placed;
    } else if (plainStreamable) {
        // Tuning asked for no shift, so the chunks go in at rate 1. If the layer does not qualify
        // for that, placed stays false and the caller falls back to decoding.
        placed = LayerAnalysisPlacementCore(block, c.rate, c.voice, seconds, frames, nullptr);
    }
    // The caller's fallback must start from the layer's own pitch and chunks; RenderBlock then
    // tunes it again from the decoded audio.
    if (!placed) saved.Restore(block);
    return placed;
}

FillResult RenderFillLayer(const RenderContext& c) {
    // An unshifted bed has its own path; a shifted one goes on below and is treated much like a
    // fill.
    if (c.EventIs(ShapeBed) && !Shifted(c.block.pitchShift)) return RenderBedLayer(c);

    AudioMixerState& engine = c.engine;
    ResultBlock& block = c.block;
    CachedAudio& voice = c.voice;
    FillResult result;
    const float r = static_cast<float>(SemitonesToRatio(block.pitchShift));
    // Seconds of source needed, not of output: a 4 s layer an octave down reads 2 s.
    const float seconds = r * block.duration;
    const int64_t frames = static_cast<int64_t>(static_cast<float>(c.rate) * seconds);
    const int64_t covered = FillChunksCovered(block.fillChunks);
    // Stored chunks are reused when they cover the wanted length to within 50 ms, in either
    // direction. An empty list never matches, however short the layer.
    const bool match = !block.fillChunks.empty() &&
                       std::llabs(covered - frames) <= static_cast<int64_t>(c.rate * kFillMatchSeconds);
    const bool fillOrBed = c.EventIs(ShapeFill) || c.EventIs(ShapeBed);
    // Reversed layers and those that start inside the file skip the page streams and are assembled
    // in memory further down.
    const bool streamableSource = !block.reversed && block.sourceOffset == 0.0f;
    // Rate 1 streaming is for fills alone, while the pitched kind below also takes beds.
    const bool plainStreamable = engine.streamVoices && r == 1.0f && c.EventIs(ShapeFill) && streamableSource;
    const bool pitchedStreamable =
        engine.streamVoices && engine.analysisPlacement && r != 1.0f && fillOrBed && streamableSource;

    // Streamed from the pages at rate 1.
    if (plainStreamable && engine.analysisPlacement) {
        // Placement at rate 1 needs exact coverage; chunks that match only within the tolerance
        // are assembled in memory instead. With no match and the scale on, nothing is placed here,
        // so that PlaceTuned can find the pitch first.
        if (match && covered == frames) {
            // The stored chunks are put back afterwards whether or not the placement worked, so
            // the block leaves this branch with the list it came with.
            const std::vector<FillChunk> saved = block.fillChunks;
            result.done = LayerAnalysisPlacementCore(block, c.rate, voice, seconds, frames, nullptr);
            block.fillChunks = saved;
        } else if (!match && !c.ScaleOn()) {
            CachedAudio scratch;
            result.done = PlanChunks(c, seconds, frames, scratch) && PlaceWithChunks(block, scratch.segments, [&] {
                              return LayerAnalysisPlacementCore(block, c.rate, voice, seconds, frames, nullptr);
                          });
        }
    }
    // Streamed from the pages at the layer's pitch.
    if (!result.done && pitchedStreamable) {
        // Unlike the rate 1 case, coverage within the tolerance is enough here.
        if (match) {
            result.done = LayerAnalysisPlacementAlt(block, c.rate, voice, seconds, r);
        } else if (!c.ScaleOn()) {
            CachedAudio scratch;
            result.done = PlanChunks(c, seconds, frames, scratch) && PlaceWithChunks(block, scratch.segments, [&] {
                              return LayerAnalysisPlacementAlt(block, c.rate, voice, seconds, r);
                          });
        }
        // The stream already plays at the layer's ratio, so success has to be reported as pitch
        // applied.
        result.pitchApplied = result.done;
    }
    if (result.done) {
        result.ok = true;
        return result;
    }

    bool rendered = false;
    if (match) {
        // Assembled in memory from the stored chunks.
        if (!RenderFillChunks(block, c.rate, voice, nullptr, nullptr, seconds)) return result;
        // Marking it done keeps RenderBlock from tuning the stored chunks again. The pitch is not
        // in the audio yet, so pitchApplied stays false and ApplyPitch still resamples.
        result.done = rendered = true;
    } else if ((plainStreamable || pitchedStreamable) && engine.analysisPlacement && c.ScaleOn() &&
               frames > kMinTunedFrames && !c.clipRender &&
               PlaceTuned(c, seconds, frames, plainStreamable, result.pitchApplied)) {
        result.ok = result.done = true;
        return result;
    }
    if (!rendered) {
        // Planned from a decoded span of the source.
        if (!LoadSourceSpan(block.filepath, block.sourceOffset, seconds, c.rate, block.fmt != 0, voice,
                            block.groupTrack, block.fillLoop))
            return result;
        // Remembered in the block so that the next render at this length can match them.
        if (!voice.segments.empty()) block.fillChunks = voice.segments;
    }
    result.ok = true;

    // The voice is in memory at this point, but a plain fill also keeps its segments and native
    // source so that it can be made streamable later. ApplyPitch withdraws the segments if tuning
    // shifts the layer.
    if (plainStreamable && voice.segmentCount >= 1) {
        // Matched chunks are measured by where they end in the file, as they may lie beyond the
        // layer's own length; a fresh read is measured by the seconds asked for.
        const double span = SpanChunkSeconds(match ? static_cast<double>(FillChunksEnd(block.fillChunks)) / c.rate
                                                  : static_cast<double>(seconds));
        voice.streamSegments = voice.segments;
        voice.streamSegmentsValid = true;
        voice.fillLoop = block.fillLoop;
        voice.streamSpan = static_cast<float>(span);
        voice.nativeEntry =
            LoadNativeSource(block.filepath, 0.0f, static_cast<float>(span), c.rate, block.fmt != 0);
    }
    return result;
}

// The audio of the layer by its mode; false when it cannot be had.
bool RenderLayerAudio(const RenderContext& c, FillResult& fill) {
    ResultBlock& block = c.block;
    CachedAudio& voice = c.voice;
    const bool stereo = block.fmt != 0;
    switch (block.procMode) {
    case ProcFill:
        fill = RenderFillLayer(c);
        return fill.ok;
    case ProcSyncTransient:
        return ReadSyncTransientSpan(block.filepath, block.sourceOffset, block.sourceDuration, c.rate, stereo, voice);
    case ProcAlloy:
        // Has to come before the render, which reads its settings from the block.
        if (c.event) SampleEventCurveForBlock(*c.event, block);
        return RenderAlloy(block, c.rate, stereo, voice, -1);
    case ProcScatter: {
        // Scatter is tuned inside its own renderer and is left out of TuneToScale, so an event
        // that turns tuning off is honoured here by passing scale type 0.
        voice.scatterScaleType = c.event && c.event->scaleTuneOverride == kScaleTuneOverrideOff ? 0 : c.scaleType;
        voice.scatterScaleRoot = c.scaleRoot;
        return RenderScatterVoice(block, c.rate, stereo, voice, voice.scatterScaleType, voice.scatterScaleRoot);
    }
    default:
        // Any mode without a case of its own is read as a plain span.
        return ReadPlainSpan(block.filepath, block.sourceOffset, block.sourceDuration, c.rate, stereo, voice);
    }
}

// Changes just the block's tuning; the samples are shifted later, when RenderBlock calls
// ApplyPitch.
void TuneToScale(const RenderContext& c) {
    const CachedAudio& voice = c.voice;
    const size_t frames = static_cast<size_t>(voice.length);
    // The estimator is told to read length frames, so a buffer shorter than that, such as a
    // streamed voice without samples, has to be turned away here and for the right channel below.
    if (voice.samplesLeft.size() < frames) return;
    const bool stereo = voice.stereo && !voice.samplesRight.empty();
    if (stereo && voice.samplesRight.size() < frames) return;
    float pitchHz = 0.0f, confidence = 0.0f;
    const LayerBuffers buffers{voice.samplesLeft.data(), stereo ? voice.samplesRight.data() : nullptr, stereo};
    EstimatePitch(voice.length, c.rate, buffers, pitchHz, confidence);
    TuneBlockToScale(c.block, pitchHz, confidence, c.events, c.eventCount, c.scaleType, c.scaleRoot);
}

// A fill whose pitch changed after its first read takes the source it needs at that pitch.
void ReloadPitchedFill(const RenderContext& c) {
    ResultBlock& block = c.block;
    CachedAudio& voice = c.voice;
    const double seconds = SemitonesToRatio(block.pitchShift) * block.duration;
    // The first read was sized for the old pitch. A 2 s fill tuned up an octave needs 192000
    // frames at 48000 Hz but holds 96000, and resampling those would leave one second. Within 50
    // ms the audio in hand is kept.
    if (std::fabs(voice.length - c.rate * seconds) <= kFillMatchSeconds * c.rate) return;
    // Read into a scratch voice so that a failed load leaves the first one whole. On success the
    // audio, segments and gain points are taken over, while the placement, gain and routing
    // already set on the voice remain.
    CachedAudio scratch;
    if (!LoadSourceSpan(block.filepath, block.sourceOffset, seconds, c.rate, block.fmt != 0, scratch,
                        block.groupTrack, block.fillLoop) ||
        scratch.length <= 0)
        return;
    voice.samplesLeft.swap(scratch.samplesLeft);
    voice.samplesRight.swap(scratch.samplesRight);
    voice.stereo = scratch.stereo;
    voice.length = scratch.length;
    voice.segments = scratch.segments;
    voice.segmentCount = scratch.segmentCount;
    voice.gainPointTimes = scratch.gainPointTimes;
    voice.gainPointValues = scratch.gainPointValues;
    voice.gainPointCount = scratch.gainPointCount;
    // The block's chunks have to describe the longer or shorter read as well.
    block.fillChunks = scratch.segments;
}

// What pitch resampling leaves for a varispeed stream to take over.
struct ResampledFill {
    bool remembered = false;
    int64_t length = 0;
    double rate = 1.0;
    std::vector<FillChunk> segments;
};

ResampledFill ApplyPitch(CachedAudio& voice, const ResultBlock& block, int rate) {
    ResampledFill before;
    const double r = std::pow(2.0, static_cast<double>(block.pitchShift) / 12.0);
    // Rounded to the nearest frame: 96000 frames shifted up an octave become 48000. If nothing
    // would be left, the audio stays as it is.
    const int64_t frames = static_cast<int64_t>(voice.length / r + 0.5);
    if (frames > 0) {
        // A varispeed stream is offered only for mono audio or for two channels of equal length.
        if (!voice.stereo || voice.samplesRight.empty() || voice.samplesRight.size() == voice.samplesLeft.size()) {
            before.remembered = true;
            // Length and segments are recorded before the resampling below overwrites the voice's
            // length.
            before.length = voice.length;
            before.rate = r;
            before.segments =
                voice.streamSegmentsValid && !voice.streamSegments.empty() ? voice.streamSegments : voice.segments;
        }
        voice.ResampleBuffers(r, frames);
        voice.length = static_cast<int32_t>(frames);
        // The duration can shrink to fit the shorter audio but is never stretched.
        voice.duration = std::min(voice.duration, static_cast<float>(static_cast<double>(frames) / rate));
    }
    // These segments describe the audio before the shift and no longer fit the buffers. They are
    // cleared last because the copy above may need them.
    if (voice.streamSegmentsValid) {
        voice.streamSegmentsValid = false;
        voice.streamSegments.clear();
    }
    return before;
}

// A curve the block lacks leaves the voice's own defaults and flag untouched. The voice's arrays
// must be at least as long as the block's, since the copies do not check.
void CopyGainCurves(CachedAudio& voice, const ResultBlock& block, const SyncEvent* event) {
    if (block.hasIntGain) {
        std::copy(block.intGain.begin(), block.intGain.end(), voice.intGain.begin());
        voice.hasIntGain = true;
    }
    if (block.hasFillGain) {
        std::copy(block.fillGain.begin(), block.fillGain.end(), voice.fillGain.begin());
        voice.hasFillGain = true;
        // The fill curve is spread over the whole event, or over the layer itself when it has no
        // event.
        voice.fillGainSpan = event ? event->duration : block.duration;
    }
    if (block.hasDeconGain) {
        std::copy(block.deconGain.begin(), block.deconGain.end(), voice.deconGain.begin());
        voice.hasDeconGain = true;
    }
}

// The first match wins, so a support layer in a hero event is a hero, and a support layer in a bed
// is still support.
int32_t VoiceRoleOf(const ResultBlock& block, const SyncEvent* event) {
    if (event && event->hero) return RoleHero;
    if (block.support) return RoleSupport;
    if (event && (event->shape == ShapeFill || event->shape == ShapeBed)) return RoleBedOrFill;
    return RoleOther;
}

void ApplyEventEqualiser(CachedAudio& voice, const SyncEvent& event, int rate) {
    const ChannelEQ eq = EventEqualiserRecord(event);
    // With no cut and no bell the voice is left without any equaliser state.
    if (eq.lowCut <= 0.0f && eq.highCut <= 0.0f && eq.bellCount == 0) return;
    voice.eqSettings = eq;
    voice.eqTarget = DesignEQBiquads(eq, rate);
    ++voice.eqSerial;
    // Starts the filters from cleared history.
    voice.eqStates.assign(kVoiceEqStates, EqChannelState{});
}

void TrimPeak(CachedAudio& voice) {
    // Voices held in memory get their peak from the overview, so it must exist before the trim is
    // worked out; paged streams carry a peak of their own.
    if (!(voice.streamed && voice.pagedSource)) voice.BuildOverview();
    voice.gain *= PeakTrimGain(voice);
    // Copied after the trim, so it holds the weight, layer, volume and trim gains, but not the
    // loudness gain, which is stored separately.
    voice.baseGain = voice.gain;
}

}  // namespace

float AudioMixerState::ComputeNormGain(CachedAudio& voice, int rate) const {
    if (!normalizeLoudness || voice.length <= 0) return 1.0f;
    // Measures a voice once and keeps the result in it. A voice that was measured earlier, as
    // RenderBlock does for shifted clips, keeps that figure.
    if (voice.loudness < kUnmeasuredBelow && voice.HasAudio()) {
        const float* right = voice.stereo && !voice.samplesRight.empty() ? voice.samplesRight.data() : nullptr;
        LoudnessAndPeak(voice.samplesLeft.data(), right, voice.length, rate, voice.loudness, voice.peak);
    }
    // Also catches a NaN loudness, which would otherwise spread into the gain.
    if (!(voice.loudness > kSilentBelowLufs)) return 1.0f;
    const float target = groupTargetLufs[static_cast<size_t>(std::clamp(voice.group, 0, kMixerGroups - 1))];
    // With a target of -20 and a loudness of -26 the raise is 6 dB, a gain of about 1.995. If the
    // peak is 0.6, the ceiling allows only 0.891 / 0.6 = 1.485, and that is returned.
    const float db = std::min(target - voice.loudness, kMaxRaiseDb);
    float gain = std::pow(10.0f, std::max(db, -kMaxCutDb) / 20.0f);
    // Applied after the decibel limits, so a very high peak can push the gain below the 30 dB cut.
    if (voice.peak > 0.0f && kNormPeakCeiling / voice.peak < gain) gain = kNormPeakCeiling / voice.peak;
    return gain;
}

void AudioMixerState::RenderBlock(ResultBlock& block, int blockIndex, int rate, const SyncEvent* events,
                                  int eventCount, int scaleType, int scaleRoot,
                                  bool noTuning, std::vector<CachedAudio>* outVoices) {
    RecordEngineCall([&block](EngineCallLog& log) { log.renderedLayerUids.push_back(block.uid); });
    // Such a layer adds no voice at all, so there can be fewer voices than blocks; the voice's
    // blockIndex and blockUid tie the two together.
    if (block.filepath.empty() && !block.isSketch) return;
    // An index outside the list is treated as having no event.
    const SyncEvent* event =
        events && block.eventIdx >= 0 && block.eventIdx < eventCount ? &events[block.eventIdx] : nullptr;
    const bool clipRender = event && event->shape == ShapeClip;
    if (clipRender) {
        // A clip plays at its variation shift alone. This overwrites the block's stored pitch and
        // correction, and scale tuning is skipped for clips below.
        block.pitchShift = block.pitchVarShift;
        block.scaleCorrection = 0.0f;
    }
    block.unplayable = false;
    // Runs after the flag is cleared, as it may set it again, and before the join and the identity
    // hash, which both read the path or id it settles.
    ResolveSources(block);
    // Only a placeholder without a path stays silent: a layer with a path tries
    // its source at every render, so one that failed once recovers.
    const bool placeholder = block.filepath.empty();
    const bool joinable = block.procMode == ProcPlain || block.procMode == ProcFill ||
                          block.procMode == ProcSyncTransient;
    // Alloy and scatter layers draw on sources of their own, and beds, scatters, clips and layers
    // without an event keep the single file they name.
    if (!placeholder && !clipRender && joinable && event && event->shape != ShapeBed && event->shape != ShapeScatter)
        JoinMultiMono(block, *event);

    CachedAudio voice;
    voice.placedStart = block.startTime + block.deconOffset;
    voice.startTime = block.startTime;
    voice.audioSyncOffset = block.audioSyncOffset;
    voice.syncTransient = block.syncTransient;
    voice.xfadeOut = block.xfadeOut;
    voice.duration = block.duration;
    voice.renderFrames = static_cast<int32_t>(static_cast<double>(rate) * block.duration);
    voice.renderRate = rate;
    voice.eventIndex = block.eventIdx;
    voice.blockUid = block.uid;
    voice.blockIndex = blockIndex;
    // Clamping lets a NaN through, so it is turned into 0 first.
    voice.weight = std::isnan(block.weight) ? 0.0f : std::clamp(block.weight, 0.0f, 1.0f);
    voice.toneShares = block.bandEnergy;
    voice.sourceIdentity = SourceIdentity(block);
    ComputeVoicePan(voice, event);
    voice.gain = WeightGain(block) * block.layerGain * block.userVolume;
    voice.isScatterMix = block.procMode == ProcScatter;
    voice.group = block.group;
    voice.track = block.track;
    voice.muted = block.muted;
    if (event) {
        voice.reverbSend = event->reverbSend;
        // Either the layer or its event can mute the voice. It is still rendered in full, as the
        // flag does not touch the gain.
        voice.muted = voice.muted || event->muted;
    }

    RenderContext context{*this, block, voice, rate, event, events, eventCount, scaleType, scaleRoot, noTuning,
                          clipRender};
    FillResult fill;
    bool ok = true;
    if (placeholder) {
        MakeSilent(voice, block, rate);
    } else {
        ok = RenderLayerAudio(context, fill);
    }
    const bool isFill = block.procMode == ProcFill;
    // Layers in other modes may be tuned whenever their audio was had; a fill only if its own path
    // has not finished the job.
    bool tuningAllowed = isFill ? fill.ok && !fill.done : true;
    if (ok) {
        if (!placeholder) block.isSketch = false;
    } else {
        {
            // The inner braces release the lock before the slower work of building the silence.
            std::lock_guard<std::mutex> lock(missingSourcesMutex);
            if (missingSources.size() < kMaxMissingSources)
                missingSources.push_back(std::filesystem::path(block.filepath).filename().string());
        }
        block.unplayable = true;
        // A render without tuning leaves the layer's sketch state as it was.
        if (!noTuning) block.isSketch = true;
        MakeSilent(voice, block, rate);
        tuningAllowed = false;  // a failed fill suppresses it; silence has no pitch to find
    }

    // Comes before the pitch work and the overview, so both see the audio in playing order.
    if (block.reversed) voice.Reverse();
    if (context.ScaleOn() && voice.length > kMinTunedFrames && !clipRender && block.procMode != ProcScatter &&
        tuningAllowed)
        TuneToScale(context);
    // Read after TuneToScale, which may just have changed the block's shift.
    const bool shifted = Shifted(block.pitchShift);
    if (isFill && shifted && !block.filepath.empty() && voice.length > 0 && !fill.pitchApplied)
        ReloadPitchedFill(context);
    // Measures a shifted clip before it is resampled. ComputeNormGain then finds the figure in
    // place, so the loudness gain follows the unshifted audio.
    if (normalizeLoudness && shifted && voice.length > kMinPitchedFrames && clipRender && voice.HasAudio()) {
        const float* right = voice.stereo && !voice.samplesRight.empty() ? voice.samplesRight.data() : nullptr;
        LoudnessAndPeak(voice.samplesLeft.data(), right, voice.length, rate, voice.loudness, voice.peak);
    }
    ResampledFill resampled;
    if (shifted && voice.length > kMinPitchedFrames && !fill.pitchApplied)
        resampled = ApplyPitch(voice, block, rate);

    voice.sourceKey = SourceKey::Hash(block);
    // Twelve semitones give a rate of 2, while 30 would give about 5.66 and is held at 4. A shift
    // that is not finite gives 1.
    voice.pitchRate = std::isfinite(block.pitchVarShift)
                          ? std::clamp(std::pow(2.0f, block.pitchVarShift / 12.0f), kMinPitchRate, kMaxPitchRate)
                          : 1.0f;
    CopyGainCurves(voice, block, event);
    voice.role = VoiceRoleOf(block, event);
    if (event) ApplyEventEqualiser(voice, *event, rate);
    if (isFill && event && (event->shape == ShapeFill || event->shape == ShapeBed)) {
        // A pointer into the caller's event, not a copy, so the event must outlive the voice's use
        // of the curve.
        voice.intensityCurve = &event->intensity;
        voice.curvePoints = kCurvePoints;
        voice.intensityScale = event->intensityScale;
        voice.isBedEvent = event->shape == ShapeBed;
    }
    TrimPeak(voice);
    // Waits until the audio is final and is written to the block as well as the voice.
    voice.normGain = block.normGain = ComputeNormGain(voice, rate);

    if (!voice.streamed) {
        voice.nativeChannels.clear();
        voice.nativeRoles.clear();
        voice.hasNativeChannels = false;
        voice.nativeFromReader = false;
        if (!block.isSketch && !block.filepath.empty() && block.procMode != ProcAlloy &&
            block.procMode != ProcScatter && voice.length > 0)
            AttachNativeChannels(*this, voice, block, rate);
    }
    if (streamVoices && !voice.streamed) {
        // Audio that was not resampled can be streamed as it stands. Resampled audio no longer
        // matches the native source, so that entry is dropped, and only a fill layer in a fill or
        // bed event may carry on as a varispeed stream.
        if (!resampled.remembered) {
            voice.MakeStreamable(block, rate, analysisPlacement);
        } else {
            if (analysisPlacement && isFill && event && (event->shape == ShapeFill || event->shape == ShapeBed))
                voice.AdoptVarispeedStream(block, rate, resampled.length, resampled.rate, resampled.segments);
            voice.nativeEntry.reset();
        }
    }

    // What the Bed fast path reuses when only the layer's length changes.
    voice.looped = voice.fillLoop = block.fillLoop;
    // Taken at the end so that they hold the pitch and chunks after any tuning or replanning.
    voice.pitchShift = block.pitchShift;
    voice.fillChunks = block.fillChunks;

    // The caller's list receives the voice alone: the fades are not passed on, and the engine's
    // lists, count and serial stay as they are.
    if (outVoices) {
        outVoices->push_back(std::move(voice));
        return;
    }
    // Held to the end of the function so that the fades and the voice are added together and share
    // an index, with the count and serial updated after the lists have grown.
    std::lock_guard<std::mutex> lock(engineMutex);
    voiceFadeIn.push_back(block.fadeIn);
    voiceFadeOut.push_back(block.fadeOut);
    voices.push_back(std::move(voice));
    voiceCount.store(static_cast<int32_t>(voices.size()));
    voiceSerial.fetch_add(1);
}

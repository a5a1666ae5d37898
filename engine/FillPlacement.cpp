/*
 * Turns a layer's fill chunks into a playable voice, either streamed from the page cache or read
 * into memory. LayerAnalysisPlacement checks how much the chunks cover, extends or re-plans them,
 * tries LayerAnalysisPlacementCore for streaming and otherwise falls back to memory;
 * LayerAnalysisPlacementAlt is the separate path for other speeds. Both streaming paths look up
 * the analysis under a key made from the file's identity, the chunks, the lengths and the rate,
 * and render and store it on a miss. The key is built from the layer's chunks as they came in, so
 * it must be made before those chunks are replaced by the voice's fitted segments.
 */
#include "engine/FillPlacement.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/ResultBlock.h"
#include "core/ThreadGuards.h"
#include "engine/DeconEQ.h"
#include "engine/SourceLoading.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceAnalysis.h"
#include "engine/VoiceSpan.h"
#include "library/AnalysisCache.h"
#include "library/PageLoaderPool.h"
#include "library/Resampling.h"
#include "library/SourceAudio.h"
#include "library/SourceAudioCaches.h"

namespace {

// The analysis cache key of a streamed voice; false when none can be made.
bool VoiceCacheKey(const ResultBlock& layer, const Paged::Source& source, int sampleRate, int64_t sourceFrames,
                   int64_t frames, double rate, AnalysisCacheFile& cache) {
    // The frame counts enter the key as 32-bit values, while the rest of the placement counts in
    // 64 bits.
    return AppendRenderCacheKey(layer.filepath, source.fileSize, source.fileTime, sampleRate, source.stereo,
                                layer.fillLoop, static_cast<int32_t>(sourceFrames), static_cast<int32_t>(frames),
                                layer.fillChunks, cache, rate);
}

// Takes the cached analysis into the voice; false on a miss.
bool TakeCachedAnalysis(const AnalysisCacheFile& cache, int64_t envelopeFrames, CachedAudio& voice,
                        AnalysisArrays& record) {
    // Rounds up, so a last block that is only partly filled still counts: one frame past a full
    // block asks for one block more. A cached record has to be read with the same block count it
    // was stored with.
    const uint32_t blocks = static_cast<uint32_t>((envelopeFrames + kLevelBlockFrames - 1) / kLevelBlockFrames);
    if (!ReadAnalysisArrays(cache, blocks, kOverviewColumns, record)) return false;
    // The level arrays are moved out of the record, but its resume arrays stay, because
    // LayerAnalysisPlacementCore reads them after this returns.
    voice.levelPeak = std::move(record.levelPeak);
    voice.levelPower = std::move(record.levelPower);
    voice.overviewPeak.Assign(record.overviewPeak);
    voice.overviewRms.Assign(record.overviewRms);
    StampOverviewSerial(voice);
    voice.loudness = record.loudness;
    voice.peak = record.peak;
    voice.maskingSpectrum = MakeDeconSpectrum(record);
    return true;
}

// The stored form of a voice's resume record: gating blocks as their bits, checkpoints as they are.
void StoreResume(const CachedAudio::StreamResume& resume, AnalysisArrays& record) {
    // Keeping the bits instead of a converted number lets LayerAnalysisPlacementCore get back
    // exactly the same doubles.
    for (double power : resume.gatingBlocks) record.streamResume.push_back(std::bit_cast<uint64_t>(power));
    record.checkpoints = resume.checkpoints;
}

// Copies out of the voice, which stays usable. A voice without a resume record leaves those arrays
// empty, and an empty array is how a later hit knows there is nothing to resume.
void StoreAnalysis(const AnalysisCacheFile& cache, const CachedAudio& voice) {
    AnalysisArrays record;
    record.levelPeak = voice.levelPeak;
    record.levelPower = voice.levelPower;
    record.overviewPeak = voice.overviewPeak.Floats();
    record.overviewRms = voice.overviewRms.Floats();
    record.loudness = voice.loudness;
    record.peak = voice.peak;
    if (voice.streamResume) StoreResume(*voice.streamResume, record);
    FillDeconProfile(voice.maskingSpectrum.get(), record);
    cache.Store(record);
}

// The span starts at the beginning of the file, the same origin the chunks' start frames count
// from.
std::shared_ptr<const RawAudioEntry> LoadFillSpan(const ResultBlock& layer, int sampleRate, double span) {
    return LoadNativeSource(layer.filepath, 0.0f, static_cast<float>(span), sampleRate, layer.fmt != 0);
}

}  // namespace

// Builds a record with level blocks for the longer source, reusing the voice's finished blocks and
// rendering the rest through a temporary voice. For a 60 s layer at 48000 Hz whose chunks cover 80
// s, q is 75 s, e is 3600000 frames and a is 2880000, the part already measured.
void PrecacheExtendedAnalysis(const ResultBlock& layer, int rate, const CachedAudio& v) {
    if (!v.streamed || !v.pagedSource || layer.fillChunks.empty() || rate <= 0) return;
    const double d = std::max(static_cast<double>(layer.duration), kFillMinSeconds);
    const double covered = static_cast<double>(FillChunksCovered(layer.fillChunks));
    const double q = std::min(d + kFillSourceExtraSeconds, covered / rate);
    const int64_t e = static_cast<int64_t>(static_cast<float>(std::max(q, d)) * static_cast<float>(rate));
    const int64_t layerFrames = static_cast<int64_t>(rate * d);
    const int64_t a = std::min(e, layerFrames);
    // The voice's figures can be reused only if it was measured over the same a frames. When its
    // source was shorter or longer within the layer's length, its loudness and blocks would
    // describe something else.
    if (e <= 0 || a != std::min(v.sourceFrames, layerFrames)) return;

    // A bare voice with just the source, length and segments that rendering needs; v is const and
    // stays untouched.
    CachedAudio x;
    x.stereo = v.stereo;
    x.pagedSource = v.pagedSource;
    x.streamed = true;
    x.sourceFrames = e;
    x.streamSegments = layer.fillChunks;
    x.BuildSegmentOffsets();
    auto sameSegment = [](const FillChunk& p, const FillChunk& r) { return p.s == r.s && p.l == r.l && p.x == r.x; };
    // Same length and same segments mean the same analysis the voice was placed with, so there is
    // nothing to add.
    if (e == v.sourceFrames && std::equal(x.streamSegments.begin(), x.streamSegments.end(), v.streamSegments.begin(),
                                          v.streamSegments.end(), sameSegment))
        return;
    const Paged::Source& source = *v.pagedSource;
    AnalysisCacheFile cache;
    // Fields and order match VoiceCacheKey, with e as the source length, a as the measured length
    // and a rate of 1, as LayerAnalysisPlacementCore uses.
    if (!AppendRenderCacheKey(layer.filepath, source.fileSize, source.fileTime, rate, source.stereo, v.fillLoop,
                              static_cast<int32_t>(e), static_cast<int32_t>(a), x.streamSegments, cache, 1.0))
        return;

    AnalysisArrays record;
    const size_t entries = static_cast<size_t>((e + kLevelBlockFrames - 1) / kLevelBlockFrames);
    // The division rounds down, so only whole blocks are reused. A block that ends past a may have
    // been measured over part of its frames and is rendered again. The other limits keep the copy
    // inside both arrays and the new block count.
    const size_t kept = std::min({v.levelPeak.size(), v.levelPower.size(), static_cast<size_t>(a / kLevelBlockFrames),
                                  entries});
    record.levelPeak.assign(v.levelPeak.begin(), v.levelPeak.begin() + kept);
    record.levelPower.assign(v.levelPower.begin(), v.levelPower.begin() + kept);
    if (kept < entries) {
        // Only the frames the voice has not measured are rendered.
        const int workers = AnalysisWorkerCount();
        PageLoaderPool pool(v.pagedSource, workers, 2 * workers);
        SourceWindowReader reader(v.pagedSource, &pool);
        const bool two = x.HasStereoSource();
        std::vector<float> left, right;
        RenderVoiceSpan(x, reader, source.outputFrames, two, static_cast<int64_t>(kept) * kLevelBlockFrames, e, left,
                        right);
        for (size_t k = kept; k < entries; ++k) {
            // The rendered buffers begin at block kept, not at the start of the voice, so the
            // block index is shifted back by kept.
            const size_t from = (k - kept) * kLevelBlockFrames;
            const size_t to = std::min(left.size(), from + kLevelBlockFrames);
            float peak = 0.0f;
            double sum = 0.0;
            for (size_t i = from; i < to; ++i) {
                // A stereo frame counts as its louder side, for the peak and the power alike: left
                // 0.5 and right -0.8 give a level of 0.8 and add 0.64 to the sum.
                const float level = two ? std::max(std::fabs(left[i]), std::fabs(right[i])) : std::fabs(left[i]);
                peak = std::max(peak, level);
                sum += static_cast<double>(level) * level;
            }
            record.levelPeak.push_back(peak);
            // Divides by the frames actually summed, so a short last block is not made to look
            // quieter than it is.
            record.levelPower.push_back(static_cast<float>(sum / static_cast<double>(to - from)));
        }
    }
    // Overviews, loudness and peak are taken over as they are and still describe the first a
    // frames, though the level blocks now reach e. The key carries both lengths.
    record.overviewPeak = v.overviewPeak.Floats();
    record.overviewRms = v.overviewRms.Floats();
    record.loudness = v.loudness;
    record.peak = v.peak;
    // A resume record of another length is left out, since on a hit it is rebuilt with the
    // measured length from the key as its frame count.
    if (v.streamResume && v.streamResume->frames == a) StoreResume(*v.streamResume, record);
    FillDeconProfile(v.maskingSpectrum.get(), record);
    cache.Store(record);
}

// Chunks of 48000 and 48000 frames, the second with a crossfade of 4800, cover 48000 + 43200 =
// 91200. An empty list covers 0.
int64_t FillChunksCovered(const std::vector<FillChunk>& chunks) {
    int64_t covered = 0;
    for (const FillChunk& c : chunks) covered += int64_t(c.l) - c.x;
    return covered;
}

// Chunks need not follow the source's order, so the end is the maximum over all of them and not
// the last one's. The sum is widened first so that it cannot overflow 32 bits.
int64_t FillChunksEnd(const std::vector<FillChunk>& chunks) {
    int64_t end = 0;
    for (const FillChunk& c : chunks) end = std::max<int64_t>(end, int64_t(c.s) + c.l);
    return end;
}

std::shared_ptr<Paged::Source> OpenLayerSource(const ResultBlock& layer, int sampleRate) {
    return Paged::OpenSource(GetPageCache(), layer.filepath, sampleRate, layer.fmt != 0, 0, 0);
}

// The one failing return comes before the voice or the layer is changed, so the caller can go on
// to another way of placing the layer with both intact.
bool LayerAnalysisPlacementCore(ResultBlock& layer, int sampleRate, CachedAudio& voice, double seconds,
                                int64_t frames, const CachedAudio::StreamPrior* prior) {
    std::shared_ptr<Paged::Source> source = OpenLayerSource(layer, sampleRate);
    const int64_t end = FillChunksEnd(layer.fillChunks);
    if (!source || !source->opened || source->outputFrames < end) return false;

    voice.stereo = source->stereo ? 1 : 0;
    ClearVoiceScratch(voice);
    voice.streamSegments = layer.fillChunks;
    voice.pagedSource = source;
    voice.nativeEntry.reset();
    voice.streamed = true;
    voice.streamSegmentsValid = true;
    voice.fillLoop = layer.fillLoop;
    voice.sourceFrames = static_cast<int64_t>(sampleRate * seconds);
    voice.BuildSegmentOffsets();
    voice.segmentCursor = 0;
    // The voice keeps all of its source but is measured only over the part the layer plays. With
    // 75 s of source and a 60 s layer at 48000 Hz, sourceFrames is 3600000 and n is 2880000.
    const int64_t n = std::min(voice.sourceFrames, frames);

    AnalysisCacheFile cache;
    const bool keyed = VoiceCacheKey(layer, *source, sampleRate, voice.sourceFrames, n, 1.0, cache);
    AnalysisArrays record;
    if (keyed && TakeCachedAnalysis(cache, voice.sourceFrames, voice, record)) {
        // The cache holds only the gating blocks and checkpoints. The file's identity, the
        // segments and the lengths are filled in from the source just opened and the voice, and
        // only when the measured part is at least one gating block long.
        if (!record.streamResume.empty() && n >= static_cast<int64_t>(kGatingBlockSeconds * sampleRate)) {
            auto resume = std::make_shared<CachedAudio::StreamResume>();
            resume->path = source->path;
            resume->decodeKey = source->keySuffix;
            resume->fileSize = source->fileSize;
            resume->fileTime = source->fileTime;
            resume->sampleRate = sampleRate;
            resume->stereo = voice.HasStereoSource();
            resume->segments = voice.streamSegments;
            resume->segmentFrames = voice.segmentFrames;
            resume->sourceFrames = voice.sourceFrames;
            resume->frames = n;
            for (uint64_t bits : record.streamResume) resume->gatingBlocks.push_back(std::bit_cast<double>(bits));
            resume->checkpoints = std::move(record.checkpoints);
            voice.streamResume = std::move(resume);
        }
    } else {
        voice.PrepareFromSource(n, sampleRate, prior);
        // Stored before the voice is fitted to its length below, so the record matches the uncut
        // segments in the key.
        if (keyed) StoreAnalysis(cache, voice);
    }

    // Cutting the segments to the length would redraw the overviews from the
    // envelope; the ones just made stay.
    OverviewLevels overviewPeak = voice.overviewPeak;
    OverviewLevels overviewRms = voice.overviewRms;
    FitVoiceToLength(voice, frames, layer.duration, true);
    voice.overviewPeak.swap(overviewPeak);
    voice.overviewRms.swap(overviewRms);
    // The overviews were exchanged again after the fit, so they are stamped once more.
    StampOverviewSerial(voice);

    // The native channels are an extra: if this second source does not open or is too short, the
    // voice still streams from the first and the placement succeeds.
    std::shared_ptr<Paged::Source> channels =
        Paged::OpenSource(GetPageCache(), layer.filepath, sampleRate, true, 1, 0);
    if (channels && channels->opened && channels->outputFrames >= end) {
        voice.pagedSourceAlt = channels;
        voice.hasNativeChannels = true;
        voice.nativeRoles.assign(channels->channelRoles.begin(), channels->channelRoles.end());
        voice.nativeFromReader = false;
    }
    // Comes last because the key, the segments and the end check above all rely on the chunks as
    // they were passed in.
    layer.fillChunks = voice.segments;
    return true;
}

bool LayerAnalysisPlacementAlt(ResultBlock& layer, int sampleRate, CachedAudio& voice, double seconds,
                               double rate) {
    // Written as a negated range so that a NaN rate is refused too.
    if (!(rate >= kVarispeedMinRate && rate <= kVarispeedMaxRate) || sampleRate <= 0 || layer.fillChunks.empty())
        return false;
    std::shared_ptr<Paged::Source> source = OpenLayerSource(layer, sampleRate);
    if (!source || !source->opened || source->fileChannels > 2 ||
        source->outputFrames < FillChunksEnd(layer.fillChunks))
        return false;
    const int64_t sourceFrames = static_cast<int64_t>(seconds * sampleRate);
    // Rounds to the nearest output frame: 100000 source frames at rate 1.5 give 66666.67, so
    // 66667.
    const int64_t frames = static_cast<int64_t>(static_cast<double>(sourceFrames) / rate + 0.5);
    if (sourceFrames < kVarispeedMinSourceFrames || frames < 1) return false;

    voice.stereo = source->stereo ? 1 : 0;
    ClearVoiceScratch(voice);
    voice.segments.clear();
    voice.segmentCount = 0;
    int64_t total = 0;
    for (const FillChunk& c : layer.fillChunks) {
        // A chunk overlaps the previous ones by c.x frames, so its crossfade is centred c.x / 2
        // before the total so far. With a total of 48000, a crossfade of 4800 and 91200 source
        // frames, the centre is 45600 / 91200 = 0.5. A centre outside the played source gets no
        // gain point.
        const double centre = (static_cast<double>(total) - c.x / 2.0) / static_cast<double>(sourceFrames);
        if (c.x > 0 && centre > 0.0 && centre < 1.0)
            voice.AddGainPoint(static_cast<float>(centre), static_cast<float>(c.x) / static_cast<float>(sourceFrames));
        voice.AddSourceSegment(c.s, c.l, c.x);
        total += int64_t(c.l) - c.x;
    }
    voice.streamSegments = layer.fillChunks;
    voice.pagedSource = source;
    voice.nativeEntry.reset();
    voice.streamed = true;
    voice.streamSegmentsValid = false;
    voice.sourceFrames = sourceFrames;
    voice.ratio = rate;
    PrepareVarispeedTable(rate);  // here, so the audio thread finds it
    voice.frames = static_cast<int32_t>(frames);
    voice.BuildSegmentOffsets();
    voice.segmentCursor = 0;
    voice.length = static_cast<int32_t>(frames);
    voice.duration = std::min(layer.duration, static_cast<float>(static_cast<double>(frames) / sampleRate));

    AnalysisCacheFile cache;
    const bool keyed = VoiceCacheKey(layer, *source, sampleRate, sourceFrames, frames, rate, cache);
    AnalysisArrays record;
    // The level blocks are counted over output frames here, not source frames as in
    // LayerAnalysisPlacementCore. The rate is part of the key, so each speed has its own record.
    if (!keyed || !TakeCachedAnalysis(cache, frames, voice, record)) {
        voice.PrepareFromSource(frames, sampleRate, nullptr);
        if (keyed) StoreAnalysis(cache, voice);
    }
    return true;
}

bool LayerAnalysisPlacement(ResultBlock& layer, int sampleRate, CachedAudio& voice, const SyncEvent*, bool& done,
                            bool streamingAllowed, bool sourceUsable, const CachedAudio::StreamPrior* prior,
                            bool* replanned) {
    done = false;
    if (replanned) *replanned = false;
    const int32_t seed = layer.SourceFileName();
    const double d = std::max(static_cast<double>(layer.duration), kFillMinSeconds);
    const double r = d + kFillSourceExtraSeconds;
    const int64_t wanted = static_cast<int64_t>(sampleRate * d);
    const int64_t tolerance = static_cast<int64_t>(sampleRate * kFillChunksSlackSeconds);
    const bool stereo = layer.fmt != 0;
    // Extending or clearing the chunks below changes the layer before it is known whether a voice
    // can be made; fail puts this copy back.
    const std::vector<FillChunk> entryChunks = layer.fillChunks;
    auto fail = [&] {
        layer.fillChunks = entryChunks;
        return false;
    };

    int64_t covered = FillChunksCovered(layer.fillChunks);
    // A shortfall within the tolerance is accepted as it is. If extending fails, the chunks are
    // cleared, which sends the layer to the re-planning branch.
    if (!layer.fillChunks.empty() && covered < wanted - tolerance) {
        if (!ExtendFillChunks(layer, sampleRate, r, seed)) layer.fillChunks.clear();
        covered = FillChunksCovered(layer.fillChunks);
    }

    if (!layer.fillChunks.empty() && covered >= wanted - tolerance) {
        // Holds what the chunks cover, but at least d and at most r. For d = 10 s and r = 25 s, a
        // cover of 12 s gives 12, 9.9 s gives 10 and 40 s gives 25.
        const double held = std::max(d, std::min(r, static_cast<double>(covered) / sampleRate));
        if (streamingAllowed && LayerAnalysisPlacementCore(layer, sampleRate, voice, held, wanted, prior)) {
            done = true;
            PrecacheExtendedAnalysis(layer, sampleRate, voice);
            return true;
        }
        // Chunks may lie further into the source than the layer is long, so the span read must
        // reach the last frame they use.
        const double reach = static_cast<double>(FillChunksEnd(layer.fillChunks)) / sampleRate;
        const double span = SpanChunkSeconds(std::max(r, reach));
        std::shared_ptr<const RawAudioEntry> entry = LoadFillSpan(layer, sampleRate, span);
        if (!entry || entry->frames <= 0 ||
            !RenderFillChunks(layer, sampleRate, voice, &entry->left, entry->stereo ? &entry->right : nullptr,
                               static_cast<float>(held)))
            return fail();
        voice.nativeEntry = std::move(entry);
        voice.streamSpan = static_cast<float>(span);
        done = true;
    } else {
        // A new plan is streamed only for a layer that starts at the beginning of its source; one
        // with an offset goes straight to LoadSourceSpan.
        if (streamingAllowed && sourceUsable && layer.sourceOffset == 0.0f) {
            CachedAudio scratch;
            std::shared_ptr<Paged::Source> source = OpenLayerSource(layer, sampleRate);
            if (source && PlanSourceExtension(source, layer.filepath, static_cast<float>(r), sampleRate, seed, layer.fillLoop, scratch)) {
                std::vector<FillChunk> saved = layer.fillChunks;
                layer.fillChunks = scratch.segments;
                // LayerAnalysisPlacementCore reads the chunks from the layer, so the plan is put
                // there first and taken back if it fails. No prior is passed, because it would
                // belong to other chunks than the ones just planned.
                if (LayerAnalysisPlacementCore(layer, sampleRate, voice, r, wanted, nullptr)) {
                    done = true;
                    if (replanned) *replanned = true;
                    PrecacheExtendedAnalysis(layer, sampleRate, voice);
                    return true;
                }
                layer.fillChunks = std::move(saved);
            }
        }
        if (!LoadSourceSpan(layer.filepath, layer.sourceOffset, r, sampleRate, stereo, voice, seed, layer.fillLoop))
            return fail();
        // LoadFillSpan reads from the start of the file, so its entry lines up with the voice only
        // when the layer has no offset.
        if (layer.sourceOffset == 0.0f) {
            const double span = SpanChunkSeconds(r);
            voice.streamSpan = static_cast<float>(span);
            voice.nativeEntry = LoadFillSpan(layer, sampleRate, span);
        }
    }

    // Both in-memory ways end here. The segments are recorded before the fit can cut them, while
    // the layer gets them after it.
    voice.streamSegments = voice.segments;
    voice.streamSegmentsValid = true;
    voice.fillLoop = layer.fillLoop;
    voice.BuildLevelEnvelope();
    FitVoiceToLength(voice, wanted, layer.duration, true);
    layer.fillChunks = voice.segments;
    return true;
}

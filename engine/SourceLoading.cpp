/*
 * Turns a source into the segments and, in the buffer form, the rendered samples of a voice long
 * enough for a wanted duration. PlanSourceExtension works on an opened paged source and keeps its
 * summary in the analysis cache, while LoadSourceSpan decodes a span and renders it into the
 * voice. ExtendFillChunks lengthens a block's chunk list with a scratch voice, trying the paged
 * route first and decoding when that fails. FitVoiceToLength cuts a voice to a frame count and
 * rebuilds its plan from streamSegments.
 */
#include "engine/SourceLoading.h"

#include <algorithm>
#include <cmath>

#include "core/ResultBlock.h"
#include "core/TextUtil.h"
#include "core/ThreadGuards.h"
#include "engine/AudioMixerState.h"
#include "engine/FillPlacement.h"
#include "library/PageLoaderPool.h"
#include "library/SourceAudioCaches.h"
#include "engine/SourceExtension.h"
#include "engine/SourceWindowReader.h"
#include "library/AnalysisCache.h"
#include "library/AudioFileHelpers.h"
#include "library/SourceAudio.h"

namespace {

// The extension planners expect an emptied plan. FitVoiceToLength reads streamSegments after this
// call, so those must survive it.
void ClearPlan(CachedAudio& voice) {
    voice.segments.clear();
    voice.segmentCount = 0;
    ClearVoiceScratch(voice);
}

}  // namespace

// Rounds up to whole blocks, with at least one block even for zero or negative input. With
// 600-second blocks, 601 seconds become 1200, unless kMaxSourceSeconds is lower.
int64_t SourceExtensionCap(float neededSeconds, int32_t nativeRate) {
    const float blocks = std::ceil(std::max(neededSeconds, 0.0f) / static_cast<float>(kSpanChunkSeconds));
    const float seconds = std::max(static_cast<float>(kSpanChunkSeconds), blocks * static_cast<float>(kSpanChunkSeconds));
    return static_cast<int64_t>(std::min(static_cast<float>(kMaxSourceSeconds), seconds) * static_cast<float>(nativeRate));
}

// An unusable source returns false before the voice is touched; a plan that ends without segments
// also returns false, but by then the voice has been changed.
bool PlanSourceExtension(const std::shared_ptr<Paged::Source>& handle, const std::string& path, float neededSeconds,
                         int rate, int32_t variation, bool fillLoop, CachedAudio& voice) {
    std::shared_ptr<Paged::Source> source = handle;
    auto usable = [](const Paged::Source& s) {
        return s.opened && s.multichannel == 0 && s.outputFrames >= 1 && s.outputFrames <= kMaxPlanFrames;
    };
    if (!source || !usable(*source)) return false;
    // Never read further than the needed length in whole 600-second blocks.
    const int64_t cap = SourceExtensionCap(neededSeconds, source->fileRate);
    // The cap counts frames at the file's own rate, whereas total below counts output frames at
    // the target rate.
    if (cap < source->fileFrames) {
        source = Paged::OpenSource(GetPageCache(), source->path, source->targetRate, source->keepStereo, 0, cap);
        if (!source || !source->opened || source->fileFrames != cap) return false;
    }
    const int64_t total = source->outputFrames;
    if (total < 1 || total > kMaxPlanFrames) return false;

    const int workers = AnalysisWorkerCount();
    // The reader is given the pool's address and the ring the reader's, so this declaration order
    // makes each outlive its user.
    PageLoaderPool pool(source, workers, 2 * workers);
    SourceWindowReader reader(source, &pool);
    voice.stereo = source->stereo ? 1 : 0;
    ClearPlan(voice);

    AnalysisCacheFile cache;
    const bool keyed = !path.empty() && (source->fileSize != 0 || source->fileTime != 0);
    if (keyed) {
        cache.key = SerializeCacheKey(kAnalysisKindSummary, path, source->fileSize, source->fileTime,
                                      source->keySuffix);
        // The length is part of the key because a capped opening of the same file has a different
        // total, and its summary must not be mixed with another's.
        AppendU32LE(cache.key, static_cast<uint32_t>(static_cast<int32_t>(total)));
        cache.HashKey();
    }
    AnalysisSummary summary;
    bool measured = false;
    if (!keyed || !ReadAnalysisSummary(cache, summary) || summary.first < 0 || summary.first > summary.end ||
        summary.end > total) {
        // Starting blank drops any window rows of a rejected summary, which would not belong to
        // the newly trimmed range.
        summary = AnalysisSummary{};
        int64_t start = 0, end = total;
        TrimSilenceCached(reader, rate, start, end);
        summary.first = static_cast<int32_t>(start);
        summary.end = static_cast<int32_t>(end);
        measured = true;
    }
    ExtensionRing ring(&reader, rate);
    SummaryWindows windows{&summary};
    ExtendCachedSource(reader, total, summary.first, summary.end, windows, path, 0.0, neededSeconds, rate, variation,
                       fillLoop, ring, voice);
    // Saving waits until planning is done, since planning may add window rows to the summary and
    // raise store.
    if (keyed && (measured || windows.store)) cache.Serialize(summary);
    // Keeps the source that was planned on, which may be the capped reopening and not the caller's
    // handle.
    voice.pagedSource = source;
    voice.duration = neededSeconds;
    return voice.segmentCount > 0;
}

double SpanChunkSeconds(double seconds) {
    const double chunks = std::ceil(std::max(0.0, seconds) / kSpanChunkSeconds) * kSpanChunkSeconds;
    return std::clamp(chunks, kSpanChunkSeconds, static_cast<double>(kMaxSourceSeconds));
}

bool LoadSourceSpan(const std::string& path, double offsetSeconds, double seconds, int rate, bool stereoWanted,
                    CachedAudio& voice, int32_t seed, bool fillLoop) {
    std::vector<float> left, right;
    int32_t readRate = 0;
    bool stereo = false;
    if (!ReadSourceAudio(path, static_cast<float>(offsetSeconds), static_cast<float>(SpanChunkSeconds(seconds)), rate,
                         stereoWanted, left, right, readRate, stereo))
        return false;
    voice.stereo = stereo ? 1 : 0;
    ClearPlan(voice);
    int64_t start = 0, end = 0;
    // The left channel alone decides the sounding range, which then applies to both channels.
    TrimSilence(left, rate, start, end);
    ExtensionOutput output{&voice.samplesLeft, &voice.samplesRight, &left, &right, stereo};
    ExtendSource(left, static_cast<int64_t>(left.size()), start, end, path, offsetSeconds, seconds, rate, seed,
                 fillLoop, output, voice);
    voice.duration = static_cast<float>(seconds);
    return true;
}

bool ExtendFillChunks(ResultBlock& block, int rate, double wantedSeconds, int32_t seed) {
    std::vector<FillChunk>& chunks = block.fillChunks;
    const int64_t covered = FillChunksCovered(chunks);
    if (chunks.empty() || covered <= 0 || rate <= 0) return false;
    // The new stretch starts this far before the end, so its first chunk can crossfade in.
    int32_t overlap = std::max(1, chunks.back().l / 3);
    // A third of the last chunk, at most half a second: at 48000 Hz a chunk of 90000 frames gives
    // 30000, cut to 24000. The minimum is applied last and wins over both.
    overlap = std::max(kFillChunksMinOverlap, std::min(overlap, static_cast<int32_t>(0.5 * rate)));
    // The overlap is added because it replays time already covered: 60 wanted, 40 covered and 0.5
    // overlap leave 20.5 seconds.
    const double remaining = double(overlap) / rate + wantedSeconds - double(covered) / rate;
    if (remaining <= kFillChunksSlackSeconds) return true;

    // Mixing in the covered length varies the seed between successive extensions, yet repeats it
    // for the same state.
    const int32_t stretchSeed =
        seed ^ static_cast<int32_t>(static_cast<int64_t>(double(covered) / rate * kFillChunksSeedScale));
    const bool stereo = block.fmt != 0;
    CachedAudio scratch;
    bool loaded = false;
    // The paged planner always starts at the beginning of the source, so a block with an offset
    // has to be decoded.
    if (block.sourceOffset == 0.0f) {
        auto source = OpenLayerSource(block, rate);
        loaded = source &&
                 PlanSourceExtension(source, block.filepath, static_cast<float>(remaining), rate, stretchSeed, block.fillLoop, scratch);
    }
    if (!loaded)
        loaded = LoadSourceSpan(block.filepath, block.sourceOffset, remaining, rate, stereo, scratch, stretchSeed,
                                block.fillLoop);
    if (!loaded || scratch.segments.empty()) return false;
    const size_t first = chunks.size();
    chunks.insert(chunks.end(), scratch.segments.begin(), scratch.segments.end());
    chunks[first].x = std::min(std::max(1, chunks[first].l / 3), overlap);
    return true;
}

void FitVoiceToLength(CachedAudio& voice, int64_t frames, double seconds, bool rebuildOverview) {
    int64_t available = static_cast<int64_t>(voice.samplesLeft.size());
    if (voice.streamed) {
        available = voice.sourceFrames;
    } else if (voice.stereo) {
        available = std::min(available, static_cast<int64_t>(voice.samplesRight.size()));
    }
    const int64_t length = std::max<int64_t>(1, std::min(frames, available));
    voice.duration = seconds;
    voice.length = static_cast<int32_t>(length);
    ClearPlan(voice);

    int64_t sum = 0;
    for (const CachedAudio::Segment& s : voice.streamSegments) {
        // A segment starts its crossfade before the running end, at sum - s.x. One starting at or
        // past the length is dropped, but the first is always kept.
        if (sum - s.x >= length && !voice.segments.empty()) break;
        voice.segments.push_back(s);
        // The marker sits mid-crossfade: sum 1000, crossfade 200 and length 2000 give 900 / 2000 =
        // 0.45.
        const float position = static_cast<float>(sum - s.x / 2) / static_cast<float>(length);
        if (s.x > 0 && position > 0.0f && position < 1.0f)
            voice.AddGainPoint(position, static_cast<float>(s.x) / static_cast<float>(length));
        sum += int64_t(s.l) - s.x;
    }
    if (!voice.segments.empty() && sum > length) {
        CachedAudio::Segment& last = voice.segments.back();
        // Takes the overshoot off the last segment: 1000 frames, then 1000 with a crossfade of
        // 200, sum to 1800, so a length of 1500 leaves it 700. At least one frame remains beyond
        // its crossfade.
        last.l = static_cast<int32_t>(std::max<int64_t>(last.x + 1, last.l + length - sum));
    }
    voice.segmentCount = static_cast<int32_t>(voice.segments.size());

    // A streamed voice that holds no samples stays without them.
    if (!voice.samplesLeft.empty() || !voice.streamed) voice.samplesLeft.resize(length, 0.0f);
    if (!voice.samplesRight.empty()) voice.samplesRight.resize(length, 0.0f);
    if (!rebuildOverview) return;
    if (!voice.levelPeak.empty()) {
        voice.BuildOverviewFor(static_cast<int32_t>(length));
    } else if (!voice.streamed) {
        voice.BuildOverview();
    }
}

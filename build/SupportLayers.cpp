/*
 * Adds one or two layers to Spot events whose weight curve reaches well past the levels their
 * present layers cover. For each selected event it reads the existing layers, measures the gap at
 * the low end and then the high end, ranks library sounds for the wanted level and builds a layer
 * from the first that fits. New layers are gathered apart and appended together at the end,
 * because the data read from an event's layers points into the model's block list.
 */
#include "build/SupportLayers.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/CandidateRanking.h"
#include "build/KeywordMatchTable.h"
#include "build/SourceRegion.h"
#include "core/Clamp.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "core/ShapeType.h"
#include "library/AudioFileHelpers.h"
#include "library/CandidateFiles.h"
#include "library/MultiMonoGroups.h"

namespace {
constexpr int32_t kMaxCountedLayers = 8;
constexpr float kUncoveredGap = 0.22f;     // level units beyond the outermost layer
constexpr float kWideGap = 0.4f;           // wider gaps get a second layer
constexpr float kSupportLevelStep = 0.1f;  // the second layer sits this much further in
constexpr float kMaxSupportMiss = 0.22f;   // a sound's level may miss the wanted one by this much
constexpr int32_t kSupportRankCount = 16;
constexpr uint32_t kSeedLayerPrime = 40503u;
constexpr uint32_t kSeedEventPrime = 2654435761u;
constexpr float kFadeInShare = 0.02f;
constexpr float kSupportMinFadeIn = 0.01f;
constexpr float kFadeOutShare = 0.04f;
constexpr float kSupportMinFadeOut = 0.03f;
constexpr float kMaxFadesShare = 0.8f;

struct EventLayers {
    bool hasSupport = false;
    int32_t maxTrack = -1;
    int32_t counted = 0;
    // Start outside the level range so that the first level replaces both; hi still below 0 means
    // no counted layer had a source weight.
    float lo = 2.0f, hi = -1.0f;
    // Points into model.blocks and is valid only until that vector changes.
    const ResultBlock* longest = nullptr;
    std::vector<std::string> keys;  // FirstMemberOf of every layer's path
};

EventLayers ReadEventLayers(const ProjectModel& model, int32_t h) {
    EventLayers e;
    for (const ResultBlock& layer : model.blocks) {
        if (layer.eventIdx != h) continue;
        if (layer.support) e.hasSupport = true;
        e.maxTrack = std::max(e.maxTrack, layer.track);
        e.keys.push_back(FirstMemberOf(layer.filepath));
        // Muted, empty and sketch layers cover no level and cannot be the longest, yet their
        // tracks and keys above still count, so a new layer neither lands on their track nor
        // repeats their sound.
        if (layer.muted || layer.filepath.empty() || layer.isSketch) continue;
        ++e.counted;
        if (layer.srcW >= 0.0f) {
            const float level = LevelOfWeight(layer.srcW);
            e.lo = std::min(e.lo, level);
            e.hi = std::max(e.hi, level);
        }
        // Of equally long layers the first one stays.
        if (!e.longest || layer.duration > e.longest->duration) e.longest = &layer;
    }
    return e;
}

bool IsSelected(const SyncEvent& event, int32_t h, int32_t eventIndex, float rangeStart, float rangeEnd) {
    if (eventIndex >= 0) {
        // A given index passes over the lock and the time range, but not the shape and flag tests
        // at the end.
        if (h != eventIndex) return false;
    } else {
        if (event.locked) return false;
        if (rangeStart >= 0.0f && rangeEnd > rangeStart && (event.time < rangeStart || event.time > rangeEnd))
            return false;
    }
    return event.shape == ShapeSpot && !event.alloy && !event.weightAny;
}

// The support layer's sound: the best ranked one the event does not play
// yet, not taken for this event's other support layer, near enough to F.
const LibraryFile* ChooseSupportSound(const std::vector<ScoredFile>& ranked, const EventLayers& layers,
                                      std::span<const ResultBlock> made, float F) {
    for (const ScoredFile& s : ranked) {
        const LibraryFile& sound = *s.file;
        // Both sides go through FirstMemberOf, so paths with the same first member count as the
        // same sound.
        if (std::find(layers.keys.begin(), layers.keys.end(), FirstMemberOf(sound.path)) != layers.keys.end())
            continue;
        if (std::any_of(made.begin(), made.end(), [&](const ResultBlock& b) { return b.filepath == sound.path; }))
            continue;
        // Ranking alone does not ensure a close level: for F = 0.1 a sound above level 0.32 is
        // passed over, however well it ranks. If none is near enough, the event goes without this
        // layer.
        if (std::fabs(LevelOfWeight(sound.weight) - F) <= kMaxSupportMiss) return &sound;
    }
    return nullptr;
}

ResultBlock MakeSupportLayer(const ProjectModel& model, const SyncEvent& event, int32_t h, int32_t j,
                             const EventLayers& layers, const LibraryFile& sound, float F) {
    // Starts as a copy, so whatever is not reset below, such as the duration, comes from the
    // longest layer. A new ResultBlock field that belongs to one sound or one layer needs its
    // reset here.
    ResultBlock layer = *layers.longest;
    layer.uid = NextBlockUid();
    layer.support = true;
    // With a highest track of 3 the two layers get tracks 4 and 5. If the first finds no sound,
    // the second still takes 5.
    layer.track = layers.maxTrack + j + 1;
    layer.alternatives.clear();
    layer.selectedAlternative = -1;
    layer.name = sound.name;
    layer.filepath = sound.path;
    layer.fileId = sound.fileId;
    // weight holds the level aimed at, srcW the sound's own weight.
    layer.weight = F;
    layer.srcW = Clamp01(sound.weight);
    layer.muted = false;
    layer.isSketch = false;
    layer.pitchShift = 0.0f;
    layer.pitchVarShift = 0.0f;
    layer.hasFillGain = false;
    layer.hasDeconGain = false;
    layer.hasDensityGain = false;
    layer.hasHeroClearGain = false;
    layer.fillChunks.clear();
    layer.deconOffset = 0.0f;
    layer.xfadeOut = false;
    layer.packRow = -1;

    // Layer, event and build count make up the seed, so the two layers of an event start from
    // different seeds and the same build count repeats them. The unsigned arithmetic wraps by
    // design of the type.
    uint32_t seed = (kSeedLayerPrime * static_cast<uint32_t>(j) + kSeedEventPrime * static_cast<uint32_t>(h)) ^
                    static_cast<uint32_t>(model.buildCount);
    const float hit = Clamp01(EventPeakPosition(event.syncOffset, event.duration));
    // With no used regions passed, stretches already in use are not made less likely.
    const SourceRegion region = ChooseSourceRegion(sound, layers.longest->duration, event.shape, seed,
                                                   event.intensity.data(), event.intensityScale, hit, nullptr, nullptr);
    layer.sourceOffset = region.start;
    layer.sourceDuration = region.length;
    layer.audioSyncOffset = region.hitTime;

    const float L = layer.duration;
    // Each fade is the longest of its share of the layer, a fixed minimum and the region's
    // suggestion. A 1 s layer gets at least 0.02 s in and 0.04 s out.
    float fadeIn = std::max({kFadeInShare * L, kSupportMinFadeIn, region.fadeIn});
    float fadeOut = std::max({kFadeOutShare * L, kSupportMinFadeOut, region.fadeOut});
    // On very short layers the minimums alone could fill the whole length. At 0.04 s they are 0.01
    // and 0.03; the cap of 0.032 scales them by 0.8 to 0.008 and 0.024, keeping their ratio.
    if (fadeIn + fadeOut > kMaxFadesShare * L) {
        const float scale = kMaxFadesShare * L / (fadeIn + fadeOut);
        fadeIn *= scale;
        fadeOut *= scale;
    }
    layer.fadeIn = fadeIn;
    layer.fadeOut = fadeOut;

    // Only 0 and 1 are taken as overrides; any other value lets the sound's channel count decide.
    if (event.fmtOverride == 0 || event.fmtOverride == 1)
        layer.fmt = event.fmtOverride;
    else
        layer.fmt = CachedChannelCount(sound.path) > 1 ? 1 : 0;
    return layer;
}
}  // namespace

void AddSupportLayers(ProjectModel& model, const LibraryCollection& libraries, int32_t eventIndex, float rangeStart,
                      float rangeEnd) {
    if (model.events.empty() || model.blocks.empty()) return;
    std::vector<ResultBlock> made;
    for (int32_t h = 0; h < static_cast<int32_t>(model.events.size()); ++h) {
        const SyncEvent& event = model.events[static_cast<size_t>(h)];
        if (!IsSelected(event, h, eventIndex, rangeStart, rangeEnd)) continue;
        const EventLayers layers = ReadEventLayers(model, h);
        // An event that already has a support layer is skipped, so repeating the pass does not
        // stack more. The test of hi also keeps the starting lo of 2 from passing for a wide gap.
        if (layers.hasSupport || layers.counted == 0 || layers.hi < 0.0f || layers.counted >= kMaxCountedLayers)
            continue;

        float wMin = 1.0f, wMax = 0.0f, peak = 0.0f;
        for (int k = 0; k < kCurvePoints; ++k) {
            const float w = Clamp01(event.weightOffset + event.weight[k]);
            wMin = std::min(wMin, w);
            wMax = std::max(wMax, w);
            peak = std::max(peak, event.intensity[k]);
        }
        peak = Clamp01(event.intensityScale * peak);

        // The low end has priority: the high end is looked at only when the low gap is 0.22 or
        // less, so an event gets layers at one end. direction points from that end back towards
        // the existing layers.
        float gap = layers.lo - wMin, direction = 1.0f, start = wMin;
        if (!(gap > kUncoveredGap)) {
            gap = wMax - layers.hi;
            direction = -1.0f;
            start = wMax;
            if (!(gap > kUncoveredGap)) continue;
        }
        // With lo = 0.7 and wMin = 0.2 the gap of 0.5 calls for two layers. An event with 7
        // counted layers gets one, since two would exceed 8.
        const int32_t count = gap > kWideGap && layers.counted + 2 <= kMaxCountedLayers ? 2 : 1;

        ClearKeywordMatchCache(model);
        const int busGroup = ResolveEventGroup(model.trackLayout, event);
        std::vector<const LibraryFile*> candidates =
            CandidateFilesForGroup(libraries, busGroup, event.libFilter[0] ? event.libFilter : nullptr);
        // When the event's group and library filter leave nothing, the search is repeated with
        // group -1 and no filter.
        if (candidates.empty()) candidates = CandidateFilesForGroup(libraries, -1, nullptr);
        if (candidates.empty()) continue;
        model.weightAny = false;

        const size_t madeBefore = made.size();
        for (int32_t j = 0; j < count; ++j) {
            // A low end of 0.2 gives 0.2 and 0.3, a high end of 0.8 gives 0.8 and 0.7.
            const float F = Clamp01(direction * kSupportLevelStep * static_cast<float>(j) + start);
            const std::vector<ScoredFile> ranked = RankCandidates(model, candidates, F, layers.longest->duration,
                                                                  event.shape, {}, kSupportRankCount, peak);
            // Covers just this event's new layers, so different events may share a sound. Taken
            // anew on each turn, because push_back can move the elements of made.
            const std::span<const ResultBlock> own(made.data() + madeBefore, made.size() - madeBefore);
            const LibraryFile* sound = ChooseSupportSound(ranked, layers, own, F);
            if (sound) made.push_back(MakeSupportLayer(model, event, h, j, layers, *sound, F));
        }
    }
    if (made.empty()) return;

    // Taken after all ranking is done, so the lock spans no more than the append and the two
    // fields that go with it. When nothing was made, the return above leaves layerGeneration
    // unchanged.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : made) model.blocks.push_back(std::move(layer));
    model.hasBlocks = true;
    ++model.layerGeneration;
}

/*
 * Exchanges the sound of one layer that is already built. A swap gathers the pool of the layer's
 * event, ranks it, drops what has no score and draws one file with a seed mixed from the build
 * count, the clock and the layer's address. Layers other than Scatter and Alloy then keep their
 * span as a fill or get a region of the file placed against the event, and their fades are limited
 * last. Scatter layers take one new member instead and have the hits of their event rebuilt. The
 * layer is held as a reference into model.blocks throughout, so nothing may grow or reorder that
 * list while a swap still writes to it.
 */
#include "build/LayerSwap.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/BuildRun.h"
#include "build/CandidateRanking.h"
#include "build/CurveMatching.h"
#include "build/EventMaterials.h"
#include "build/KeywordMatchTable.h"
#include "build/LayerPlanning.h"
#include "build/LayerPlans.h"
#include "build/LibraryFeatureTables.h"
#include "build/RandomDraw.h"
#include "build/ScatterLayers.h"
#include "build/SourceRegion.h"
#include "build/SwapCandidates.h"
#include "core/LayerAlternatives.h"
#include "core/ShapeType.h"
#include "library/LibraryCollection.h"

namespace {

constexpr int32_t kRankLimit = 64;
constexpr float kRankIntensity = 0.5f;
constexpr size_t kWindowPerAlternative = 8;  // each recorded alternative widens the draw by this many
constexpr size_t kScatterPool = 8;           // a new Scatter member is drawn among the best this many
constexpr uint32_t kSeedCountMix = 0x9E3779B1u;
constexpr float kCurrentSoundFactor = 0.01f;  // keeps the current sound as the last resort
constexpr float kEarlierSoundFactor = 0.05f;
constexpr float kRegionCentre = 0.5f;
constexpr float kContourSlack = 0.5f;         // seconds a Contour layer may stand outside its event
constexpr float kShortShare = 0.9f;           // shorter than this share of the span: a fill
constexpr float kLoopBelow = 2.0f;            // seconds: shorter fills loop
constexpr float kMaxGrowth = 0.8f;            // seconds a Contour layer may grow
constexpr float kFadeThreshold = 0.1f;
constexpr float kMinEventSpan = 0.001f;
constexpr float kMinLayerLength = 0.1f;
constexpr float kFadeShareMax = 0.45f;

// Sets only the identity of the sound; region, span and fades stay with the caller. The weight is
// clamped to 0..1, so srcW does not go negative here, which the Scatter swap reads as not set.
void TakeFile(ResultBlock& layer, const LibraryFile& file) {
    layer.name = file.name;
    layer.filepath = file.path;
    layer.srcW = Clamp01(file.weight);
    layer.fileId = file.fileId;
}

// Drops the chosen region in favour of the whole file, while start and duration of the layer stay.
// A file of 1.5 s loops, one of exactly 2 s does not.
void MakeFill(ResultBlock& layer, float fileLength) {
    layer.procMode = ProcFill;
    layer.fillLoop = fileLength < kLoopBelow;
    layer.sourceOffset = 0.0f;
    layer.sourceDuration = fileLength;
    layer.fillChunks.clear();
}

// A Contour layer that stands within its event keeps its span.
bool InsideContour(const ResultBlock& layer, const SyncEvent& event) {
    const float S = event.time - event.syncOffset;
    // For an event from 10 s to 20 s, a layer from 9.6 s to 20.4 s passes, one that starts at 9.4
    // s does not.
    return event.shape == ShapeContour && layer.startTime >= S - kContourSlack &&
           layer.startTime + layer.duration <= S + event.duration + kContourSlack;
}

bool MayBecomeFill(const ResultBlock& layer) { return layer.procMode != ProcAlloy && layer.procMode != ProcScatter; }

// Each fade within 45 % of the layer, both together within what a sound of
// this steadiness may take.
void LimitFades(ResultBlock& layer, float steadiness) {
    // A 2 s layer of steadiness 0 allows 0.9 s for each fade but 1.6 s for both, so two full fades
    // shrink to 0.8 s each. From a steadiness of about 0.83 the cap reaches twice 45 % and no
    // longer bites.
    const float q = std::max(0.0f, kFadeShareMax * layer.duration);
    layer.fadeIn = ClampOrLow(layer.fadeIn, 0.0f, q);
    layer.fadeOut = ClampOrLow(layer.fadeOut, 0.0f, q);
    const float cap = layer.duration * (0.12f * steadiness + 0.8f);
    const float sum = layer.fadeIn + layer.fadeOut;
    if (sum > cap) {
        layer.fadeIn *= cap / sum;
        layer.fadeOut *= cap / sum;
    }
}

// The layer's own sound, now in the middle of the event, placed as the build
// places a sound of the event's shape.
void PlaceOnEvent(ResultBlock& layer, const SyncEvent& event, const LibraryFile& file, const SourceRegion& region,
                  float rate, bool insideContour) {
    const float S = event.time - event.syncOffset;
    const float D = event.duration;
    const float L = file.duration;
    const float J = layer.steadiness;
    const float t0 = layer.startTime;
    const float d0 = layer.duration;
    if (insideContour) {
        // The region and the whole file must both be too short, since a long file with a short
        // region could still cover the span. For a 4 s layer the limit is 3.6 s.
        if (ExtendShortSources() && MayBecomeFill(layer) && L > 0.0f && d0 > 0.0f && region.length < kShortShare * d0 &&
            L < kShortShare * d0) {
            MakeFill(layer, L);
            return;
        }
        // The layer may grow a little, but not past what the region plays at this rate. At
        // steadiness 0.5 the growth is 30.5 %: 1 s becomes 1.305 s, while 4 s stops at 4.8 s
        // because of kMaxGrowth.
        const float d = std::min(d0 + std::min(kMaxGrowth, (0.25f * J + 0.18f) * d0), region.length / rate);
        layer.duration = d;
        const float span = std::max(kMinEventSpan, D);
        // The curve is read between the layer's two ends, given as fractions of the event. The
        // minimum span avoids a division by zero, and the clamps are needed because the layer may
        // stand up to half a second outside.
        float rise = 0.0f, fall = 0.0f;
        IntensityCurveFades(event, Clamp01((t0 - S) / span), Clamp01((d + t0 - S) / span), kFadeThreshold, d, rise,
                            fall);
        // Each fade is the largest of a fixed floor, a share of the length and the stretched curve
        // fade. At steadiness 0.5 and 2 s the fade in is at least 0.31 s, or 2.75 times the rise
        // if that is longer.
        const float c = 1.5f * J + 2.0f;
        layer.fadeIn = std::max({0.2f * J + 0.04f, (0.15f * J + 0.08f) * d, c * rise});
        layer.fadeOut = std::max({0.2f * J + 0.06f, (0.15f * J + 0.1f) * d, c * fall});
        return;
    }

    if (event.shape == ShapeSpot || event.shape == ShapeBloom) {
        // The sound's hit lands on the event's time unless that starts it
        // before the event's start less a margin.
        const float T = event.time - region.hitTime;
        // Take time 10, S 9.8, D 2, steadiness 0.5, a hit at 0.5 s and rate 1. T is 9.5 and m is
        // 0.27, so the layer starts at 9.53, and the source offset moves on by 0.03 s to keep the
        // hit at 10.
        const float m = std::min(1.0f, 0.15f * D) * J + 0.12f;
        const float start = std::max(S - m, T);
        const float d = std::max(kMinLayerLength, std::min(S + D + m, T + region.length / rate) - start);
        if (T < start) layer.sourceOffset = region.start + (start - T);
        layer.startTime = start;
        layer.duration = d;
        layer.fadeIn = std::max({0.02f * d, 0.01f, region.fadeIn});
        layer.fadeOut = std::max({0.04f * d, 0.03f, region.fadeOut});
    } else {
        layer.startTime = event.time - region.hitTime;
        layer.fadeIn = region.fadeIn;
        layer.fadeOut = region.fadeOut;
    }

    // A sound too short for a Bloom or Contour event spans it as a fill.
    if ((event.shape == ShapeBloom || event.shape == ShapeContour) && L < kShortShare * D) {
        if (ExtendShortSources()) {
            layer.startTime = S;
            layer.duration = D;
            // The test reads the length of the new region, which the caller has stored in
            // sourceDuration by now.
            if (MayBecomeFill(layer) && L > 0.0f && D > 0.0f && layer.sourceDuration < kShortShare * D)
                MakeFill(layer, L);
        } else if (event.shape == ShapeContour) {
            // Without extension the layer ends where its region runs out, rather than running on
            // in silence.
            layer.duration = std::min(region.length / rate, layer.duration);
        }
    }
}

}  // namespace

bool PrepareSwapPool(ProjectModel& model, const SyncEvent& event, const LibraryCollection& libraries,
                     std::vector<KeywordTerm>& terms, std::vector<const LibraryFile*>& pool) {
    // The switch goes into the model, so this has to run before the ranking calls, which are given
    // the model but not the event. The pool holds pointers to library files, not copies.
    model.weightAny = event.weightAny;
    terms = ParseKeywordTerms(event.keywords);
    ClearKeywordMatchCache(model);
    pool = EventCandidates(model, event, &libraries);
    return !pool.empty();
}

uint32_t SwapSeed(uint32_t buildCount, uint32_t clockSeconds, const void* layer) {
    // Only the low 32 bits of the address count; they set layers apart within one press count. The
    // mixing factor is odd, so two different build counts give different products, and repeated
    // presses on one layer within a second still differ.
    const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(layer));
    return ((buildCount * kSeedCountMix) ^ clockSeconds ^ address) * kDrawMultiplier + kDrawIncrement;
}

bool SwapLayerSound(ProjectModel& model, int layerIdx, LibraryCollection& libraries) {
    if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return false;
    ResultBlock& layer = model.blocks[layerIdx];
    if (!IsValidEventIndex(model, layer.eventIdx)) return false;
    if (layer.procMode == ProcScatter) return SwapScatterSounds(model, layerIdx, libraries);
    if (layer.procMode == ProcAlloy) return false;
    const SyncEvent& event = model.events[layer.eventIdx];

    // This has to come before the draw, because the number of alternatives sets how deep the draw
    // reaches.
    PushCurrentAlternative(layer);
    UpdateLibraryFeatureTables(libraries);
    std::vector<KeywordTerm> terms;
    std::vector<const LibraryFile*> pool;
    if (!PrepareSwapPool(model, event, libraries, terms, pool)) return false;
    if (event.pinned && !event.pinnedFile.empty()) pool = CollectSwapAlternatives(pool, event.pinnedFile);

    std::vector<ScoredFile> ranked =
        RankCandidates(model, pool, layer.weight, event.duration, event.shape, terms, kRankLimit, kRankIntensity);
    if (ranked.empty()) return false;

    // Every sound of the event, this layer's included, is to be avoided.
    std::vector<UsedRegion> sections;
    for (const ResultBlock& other : model.blocks) {
        if (other.eventIdx != layer.eventIdx || other.filepath.empty()) continue;
        // Paths are reduced to their first member here and below, so entries that begin with the
        // same file count as one sound.
        sections.push_back({FirstMemberOf(other.filepath), other.sourceOffset, other.sourceDuration, other.startTime,
                            CandidateGroupIdOf(pool, other.filepath)});
    }
    const std::string current = FirstMemberOf(layer.filepath);
    // Factors push sounds back without excluding them by themselves. A score of 80 falls to 0.8
    // for the current sound, which skips the other factors, and to 4 for an earlier one before its
    // reuse factor.
    for (ScoredFile& s : ranked) {
        if (FirstMemberOf(s.file->path) == current) {
            s.score *= kCurrentSoundFactor;
            continue;
        }
        if (InSourceHistory(layer, s.file->path)) s.score *= kEarlierSoundFactor;
        s.score *= ReuseFactor(s.file->path, sections, {}, 0.0f, 0.0f, s.file->groupId);
    }
    // Written as a negated comparison so that a NaN score goes too; it would break the ordering of
    // the sort below.
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [](const ScoredFile& s) { return !(s.score > 0.0f); }),
                 ranked.end());
    if (ranked.empty()) return false;
    // The factors have upset the order, and the draw looks only at the first n entries. The stable
    // sort leaves equal scores in ranking order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ScoredFile& a, const ScoredFile& b) { return a.score > b.score; });

    // Each press reaches deeper: 16 candidates at first, all 64 from the seventh.
    const size_t n = std::min({ranked.size(), static_cast<size_t>(kRankLimit),
                               kWindowPerAlternative * layer.alternatives.size() + kWindowPerAlternative});
    double total = 0.0;
    for (size_t i = 0; i < n; ++i) total += ranked[i].score;
    if (!(total > 0.0)) return false;
    // Raised once a draw is certain and before the seed is made, so that the next press starts
    // from another seed.
    ++model.buildCount;
    uint32_t seed = SwapSeed(static_cast<uint32_t>(model.buildCount), BuildClockSeconds(), &layer);
    const size_t at = DrawByScore(ranked, n, seed);
    const LibraryFile& file = *ranked[at].file;

    SetToneShares(layer, file);
    ApplyPitchVariation(layer, event.pitchVariation, seed);
    // The pitch has to be settled first, since the rate turns source seconds into layer seconds: a
    // 3 s region at rate 1.5 lasts 2 s.
    const float rate = PlaybackRate(layer.pitchVarShift);

    // A fill keeps its start, length and fades; only its source changes. The chunks go because
    // they belonged to the former sound.
    if (layer.procMode == ProcFill) {
        TakeFile(layer, file);
        layer.sourceOffset = 0.0f;
        layer.sourceDuration = file.duration;
        layer.muted = false;
        layer.fillChunks.clear();
        ++model.layerGeneration;
        return true;
    }

    // Decided before anything moves the layer. A 2 s layer inside a 10 s Contour event asks for a
    // 2 s region, any other layer for the length of the event.
    const bool insideContour = InsideContour(layer, event);
    const float wanted = insideContour ? layer.duration : event.duration;
    const SourceRegion region =
        ChooseSourceRegion(file, wanted, event.shape, seed, nullptr, 1.0f, kRegionCentre, &sections, nullptr);
    // These fields are set before PlaceOnEvent, which reads steadiness and sourceDuration and may
    // then replace the source offset.
    TakeFile(layer, file);
    layer.steadiness = SoundSteadiness(file);
    layer.sourceOffset = region.start;
    layer.sourceDuration = region.length;
    layer.audioSyncOffset = region.hitTime;
    PlaceOnEvent(layer, event, file, region, rate, insideContour);
    LimitFades(layer, layer.steadiness);
    layer.muted = false;
    ++model.layerGeneration;
    return true;
}

bool SwapScatterSounds(ProjectModel& model, int layerIdx, LibraryCollection& libraries) {
    if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return false;
    const int eventIdx = model.blocks[layerIdx].eventIdx;
    if (!IsValidEventIndex(model, eventIdx)) return false;
    const SyncEvent& event = model.events[eventIdx];
    std::vector<KeywordTerm> terms;
    std::vector<const LibraryFile*> pool;
    if (!PrepareSwapPool(model, event, libraries, terms, pool)) return false;
    // The table is cleared again along with the terms, so the ranking does not meet matches made
    // for the dropped keywords.
    if (KeywordsMatchNothing(model, pool, terms)) {
        terms.clear();
        ClearKeywordMatchCache(model);
    }

    std::vector<std::string> members;
    for (const ResultBlock& other : model.blocks)
        if (other.eventIdx == eventIdx && other.procMode == ProcScatter)
            for (const ScatterSource& source : other.scatterSources) members.push_back(source.filepath);

    ResultBlock& layer = model.blocks[layerIdx];
    // A negative srcW means no source weight is known, and the weight of the layer stands in.
    const float wanted = layer.srcW >= 0.0f ? layer.srcW : layer.weight;
    std::vector<ScoredFile> ranked =
        RankCandidateFiles(model, pool, wanted, kScatterRankLength, ShapeScatter, terms, kRankLimit,
                           kRankIntensity, &members, -1.0f, 0);
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [](const ScoredFile& s) { return !(s.score > 0.0f); }),
                 ranked.end());
    if (ranked.empty()) return false;
    ++model.buildCount;
    uint32_t seed = SwapSeed(static_cast<uint32_t>(model.buildCount), BuildClockSeconds(), &layer);
    const LibraryFile& file = *PickAmongBest(ranked, kScatterPool, seed);

    // Recorded only now that no early return is left, so a failed Scatter swap adds no
    // alternative.
    PushCurrentAlternative(layer);
    TakeFile(layer, file);
    // The next swap therefore aims at the weight of this sound, not at that of the first one.
    layer.weight = layer.srcW;
    SetToneShares(layer, file);
    layer.muted = false;
    layer.scatterSources = {ScatterSource{file.path, file.fileId, file.name}};
    layer.scatterSlices.clear();
    // Kept last, as the layer reference must not be used once the rebuild may have changed the
    // list.
    RebuildScatterBlocks(model, eventIdx);
    return true;
}

/*
 * Raises or lowers the number of Scatter layers an event has, then has the hits of the remaining
 * layers generated anew. The layers live in model.blocks and are reached here through pointers
 * sorted by lane. Erasing from that vector or inserting into it makes such pointers stale, so both
 * changes go by uid and copied values, and the rebuild gathers its pointers afresh. An added layer
 * is a copy of the last lane's layer with a different library sound put into it.
 */
#include "build/ScatterLayers.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/CandidateRanking.h"
#include "build/EventMaterials.h"
#include "build/KeywordMatchTable.h"
#include "build/RandomDraw.h"
#include "build/ScatterHitAssignment.h"
#include "build/SwapCandidates.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "core/ScatterRenderQueue.h"
#include "core/ShapeType.h"
#include "core/TextUtil.h"

namespace {

constexpr uint32_t kPickSeedMultiplier = 0x9E3779B1u;

bool IsPinned(const SyncEvent& event, const std::string& path) {
    return std::find(event.pinnedFiles.begin(), event.pinnedFiles.end(), path) != event.pinnedFiles.end();
}

std::vector<ResultBlock*> LayersByLane(ProjectModel& model, int eventIdx) {
    std::vector<ResultBlock*> layers = ScatterMemberIndices(model, eventIdx);
    std::stable_sort(layers.begin(), layers.end(),
                     [](const ResultBlock* a, const ResultBlock* b) { return a->scatterLane < b->scatterLane; });
    return layers;
}

// Goes from the last lane down and only notes uids at first, as the erase shifts the blocks that
// lanes points to. With lanes A, B, C, D, D pinned and 2 wanted, C and B go while A and D stay.
bool RemoveUnpinned(ProjectModel& model, int eventIdx, const std::vector<ResultBlock*>& lanes, size_t wanted) {
    const SyncEvent& event = model.events[eventIdx];
    std::vector<int32_t> doomed;
    size_t remaining = lanes.size();
    for (size_t i = lanes.size(); i-- > 0 && remaining > wanted;) {
        if (IsPinned(event, lanes[i]->filepath)) continue;
        doomed.push_back(lanes[i]->uid);
        --remaining;
    }
    if (doomed.empty()) return false;
    model.blocks.erase(std::remove_if(model.blocks.begin(), model.blocks.end(),
                                      [&doomed](const ResultBlock& b) {
                                          return std::find(doomed.begin(), doomed.end(), b.uid) != doomed.end();
                                      }),
                       model.blocks.end());
    return true;
}

// Whatever is not overwritten here, such as the event index and processing mode, carries over from
// the template. The uid must be new because blocks are found and erased by it. Emptying the slices
// makes AssignScatterHits choose them for the new sound instead of keeping the template's.
ResultBlock MakeAddedLayer(const ResultBlock& templ, const LibraryFile& file, int32_t lane, int32_t track) {
    ResultBlock layer = templ;
    layer.uid = NextBlockUid();
    layer.alternatives.clear();
    layer.selectedAlternative = -1;
    layer.muted = false;
    layer.userVolume = 1.0f;
    layer.scatterLane = lane;
    layer.track = track;
    layer.filepath = file.path;
    layer.fileId = file.fileId;
    layer.name = file.name;
    layer.weight = Clamp01(file.weight);
    layer.srcW = layer.weight;
    SetToneShares(layer, file);
    layer.scatterSources = {ScatterSource{file.path, file.fileId, file.name}};
    layer.scatterSlices.clear();
    layer.scatterHits.clear();
    return layer;
}

bool AddLayers(ProjectModel& model, int eventIdx, const std::vector<ResultBlock*>& lanes, int32_t wanted,
               const LibraryCollection* libraries) {
    const SyncEvent& event = model.events[eventIdx];
    model.weightAny = event.weightAny;
    std::vector<KeywordTerm> terms = ParseKeywordTerms(event.keywords);
    ClearKeywordMatchCache(model);
    const std::vector<const LibraryFile*> candidates = EventCandidates(model, event, libraries);
    // Keywords that fit no candidate are given up, so the ranking below runs without terms; the
    // match cache is emptied again because the terms changed.
    if (KeywordsMatchNothing(model, candidates, terms)) {
        terms.clear();
        ClearKeywordMatchCache(model);
    }

    // A copy, not a reference: the first insert into model.blocks can move its storage. For the
    // same reason the used paths are gathered before the loop and lanes is not read inside it.
    const ResultBlock templ = *lanes.back();
    int32_t lane = templ.scatterLane;
    std::vector<std::string> used;
    for (const ResultBlock* layer : lanes) used.push_back(layer->filepath);
    const float meanWeight = EventMeanWeight(event);

    const uint32_t k = static_cast<uint32_t>(++model.buildCount);
    // The multiplier is odd, so two different build counts give different products, and two calls
    // within the same second start from different seeds.
    uint32_t x = (k * kPickSeedMultiplier) ^ static_cast<uint32_t>(std::time(nullptr));

    const int32_t have = static_cast<int32_t>(lanes.size());
    int32_t added = 0;
    // v is the position the new layer takes: with 3 layers and 5 wanted it runs through 3 and 4.
    // Each pass ranks again because the target weight depends on v.
    for (int32_t v = have; v < wanted; ++v) {
        std::vector<ScoredFile> ranked = RankCandidateFiles(
            model, candidates, ScatterLayerTargetWeight(meanWeight, v), kScatterRankLength, ShapeScatter, terms,
            kScatterRankMax, kScatterRankIntensity, nullptr, -1.0f, 0);
        ranked.erase(std::remove_if(ranked.begin(), ranked.end(),
                                    [&used](const ScoredFile& s) {
                                        // Written as a negated comparison so that a NaN score is
                                        // dropped along with zero and negative ones.
                                        return !(s.score > 0.0f) ||
                                               std::find(used.begin(), used.end(), s.file->path) != used.end();
                                    }),
                     ranked.end());
        if (ranked.empty()) break;
        const LibraryFile* chosen = PickAmongBest(ranked, kScatterPickPool, x);

        // Searched again in each pass, since the previous insert may have made any iterator
        // invalid.
        auto at = std::find_if(model.blocks.begin(), model.blocks.end(),
                               [&templ](const ResultBlock& b) { return b.uid == templ.uid; });
        if (at == model.blocks.end()) break;
        ++lane;
        ResultBlock layer = MakeAddedLayer(templ, *chosen, lane, templ.track + (v - have) + 1);
        // Earlier additions are skipped, which keeps the new blocks in lane order: with the
        // template at index 5 the first goes to 6 and the second to 7.
        model.blocks.insert(at + 1 + added, std::move(layer));
        used.push_back(chosen->path);
        ++added;
    }
    return added > 0;
}

}  // namespace

int32_t DefaultScatterLayerCount(const SyncEvent& event) {
    if (event.pinnedFiles.empty()) return kScatterDefaultLayers;
    return std::min(static_cast<int32_t>(event.pinnedFiles.size()), kScatterMaxLayers);
}

int32_t WantedScatterLayerCount(const SyncEvent& event) {
    // A scatterSounds above the maximum is returned unchanged; the limit is applied in
    // ChangeScatterLayers.
    return event.scatterSounds > 0 ? event.scatterSounds : DefaultScatterLayerCount(event);
}

int32_t CountScatterLayers(const ProjectModel& model, int eventIdx) {
    int32_t n = 0;
    for (const ResultBlock& layer : model.blocks)
        if (layer.eventIdx == eventIdx && layer.procMode == ProcScatter && !layer.scatterSources.empty()) ++n;
    return n;
}

// The offset repeats after four positions. With a mean of 0.5, positions 3, 4 and 5 aim at 0.62,
// 0.44 and 0.50.
float ScatterLayerTargetWeight(float meanWeight, int32_t v) {
    return Clamp01((meanWeight - kScatterWeightBelowMean) +
                   static_cast<float>(v % kScatterWeightCycle) * kScatterWeightStep);
}

bool ChangeScatterLayers(ProjectModel& model, int eventIdx, int32_t count, const LibraryCollection* libraries) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    const int32_t wanted = std::clamp(count, kScatterMinLayers, kScatterMaxLayers);
    std::vector<ResultBlock*> lanes = LayersByLane(model, eventIdx);
    if (lanes.empty()) return false;
    const int32_t have = static_cast<int32_t>(lanes.size());
    bool changed = false;
    if (wanted < have)
        changed = RemoveUnpinned(model, eventIdx, lanes, static_cast<size_t>(wanted));
    else if (wanted > have)
        changed = AddLayers(model, eventIdx, lanes, wanted, libraries);
    // The pointers in lanes may be stale by now and must not be used after this. The result tells
    // whether the number of layers changed, whatever the rebuild returns.
    if (changed) RebuildScatterBlocks(model, eventIdx);
    return changed;
}

bool RebuildScatterBlocks(ProjectModel& model, int eventIdx) {
    if (!IsValidEventIndex(model, eventIdx)) return false;
    // AssignScatterHits sorts this local list of pointers; the order inside model.blocks is not
    // touched.
    std::vector<ResultBlock*> layers = ScatterMemberIndices(model, eventIdx);
    if (!AssignScatterHits(model.events[eventIdx], layers)) return false;
    ++model.layerGeneration;
    return true;
}

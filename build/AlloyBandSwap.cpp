#include "build/AlloyBandSwap.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "build/BuildMeasures.h"
#include "build/CandidateRanking.h"
#include "build/KeywordMatchTable.h"
#include "build/LibraryFeatureTables.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "library/CandidateFiles.h"
#include "library/MultiMonoGroups.h"

namespace {
constexpr float kBandWeightStep = 0.1f;  // low and high bands aim this far from the mean
constexpr int32_t kSwapRankCount = 16;
constexpr float kSwapRankIntensity = 0.5f;

const std::string& BandPath(const ResultBlock& layer, int band) {
    switch (band) {
    case AlloyBandMid: return layer.alloyMid.filepath;
    case AlloyBandHigh: return layer.alloyHigh.filepath;
    case AlloyBandEnv: return layer.alloyEnv.filepath;
    default: return layer.filepath;
    }
}
}  // namespace

bool SwapAlloyBandSound(ProjectModel& model, int layerIdx, int band, LibraryCollection& collection) {
    UpdateLibraryFeatureTables(collection);
    if (band < AlloyBandBase || band > AlloyBandEnv) return false;
    if (layerIdx < 0 || static_cast<size_t>(layerIdx) >= model.blocks.size()) return false;
    ResultBlock& layer = model.blocks[layerIdx];
    if (layer.procMode != ProcAlloy) return false;
    if (!IsValidEventIndex(model, layer.eventIdx)) return false;
    SyncEvent& event = model.events[layer.eventIdx];

    std::vector<const LibraryFile*> pool =
        CandidateFilesForGroup(collection, ResolveEventGroup(model.trackLayout, event), event.libFilter);
    if (pool.empty()) pool = CandidateFilesForGroup(collection, -1, event.libFilter);

    // The sounds of every band, so the swap brings in one the layer does not play yet.
    std::vector<std::string> avoid;
    for (int b = AlloyBandBase; b <= AlloyBandEnv; ++b)
        if (!BandPath(layer, b).empty()) avoid.push_back(FirstMemberOf(BandPath(layer, b)));

    const float mean = EventMeanWeight(event);
    float target = mean;
    if (band == AlloyBandBase) target = Clamp01(mean - kBandWeightStep);
    if (band == AlloyBandHigh) target = Clamp01(mean + kBandWeightStep);

    // The build's ranking, so the project's bans and the event's keywords
    // hold; the best-ranked sound the layer does not play yet is taken.
    pool.erase(std::remove_if(pool.begin(), pool.end(),
                              [&avoid](const LibraryFile* file) {
                                  return std::find(avoid.begin(), avoid.end(), FirstMemberOf(file->path)) !=
                                         avoid.end();
                              }),
               pool.end());
    model.weightAny = event.weightAny;
    ClearKeywordMatchCache(model);
    const std::vector<ScoredFile> ranked =
        RankCandidates(model, pool, target, event.duration, event.shape, ParseKeywordTerms(event.keywords),
                       kSwapRankCount, kSwapRankIntensity);
    const LibraryFile* chosen = ranked.empty() ? nullptr : ranked.front().file;
    if (!chosen) return false;

    float length = chosen->duration > 0.0f ? std::min(chosen->duration, event.duration) : event.duration;
    if (band == AlloyBandBase) {
        layer.filepath = chosen->path;
        layer.fileId = chosen->fileId;
        layer.sourceOffset = 0.0f;
        layer.sourceDuration = length;
    } else {
        AlloyBandRef& ref = band == AlloyBandMid ? layer.alloyMid : band == AlloyBandHigh ? layer.alloyHigh
                                                                                          : layer.alloyEnv;
        ref.filepath = chosen->path;
        ref.fileId = chosen->fileId;
        ref.offset = 0.0f;
        ref.duration = length;
        ref.name = chosen->name;
    }
    if (band == AlloyBandEnv) {
        event.alloyShapeFile.clear();
        event.alloyShapeId.clear();
        layer.srcW = Clamp01(chosen->weight);
        float tilt = 2.0f * (mean - layer.srcW);
        layer.alloyTilt = std::isnan(tilt) ? -1.0f : std::clamp(tilt, -1.0f, 1.0f);
    }
    ++model.layerGeneration;
    return true;
}

/*
 * Picks library sounds by weighted chance and looks sounds up by group key. CollectSwapCandidates
 * takes the scores from RankCandidates, scales them by ReuseFactor, removes entries with no score
 * left and hands the rest to DrawByScore; PickAmongBest uses the same draw on the top of a list
 * that its caller scored. CollectSwapAlternatives involves no chance and orders by tone distance
 * alone. The caller owns the seed and each draw advances it, so the order of calls decides what
 * later draws give.
 */
#include "build/SwapCandidates.h"

#include <algorithm>
#include <utility>

#include "build/BuildMeasures.h"
#include "build/RandomDraw.h"
#include "core/TextUtil.h"

namespace {
constexpr int32_t kSwapRankCount = 16;
constexpr float kSwapRankIntensity = 0.5f;
constexpr float kSwapReuseExtra = 0.1f;
constexpr float kMaxAlternativeDistance = 1.5f;
constexpr size_t kMaxAlternatives = 5;
// Weights of the tone descriptor entries in the alternatives' distance;
// crest, temporal centroid and flux do not count.
constexpr float kAlternativeWeights[kToneDescriptorSize] = {3.0f, 3.0f, 3.0f, 3.0f, 3.0f, 2.0f, 2.0f,
                                                            1.5f, 1.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f};

// Weighted sum of squared differences with no square root taken, so kMaxAlternativeDistance limits
// the squared value: a gap of 0.7 in one entry of weight 3 gives 1.47 and stays under 1.5.
float ToneDistance(const ToneDescriptor& a, const ToneDescriptor& b) {
    float d = 0.0f;
    for (int k = 0; k < kToneDescriptorSize; ++k) {
        const float x = a.values[k] - b.values[k];
        d += kAlternativeWeights[k] * x * x;
    }
    return d;
}
}  // namespace

size_t DrawByScore(const std::vector<ScoredFile>& list, uint32_t& seed) {
    return DrawByScore(list, list.size(), seed);
}

size_t DrawByScore(const std::vector<ScoredFile>& list, size_t count, uint32_t& seed) {
    const size_t n = std::min(count, list.size());
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) sum += list[i].score;
    // Scores 3 and 1 with a draw of 0.8 give a threshold of 3.2; the running sum is 3 after the
    // first entry and 4 after the second, so index 1 is returned.
    const double threshold = DrawUnit(seed) * sum;
    double running = 0.0;
    for (size_t i = 0; i < n; ++i) {
        running += list[i].score;
        if (running >= threshold) return i;
    }
    return 0;
}

// Reorders the caller's list; a poolSize of 0 still leaves the best entry to draw from.
const LibraryFile* PickAmongBest(std::vector<ScoredFile>& ranked, size_t poolSize, uint32_t& seed) {
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ScoredFile& a, const ScoredFile& b) { return a.score > b.score; });
    return ranked[DrawByScore(ranked, std::max<size_t>(1, poolSize), seed)].file;
}

const LibraryFile* CollectSwapCandidates(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                         const SyncEvent& event, const std::vector<KeywordTerm>& terms,
                                         float weightTarget, int32_t /*band*/,
                                         const std::vector<UsedRegion>& eventUsed,
                                         const std::vector<UsedRegion>& buildUsed, float time, uint32_t& seed,
                                         const std::string& excludedPath) {
    std::vector<ScoredFile> ranked = RankCandidates(model, candidates, weightTarget, event.duration, event.shape, terms,
                                                    kSwapRankCount, kSwapRankIntensity);
    const std::string excludedKey = excludedPath.empty() ? std::string() : FirstMemberOf(excludedPath);
    for (ScoredFile& s : ranked) {
        s.score *= ReuseFactor(s.file->path, eventUsed, buildUsed, kSwapReuseExtra, time, s.file->groupId);
        // A zero score is the mark for removal; the erase below also drops sounds that ReuseFactor
        // brought to zero.
        if (!excludedPath.empty() && FirstMemberOf(s.file->path) == excludedKey) s.score = 0.0f;
    }
    // The negated test also drops a NaN score, which would spoil the sum in DrawByScore.
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(), [](const ScoredFile& s) { return !(s.score > 0.0f); }),
                 ranked.end());
    if (ranked.empty()) return nullptr;
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const ScoredFile& a, const ScoredFile& b) { return a.score > b.score; });
    return ranked[DrawByScore(ranked, seed)].file;
}

std::vector<const LibraryFile*> CollectSwapAlternatives(const std::vector<const LibraryFile*>& candidates,
                                                        const std::string& referencePath) {
    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [&referencePath](const LibraryFile* f) { return f->path == referencePath; });
    // The match is by exact path, not by group key, so another channel file of the same set does
    // not count as the reference.
    if (found == candidates.end()) return candidates;
    const LibraryFile* reference = *found;
    const ToneDescriptor ref = ToneProfileOf(*reference);

    std::vector<std::pair<float, const LibraryFile*>> near;
    for (const LibraryFile* f : candidates) {
        if (f == reference) continue;
        const float d = ToneDistance(ToneProfileOf(*f), ref);
        if (d < kMaxAlternativeDistance) near.emplace_back(d, f);
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<const LibraryFile*> out{reference};
    for (size_t i = 0; i < near.size() && i < kMaxAlternatives; ++i) out.push_back(near[i].second);
    return out;
}

AlloyBandRef AlloyBandSource(const ResultBlock& layer, int band) {
    switch (band) {
    case AlloyBandBase:
        return {layer.filepath, layer.fileId, layer.sourceOffset, layer.sourceDuration,
                FileNameFromPath(layer.filepath)};
    case AlloyBandMid: return layer.alloyMid;
    case AlloyBandHigh: return layer.alloyHigh;
    // Takes AlloyBandEnv and also any number outside the enum.
    default: return layer.alloyEnv;
    }
}

uint64_t CandidateGroupIdOf(const std::vector<const LibraryFile*>& candidates, const std::string& path) {
    const std::string key = FirstMemberOf(path);
    // Only the given path is reduced to its key; a candidate must carry that key as its own path
    // to match.
    for (const LibraryFile* f : candidates)
        if (f->path == key) return f->groupId;
    return 0;
}

bool InSourceHistory(const ResultBlock& layer, const std::string& path) {
    const std::string key = FirstMemberOf(path);
    for (const LayerAlternative& old : layer.alternatives)
        if (FirstMemberOf(old.filepath) == key) return true;
    return false;
}

/*
 * Turns candidate files into a short list for one layer. RankCandidateFiles calls RankCandidates
 * and then drops excluded paths; RankCandidates hands ScoreFileForEvent to RankCandidatesWith,
 * which filters, scores, damps and cuts. The model is shared state: its bans, repetition memory
 * and rebuild set steer the result, and its wildcard seed moves on with each extra drawn, so
 * earlier calls can change later lists.
 */
#include "build/CandidateRanking.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "build/KeywordMatchTable.h"
#include "library/FindQuery.h"

namespace {
// Compared with the score before damping, so a recently used file stays listed with a lower score
// instead of falling out.
constexpr float kMinListedScore = 5.0f;
constexpr float kMinFallbackScore = 0.01f;
constexpr float kRepetitionSlope = 0.8f;
// The floor is reached at a remembered value of 3.75, since 1 / (0.8 x 3.75 + 1) = 0.25; a value
// of 1 gives about 0.56.
constexpr float kMinRepetitionFactor = 0.25f;
constexpr float kRebuildFactor = 0.15f;
// Up to this many picks the list is never padded with extras.
constexpr int32_t kMaxPlainCount = 7;
// With wildcards on, 8 places give 2 extras, so a caller can get more than maxCount files back.
constexpr int32_t kExtrasDivisor = 4;
constexpr uint32_t kSeedMultiplier = 1664525u;
constexpr uint32_t kSeedIncrement = 1013904223u;
constexpr double kSeedScale = 1.0 / 16777216.0;  // 2^-24

// Equal scores keep candidate order.
void SortBest(std::vector<ScoredFile>& list) {
    std::stable_sort(list.begin(), list.end(), [](const ScoredFile& a, const ScoredFile& b) { return a.score > b.score; });
}
}  // namespace

std::vector<ScoredFile> RankCandidates(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                       float weightTarget, float length, int32_t shape,
                                       const std::vector<KeywordTerm>& terms, int32_t maxCount, float intensity,
                                       const ToneProfile* toneProfile, float characterTarget, int32_t layerCount) {
    return RankCandidatesWith(ScoreFileForEvent, model, candidates, weightTarget, length, shape, terms, maxCount,
                              intensity, toneProfile, characterTarget, layerCount);
}

std::vector<ScoredFile> RankCandidatesWith(FileScorer scorer, ProjectModel& model,
                                           const std::vector<const LibraryFile*>& candidates, float weightTarget,
                                           float length, int32_t shape, const std::vector<KeywordTerm>& terms,
                                           int32_t maxCount, float intensity, const ToneProfile* toneProfile,
                                           float characterTarget, int32_t layerCount) {
    if (model.weightAny) weightTarget = -1.0f;
    // The table is read by candidate index; a negative entry drops the file before it is scored.
    // Without terms the scorer gets an empty keyword value.
    const std::vector<float>* table = terms.empty() ? nullptr : &KeywordMatchTable(model, candidates, terms);

    std::vector<ScoredFile> result;
    const LibraryFile* best = nullptr;
    float bestScore = 0.0f;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const LibraryFile& file = *candidates[i];
        if (IsFileBanned(model, file) || IsSilentFile(file)) continue;
        std::optional<float> keyword;
        if (table) {
            if ((*table)[i] < 0.0f) continue;
            keyword = (*table)[i];
        }
        float v = scorer(file, weightTarget, length, shape, terms, intensity, toneProfile, characterTarget, layerCount,
                         keyword);
        if (v > 0.0f && v > bestScore) {
            best = &file;
            bestScore = v;
        }
        // Written as a negated test so that a NaN score is skipped too.
        if (!(v > kMinListedScore)) continue;
        float f = 1.0f;
        if (!model.repetitionMemory.empty()) {
            auto it = model.repetitionMemory.find(file.path);
            if (it != model.repetitionMemory.end())
                f = std::max(kMinRepetitionFactor, 1.0f / (kRepetitionSlope * it->second + 1.0f));
        }
        if (!model.rebuildSet.empty() && model.rebuildSet.count(file.path)) f *= kRebuildFactor;
        result.push_back({&file, f * v});
    }
    // Reached only when no file scored above 5. The fallback skips the damping, so the best weak
    // match is returned even if it was just used.
    if (result.empty() && best) result.push_back({best, std::max(kMinFallbackScore, bestScore)});

    const int32_t n = static_cast<int32_t>(result.size());
    const int32_t c = std::min(maxCount, n);
    // Extras need files beyond the cut, so c == n takes the plain way; a maxCount of 0 or less
    // ends here with an empty list.
    if (!model.wildcardPicks || c <= kMaxPlainCount || c == n) {
        if (c < 1) return {};
        SortBest(result);
        result.resize(static_cast<size_t>(c));
        return result;
    }

    SortBest(result);
    // A seed of 0 means unset; forcing the lowest bit keeps the clock value from being 0 again.
    if (model.wildcardSeed == 0) {
        auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
        model.wildcardSeed = static_cast<uint32_t>(ticks) | 1u;
    }
    // Weighted draws from the tail, so that repeated builds vary beyond the top list.
    const int32_t k = c / kExtrasDivisor;
    int32_t drawn = 0;
    for (int32_t i = c; drawn < k && i < n; ++i, ++drawn) {
        double S = 0.0;
        for (int32_t j = i; j < n; ++j) S += result[j].score;
        model.wildcardSeed = model.wildcardSeed * kSeedMultiplier + kSeedIncrement;
        // File j is picked in proportion to its score: with tail scores 6, 3 and 1 and a draw of
        // 0.7 the threshold is 7, and the running sums 6 and 9 choose the second.
        double threshold = static_cast<double>(model.wildcardSeed >> 8) * kSeedScale * S;
        int32_t pick = n - 1;
        double running = 0.0;
        for (int32_t j = i; j < n; ++j) {
            running += result[j].score;
            if (running >= threshold) {
                pick = j;
                break;
            }
        }
        // Moves the pick out of the range of the next draw, so no entry is drawn twice.
        std::swap(result[i], result[pick]);
    }
    result.resize(static_cast<size_t>(std::min(c + k, n)));
    SortBest(result);
    return result;
}

std::vector<ScoredFile> RankCandidateFiles(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                           float weightTarget, float length, int32_t shape,
                                           const std::vector<KeywordTerm>& terms, int32_t maxCount, float intensity,
                                           const std::vector<std::string>* exclude, float characterTarget,
                                           int32_t layerCount) {
    std::vector<ScoredFile> ranked = RankCandidates(model, candidates, weightTarget, length, shape, terms, maxCount,
                                                    intensity, nullptr, characterTarget, layerCount);
    if (!exclude || exclude->empty()) return ranked;
    // Exclusion comes after the cut, so excluded files have used up places and the list can end up
    // shorter than maxCount, or empty.
    ranked.erase(std::remove_if(ranked.begin(), ranked.end(),
                                [exclude](const ScoredFile& s) {
                                    return std::find(exclude->begin(), exclude->end(), s.file->path) != exclude->end();
                                }),
                 ranked.end());
    return ranked;
}

#pragma once
// The build's one way of asking which library files suit a layer: filter by
// bans and keywords, score, damp repeated sounds, keep the best few and a few
// weighted random extras.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build/FileMatchScore.h"
#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"

struct ScoredFile {
    const LibraryFile* file = nullptr;
    float score = 0.0f;
};

// Scores one file for a layer; at or below 0 the file does not fit.
using FileScorer = float (*)(const LibraryFile& file, float weightTarget, float eventDuration, int32_t shape,
                             const std::vector<KeywordTerm>& terms, float intensity, const ToneProfile* toneProfile,
                             float characterTarget, int32_t layerCount, std::optional<float> keywordScore);

// Best first. Reads the model's banned lists, weightAny switch, repetition
// memory, rebuild set and keyword cache; advances its wildcard seed.
std::vector<ScoredFile> RankCandidates(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                       float weightTarget, float length, int32_t shape,
                                       const std::vector<KeywordTerm>& terms, int32_t maxCount, float intensity,
                                       const ToneProfile* toneProfile = nullptr, float characterTarget = -1.0f,
                                       int32_t layerCount = 0);

// RankCandidates with another per-file scorer in place of ScoreFileForEvent.
std::vector<ScoredFile> RankCandidatesWith(FileScorer scorer, ProjectModel& model,
                                           const std::vector<const LibraryFile*>& candidates, float weightTarget,
                                           float length, int32_t shape, const std::vector<KeywordTerm>& terms,
                                           int32_t maxCount, float intensity, const ToneProfile* toneProfile,
                                           float characterTarget, int32_t layerCount);

// The ranking as the Scatter layer change asks for it: RankCandidates
// without a tone profile, leaving out the files whose paths are in exclude
// (may be null). A score at or below 0 means the file does not fit.
std::vector<ScoredFile> RankCandidateFiles(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                           float weightTarget, float length, int32_t shape,
                                           const std::vector<KeywordTerm>& terms, int32_t maxCount, float intensity,
                                           const std::vector<std::string>* exclude, float characterTarget,
                                           int32_t layerCount);

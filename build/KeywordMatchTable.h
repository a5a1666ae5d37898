#pragma once
// Every candidate file rated once against an event's keyword terms: 0..50,
// or -1 when a required term misses or an excluded term hits. Long lists are
// scored in slices on several threads; the last table stays in the model.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"

constexpr float kKeywordFullScore = 50.0f;
constexpr size_t kKeywordParallelMinFiles = 4000;
constexpr unsigned kKeywordMaxThreads = 16;

// What the slices of one table share: read-only inputs and the score list,
// already sized to the file count; each slice writes only its own entries.
struct KeywordSliceContext {
    const std::vector<const LibraryFile*>* files = nullptr;
    const std::vector<KeywordTerm>* terms = nullptr;
    std::vector<float>* scores = nullptr;
    float fullScore = kKeywordFullScore;
};

// The mode digit, the word and a unit separator per term.
std::string KeywordCacheKey(const std::vector<KeywordTerm>& terms);

float ScoreKeywordFile(const LibraryFile& file, const std::vector<KeywordTerm>& terms,
                       float fullScore = kKeywordFullScore);

// Scores files first..last-1 of the context in place.
void ScoreKeywordSlice(const KeywordSliceContext& context, size_t first, size_t last);

// The table for the candidates and terms, owned by the model and valid until
// the next call. Reused while a list of the same files (by the texts scored)
// and the same terms come back.
const std::vector<float>& KeywordMatchTable(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                            const std::vector<KeywordTerm>& terms);

// True when some term could match but no candidate scores above 0; false for
// an empty list, no terms, or terms that only exclude or are too short.
bool KeywordsMatchNothing(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                          const std::vector<KeywordTerm>& terms);

// Forgets the stored table; the build calls it at the start of each event.
void ClearKeywordMatchCache(ProjectModel& model);

namespace detail {
using KeywordSliceFn = std::function<void(const KeywordSliceContext&, size_t, size_t)>;

// Runs the slices (one pass below the parallel threshold or with fewer than
// two hardware threads). False when any slice failed: its entries are then
// incomplete.
bool RunKeywordSlices(const KeywordSliceContext& context, unsigned hardwareThreads,
                      const KeywordSliceFn& scoreSlice);

const std::vector<float>& KeywordMatchTableWith(ProjectModel& model,
                                                const std::vector<const LibraryFile*>& candidates,
                                                const std::vector<KeywordTerm>& terms, unsigned hardwareThreads,
                                                const KeywordSliceFn& scoreSlice);
}  // namespace detail

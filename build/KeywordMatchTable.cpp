/*
 * Scores a list of candidate files against keyword terms and keeps the last table in the model. A
 * request builds a key from the terms and a hash from the files' texts; if both match the stored
 * ones, the old table is returned. Otherwise the table is resized and filled in slices, where each
 * slice writes only its own range and so needs no lock. A run with a failed slice still returns
 * its table but leaves the cache invalid, so the next request scores again.
 */
#include "build/KeywordMatchTable.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "build/KeywordPatterns.h"
#include "core/Hash.h"

namespace {

// Marks where a word ends: without it the terms "a" and "b" in mode 0 would give "0a0b", the same
// key as the single word "a0b".
constexpr char kKeySeparator = 0x1F;

// Exceptions stop at the slice: the failure is logged and handed back, so the
// caller knows the table is incomplete.
void RunKeywordSliceGuarded(const detail::KeywordSliceFn& scoreSlice, const KeywordSliceContext& context, size_t first,
                     size_t last, std::atomic<bool>& failed) {
    // An exception that left a thread's function would end the whole program, so nothing may pass
    // this point.
    try {
        scoreSlice(context, first, last);
    } catch (const std::exception& e) {
        printf("[Thread] keyword slice failed: %s\n", e.what());
        failed = true;
    } catch (...) {
        printf("[Thread] keyword slice failed: %s\n", "unknown exception");
        failed = true;
    }
}

// The texts a score reads, for every file in order: equal hashes mean the
// stored table still holds for the list, wherever the list now lives.
uint64_t CandidateListHash(const std::vector<const LibraryFile*>& candidates) {
    uint64_t h = kFnv1aOffsetBasis;
    for (const LibraryFile* file : candidates)
        for (const std::string* text : {&file->path, &file->name, &file->description, &file->keywordText}) {
            // The length goes in before the bytes so that "ab" followed by "c" hashes differently
            // from "a" followed by "bc". A text that scoring starts to read must be added to this
            // list, or stale tables would be reused.
            const uint64_t length = text->size();
            h = HashBytesFnv1a(h, &length, sizeof length);
            h = HashBytesFnv1a(h, text->data(), text->size());
        }
    return h;
}

}  // namespace

std::string KeywordCacheKey(const std::vector<KeywordTerm>& terms) {
    std::string key;
    for (const KeywordTerm& t : terms) {
        key += static_cast<char>('0' + std::clamp<int32_t>(t.mode, 0, 9));
        key += t.word;
        key += kKeySeparator;
    }
    return key;
}

// Averages the ranks of the counted terms, where 3 is the best rank. Two optional terms, one found
// in the name (3) and one missing (0), give 3 / (3 * 2) = 0.5, so 25 of 50.
float ScoreKeywordFile(const LibraryFile& file, const std::vector<KeywordTerm>& terms, float fullScore) {
    int sum = 0;
    int counted = 0;
    for (const KeywordTerm& term : terms) {
        int level = KeywordMatchRank(file, term);
        bool counts = term.word.size() > 1;
        if (term.mode == KeywordTerm::Required) {
            if (level == 0) return -1.0f;
            if (counts) {
                sum += level;
                ++counted;
            }
        } else if (term.mode == KeywordTerm::Excluded) {
            if (level > 0) return -1.0f;
        } else if (counts) {
            sum += level;
            ++counted;
        }
    }
    // Zero means allowed but unmatched, distinct from the -1 of a rejected file; the test also
    // prevents a division by zero.
    if (counted == 0 || sum == 0) return 0.0f;
    return std::min(static_cast<float>(sum) / (3.0f * static_cast<float>(counted)), 1.0f) * fullScore;
}

void ScoreKeywordSlice(const KeywordSliceContext& context, size_t first, size_t last) {
    const std::vector<const LibraryFile*>& files = *context.files;
    std::vector<float>& scores = *context.scores;
    last = std::min({last, files.size(), scores.size()});
    for (size_t i = first; i < last; ++i) scores[i] = ScoreKeywordFile(*files[i], *context.terms, context.fullScore);
}

namespace detail {

bool RunKeywordSlices(const KeywordSliceContext& context, unsigned hardwareThreads,
                      const KeywordSliceFn& scoreSlice) {
    const size_t n = context.scores->size();
    std::atomic<bool> failed{false};
    if (n < kKeywordParallelMinFiles || hardwareThreads < 2) {
        RunKeywordSliceGuarded(scoreSlice, context, 0, n, failed);
        return !failed;
    }
    const size_t d = std::min(hardwareThreads, kKeywordMaxThreads);
    // Rounded up so that d slices cover every file: 4001 files on 16 threads give slices of 251,
    // the last one holding 236.
    const size_t s = (n + d - 1) / d;
    std::vector<std::thread> threads;
    // Room is reserved before any thread starts, so adding one never has to grow the vector. Only
    // d - 1 are needed because the calling thread scores slice 0 itself.
    threads.reserve(d - 1);
    for (size_t k = 1; k < d; ++k) {
        size_t first = k * s;
        if (first >= n) break;
        size_t last = std::min(first + s, n);
        try {
            threads.emplace_back(RunKeywordSliceGuarded, std::cref(scoreSlice), std::cref(context), first, last,
                                 std::ref(failed));
        } catch (const std::exception&) {
            // No thread to spare: score this slice here rather than leave it empty.
            RunKeywordSliceGuarded(scoreSlice, context, first, last, failed);
        }
    }
    RunKeywordSliceGuarded(scoreSlice, context, 0, std::min(s, n), failed);
    // The threads hold references to locals and to the caller's function, so all must finish
    // before this returns; only then is the failure flag final.
    for (std::thread& t : threads) t.join();
    return !failed;
}

const std::vector<float>& KeywordMatchTableWith(ProjectModel& model,
                                                const std::vector<const LibraryFile*>& candidates,
                                                const std::vector<KeywordTerm>& terms, unsigned hardwareThreads,
                                                const KeywordSliceFn& scoreSlice) {
    KeywordTableCache& cache = model.keywordCache;
    std::string key = KeywordCacheKey(terms);
    const uint64_t listHash = CandidateListHash(candidates);
    if (cache.valid && cache.listHash == listHash && cache.listCount == candidates.size() && cache.key == key)
        return cache.table;

    // Cleared before the table is overwritten, so an exception or a failed slice cannot leave new
    // scores under the old key.
    cache.valid = false;
    cache.table.assign(candidates.size(), 0.0f);
    KeywordSliceContext context;
    context.files = &candidates;
    context.terms = &terms;
    context.scores = &cache.table;
    context.fullScore = kKeywordFullScore;
    if (!RunKeywordSlices(context, hardwareThreads, scoreSlice)) return cache.table;  // used, never reused

    cache.listHash = listHash;
    cache.listCount = candidates.size();
    cache.key = std::move(key);
    cache.valid = true;
    return cache.table;
}

}  // namespace detail

const std::vector<float>& KeywordMatchTable(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                                            const std::vector<KeywordTerm>& terms) {
    return detail::KeywordMatchTableWith(model, candidates, terms, std::thread::hardware_concurrency(),
                                         ScoreKeywordSlice);
}

void ClearKeywordMatchCache(ProjectModel& model) {
    // The table itself is untouched, so a reference handed out earlier keeps its values until the
    // next scoring.
    model.keywordCache.valid = false;
    model.keywordCache.listHash = 0;
    model.keywordCache.listCount = 0;
}

bool KeywordsMatchNothing(ProjectModel& model, const std::vector<const LibraryFile*>& candidates,
                          const std::vector<KeywordTerm>& terms) {
    if (candidates.empty() || terms.empty()) return false;
    bool usable = false;
    // Terms that only exclude can yield nothing above 0, so without this check they would always
    // be reported as matching nothing.
    for (const KeywordTerm& t : terms)
        if (t.mode != KeywordTerm::Excluded && t.word.size() >= kKeywordMinCoreBytes) usable = true;
    if (!usable) return false;
    for (float v : KeywordMatchTable(model, candidates, terms))
        if (v > 0.0f) return false;
    return true;
}

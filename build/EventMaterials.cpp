/*
 * Decides which library files an event can draw on and condenses them into a coverage record: a
 * weight histogram and an estimated match count. Collecting first gets the list for the event's
 * bus and filter, reusing the previous one when its key is equal, then tests a sample of it
 * against the keywords. That list is one function-static object without a lock, so calls must stay
 * on one thread. A separate lookup finds earlier records, and the layer weight shown to the user
 * is worked out independently of both.
 */
#include "build/EventMaterials.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

#include "build/KeywordPatterns.h"
#include "core/EventGroups.h"
#include "core/InterfaceClock.h"
#include "core/TextUtil.h"
#include "library/WeightPercentile.h"

namespace {
// What the material list was collected from. Besides bus, filter and total it
// notes where each library's records live, so a rescan that replaced them
// (even with as many files) never leaves the list pointing at freed records.
struct MaterialListKey {
    // Differs from -1, which the collecting call takes as any bus.
    int32_t bus = -2;
    std::string filter;
    uint64_t totalFiles = 0;
    const LibraryCollection* collection = nullptr;
    std::vector<std::tuple<const LibraryFile*, size_t, bool, int32_t>> libraries;

    // Being defaulted, it compares every member, so a member added to the key takes part in the
    // cache check by itself.
    bool operator==(const MaterialListKey&) const = default;
};

struct MaterialListCache {
    MaterialListKey key;
    bool valid = false;
    // Not owned: these point into the libraries' own file vectors and may be used only after the
    // key has been compared with the present libraries.
    std::vector<const LibraryFile*> files;
};

MaterialListCache& SharedMaterialList() {
    static MaterialListCache cache;
    return cache;
}

bool TermMatchesFile(const KeywordTerm& term, const LibraryFile& file) {
    // Such a short word matches no file, so an excluded one rejects nothing.
    if (term.word.size() < 2) return false;
    return MatchKeywordPattern(file.name, term.word) || MatchKeywordPattern(file.path, term.word) ||
           MatchKeywordPattern(file.description, term.word) || MatchKeywordPattern(file.keywordText, term.word);
}

// One excluded match or one missed required term rejects the file; among the rest a single match
// is enough. With rain required, wind optional and city excluded, a file matching only rain counts
// and one matching only wind does not.
bool FileCounts(const std::vector<KeywordTerm>& terms, bool needsOne, const LibraryFile& file) {
    bool anyMatched = false;
    for (const KeywordTerm& term : terms) {
        bool matches = TermMatchesFile(term, file);
        if (term.mode == KeywordTerm::Excluded) {
            if (matches) return false;
        } else {
            if (term.mode == KeywordTerm::Required && !matches) return false;
            if (term.word.size() >= 2 && matches) anyMatched = true;
        }
    }
    return !needsOne || anyMatched;
}

int CoverageBin(float weight) {
    float x = (weight - kCoverageWeightLow) / kCoverageWeightRange;
    // Written as a negation so that NaN also lands in the first bin instead of reaching the int
    // cast.
    if (!(x >= 0.0f)) return 0;
    // Rounds to the nearest bin: weight 0.3 gives x = 0.25, then 9.75 + 0.5, so bin 10. Weights
    // from 0.9 up share bin 39.
    int bin = static_cast<int>(std::min(x, 1.0f) * static_cast<float>(kCoverageBins - 1) + 0.5f);
    return std::min(bin, kCoverageBins - 1);
}
}  // namespace

std::vector<const LibraryFile*> EventCandidates(const ProjectModel& model, const SyncEvent& event,
                                                const LibraryCollection* libraries) {
    if (!libraries) return {};
    const char* filter = event.libFilter[0] ? event.libFilter : nullptr;
    std::vector<const LibraryFile*> files =
        CollectMaterialFiles(*libraries, ResolveEventGroup(model.trackLayout, event), filter);
    // Only the bus is relaxed; the filter stays, so a filter that names nothing still gives an
    // empty list.
    if (files.empty()) files = CollectMaterialFiles(*libraries, -1, filter);
    return files;
}

uint64_t EnabledLibraryFileCount(const LibraryCollection& collection) {
    uint64_t total = 0;
    for (const SFXLibrary& library : collection.libraries)
        if (library.enabled) total += library.files.size();
    return total;
}

void CollectEventMaterials(const LibraryCollection& collection, const TrackLayout& layout, const SyncEvent& event,
                           MaterialCoverage& coverage) {
    // This also zeroes useStamp, which is not set again here.
    coverage = MaterialCoverage{};
    coverage.keywords = event.keywords;
    coverage.libFilter = event.libFilter;
    const int bus = ResolveEventGroup(layout, event);
    // A bus of -1 wraps to the largest uint32_t; FindMaterialCoverage casts the same way, so the
    // two still compare equal.
    coverage.group = static_cast<uint32_t>(bus);
    coverage.totalFiles = EnabledLibraryFileCount(collection);

    MaterialListKey key;
    key.bus = bus;
    key.filter = coverage.libFilter;
    key.totalFiles = coverage.totalFiles;
    key.collection = &collection;
    for (const SFXLibrary& library : collection.libraries)
        key.libraries.emplace_back(library.files.data(), library.files.size(), library.enabled, library.groupBinding);
    MaterialListCache& list = SharedMaterialList();
    if (!list.valid || !(list.key == key)) {
        // The key's filter is read here, so the key may be moved into the list only afterwards.
        list.files = CollectMaterialFiles(collection, bus, key.filter.empty() ? nullptr : key.filter.c_str());
        list.key = std::move(key);
        list.valid = true;
    }

    const std::vector<KeywordTerm> terms = ParseKeywordTerms(event.keywords);
    bool needsOne = false;
    for (const KeywordTerm& term : terms)
        if (term.mode != KeywordTerm::Excluded && term.word.size() >= 2) needsOne = true;

    // Integer division: 50,000 files give stride 2 and 25,000 tests, while 39,999 still give
    // stride 1.
    const size_t stride = std::max<size_t>(1, list.files.size() / kCoverageSampleTarget);
    uint32_t counted = 0;
    for (size_t i = 0; i < list.files.size(); i += stride) {
        const LibraryFile& file = *list.files[i];
        if (!FileCounts(terms, needsOne, file)) continue;
        ++counted;
        coverage.histogram[CoverageBin(file.weight)] += 1.0f;
    }
    // Scales the sample back up: 300 hits at stride 2 are reported as 600.
    coverage.matchCount = counted * static_cast<uint32_t>(stride);
    const float fullest = *std::max_element(coverage.histogram.begin(), coverage.histogram.end());
    if (fullest > 0.0f)
        for (float& bin : coverage.histogram) bin /= fullest;
    coverage.hasMatches = coverage.matchCount > 0;
    coverage.computedAt = InterfaceClockNow();
}

// The result points into the cache vector, so it lasts only until that vector grows or is
// reordered.
MaterialCoverage* FindMaterialCoverage(std::vector<MaterialCoverage>& cache, int bus, uint64_t totalFiles,
                                       std::string_view keywords, const SyncEvent& event) {
    const std::string_view filter = event.libFilter;
    for (MaterialCoverage& record : cache)
        if (record.group == static_cast<uint32_t>(bus) && record.totalFiles == totalFiles &&
            record.keywords == keywords && record.libFilter == filter)
            return &record;
    return nullptr;
}

float BlockEffectiveWeight(const ResultBlock& layer, const std::vector<SyncEvent>& events,
                           LibraryCollection& collection) {
    // A negative srcW means no measured weight; the layer's own weight is then used without
    // ranking.
    float weight = layer.srcW >= 0.0f ? WeightPercentile(collection, layer.srcW) : layer.weight;
    if (!IsValidEventIndex(events, layer.eventIdx)) return weight;
    const SyncEvent& event = events[layer.eventIdx];
    if (event.shape == ShapeClip) return WeightPercentile(collection, event.clipWeight);
    if (event.shape != ShapeBed) return weight;
    // The parallel lists may differ in length here, so only entries present in both are read; ids
    // are bounds-checked separately.
    const size_t entries = std::min(event.bedLayerWeight.size(), event.pinnedFiles.size());
    for (size_t i = 0; i < entries; ++i) {
        bool sameId = !layer.fileId.empty() && i < event.pinnedFileIds.size() && event.pinnedFileIds[i] == layer.fileId;
        if (sameId || event.pinnedFiles[i] == layer.filepath) return WeightPercentile(collection, event.bedLayerWeight[i]);
    }
    // The layer's file is no longer listed by its Bed.
    return -1.0f;
}

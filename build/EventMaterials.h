#pragma once
// The library files ("materials") an event may draw on, a per-event summary
// of how many of them match its keywords and how their weights spread, and
// the display weight of a layer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ProjectModel.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TrackLayout.h"
#include "library/CandidateFiles.h"
#include "library/LibraryCollection.h"

constexpr int kCoverageBins = 40;
// Above this many materials only every stride-th one is examined.
constexpr size_t kCoverageSampleTarget = 20000;
constexpr float kCoverageWeightLow = 0.1f;     // weights below map to the first bin
constexpr float kCoverageWeightRange = 0.8f;

// One event's coverage summary of library material.
struct MaterialCoverage {
    std::array<float, kCoverageBins> histogram{};  // matching files per weight bin over the fullest bin
    uint32_t matchCount = 0;                       // estimated matching files
    bool hasMatches = false;
    double computedAt = 0.0;                       // interface clock
    std::string keywords;
    std::string libFilter;
    uint32_t group = 0;                            // the event's bus
    uint64_t totalFiles = 0;                       // files in enabled libraries
    uint64_t useStamp = 0;                         // kept by the cache that owns the record
};

// The files of enabled libraries serving the bus (-1 any) and, when given,
// named by the filter (by a current or previous name); of a multi-mono set
// only its first member. "~none~" gives none.
inline std::vector<const LibraryFile*> CollectMaterialFiles(const LibraryCollection& collection, int32_t bus,
                                                            const char* filter) {
    return CandidateFilesForGroup(collection, bus, filter);
}

// The files an event's re-picks draw on: its bus's materials under its
// library filter, else those of every bus under the filter. Empty without
// libraries.
std::vector<const LibraryFile*> EventCandidates(const ProjectModel& model, const SyncEvent& event,
                                                const LibraryCollection* libraries);

// Number of files in the enabled libraries.
uint64_t EnabledLibraryFileCount(const LibraryCollection& collection);

// Fills the summary for the event (not for Clip and Bed events, whose
// material is their own files). Interface thread only: the material list is
// cached by bus, filter and file total between calls.
void CollectEventMaterials(const LibraryCollection& collection, const TrackLayout& layout, const SyncEvent& event,
                           MaterialCoverage& coverage);

// The first record of the cache made for this bus, file total, keywords and
// the event's library filter; null when none.
MaterialCoverage* FindMaterialCoverage(std::vector<MaterialCoverage>& cache, int bus, uint64_t totalFiles,
                                       std::string_view keywords, const SyncEvent& event);

// The layer's weight as shown: its measured source weight ranked among the
// library weights, else its own weight; Clip layers show the clip weight, Bed
// layers the weight of their bed entry. -1 when unknown.
float BlockEffectiveWeight(const ResultBlock& layer, const std::vector<SyncEvent>& events,
                           LibraryCollection& collection);

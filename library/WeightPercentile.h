#pragma once
// Weights shown relative to the user's own libraries, the per-event layer
// statistics of the events tab, and one file's weight for a Bed layer list.
// Interface thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct LibraryCollection;
struct ResultBlock;
struct SyncEvent;

// Below this many cached weights a weight is shown as itself, not as a rank.
constexpr size_t kMinWeightsForRank = 32;
constexpr int kLayerQuantileCount = 5;

struct EventLayerStats {
    std::vector<int32_t> order;                                   // event indices by time
    std::vector<int32_t> layerCounts;                             // muted layers included
    std::vector<std::array<float, kLayerQuantileCount>> quantiles;
    std::vector<int32_t> quantileCounts;                          // 0..5 filled
    // Inputs of the last computation; equal inputs skip the work.
    int32_t eventCount = -1;
    int32_t layerCount = -1;
    int32_t revision = -1;
};

// The weight's rank among the weights of the enabled libraries' files,
// k / (n - 1); the weight itself with fewer than 32 weights; a negative
// weight unchanged. Rebuilds the sorted cache when it is stale.
float WeightPercentile(LibraryCollection& collection, float weight);

void UpdateEventLayerStats(EventLayerStats& stats, const std::vector<SyncEvent>& events,
                           const std::vector<ResultBlock>& layers, LibraryCollection& collection, int32_t revision,
                           bool recheckOrder);

// The file's weight clamped to 0..1 from the first library holding it; else
// -1, or with analyseWhenAbsent the analysed weight (0.5 when that fails).
float LibraryFileWeight(const std::string& path, const std::string& fileId, LibraryCollection* collection,
                        bool analyseWhenAbsent);

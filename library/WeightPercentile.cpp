/*
 * Places a weight among the sorted weights of the enabled libraries and summarises each event's
 * layer weights as a few quantiles. The sorted weights are a cache held in the collection and
 * refilled on the first rank asked for after it is marked stale, so even a lookup can write to the
 * collection. The layer statistics call the ranking once for each unmuted layer with a source
 * weight, and keep their result until the counts or the revision change. Looking up one file's
 * weight is separate: it reads the libraries directly and does not touch the cache.
 */
#include "library/WeightPercentile.h"

#include "core/ResultBlock.h"
#include "core/SyncEvent.h"
#include "core/TextUtil.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kWeightWhenAnalysisFails = 0.5f;

// NaN is tested by name because it fails both the comparison with zero and the one inside
// std::min, and would come out unchanged.
float ClampWeight(float w) {
    if (std::isnan(w) || w < 0.0f)
        return 0.0f;
    return std::min(w, 1.0f);
}

void RefillSortedWeights(LibraryCollection& c) {
    c.sortedWeights.clear();
    for (const SFXLibrary& lib : c.libraries) {
        if (!lib.enabled)
            continue;
        for (const LibraryFile& f : lib.files)
            // A NaN would break the ordering the binary search relies on.
            if (!std::isnan(f.weight))
                c.sortedWeights.push_back(f.weight);
    }
    std::sort(c.sortedWeights.begin(), c.sortedWeights.end());
    c.weightsStale = false;
}

// One linear pass, cheaper than sorting again. Each index must be valid for events, so the caller
// compares the sizes first.
bool TimeOrderHolds(const std::vector<int32_t>& order, const std::vector<SyncEvent>& events) {
    for (size_t i = 1; i < order.size(); ++i)
        if (events[order[i]].time < events[order[i - 1]].time)
            return false;
    return true;
}

} // namespace

float WeightPercentile(LibraryCollection& collection, float weight) {
    if (weight < 0.0f)
        return weight;
    if (collection.weightsStale)
        RefillSortedWeights(collection);
    const std::vector<float>& sorted = collection.sortedWeights;
    if (sorted.size() < kMinWeightsForRank)
        return weight;
    // lower_bound counts the weights strictly below this one, so equal weights share one rank.
    // With 41 cached weights and 10 of them lower, the result is 10 / 40 = 0.25. The size test
    // above also keeps the divisor at 31 or more.
    const size_t below = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), weight) - sorted.begin());
    return static_cast<float>(below) / static_cast<float>(sorted.size() - 1);
}

void UpdateEventLayerStats(EventLayerStats& stats, const std::vector<SyncEvent>& events,
                           const std::vector<ResultBlock>& layers, LibraryCollection& collection, int32_t revision,
                           bool recheckOrder) {
    const int32_t eventCount = static_cast<int32_t>(events.size());
    // Without recheckOrder only a changed event count rebuilds the order, so a caller that moves
    // events in time has to ask for the check.
    if (stats.order.size() != events.size() || (recheckOrder && !TimeOrderHolds(stats.order, events))) {
        stats.order.resize(events.size());
        for (int32_t i = 0; i < eventCount; ++i)
            stats.order[i] = i;
        // The sort is stable over ascending indices, so events at the same time stay in index
        // order and do not swap places between rebuilds.
        std::stable_sort(stats.order.begin(), stats.order.end(), [&events](int32_t a, int32_t b) {
            return NanLastLess(events[a].time, events[b].time);
        });
    }

    const int32_t layerCount = static_cast<int32_t>(layers.size());
    // This comes after the order update, since event times can change while these three inputs
    // stay equal. New library weights alone do not get past it either: the caller must pass
    // another revision.
    if (eventCount == stats.eventCount && layerCount == stats.layerCount && revision == stats.revision)
        return;
    stats.eventCount = eventCount;
    stats.layerCount = layerCount;
    stats.revision = revision;

    stats.layerCounts.assign(events.size(), 0);
    stats.quantiles.assign(events.size(), {});
    stats.quantileCounts.assign(events.size(), 0);

    std::vector<std::vector<float>> values(events.size());
    for (const ResultBlock& layer : layers) {
        // A layer may point at no event or at one that is gone; the index is checked before it is
        // used on the arrays.
        if (layer.eventIdx < 0 || layer.eventIdx >= eventCount)
            continue;
        ++stats.layerCounts[layer.eventIdx];
        if (layer.muted)
            continue;
        // A negative srcW means there is no source weight to rank, so the layer's own weight is
        // taken as it is.
        values[layer.eventIdx].push_back(layer.srcW >= 0.0f ? WeightPercentile(collection, layer.srcW)
                                                            : layer.weight);
    }

    for (size_t e = 0; e < values.size(); ++e) {
        std::vector<float>& v = values[e];
        std::sort(v.begin(), v.end(), [](float a, float b) { return NanLastLess(a, b); });
        const size_t n = v.size();
        if (n > static_cast<size_t>(kLayerQuantileCount)) {
            // Positions in the sorted values: minimum, quarter, middle, three quarters and
            // maximum. For n = 8 they are 0, 2, 4, 6 and 7. With five values or fewer the values
            // themselves are stored instead.
            const size_t at[kLayerQuantileCount] = {0, n / 4, n / 2, 3 * n / 4, n - 1};
            for (int q = 0; q < kLayerQuantileCount; ++q)
                stats.quantiles[e][q] = v[at[q]];
            stats.quantileCounts[e] = kLayerQuantileCount;
        } else {
            std::copy(v.begin(), v.end(), stats.quantiles[e].begin());
            stats.quantileCounts[e] = static_cast<int32_t>(n);
        }
    }
}

float LibraryFileWeight(const std::string& path, const std::string& fileId, LibraryCollection* collection,
                        bool analyseWhenAbsent) {
    if (collection) {
        for (SFXLibrary& lib : collection->libraries) {
            const int index = lib.FindFile(fileId, path);
            if (index >= 0)
                return ClampWeight(lib.files[index].weight);
        }
    }
    // Clamped weights are at least 0, so -1 cannot be mistaken for a stored weight.
    if (!analyseWhenAbsent)
        return -1.0f;
    LibraryFile record;
    if (!AnalyseLibraryFile(path, record, nullptr))
        return kWeightWhenAnalysisFails;
    return ClampWeight(record.weight);
}

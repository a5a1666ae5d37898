#pragma once
// The regions a Scatter layer's hits play: cut from their sources in merged
// whole-second spans (decoded once and kept in the scatter cache), brought
// to a common level per source, flagged for attack emphasis and, with a
// musical scale, each hit's rate tuned so the region's pitch lands on it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ScatterAudioCache.h"
#include "engine/ScatterHitRender.h"

struct ResultBlock;
struct ScatterSource;

constexpr size_t kScatterAnalysesLimit = 200000;  // the analysis map empties when it grows past this

// A region or span of a source: start and length in seconds.
struct RegionSpan {
    double start = 0.0;
    double length = 0.0;
};

// Sorted, merged whole-second spans covering the regions with a little room
// either side; spans less than two seconds apart are joined.
std::vector<RegionSpan> MergeRegionSpans(std::vector<RegionSpan> regions);

// Whether the region begins with an attack of its own: a short region, a
// silent one, or one whose loudest 5 ms window comes within 25 ms and stands
// well above its last 40 %.
bool RegionHasAttack(const std::vector<float>& samples, int32_t rate);

// The cache key of a decoded span.
std::string ScatterSpanKey(const std::string& path, int32_t rate, double start, double length);

// One decoded region per span (null where the span cannot be read), from the
// scatter cache when it holds it, else decoded, mixed to mono, brought to rate
// and put in the cache.
void LoadScatterRegions(const ScatterSource& source, int32_t rate, const std::vector<RegionSpan>& spans,
                        std::vector<std::shared_ptr<ScatterAudioCache::Region>>& out);

// The layer's regions and its hits ready to render: levelled, emphasised and tuned.
void BuildScatterRegions(const ResultBlock& block, int rate, int32_t scaleType, int32_t scaleRoot,
                         ScatterRegionMap& regions, std::vector<ScatterHitRender>& hits);

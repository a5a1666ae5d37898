/*
 * Assigns layers to busses and packs each bus into lanes, first fit, in a fixed order of
 * importance. RerouteStaleBusBlocks drives it: it settles every bus first, then packs, then
 * derives the delivery tracks from the lanes, and last hashes the result to see whether anything
 * changed. Each step reads what the one before wrote, so the order matters. The packing takes no
 * lock itself and relies on its caller for that.
 */
#include "core/BusLanes.h"

#include "core/Hash.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include "core/EventGroups.h"
#include "core/LayerUpkeep.h"

namespace {
constexpr float kNoLayerStart = 1e30f;
constexpr float kLaneTolerance = 0.001f;  // overlap allowed at each end of a span

struct Span {
    float start, end;
};
using Lane = std::vector<Span>;  // sorted by start

// A layer at 1.0 s lasting 0.5 s is tested as 1.001 to 1.499, so neighbours that touch, or overlap
// by less than a millisecond through rounding, still share a lane.
bool Fits(const Lane& lane, float start, float duration) {
    const float hi = start + duration - kLaneTolerance, lo = start + kLaneTolerance;
    for (const Span& s : lane) {
        if (!(s.start < hi)) break;  // spans are sorted by start
        if (s.end > lo) return false;
    }
    return true;
}

// Packing state of one bus. The lanes persist across its events, so later events fill the gaps
// that earlier ones left.
struct LanePacker {
    std::vector<ResultBlock>& layers;
    std::vector<Lane> lanes;
    int used = 0;

    // Does not test for overlap; the caller picks the lane with Fits or FirstFit. Spans go in
    // sorted by start, which the early break in Fits depends on.
    void Place(int pos, int lane) {
        ResultBlock& layer = layers[pos];
        // Must come before the reference below is taken, since resizing can move the lanes.
        if (lane >= static_cast<int>(lanes.size())) lanes.resize(lane + 1);
        Lane& spans = lanes[lane];
        Span span{layer.startTime, layer.startTime + layer.duration};
        auto at = std::upper_bound(spans.begin(), spans.end(), span.start,
                                   [](float v, const Span& s) { return v < s.start; });
        spans.insert(at, span);
        layer.groupTrack = lane;
        layer.track = -1;
        used = std::max(used, lane + 1);
    }

    // First lane from 0 that the layer fits and that is not excluded; a new one otherwise.
    int FirstFit(int pos, const std::set<int>* excluded) const {
        const ResultBlock& layer = layers[pos];
        for (int c = 0; c < static_cast<int>(lanes.size()); ++c) {
            if (excluded && excluded->count(c)) continue;
            if (Fits(lanes[c], layer.startTime, layer.duration)) return c;
        }
        return static_cast<int>(lanes.size());
    }
};

// Ascending start with starts that are not numbers last; false when equal.
bool StartsBefore(float a, float b, bool* decided) {
    *decided = true;
    // A NaN compares false with everything, which would break the strict ordering std::sort
    // requires, so it gets a fixed place at the end. An undecided result sends the caller to its
    // next tie-break.
    if (std::isnan(a) != std::isnan(b)) return !std::isnan(a);
    if (!std::isnan(a) && a != b) return a < b;
    *decided = false;
    return false;
}

// An FNV-1a step that takes in a whole 32-bit word rather than a byte.
uint64_t Fold(uint64_t h, uint32_t v) { return (h ^ v) * kFnv1aPrime; }

// (int)(seconds × 1000), truncated, without overflow.
uint32_t Millis(float seconds) {
    double v = static_cast<double>(seconds) * 1000.0;
    // NaN becomes 0 and the rest is clamped, because converting an out-of-range double to an
    // integer is undefined. 1.5 s gives 1500.
    if (!(v == v)) return 0;
    v = std::clamp(v, static_cast<double>(std::numeric_limits<int32_t>::min()),
                   static_cast<double>(std::numeric_limits<int32_t>::max()));
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}
}  // namespace

float EarliestLayerStart(const EventLayerMap& layersByEvent, const std::vector<ResultBlock>& layers,
                         int32_t eventIdx) {
    float best = kNoLayerStart;
    auto it = layersByEvent.find(eventIdx);
    if (it == layersByEvent.end()) return best;
    for (int32_t pos : it->second) {
        if (pos < 0 || static_cast<size_t>(pos) >= layers.size()) continue;
        // A NaN start never wins here, so an event with no other starts also returns 1e30.
        if (layers[pos].startTime < best) best = layers[pos].startTime;
    }
    return best;
}

int RerouteBlocksToTracks(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers, int bus) {
    EventLayerMap byEvent;
    for (size_t i = 0; i < layers.size(); ++i)
        if (layers[i].group == bus) byEvent[layers[i].eventIdx].push_back(static_cast<int32_t>(i));
    if (byEvent.empty()) return 0;

    auto isHero = [&](int32_t e) { return IsValidEventIndex(events, e) && events[e].hero; };
    struct EventEntry {
        int32_t idx;
        bool hero;
        size_t count;
        float earliest;
    };
    std::vector<EventEntry> order;
    for (const auto& [e, positions] : byEvent)
        order.push_back({e, isHero(e), positions.size(), EarliestLayerStart(byEvent, layers, e)});
    // Heroes come first, even with one layer against five. The event index is unique and settles
    // the last ties, so equal input gives the same lanes each time.
    std::sort(order.begin(), order.end(), [](const EventEntry& a, const EventEntry& b) {
        if (a.hero != b.hero) return a.hero;
        if (a.count != b.count) return a.count > b.count;
        bool decided;
        bool before = StartsBefore(a.earliest, b.earliest, &decided);
        if (decided) return before;
        return a.idx < b.idx;
    });

    LanePacker packer{layers, {}, 0};
    for (const EventEntry& entry : order) {
        std::vector<int32_t> ordered = byEvent[entry.idx];
        // Louder layers choose first. This order only matters for the free layers, as row layers
        // are sorted again below.
        std::sort(ordered.begin(), ordered.end(), [&](int32_t a, int32_t b) {
            float ga = layers[a].layerGain, gb = layers[b].layerGain;
            if (std::isnan(ga) != std::isnan(gb)) return std::isnan(ga);
            if (!std::isnan(ga) && ga != gb) return ga > gb;
            bool decided;
            bool before = StartsBefore(layers[a].startTime, layers[b].startTime, &decided);
            if (decided) return before;
            return a < b;
        });
        std::vector<int32_t> rowLayers, freeLayers;
        for (int32_t pos : ordered) (layers[pos].packRow >= 0 ? rowLayers : freeLayers).push_back(pos);
        std::sort(rowLayers.begin(), rowLayers.end(), [&](int32_t a, int32_t b) {
            if (layers[a].packRow != layers[b].packRow) return layers[a].packRow < layers[b].packRow;
            bool decided;
            bool before = StartsBefore(layers[a].startTime, layers[b].startTime, &decided);
            if (decided) return before;
            return a < b;
        });

        // Both belong to this event alone: the first lane each packRow got, and every lane its
        // rows have used.
        std::map<int, int> rowLane;
        std::set<int> rowLanes;
        for (int32_t pos : rowLayers) {
            const ResultBlock& layer = layers[pos];
            auto mapped = rowLane.find(layer.packRow);
            int lane;
            // A row stays in its first lane while its layers fit; otherwise it needs a lane no row
            // of this event has used. On an empty bus, row 0 with layers at 0-2 s and 1-3 s takes
            // lanes 0 and 1, and row 1 then starts in lane 2.
            if (mapped != rowLane.end() && Fits(packer.lanes[mapped->second], layer.startTime, layer.duration))
                lane = mapped->second;
            else
                lane = packer.FirstFit(pos, &rowLanes);
            if (mapped == rowLane.end()) rowLane[layer.packRow] = lane;
            rowLanes.insert(lane);
            packer.Place(pos, lane);
        }
        // Free layers may go into any lane with room, including those of the rows.
        for (int32_t pos : freeLayers) packer.Place(pos, packer.FirstFit(pos, nullptr));
    }
    return packer.used;
}

void RerouteStaleBusBlocks(ProjectModel& model) {
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    // Comes first so that packing and hashing work on the healed times.
    HealNonFiniteTimes(model);
    TrackLayout& layout = model.trackLayout;

    int moved = 0;
    for (ResultBlock& layer : model.blocks) {
        // A layer without a valid event keeps its bus and is still packed there.
        if (!IsValidEventIndex(model, layer.eventIdx)) continue;
        int target = ResolveEventGroup(layout, model.events[layer.eventIdx]);
        if (layer.group != target) {
            layer.group = target;
            ++moved;
        }
    }
    if (moved > 0) std::printf("[Layout] re-routed %d block(s) whose bus had gone stale\n", moved);

    const int busCount = ActiveBusCount(layout);
    for (int b = 0; b < busCount; ++b) layout.groups[b].lanes = RerouteBlocksToTracks(model.events, model.blocks, b);

    // Needs its own pass after the packing, which sets groupTrack and resets track to -1. A bus at
    // order index 4 puts its lane 2 on track 6.
    for (ResultBlock& layer : model.blocks) {
        if (layer.group >= 0 && layer.group < busCount)
            layer.track = GroupOrderIndex(layout, layer.group) + layer.groupTrack;
        else
            layer.track = -1;
    }

    // The + 1 turns the unset value -1 into 0. Times count in whole milliseconds, so a smaller
    // shift may leave the hash, and with it routingRevision, unchanged.
    uint64_t h = Fold(kFnv1aOffsetBasis, static_cast<uint32_t>(model.blocks.size()));
    for (const ResultBlock& layer : model.blocks) {
        h = Fold(h, static_cast<uint32_t>(layer.group + 1));
        h = Fold(h, static_cast<uint32_t>(layer.groupTrack + 1));
        h = Fold(h, Millis(layer.startTime));
        h = Fold(h, Millis(layer.duration));
    }
    if (h != model.routingHash) {
        model.routingHash = h;
        ++model.routingRevision;
    }
}

/*
 * Turns a delivery plan into what the track area draws: layers are looked up as plan entries by
 * index, gathered into one segment per delivery track, then placed as that track's merged clip or
 * as a layer fading out beside it. Segments have to be built first, because the overviews, the
 * placement and the fade corners read their spans. No state is kept here between calls; results go
 * into the caller's vectors or return values.
 */
#include "ui/timeline/TrackPlan.h"

#include <algorithm>
#include <cmath>

#include "ui/timeline/TrackRows.h"

namespace {
constexpr int kTrackOverviewBins = 2048;
constexpr int kMaxPlanTracks = 4096;        // more would be a broken plan, not a delivery
constexpr float kShortestSpan = 0.0001f;    // seconds; shorter spans carry no level
constexpr float kShortestFade = 0.001f;     // seconds
constexpr float kFoldCornerMinWidth = 3.0f; // pixels
constexpr float kPlanOutlineAlpha = 220.0f;
constexpr int kFaintestOutline = 3;

bool ShipsOnTrack(int flag) { return flag == PlanFlagPlaced || flag == PlanFlagFolded; }

// Gives -1 for a layer outside the plan, an unfit one, or a track index outside 0 to 4095, so one
// sign check is enough for callers and a broken index cannot force a huge resize.
int TrackOf(const DeliveryPlan* plan, int layer) {
    const ResultBlock* entry = PlanEntry(plan, layer);
    if (!entry || !ShipsOnTrack(LayerPlanFlag(plan, layer))) return -1;
    return entry->track >= 0 && entry->track < kMaxPlanTracks ? entry->track : -1;
}
}  // namespace

const DeliveryPlan* ShownDeliveryPlan(const DeliveryPlanState& state) {
    return CurrentDeliveryPlan(state);
}

const ResultBlock* PlanEntry(const DeliveryPlan* plan, int layer) {
    if (!plan || layer < 0) return nullptr;
    // The smaller of the stated count and the real size is the bound: entries past blockCount stay
    // hidden, and too large a count cannot read beyond the vector.
    const int entries = std::min(plan->blockCount, static_cast<int32_t>(plan->blocks.size()));
    return layer < entries ? &plan->blocks[static_cast<size_t>(layer)] : nullptr;
}

int LayerPlanFlag(const DeliveryPlan* plan, int layer) {
    const ResultBlock* entry = PlanEntry(plan, layer);
    if (!entry) return PlanFlagNone;
    switch (entry->foldState) {
        case FoldMember: return PlanFlagFolded;
        case FoldLeftOut: return PlanFlagUnfit;
        // Any fold state other than member or left out counts as placed.
        default: return PlanFlagPlaced;
    }
}

bool IsGroupRowOpen(const TrackLayout& layout, const DeliveryPlan* plan, int group) {
    if (plan) return true;
    return group >= 0 && group < kMaxBusses && layout.groups[group].rowOpen;
}

int PlanLayerGroup(const ProjectModel& model, const DeliveryPlan* plan, int layer) {
    if (const ResultBlock* entry = PlanEntry(plan, layer)) return entry->group;
    // Reached without a plan and also for a layer the plan does not cover; an index outside the
    // model falls back to group 0, while LayerTrackInGroup answers -1.
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size())) return 0;
    return LayerGroupIndex(model, model.blocks[static_cast<size_t>(layer)]);
}

int LayerTrackInGroup(const ProjectModel& model, const DeliveryPlan* plan, int layer) {
    if (const ResultBlock* entry = PlanEntry(plan, layer)) return entry->groupTrack;
    if (layer < 0 || layer >= static_cast<int>(model.blocks.size())) return -1;
    return model.blocks[static_cast<size_t>(layer)].groupTrack;
}

void BuildTrackSegments(const DeliveryPlan* plan, std::vector<TrackSegment>& segments) {
    segments.clear();
    if (!plan) return;
    const int entries = std::min(plan->blockCount, static_cast<int32_t>(plan->blocks.size()));
    for (int i = 0; i < entries; ++i) {
        const int t = TrackOf(plan, i);
        if (t < 0) continue;
        // Growing to the highest track seen can leave gaps; a track no entry ships on keeps its
        // inverted default span, so HasSpan is false for it.
        if (t >= static_cast<int>(segments.size())) segments.resize(static_cast<size_t>(t) + 1);
        const ResultBlock& e = plan->blocks[static_cast<size_t>(i)];
        TrackSegment& s = segments[static_cast<size_t>(t)];
        // Layers at 2 to 5 s and 4 to 9 s give a span of 2 to 9 s, with the first one's fade-in
        // and the second one's fade-out. On equal times the lower index keeps its fade.
        if (e.startTime < s.start) {
            s.start = e.startTime;
            s.fadeIn = e.fadeIn;
        }
        if (e.startTime + e.duration > s.end) {
            s.end = e.startTime + e.duration;
            s.fadeOut = e.fadeOut;
        }
        // The lowest index, which need not be the earliest layer.
        if (s.first < 0) s.first = i;
    }
}

// The pointer goes into the vector, so it is stale once the segments are rebuilt.
TrackSegment* SegmentOfEntry(std::vector<TrackSegment>& segments, const DeliveryPlan* plan, int layer) {
    const int t = TrackOf(plan, layer);
    return t >= 0 && t < static_cast<int>(segments.size()) ? &segments[static_cast<size_t>(t)] : nullptr;
}

void BuildTrackOverviews(const DeliveryPlan* plan, const std::vector<TrackSegment>& segments,
                         const LayerLevelsFn& levelsOf, std::vector<std::vector<float>>& overviews) {
    overviews.clear();
    if (!plan) return;
    overviews.resize(segments.size());
    const int entries = std::min(plan->blockCount, static_cast<int32_t>(plan->blocks.size()));
    for (int i = 0; i < entries; ++i) {
        const int t = TrackOf(plan, i);
        if (t < 0 || t >= static_cast<int>(segments.size())) continue;
        const TrackSegment& s = segments[static_cast<size_t>(t)];
        const float span = s.end - s.start;
        const ResultBlock& e = plan->blocks[static_cast<size_t>(i)];
        // Written as negated comparisons so that NaN is refused along with spans too short to
        // divide by.
        if (!(span > kShortestSpan) || !(e.duration > kShortestSpan)) continue;
        const std::vector<float>* levels = levelsOf ? levelsOf(i) : nullptr;
        if (!levels || levels->empty()) continue;
        std::vector<float>& track = overviews[static_cast<size_t>(t)];
        // Bins are allocated on the first real level, so a track without any keeps an empty
        // overview.
        if (track.empty()) track.assign(kTrackOverviewBins, 0.0f);
        const double n = static_cast<double>(levels->size());
        for (size_t k = 0; k < levels->size(); ++k) {
            // Each level sits at the middle of its slice: the first of 4 levels in a layer at 1 s
            // lasting 2 s falls at 1.25 s, which on a track spanning 1 to 5 s is bin 128.
            const double time = e.startTime + (static_cast<double>(k) + 0.5) / n * e.duration;
            const double at = (time - s.start) / span * kTrackOverviewBins;
            if (!(at >= 0.0 && at < kTrackOverviewBins)) continue;
            const float v = (*levels)[k];
            // Squares add up here and the root is taken once at the end: 0.6 and 0.8 in one bin
            // give 1.0, and larger sums are capped there.
            track[static_cast<size_t>(at)] += v * v;
        }
    }
    for (std::vector<float>& track : overviews)
        for (float& v : track) v = std::min(1.0f, std::sqrt(v));
}

PlanClip PlaceLayerInPlan(const DeliveryPlan& plan, const std::vector<TrackSegment>& segments, int layer,
                          float eased, bool animating) {
    PlanClip clip;
    const ResultBlock* entry = PlanEntry(&plan, layer);
    if (!entry) {
        clip.draw = false;
        return clip;
    }
    clip.start = entry->startTime;
    clip.end = entry->startTime + entry->duration;
    const int t = TrackOf(&plan, layer);
    // An unfit layer, or one whose track has no span, keeps its own times at full alpha.
    if (t < 0 || t >= static_cast<int>(segments.size()) || !segments[static_cast<size_t>(t)].HasSpan()) return clip;
    const TrackSegment& s = segments[static_cast<size_t>(t)];
    if (s.first == layer) {
        clip.merged = true;
        clip.start = s.start;
        clip.end = s.end;
        return clip;
    }
    // The track's other layers give way to its merged clip as the view moves in.
    clip.draw = animating;
    // At an eased progress of 0.25 the layer still shows at 0.75; at rest it is hidden altogether.
    clip.alpha = animating ? std::clamp(1.0f - eased, 0.0f, 1.0f) : 0.0f;
    return clip;
}

int PlanOutlineAlpha(float visibility) {
    const int alpha = static_cast<int>(std::lround(kPlanOutlineAlpha * std::clamp(visibility, 0.0f, 1.0f) + 0.5f));
    // An alpha of 3 or less becomes 0, so a barely visible outline is skipped.
    return alpha > kFaintestOutline ? std::min(alpha, 255) : 0;
}

FoldFadeCorners FoldedFadeWidths(const TrackSegment& segment, float widthPixels) {
    FoldFadeCorners c;
    const float length = segment.end - segment.start;
    if (!(widthPixels >= kFoldCornerMinWidth) || !(length > 0.0f)) return c;
    const float half = 0.5f * widthPixels;
    // Seconds scale to pixels: a 1 s fade in a 10 s segment 200 pixels wide takes 20. Capping at
    // half the width keeps the two corners from overlapping.
    if (segment.fadeIn > kShortestFade) c.in = std::min(half, segment.fadeIn / length * widthPixels);
    if (segment.fadeOut > kShortestFade) c.out = std::min(half, segment.fadeOut / length * widthPixels);
    return c;
}

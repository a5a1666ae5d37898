#pragma once
// The delivery plan as the track area draws it: which layers sit on which
// delivery track, the span and merged level of each track, how a layer shows
// while the view moves, and the fade corners of a folded track. Pure
// arithmetic, no toolkit calls.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/ProjectModel.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "ui/UIState.h"

// What the plan did with a layer.
enum PlanFlag : int {
    PlanFlagNone = 0,    // no plan, or the layer is outside it
    PlanFlagPlaced = 1,  // on a delivery track of its own choosing
    PlanFlagFolded = 2,  // shipped inside a fold on its comp's track
    PlanFlagUnfit = 3,   // did not fit this delivery
};

// The plan the track area shows: one exactly while the delivery view is on
// and the fit is valid; null otherwise.
const DeliveryPlan* ShownDeliveryPlan(const DeliveryPlanState& state);

// The plan entry of a layer, or null without a plan or outside it. Fold comps
// follow the layers and are never an entry.
const ResultBlock* PlanEntry(const DeliveryPlan* plan, int layer);
int LayerPlanFlag(const DeliveryPlan* plan, int layer);

// Every group shows open while a plan is shown.
bool IsGroupRowOpen(const TrackLayout& layout, const DeliveryPlan* plan, int group);
// The group and track a layer is drawn in: the plan entry's with a plan.
int PlanLayerGroup(const ProjectModel& model, const DeliveryPlan* plan, int layer);
int LayerTrackInGroup(const ProjectModel& model, const DeliveryPlan* plan, int layer);

// One delivery track of the plan: the span of the layers it carries, the
// fade-in of the earliest and the fade-out of the latest, its first entry
// and where the merged clip was drawn this frame.
struct TrackSegment {
    float start = 1e30f, end = -1e30f;
    float fadeIn = 0.0f, fadeOut = 0.0f;
    int first = -1;  // entry (layer) index that draws the merged clip
    bool drawn = false;
    float y = 0.0f, height = 0.0f;
    bool HasSpan() const { return end > start; }
};
// One segment per delivery track over the entries that ship on a track
// (placed and folded); none without a plan.
void BuildTrackSegments(const DeliveryPlan* plan, std::vector<TrackSegment>& segments);
// The segment an entry belongs to, or null.
TrackSegment* SegmentOfEntry(std::vector<TrackSegment>& segments, const DeliveryPlan* plan, int layer);

// The merged level of each track: each entry's voice overview laid over the
// track's span, summed as power. levelsOf gives a layer's voice overview
// (null without a voice), read before the next call.
using LayerLevelsFn = std::function<const std::vector<float>*(int layer)>;
void BuildTrackOverviews(const DeliveryPlan* plan, const std::vector<TrackSegment>& segments,
                         const LayerLevelsFn& levelsOf, std::vector<std::vector<float>>& overviews);

// How one layer is drawn in the delivery view: over its own span, as the
// merged clip of its track, fading out while the view moves, or not at all.
struct PlanClip {
    bool draw = true;
    bool merged = false;  // the whole track's span
    float start = 0.0f, end = 0.0f;
    float alpha = 1.0f;
};
PlanClip PlaceLayerInPlan(const DeliveryPlan& plan, const std::vector<TrackSegment>& segments, int layer,
                          float eased, bool animating);

// The outline's alpha for a layer shown at the given visibility; 0 draws none.
int PlanOutlineAlpha(float visibility);

// The fade corners drawn over a folded track's merged clip, in pixels; 0
// draws none.
struct FoldFadeCorners {
    float in = 0.0f, out = 0.0f;
};
FoldFadeCorners FoldedFadeWidths(const TrackSegment& segment, float widthPixels);

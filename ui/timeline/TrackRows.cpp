/*
 * Works out the vertical side of the track area: row height and scroll range, the group a layer
 * belongs to, the rows above a track, and the move between the normal and the delivery view. For
 * that move, Step runs before the frame's Place calls, since it starts from the positions Place
 * recorded earlier, and Trim bounds that record. Step also pushes back the rebuild time in the
 * shared delivery plan state.
 */
#include "ui/timeline/TrackRows.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/InterfaceClock.h"
#include "core/ShapeType.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"

namespace {
constexpr float kMaxAnimStep = 1.0f / 30.0f;  // a slow frame does not skip the move
constexpr double kRebuildAfterAnimSeconds = 0.05;

int GroupWithBus(const TrackLayout& layout, int32_t busId) {
    if (busId < 0) return -1;
    for (int g = 0; g < layout.busCount && g < kMaxBusses; ++g)
        if (layout.groups[g].busId == busId) return g;
    return -1;
}

bool ValidGroup(const TrackLayout& layout, int g) { return g >= 0 && g < layout.busCount && g < kMaxBusses; }
}  // namespace

TrackRowLayout LayOutTrackRows(float areaHeight, float labelHeight, int openTracks, int closedGroups,
                               float& trackScroll) {
    TrackRowLayout r;
    const float usable = areaHeight - kTrackAreaPad;
    const float closed = static_cast<float>(closedGroups) * (labelHeight + 2.0f);
    const float t = static_cast<float>(openTracks);
    // Each row costs its height plus one pixel: 200 usable pixels, 4 tracks and no closed groups
    // give (200 - 4) / 4 = 49, if the maximum allows it.
    if (openTracks > 0)
        r.trackHeight = std::max(2.0f, std::floor(std::min(kMaxTrackHeight, (usable - closed - t) / t)));
    const float minimum = std::max(std::ceil(labelHeight), kTrackMinimumHeight);
    if (openTracks >= 1 && r.trackHeight < minimum) {
        r.trackHeight = minimum;
        // Rows held at the minimum may overflow, and the excess becomes scroll range: 30 rows of
        // 20 pixels in 400 usable ones need 21 * 30 - 400 = 230.
        r.scrollRange = std::max(0.0f, std::ceil((minimum + 1.0f) * t + closed - usable));
    }
    // NaN is caught first because clamp would pass it through; the caller's scroll value is
    // corrected in place.
    trackScroll = std::isnan(trackScroll) ? 0.0f : std::clamp(trackScroll, 0.0f, r.scrollRange);
    r.scrollOffset = std::floor(trackScroll);
    return r;
}

TrackRowLayout LayOutFocusRows(float areaHeight, int firstRow, int lastRow) {
    TrackRowLayout r;
    r.focus = true;
    // At least one row, so a reversed range cannot divide by zero.
    const float rows = static_cast<float>(std::max(1, lastRow - firstRow + 1));
    r.trackHeight = std::max(kMinFocusTrackHeight, std::floor((areaHeight - kTrackAreaPad - rows) / rows));
    r.scrollOffset = (r.trackHeight + 1.0f) * static_cast<float>(std::max(0, firstRow));
    return r;
}

// The event's own override wins, then the home bus of its shape; failing both, Fill and Bed go to
// the last group in bus order and other shapes to the first.
int LayerGroupIndex(const ProjectModel& model, const ResultBlock& layer) {
    const TrackLayout& layout = model.trackLayout;
    if (!IsValidEventIndex(model, layer.eventIdx)) return 0;
    const SyncEvent& e = model.events[layer.eventIdx];
    int g = GroupWithBus(layout, e.groupOverride);
    if (g >= 0) return g;
    if (IsValidShape(e.shape)) g = GroupWithBus(layout, layout.shapeHome[e.shape]);
    if (g >= 0) return g;
    const int count = std::clamp(layout.busCount, 1, kMaxBusses);
    if (e.shape == ShapeFill || e.shape == ShapeBed) {
        const int last = layout.busOrder[count - 1];
        return ValidGroup(layout, last) ? last : count - 1;
    }
    return ValidGroup(layout, layout.busOrder[0]) ? layout.busOrder[0] : 0;
}

void OpenGroupsWithLayers(ProjectModel& model, const std::function<bool(const ResultBlock&)>& built) {
    // Held across the built callback too; the mutex is recursive, so the callback may lock it
    // again on this thread.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (const ResultBlock& layer : model.blocks) {
        if (!built(layer)) continue;
        const int g = LayerGroupIndex(model, layer);
        if (g >= 0 && g < kMaxBusses) model.trackLayout.groups[g].rowOpen = true;
    }
}

// Counts the lanes of the open groups ahead in bus order: after groups of 2 and 3 lanes, track 1
// lands on row 6. Closed or empty groups add nothing, and asking for one gives -1.
int TrackRowOffset(const TrackLayout& layout, const bool (&open)[kMaxBusses], int group, int track) {
    int rows = 0;
    for (int i = 0; i < layout.busCount && i < kMaxBusses; ++i) {
        const int g = layout.busOrder[i];
        if (!ValidGroup(layout, g)) continue;
        const bool shown = layout.groups[g].lanes > 0 && open[g];
        if (g == group) return shown ? rows + track : -1;
        if (shown) rows += layout.groups[g].lanes;
    }
    return -1;
}

bool DeliveryViewAnimation::Step(bool deliveryView, float frameSeconds) {
    if (deliveryView != view) {
        // Starting from the places last drawn lets a switch in mid-move turn round without a jump.
        previous = current;
        progress = 0.0f;
        view = deliveryView;
    }
    if (progress >= 1.0f) return false;
    const float step = std::clamp(frameSeconds, 0.0f, kMaxAnimStep);
    progress = std::min(1.0f, progress + step / kDeliveryAnimSeconds);
    // The delivery voice rebuild stalls frames: hold it until the move is
    // over, at this frame rate (slow frames move at most kMaxAnimStep each).
    const double slowdown = std::max(1.0, static_cast<double>(frameSeconds) / kMaxAnimStep);
    // A 0.1 s frame is three times the largest step, so the time left is stretched threefold.
    const double left = static_cast<double>(1.0f - progress) * kDeliveryAnimSeconds * slowdown;
    double& rebuildAt = GetDeliveryPlanState().rebuildAt;
    // Taking the maximum only delays the rebuild; a later time already set stays.
    rebuildAt = std::max(rebuildAt, InterfaceClockNow() + left + kRebuildAfterAnimSeconds);
    return true;
}

// Smooth start and stop: progress 0.25 gives 2.5 * 0.0625, about 0.156.
float DeliveryViewAnimation::Eased() const { return (3.0f - 2.0f * progress) * progress * progress; }

RowPlace DeliveryViewAnimation::Place(int32_t uid, RowPlace target) {
    if (progress < 1.0f) {
        const auto from = previous.find(uid);
        // A layer with no earlier place appears directly at its target.
        if (from != previous.end()) {
            const float e = Eased();
            target.y = from->second.y + (target.y - from->second.y) * e;
            target.height = from->second.height + (target.height - from->second.height) * e;
        }
    }
    // Stores the blended place, not the final one, as the next move may start from here.
    current[uid] = target;
    return target;
}

void DeliveryViewAnimation::Trim(size_t layerCount) {
    // Entries of layers no longer placed pile up; with 10 layers, the record is emptied beyond 84
    // entries and refilled by later Place calls.
    if (current.size() > 2 * layerCount + 64) current.clear();
}

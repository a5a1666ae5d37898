#pragma once
// The track area's row layout: one row per delivery group in bus order, an
// open group showing one lane per track, the track height the area allows,
// the scroll range, the Audio Focus layout, and the short animation of the
// layers when the delivery view switches. Pure arithmetic, no toolkit calls.
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "core/ProjectModel.h"

inline constexpr float kMaxTrackHeight = 64.0f;
inline constexpr float kMinFocusTrackHeight = 2.0f;
inline constexpr float kTrackMinimumHeight = 10.0f;
inline constexpr float kTrackAreaPad = 4.0f;      // 2 px above and below the rows
inline constexpr float kDeliveryAnimSeconds = 0.28f;

struct TrackRowLayout {
    float trackHeight = kMaxTrackHeight;
    float scrollRange = 0.0f;
    float scrollOffset = 0.0f;  // pixels the rows are moved up
    bool focus = false;         // the Audio Focus layout: closed groups are not drawn
};

// Open tracks (T) and closed groups (K) in an area of the given height with
// group labels L tall; trackScroll is clamped to the range it returns.
TrackRowLayout LayOutTrackRows(float areaHeight, float labelHeight, int openTracks, int closedGroups,
                               float& trackScroll);
// Rows first..last filling the area; no scrolling.
TrackRowLayout LayOutFocusRows(float areaHeight, int firstRow, int lastRow);

// The group a layer is drawn in: the event's bus override, else its shape's
// home bus, else for Fill and Bed the last group in bus order, else the
// first, else 0.
int LayerGroupIndex(const ProjectModel& model, const ResultBlock& layer);
// Opens the row of every group holding a layer that `built` picks, so the
// work of a build shows; closed groups it did not touch stay closed.
void OpenGroupsWithLayers(ProjectModel& model, const std::function<bool(const ResultBlock&)>& built);
// The lanes before the group among the shown groups (with tracks and open),
// plus track; -1 when the group is not shown.
int TrackRowOffset(const TrackLayout& layout, const bool (&open)[kMaxBusses], int group, int track);

// Where a layer was drawn: its top (from the area's top, before scrolling)
// and height.
struct RowPlace {
    float y = 0.0f;
    float height = 0.0f;
};

// The move of the layers between the project's rows and the delivery
// tracks. A switch starts from where the layers were drawn last, even in
// the middle of a move.
struct DeliveryViewAnimation {
    bool view = false;
    float progress = 1.0f;
    std::unordered_map<int32_t, RowPlace> previous, current;  // by layer uid

    // Takes this frame's view; returns true while more frames are needed.
    bool Step(bool deliveryView, float frameSeconds);
    // (3 - 2p) p^2.
    float Eased() const;
    // The place to draw the layer this frame, remembered as its latest.
    RowPlace Place(int32_t uid, RowPlace target);
    // Forgets old places once there are many more than layers.
    void Trim(size_t layerCount);
};

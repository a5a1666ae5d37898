/*
 * Assigns events to busses and adds up bus widths into track offsets. Busses are handled by their
 * index in layout.groups; an id is used just to match an override. CountGroupTracks has to run on
 * the current layers first, because a bus whose lanes are 0 has no width in the sums.
 */
#include "core/EventGroups.h"

#include <algorithm>

namespace {
// A busOrder entry outside the active busses falls back to the position itself.
int DisplayedBus(const TrackLayout& layout, int position) {
    int bus = layout.busOrder[position];
    return (bus < 0 || bus >= ActiveBusCount(layout)) ? position : bus;
}
}  // namespace

int ResolveEventGroup(const TrackLayout& layout, const SyncEvent& event) {
    if (event.groupOverride >= 0) {
        for (int i = 0; i < ActiveBusCount(layout); ++i)
            if (layout.groups[i].busId == event.groupOverride) return i;
    }
    return BusIndexForShape(layout, event.shape);
}

int ResolveLinkedGroup(const TrackLayout& layout, int position) {
    if (position < 0 || position >= ActiveBusCount(layout)) return 0;
    return DisplayedBus(layout, position);
}

int BusWidth(const TrackLayout& layout, int bus) {
    if (bus < 0 || bus >= kMaxBusses || layout.groups[bus].lanes == 0) return 0;
    const BusGroup& g = layout.groups[bus];
    return std::max(g.lanes, BusDeclaredTracks(g));
}

int GroupOrderIndex(const TrackLayout& layout, int bus) {
    int tracks = 0;
    for (int i = 0; i < ActiveBusCount(layout); ++i) {
        int b = DisplayedBus(layout, i);
        // Widths of 2, 4 and 1 in display order put the third bus at 6; a bus not displayed gets
        // the full sum.
        if (b == bus) break;
        tracks += BusWidth(layout, b);
    }
    return tracks;
}

int TotalDeliveryTracks(const TrackLayout& layout) {
    int tracks = 0;
    for (int b = 0; b < ActiveBusCount(layout); ++b) tracks += BusWidth(layout, b);
    return tracks;
}

void CountGroupTracks(TrackLayout& layout, const std::vector<ResultBlock>& layers) {
    for (BusGroup& g : layout.groups) g.lanes = 0;
    for (const ResultBlock& layer : layers) {
        if (layer.group < 0 || layer.group >= ActiveBusCount(layout)) continue;
        int32_t& lanes = layout.groups[layer.group].lanes;
        // groupTrack counts from 0, so a highest value of 3 means 4 lanes.
        lanes = std::max(lanes, layer.groupTrack + 1);
    }
}

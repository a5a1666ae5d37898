/*
 * Guards a signed index, testing its sign before the unsigned cast.
 */
#include "protools/DeliveryTrackLookup.h"

int TrackIndexAt(const std::vector<int32_t>& tracks, int i) {
    if (i < 0 || static_cast<size_t>(i) >= tracks.size()) return -1;
    return tracks[static_cast<size_t>(i)];
}

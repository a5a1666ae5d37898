#pragma once
// Looking up an item's delivery track in a per-item track list.
#include <cstddef>
#include <cstdint>
#include <vector>

// Element i of the list; -1 when i is negative or past its end.
int TrackIndexAt(const std::vector<int32_t>& tracks, int i);

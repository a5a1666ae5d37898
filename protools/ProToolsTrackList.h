#pragma once
// Track names of a Pro Tools session-info text export, or of a plain list
// with one track per line (a name, a tab and a format), turned into busses
// for the project's track layout.
#include <string>
#include <vector>

#include "core/TrackLayout.h"

// One bus to create: its name and up to eight slots.
struct ImportedBus {
    std::string name;
    std::vector<BusSlot> slots;
};

// The track-list import's names for the same records.
using TrackListEntry = ImportedBus;
using TrackListSlot = BusSlot;

// found is true when at least one bus results. The lines are only read.
std::vector<ImportedBus> ParseProToolsTrackList(const std::vector<std::string>& lines, bool& found);

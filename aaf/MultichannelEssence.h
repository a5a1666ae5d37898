#pragma once
// A layer on a 5.1 or 7.1 delivery track delivered as one mono file per
// speaker of the track's layout.
#include <cstdint>

#include "aaf/BlockEssence.h"

// True when the block was finished here; false leaves it to the next way.
bool ExportMultichannelEssence(SessionExportState& s, BlockEssence& block);

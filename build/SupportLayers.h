#pragma once
// The build's last pass over Spot events: where an event's weight reaches
// well below its lowest layer or above its highest, one or two support layers
// with sounds at that end are added, placed like the event's longest layer.
#include <cstdint>

#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"

// eventIndex -1 takes every unlocked event, limited to [rangeStart, rangeEnd]
// (seconds) when rangeStart >= 0 and rangeEnd > rangeStart; an index takes
// that event alone, locked or not. Appends the new layers under the blocks
// mutex.
void AddSupportLayers(ProjectModel& model, const LibraryCollection& libraries, int32_t eventIndex, float rangeStart,
                      float rangeEnd);

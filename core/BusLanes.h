#pragma once
// Routing layers to busses, packing each bus's layers into lanes (tracks on
// which no two layers overlap) and numbering the delivery tracks.
#include <cstdint>
#include <map>
#include <vector>

#include "core/ProjectModel.h"

using EventLayerMap = std::map<int32_t, std::vector<int32_t>>;  // event index -> layer positions

// Smallest startTime among the event's listed layers, 1e30 when none.
float EarliestLayerStart(const EventLayerMap& layersByEvent, const std::vector<ResultBlock>& layers,
                         int32_t eventIdx);

// Packs the layers of one bus into lanes: sets their groupTrack and track = -1
// and returns the lanes used (0 for a bus without layers). Hero events, then
// events with more layers, keep the low lanes.
int RerouteBlocksToTracks(const std::vector<SyncEvent>& events, std::vector<ResultBlock>& layers, int bus);

// Heals non-finite times, sends every layer to its event's bus, packs every
// bus into lanes, gives each layer its delivery track and bumps
// routingRevision when the routing changed. Takes the blocks mutex.
void RerouteStaleBusBlocks(ProjectModel& model);

#pragma once
// The plan's items: one restore group per print that came back through
// delivered clips (which events, with which layers, moved by how much), and
// one clip item per returned clip left over, duplicates folded together.
#include <cstdint>
#include <string>
#include <vector>

#include "conform/reconform/ReconformPlan.h"
#include "core/ResultBlock.h"
#include "core/SyncEvent.h"

// One print layer that a returned clip carries, with that clip's move.
struct LayerPick {
    int32_t layerIndex = 0;  // into the provenance's layers
    double moveSec = 0.0;
    bool sampleAccurate = false;
    double tolerance = 0.0;  // seconds within which two moves are one
    std::string trackName;
    bool trimKnown = false;  // the carrying clip's ends were measured
    double headTrimSec = 0.0;
    double tailTrimSec = 0.0;
    double slipSec = 0.0;     // further into its file, at the same place and length
};

// The entries of one event: picks whose moves agree within their tolerance
// form one entry at the cluster's upper median move. Each entry lists its
// layers with their trims, known when every pick of the layer measured the
// same trims.
std::vector<RestoreEntry> ClusterLayerPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                            const std::vector<ResultBlock>& layers);
// The same with the count of the event's layers that name a file given, so
// that a print's events are clustered without a walk of its layers each.
std::vector<RestoreEntry> ClusterPicks(int32_t eventIndex, std::vector<LayerPick> picks,
                                       const std::vector<ResultBlock>& layers, size_t eventLayers);
// What identifies a set of events at a position when no print id does.
uint64_t EventSetSignature(const std::vector<SyncEvent>& events);

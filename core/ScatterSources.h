#pragma once
// Where Scatter hits come from: member sounds cut into slices, and the
// swarm generator that makes the contacts of the Swarm voice.
#include <functional>
#include <string>
#include <vector>

#include "core/ScatterHits.h"
#include "core/ScatterRecords.h"
#include "core/SoundRegion.h"

constexpr float kScatterMinRegionSeconds = 0.05f;   // shortest region the envelope keeps
constexpr int kScatterMaxRegionSlices = 64;
constexpr int kScatterFewRegionSlices = 8;           // below this, fillers are added
constexpr int kScatterMaxFillers = 256;

// One member sound of a Scatter layer, in member order.
struct ScatterMemberFile {
    std::string path;
    float duration = 0.0f;  // seconds; 0 when the file cannot be opened
    float weight = 0.0f;    // 0..1
};

// The member's sound regions in time order. The build passes the library's
// source envelope; tests pass region lists directly.
using ScatterRegionsFn = std::function<std::vector<SoundRegion>(const ScatterMemberFile& member)>;

// Cuts every member into region slices and, for members with few regions,
// evenly spaced fillers. length is the event's scatterLength.
std::vector<ScatterSlice> ChooseScatterSources(const std::vector<ScatterMemberFile>& members, float length,
                                               const ScatterRegionsFn& regions);

// Fills the sim's agents and swarm contacts from its params; clock to 0.
void RunSwarmGenerator(ScatterSim& sim);

#pragma once
// Moving the open project to a new cut of its picture.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conform/NewCutMapping.h"
#include "conform/PictureMatch.h"
#include "core/ResultBlock.h"

struct ProjectModel;

struct NewCutMove {
    int32_t scenesSplit = 0;   // scenes the new cut split into pieces
    float latestEnd = 0.0f;    // seconds: the end of the latest thing placed
};

// Moves every scene, event, background and layer of the model to the new cut.
// An event whose picture was taken out stays at the cut that took it out,
// flagged; removed scenes, and events of no known cut, are parked after the
// end. workIn and workOut follow the picture when workAreaValid. formatTime turns a
// timeline time into timecode text for the names of parked scenes. The caller
// holds the model's blocksMutex and then the engine mutex, taken in that
// order as everywhere else. Changes nothing when the match has no frame rate.
NewCutMove MoveEventsToNewCut(ProjectModel& model, const PictureConform::MatchResult& match, double oldOffset,
                              double newOffset, float& workIn, float& workOut, bool workAreaValid,
                              const std::function<std::string(double)>& formatTime);

// Lays a fill layer's chunks along a relative time map for its new length
// newLength (seconds): time kept from the old fill plays the same fill
// material, added time is filled from the fill's own material away from its
// tail. Clears out first; false when nothing was written.
bool RemapFillChunks(const ResultBlock& layer, const std::vector<PieceMapEntry>& map, double newLength,
                     std::vector<FillChunk>& out);

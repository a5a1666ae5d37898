#pragma once
// The last stage of the picture trace: sorting the events into foreground
// and background, folding rhythms, shots, depth and level.
#include <cstdint>
#include <vector>

#include "core/TraceRecords.h"

// Classifies and ranks analysis.suggestions; sets numFrames and the results present.
void RankTraceEvents(PictureTraceAnalysis& analysis);

// Events first .. last of analysis.suggestions, in time order: when they beat
// a regular rhythm of like strength, the strongest becomes one Cluster over
// the run and the others are marked in removed (sized like the suggestions).
void MergeRhythmicRun(PictureTraceAnalysis& analysis, int32_t first, int32_t last, std::vector<bool>& removed);

// The shot holding time, from cuts (0, each cut frame, the frame count) of a
// picture of frameCount frames at fps.
int32_t ShotIndexAt(const std::vector<int32_t>& cuts, float fps, int32_t frameCount, float time);

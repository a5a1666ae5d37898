#pragma once
// The last stage of the picture trace: sorting the events into foreground
// and background, folding rhythms, shots, depth and level.
#include "core/TraceRecords.h"

// Classifies and ranks analysis.suggestions; sets numFrames and the results present.
void RankTraceEvents(PictureTraceAnalysis& analysis);

#pragma once
// How far each delivered clip moved between the original delivery and the
// returned session: found sample for sample, by waveform correlation (also
// reversed), or from the clip's edges, with a note saying which and why.
#include <cstdint>
#include <string>

#include "conform/reconform/ReconformPlanBuild.h"

// The placement of one delivered lead clip before host pieces are attached;
// a reversed clip's move is finished by MeasureReversedAndEdgeMoves.
ClipPlacement PlaceDeliveredClip(ReconformBuild& build, int32_t clipIndex);

// Where, in seconds on the project timeline, the earliest layer named in the
// cut clip name started ("_<stem> ~" or "_<stem> +"); -1 when none is named.
double EarliestLayerStartForName(const ClipProvenance& provenance, const std::string& cut);

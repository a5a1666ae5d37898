#pragma once
// How far each delivered clip moved between the original delivery and the
// returned session: found sample for sample, by waveform correlation (also
// reversed), or from the clip's edges, with a note saying which and why.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conform/reconform/ReconformPlanBuild.h"

// The placement of one delivered lead clip before host pieces are attached;
// a reversed clip's move is finished by MeasureReversedAndEdgeMoves.
// piecesMovedSec: how far the pieces of its layer moved together, which picks
// the delivered piece it was among pieces that play the same part of a file.
ClipPlacement PlaceDeliveredClip(ReconformBuild& build, int32_t clipIndex, double piecesMovedSec = 0.0);
// The move that puts the most returned pieces of one layer onto delivered
// pieces of their part of the file, the smallest of equals; 0 for a layer
// delivered in one piece. returnedToDelivered carries returned places onto
// the delivery's timeline (seconds).
double CommonPiecesMove(const std::vector<const AafImportClip*>& returned,
                        const std::vector<const AafImportClip*>& delivered, double returnedToDelivered);

// What the return changed of a delivered clip's gain, fades and level
// automation, each in words ("gain -6.0 dB in the return"); empty when nothing.
std::vector<std::string> ChangesAgainstDelivery(const AafImportClip& returned, const AafImportClip& delivered);

// Where, in seconds on the project timeline, the earliest layer named in the
// cut clip name started ("_<stem> ~" or "_<stem> +"); -1 when none is named.
double EarliestLayerStartForName(const ClipProvenance& provenance, const std::string& cut);
// The same from a provenance's layer starts taken once, for many names.
struct LayerStemStarts {
    std::map<std::string, double, std::less<>> earliest;  // by file stem; finite times only
    size_t longestStem = 0;
};
LayerStemStarts EarliestLayerStarts(const ClipProvenance& provenance);
double EarliestLayerStartForName(const LayerStemStarts& starts, const std::string& cut);

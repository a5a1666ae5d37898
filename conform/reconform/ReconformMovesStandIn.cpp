/*
 * Gives three steps of the plan build bodies that only note the call; build and plan stay
 * unchanged.
 */
#include "conform/reconform/ReconformPlanBuild.h"

#include "core/StandInCalls.h"

void MeasureDeliveredClipMoves(ReconformBuild&, ReconformPlan&) { NoteStandInReached(); }
void AttachHostPieces(ReconformBuild&, ReconformPlan&) { NoteStandInReached(); }
void MeasureReversedAndEdgeMoves(ReconformBuild&, ReconformPlan&) { NoteStandInReached(); }

/*
 * Gives the last build step a body that only notes the call.
 */
#include "conform/reconform/ReconformPlanBuild.h"

#include "core/StandInCalls.h"

void BuildRestoreGroupsAndClipItems(ReconformBuild&, ReconformPlan&) { NoteStandInReached(); }

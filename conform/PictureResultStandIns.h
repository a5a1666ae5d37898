#pragma once
// Stand-in for applying a finished reconform plan, until it lands: the call is
// noted and the plan used up.

// Applies a finished reconform plan and clears reconformReady.
void ApplyReconformPlan();

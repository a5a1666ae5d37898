#pragma once
// "Bounce to Clip": the selected events rendered into one file as busy work,
// then replaced by one locked Clip event playing it, in one undo step.
#include <cstdint>
#include <set>

struct ProjectContext;

struct BounceJob;

// The event menu's and command table's entry: passes the edit gate, then
// starts the render ("Bouncing…") with the apply step as its continuation.
void BounceSelection(ProjectContext& ctx);

// The continuation: records the print and swaps the bounced events for the
// Clip, which keeps them as its bounce sources; the Clip becomes selected and
// current. Nothing changes when no file was written or the selection no
// longer fits the event list.
void BounceApply(ProjectContext& ctx, const BounceJob& job, const std::set<int32_t>& selection);

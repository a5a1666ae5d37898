#pragma once
// What the find results do: a hit pinned to the selected event, made its
// clip or a Bed layer, or placed on the timeline as a new Clip event. A
// multi-mono hit is first joined into one multichannel file as cancellable
// busy work, and the action goes on when the join has finished.
#include <functional>
#include <string>
#include <vector>

#include "edits/EditResult.h"
#include "library/FindQuery.h"

struct ProjectContext;

// Receives the resolved hit (one playable file: for a set the joined file
// with its id and no members) and the path the hit had before.
using FindHitAction = std::function<void(const FindHit& resolved, const std::string& hitPath)>;

// Shared by the join step and its completion.
struct FindWithFileJob {
    std::string path;   // the joined file; empty until the join succeeded
    std::string fileId; // the joined file's id, read on the worker
    std::string error;
};

// Calls then at once for a plain hit; for a set, joins it first as busy work
// and calls then on the interface thread once it is joined. A refused edit,
// a failed or cancelled join drop then (a failure is shown).
void FindWithFile(const FindHit& hit, FindHitAction then);
// The busy-work step: joins the members into folder under name.
void JoinFindHitMembers(FindWithFileJob& job, const std::vector<ChannelMember>& members, const std::string& name,
                        const std::string& folder);
// Its completion on the interface thread.
void FinishFindWithFile(const FindWithFileJob& job, const FindHit& hit, const FindHitAction& then);

// Acts on the selected event, or places a Clip at the playhead when none is.
void FindActOn(ProjectContext& ctx, const FindHit& hit);
// Places the hit as a new Clip event at time (seconds), with its own undo
// step once the clip lands (Take) or in the caller's.
void FindPlaceClipAt(ProjectContext& ctx, const FindHit& hit, float time, UndoStep undo = UndoStep::Continue);

// Pins the hit to the event: a Clip plays it, a Bed gains it as a layer, any
// other event is rebuilt with it pinned. Without an event (index < 0) the
// hit is placed at the playhead. One undo step, taken as the event changes.
void ApplyFindHitToEvent(ProjectContext& ctx, const FindHit& hit, const std::string& hitPath, int eventIdx);
// A new locked Clip event at time playing the hit, trimmed to the preview's
// selection when the preview played hitPath; it alone becomes selected. The
// file is read as busy work: the clip lands when that is wound up.
void PlaceFindHitAt(ProjectContext& ctx, const FindHit& hit, float time, const std::string& hitPath, UndoStep undo = UndoStep::Continue);
// Adds the hit's file as a layer of a Bed event.
void AddFindHitToBed(ProjectContext& ctx, const FindHit& hit, int eventIdx, UndoStep undo = UndoStep::Take);

#pragma once
// Edits of the project's delivery layout: busses added, duplicated, removed
// and reordered, their colours, shape homes and slots, and a bus template
// or an imported track list applied. Bounds an edit refuses leave no trace:
// no change, no undo step, no message.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct BusTemplate;
struct ImportedBus;
struct ProjectContext;
struct ProjectModel;
struct TrackLayout;

// The index of the active bus with that id; -1 for none.
int BusIndexById(const TrackLayout& layout, int32_t id);
// The colour for a new bus: the first palette colour no bus shows, in the
// spread order; when all are shown, the one nextBusId maps to.
int32_t NextFreeBusColor(const TrackLayout& layout);

// A bus "Bus n" at the end, with a fresh id, a free colour and the mixer
// state of a new bus.
EditResult AddBus(ProjectContext& ctx, UndoStep undo = UndoStep::Take);
// The copy goes last in the order, with the source's gain and send; refused
// while busy work or an export runs.
EditResult DuplicateBus(ProjectContext& ctx, int group, UndoStep undo = UndoStep::Take);
// The last bus stays. Shapes at home there move, pinned events become Auto,
// the mixer state of the busses after it moves down with them.
EditResult RemoveBus(ProjectContext& ctx, int group, UndoStep undo = UndoStep::Take);
// from is a card position, to the gap it was dropped in (0..busCount).
EditResult MoveBus(ProjectContext& ctx, int from, int to, UndoStep undo = UndoStep::Take);
EditResult SetBusColor(ProjectContext& ctx, int group, int32_t color, UndoStep undo = UndoStep::Take);
// Leaves the track numbering to the caller.
EditResult SetShapeHome(ProjectContext& ctx, int shape, int group, UndoStep undo = UndoStep::Take);
// A slot like the last one (or a default one) at the end of the bus.
EditResult AddBusSlot(ProjectContext& ctx, int group, UndoStep undo = UndoStep::Take);
EditResult RemoveBusSlot(ProjectContext& ctx, int group, int slot, UndoStep undo = UndoStep::Take);
// A slot's track count (clamped to 1..kMaxSlotTracks), format and label.
// Each takes its step even when the value stays, as a field's activation
// does; changed says whether it moved. The track numbering is the caller's.
EditResult SetBusSlotTracks(ProjectContext& ctx, int group, int slot, int tracks, UndoStep undo = UndoStep::Take);
EditResult SetBusSlotFormat(ProjectContext& ctx, int group, int slot, int format, UndoStep undo = UndoStep::Take);
EditResult SetBusSlotLabel(ProjectContext& ctx, int group, int slot, std::string_view label,
                           UndoStep undo = UndoStep::Take);

// The template laid over the project's layout: new ids, the mixer state of
// each bus reset, pinned events following their bus by name. Returns how
// many pinned events fell back to Auto. Layers are re-routed by the caller;
// no undo step.
int NormalizeTrackLayout(ProjectContext& ctx, const BusTemplate& busTemplate);
// The template applied as the current layout, the delivery tracks
// renumbered; status names the pinned sounds that went back to Auto.
EditResult ApplyBusTemplate(ProjectContext& ctx, const BusTemplate& busTemplate,
                            UndoStep undo = UndoStep::Take);
// The line after a template put n pinned events back to Auto; empty for 0.
std::string ReflowedPinsMessage(int count);

// The busses of an imported track list (name: the file's stem) as the
// layout, the delivery tracks renumbered; status says what came in. More
// busses than a layout holds change nothing.
EditResult ApplyTrackListBusses(ProjectContext& ctx, const std::string& name,
                                const std::vector<ImportedBus>& busses, UndoStep undo = UndoStep::Take);

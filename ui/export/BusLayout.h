#pragma once
// The edits of the project's delivery layout that the project tab applies:
// busses added, duplicated, removed and reordered, their colours, shape homes
// and slots, and applying or saving a bus template. Interface thread; the
// edits that change the project take an undo snapshot first and mark it
// modified. Bounds that an edit refuses leave no trace and no message.
#include <cstdint>
#include <string>

#include "core/ProjectModel.h"

struct BusTemplate;

// The delivery figures a bus card shows.
struct BusUsage {
    bool declares = false;
    int32_t declaredTracks = 0;
    int32_t usedTracks = 0;
    int32_t folds = 0;
    int32_t outLayers = 0;
};

// The colour for a new bus: the first palette colour no bus shows, in the
// spread order; when all are shown, the one nextBusId maps to.
int32_t NextFreeBusColor(const TrackLayout& layout);

void AddBus(ProjectModel& model);
// The copy goes last in the order.
void DuplicateBus(ProjectModel& model, int group);
// The last bus stays. Shapes at home there move, pinned events become Auto.
void RemoveBus(ProjectModel& model, int group);
// from is a card position, to the gap it was dropped in (0..busCount).
void MoveBus(ProjectModel& model, int from, int to);
void SetBusColor(ProjectModel& model, int group, int32_t color);
// Leaves the track numbering to the caller.
void SetShapeHome(ProjectModel& model, int shape, int group);
void AddBusSlot(ProjectModel& model, int group);
void RemoveBusSlot(ProjectModel& model, int group, int slot);
// Figures of the stored delivery plan for one bus.
BusUsage BusDeliveryUsage(const ProjectModel& model, int group);

// Applies a bus template to the project's layout: new ids, engine state
// reset per bus, pinned events follow their bus by name. Returns how many
// pinned events fell back to Auto. Layers are re-routed by the caller.
int NormalizeTrackLayout(ProjectModel& model, const BusTemplate& busTemplate);
BusTemplate MakeBusTemplate(const TrackLayout& layout, const std::string& name);
// Stores the project's layout as a template of that name (replacing one of
// the same name) and writes the store; nothing for an empty name.
void SaveLayoutAsTemplate(const ProjectModel& model, const std::string& name);
// The template whose busses carry the layout's names in its order; one named
// as the current layout wins among several. Null when none matches.
const BusTemplate* MatchingBusTemplate(const TrackLayout& layout);
// "Layout n" for the first n no template carries.
std::string ProposedTemplateName();
// The toast after a template put n pinned events back to Auto; empty for 0.
std::string ReflowedPinsMessage(int count);

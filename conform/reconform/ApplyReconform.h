#pragma once
// Applying a finished reconform plan on the interface thread, in one undoable
// step: print events restored on their busses at their moved times, returned
// clips placed as locked Clip events, the project lengthened, the report
// logged and one status line shown.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "conform/reconform/ReconformPlan.h"
#include "core/ProjectModel.h"
#include "edits/EditResult.h"

struct ProjectContext;

// Where the restored events went.
struct RestoreCounts {
    int32_t onMadeBus = 0;
    int32_t onHomeBus = 0;
    int32_t onTrackBus = 0;
    std::vector<std::string> madeBusses;
};

// What the interface does with an applied plan, the record every edit hands
// back: the events to select (the first becomes the current one) and the
// events to build. changed is false when the plan changed nothing, so the
// selection stays as it was.
using ReconformApplied = EditResult;

// What the apply changed on the project's own events and layers, which the
// print was made of: nothing of those is added again.
struct InPlaceChanges {
    int32_t movedEvents = 0;   // moved with all their layers
    int32_t movedLayers = 0;   // moved without their event
    int32_t trimmedLayers = 0;
    int32_t alreadyThere = 0;  // events already where the return has them
    std::vector<int32_t> events;  // every event changed, in order
    std::vector<bool> takenEvents;  // project events answered for a print event
    std::vector<bool> takenLayers;
};

// Adds an event of the shape at the time and returns its index.
using ReconformEventAdder = std::function<int(float time, int32_t shape)>;

// Applies the waiting plan to the project once reconformReady is set; uses
// the plan up either way.
ReconformApplied ApplyReconformPlan(ProjectContext& ctx);

// Print events the project still has change in place (changes); the others
// are restored as events of their own.
void RestoreReconformItems(ProjectModel& model, const ReconformPlan& plan, const ReconformEventAdder& addEvent,
                           std::vector<int32_t>& restored, std::vector<int32_t>& placedClips, RestoreCounts& counts,
                           InPlaceChanges& changes);
// The bus of a returned track, made when the layout has none of its name; -1
// for no name, a made-up one or a full layout.
int32_t BusForTrackName(TrackLayout& layout, const ReconformPlan& plan, const std::string& trackName,
                        std::vector<std::string>& madeBusses);
// The id of the first bus of that name (cut to a bus name's size), else of a
// new bus appended with these (format, count) slots; -1 when the layout is full.
int32_t FindOrAddBus(TrackLayout& layout, const std::string& name,
                     const std::vector<std::pair<int32_t, int32_t>>& slots, float targetLUFS,
                     std::vector<std::string>& madeBusses);
// The distinct non-empty file paths of the event's layers, in layer order.
std::vector<std::string> LayerFilesForEvent(const std::vector<ResultBlock>& layers, int32_t eventIndex);

#pragma once
// What the project tab reads of the delivery layout: a bus's delivery
// figures, and the bus templates it matches, proposes and saves. The edits
// of the layout are in edits/BusLayoutEdits.h.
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

// Figures of the stored delivery plan for one bus.
BusUsage BusDeliveryUsage(const ProjectModel& model, int group);

BusTemplate MakeBusTemplate(const TrackLayout& layout, const std::string& name);
// Stores the project's layout as a template of that name (replacing one of
// the same name) and writes the store; nothing for an empty name.
void SaveLayoutAsTemplate(const ProjectModel& model, const std::string& name);
// The template whose busses carry the layout's names in its order; one named
// as the current layout wins among several. Null when none matches.
const BusTemplate* MatchingBusTemplate(const TrackLayout& layout);
// "Layout n" for the first n no template carries.
std::string ProposedTemplateName();

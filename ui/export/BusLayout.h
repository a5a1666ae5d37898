#pragma once
// The project tab's track layout. Thin for now: applying a bus template.
#include "core/ProjectModel.h"

struct BusTemplate;

// Applies the template's busses to the model's track layout.
void NormalizeTrackLayout(ProjectModel& model, const BusTemplate& busTemplate);

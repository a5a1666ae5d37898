#pragma once
// Upkeep of the model's layers and length after builds and edits.
#include "core/ProjectModel.h"

// Lengthens the project to time + 1 s when the time is finite and beyond its end.
void ExtendProjectLength(ProjectModel& model, float time);

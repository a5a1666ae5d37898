#pragma once
// A Clip event's source file: its single layer rebuilt from the clip fields,
// and the project lengthened to hold the clip.
#include "core/ProjectModel.h"

// For a Clip event with a pinned file: follows the file to where the identity
// cache knows it now and rebuilds the event's one layer from the clip fields
// (a "[Missing] " layer as long as the event when the file cannot be read).
// False for other events and an index out of range.
bool ReportMissingSources(ProjectModel& model, int eventIdx);

// Lengthens the project so a Clip event with a readable pinned file fits.
void RefreshClipEventSource(ProjectModel& model, int eventIdx);

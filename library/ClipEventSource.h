#pragma once
// A Clip event's source file: its single layer rebuilt from the clip fields,
// and the project lengthened to hold the clip.
#include "core/ProjectModel.h"

// For a Clip event with a pinned file: follows the file to where the identity
// cache knows it now and derives the event's one layer from the clip fields,
// cut at the project's end (a "[Missing] " layer as long as the event when
// the file cannot be read). Replaces the event's layer in place under the
// blocks mutex, keeping the user's settings on it. True when the layer was
// added or changed; false when it already was what the event asks for, for
// other events and for an index out of range.
bool SyncClipLayer(ProjectModel& model, int eventIdx);

// Lengthens the project so a Clip event with a readable pinned file fits.
void RefreshClipEventSource(ProjectModel& model, int eventIdx);

#pragma once
// Turning an event's layers into one Alloy layer on the model, keeping the
// layers on the event so that "Back to layers" can bring them back.
#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"

// Replaces the event's usable layers by an Alloy layer built from them:
// the loudest is the envelope source, the others by weight key the base,
// Mid and High sources. A single usable layer needs the library, which
// then re-picks the base and High sounds. False, with nothing changed, for
// a bad index, an event that has an Alloy or Scatter layer, or one without
// a usable layer. Takes the blocks mutex.
bool BuildAlloyLayer(ProjectModel& model, int eventIdx, LibraryCollection* collection);

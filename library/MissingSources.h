#pragma once
// Re-resolving stored source paths through the file identity cache. Thin for
// now: layers and pinned files only; relinking comes with the library panel.
#include "core/ProjectModel.h"

// Replaces each layer's and pinned file's path that no longer exists by the
// path its file id resolves to now, when that is known.
void RelinkMissingSources(ProjectModel& model);

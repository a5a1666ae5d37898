#pragma once
// An event's pinned and bed files as the library knows them, and a Bed's
// layers kept in step with its file list.
#include "core/ProjectModel.h"

// Rewrites the event's pinned and bed paths when the library knows the
// files elsewhere (by file id).
void ResolveEventSources(SyncEvent& event);

// Makes a Bed event's layers follow its file list: one fill layer per
// listed file, in list order, spanning the event with frame-long fades (the
// scene crossfade when the event is linked to a scene). Normalises the
// event's parallel lists in place. True when any layer was added, removed,
// moved or respanned; weights and fades alone do not count. False for an
// invalid index or a non-Bed event.
bool SyncBedLayers(ProjectModel& model, int eventIdx);

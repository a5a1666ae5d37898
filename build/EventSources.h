#pragma once
// An event's pinned and bed files as the library knows them, and a Bed's
// layers kept in step with its file list. Thin for now: paths are taken as
// they are, and a Bed gets one plain layer per file.
#include "core/ProjectModel.h"

// Rewrites the event's pinned and bed paths when the library knows the
// files elsewhere (by file id).
void ResolveEventSources(SyncEvent& event);

// Makes a Bed event's layers match its file list: layers of files no longer
// listed go, listed files without a layer get one.
void SyncBedLayers(ProjectModel& model, int eventIdx);

#pragma once
// The session export's hand-off when a REAPER project is asked for: the
// project written from the finished essence table and reported with the
// essence's print identity.
#include "aaf/SessionExport.h"

// sessionFolder + "/" + name + ".RPP".
std::string ReaperProjectPath(const SessionExportState& s);
// True when the project was written; false with the writer's reason noted.
bool HandOffToReaperProject(SessionExportState& s);

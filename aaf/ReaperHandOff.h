#pragma once
// The session export's hand-off when a REAPER project is asked for: the
// project written from the finished essence table and reported with the
// essence's print identity.
#include "aaf/SessionExport.h"

// sessionFolder + "/" + name + ".RPP".
std::string ReaperProjectPath(const SessionExportState& s);
// Appends a session file of the export to the delivered files (when asked
// for), with the essence's print identity; kind "rpp", "aaf" or "ptx".
void ReportSessionFile(const SessionExportState& s, const std::string& path, const char* kind);
// True when the project was written; false with the writer's reason noted.
bool HandOffToReaperProject(SessionExportState& s);

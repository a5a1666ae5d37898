#pragma once
// Reading a marker file into the Trace tab's markers: the one path for the
// Markers card's "Choose File…" and the Import Markers command.
#include <string>

struct ProjectContext;

inline constexpr const char* kImportMarkersTitle = "Import Markers";
inline constexpr const char* kMarkerFileExtensions = "txt,rpp,csv";

// Reads the markers of path into the Trace tab's lists (all included), says
// why a file gave nothing or left rows out, asks for the timeline to be
// lengthened for them and shows the Trace tab.
void ImportMarkersFrom(ProjectContext& ctx, const std::string& path);
// Asks for a marker file with the open-file hook (nothing without one) and
// reads the chosen one.
void ImportMarkersFromDialog(ProjectContext& ctx);

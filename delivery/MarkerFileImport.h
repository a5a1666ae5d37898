#pragma once
// "Import Markers…": picks the reader by the file's extension and fills the
// trace tab's lists of proposed events and scenes.
#include <string>
#include <vector>

#include "core/MarkerImport.h"

// ".rpp": a REAPER project; ".csv": a marker list as REAPER exports it;
// anything else: a Pro Tools session text export. An unreadable file leaves
// both lists empty. scenes may be null (scene markers then become events).
void ImportMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                   std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes);

// Reads a CSV marker list; rows written in session time (all at or after
// startTime, when above 0) are moved back by startTime. False when no header
// line (holding "name" and "start") was found; nothing is added then.
bool ImportCsvMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                      std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes);

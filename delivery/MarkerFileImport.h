#pragma once
// "Import Markers…": recognises the file by its content (by its extension
// when the content says nothing) and fills the trace tab's lists of proposed
// events and scenes.
#include <string>
#include <vector>

#include "core/MarkerImport.h"

// A REAPER project (or its ".rpp-bak" backup), a CSV marker list or a Pro
// Tools session text export. An unreadable file leaves both lists empty.
// scenes may be null (scene markers then become events); report, when given,
// counts the rows left out and says why nothing could be read.
void ImportMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                   std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                   MarkerImportReport* report = nullptr);

// Reads a CSV marker list, its columns found by the header's names (Name,
// Start, and End, Length or Duration, in any letter case; "," or tab between
// them). Rows written in session time (all at or after startTime, when above
// 0) are moved back by startTime. False when no header names a Name and a
// Start column; nothing is added then.
bool ImportCsvMarkers(const std::string& path, float frameRate, float startTime, std::vector<ImportedMarker>& markers,
                      std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipes,
                      MarkerImportReport* report = nullptr);

#pragma once
// "Import track list…": a REAPER project, a Pro Tools session-info text or a
// plain list of track names becomes the project's bus layout in one undoable
// step, applied like a bus template.
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "delivery/TrackListReader.h"

inline constexpr float kTrackListToastSeconds = 5.0f;

// Busses of a REAPER project's folders and top-level tracks.
std::vector<ImportedBus> ImportTrackListForLayout(const std::string& path, bool& found);
// Busses of any other text file.
std::vector<ImportedBus> ReadProToolsTrackListFile(const std::string& path, bool& found);
// 3 for 7.1, 2 for 5.1 by channel count; else 0 when every source file that
// opens is mono, 1 otherwise. Relative sources are read from projectFolder.
int ReaperTrackChannelClass(const std::string& projectFolder, const ReaperTrackRecord& track);
// Reads the chosen file and applies its busses to the project, or tells why not.
void ImportTrackList(ProjectModel& model, const std::string& path);

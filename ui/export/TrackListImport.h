#pragma once
// "Import track list…": a REAPER project, a Pro Tools session-info text or a
// plain list of track names becomes the project's bus layout in one undoable
// step, applied like a bus template.
#include <string>
#include <vector>

#include "core/ProjectModel.h"
#include "delivery/TrackListReader.h"

struct ProjectContext;

inline constexpr float kTrackListToastSeconds = 5.0f;

// Busses of a REAPER project's folders and top-level tracks.
std::vector<ImportedBus> ImportTrackListForLayout(const std::string& path, bool& found);
inline constexpr const char* kReadingTrackListText = "Reading track list\xE2\x80\xA6";

// What reading a chosen file gave: its busses, or why there are none.
struct TrackListRead {
    std::vector<ImportedBus> busses;
    bool found = false;
    std::string error;   // empty: the file read, with or without track names
};
// Reads the chosen file (a REAPER project by its ".rpp" extension, in any
// letter case, else a text with ReadProToolsTrackListFile); touches nothing
// but the file.
TrackListRead ReadTrackListForImport(const std::string& path);
// 3 for 7.1, 2 for 5.1 by channel count; else 0 when every source file that
// opens is mono, 1 otherwise. Relative sources are read from projectFolder.
int ReaperTrackChannelClass(const std::string& projectFolder, const ReaperTrackRecord& track);
// Reads the chosen file as busy work, then applies its busses to the project
// on the interface thread, or tells why not.
void ImportTrackList(ProjectContext& ctx, const std::string& path);
// The interface thread's half: the busses as one undoable layout, or a toast
// that says why nothing changed.
void ApplyTrackListRead(ProjectContext& ctx, const std::string& path, const TrackListRead& read);

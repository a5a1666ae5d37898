#pragma once
// The track-list reading of a REAPER project: its tracks
// with their folder nesting, and the two steps that turn collected tracks
// into busses for the project's track layout.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protools/ProToolsTrackList.h"

// One track read from a project.
struct RppTrackEntry {
    std::string name;                 // empty when the track has no NAME line
    int folderDepth = 0;              // 1 opens a folder, negative closes as many
    int channelCount = 2;
    std::vector<std::string> files;   // audio sources as written, often relative
    int videoSources = 0;
};
using ReaperTrackRecord = RppTrackEntry;

// What the import collects between folder boundaries.
struct TrackListImportState {
    std::vector<std::string> pendingLines;          // "name\tclass word" of top-level tracks
    bool busOpen = false;
    std::string busName;
    std::vector<std::pair<int, std::string>> members;  // class and label per folder track
    std::vector<ImportedBus> result;
};

// The project's tracks in file order. False when the file is not a REAPER project.
bool ReadTrackListFile(const std::string& path, std::vector<RppTrackEntry>& tracks);
// A session's text export lists its tracks in kilobytes; a file this large
// is something else (a sound renamed .txt) and would hold the reading up.
inline constexpr int64_t kLargestTrackListBytes = int64_t{4} << 20;

// Busses of a session-info text or a plain list of track names. A file of
// more than kLargestTrackListBytes, or holding a NUL byte, is not read: error
// then says why. found is true when at least one bus results.
std::vector<ImportedBus> ReadProToolsTrackListFile(const std::string& path, bool& found, std::string* error = nullptr);
// Turns the pending top-level tracks into busses and empties the list.
void ImportProToolsTrackList(TrackListImportState& state);
// Turns an open folder into one bus of at most eight slots and closes it.
void NameImportedBusses(TrackListImportState& state);

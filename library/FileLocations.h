#pragma once
// Where the pinned files of recipes and chains were last seen, by file id:
// a table kept in "file_locations.tsv" in the application-data folder, read
// into the file identity cache at start-up so that a recipe opened before
// any library or project has named its files still finds them.
// Interface thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FileLocationRecord {
    std::string path;          // last known absolute path
    uint64_t contentHash = 0;  // 0 = none
    uint64_t size = 0;         // 0 = none
};

// Keyed by file id, in byte order of the id (the order of the file's rows).
using FileLocationMap = std::map<std::string, FileLocationRecord>;

FileLocationMap& FileLocationsTable();
// The application-data folder + "/file_locations.tsv"; empty without that folder.
std::string FileLocationsPath();

// Start-up step "locations": reads the file into the table and registers
// every row with the file identity cache. A missing file leaves both alone.
void LoadFileLocations();

// Records where each of these files is now (from the identity cache) and
// rewrites the file when a row was added or moved.
void PinnedFileLocations(const std::vector<std::string>& ids);

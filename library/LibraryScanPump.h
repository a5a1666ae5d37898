#pragma once
// The interface-thread side of library scans: starting a scan, the queue of
// folders waiting for one, and the per-frame pump that takes finished scans
// into the library list, watches the library folders and folds in the file
// identities of the background identity update. Interface thread only.
#include <string>
#include <vector>

struct LibraryCollection;
struct PendingLibraryFolder;

// The library folders are looked at at most this often.
constexpr double kFolderCheckIntervalSeconds = 5.0;

// Starts the scan thread for a folder; does nothing while a scan runs.
void StartLibraryScan(LibraryCollection& collection, const std::string& folder, bool enabled, int groupBinding,
                      bool forceFullRescan);

// Turns the pending library folders into scans (the first) and queue entries
// (the rest), skipping folders a library already has and folders that are gone.
void StartQueuedLibraryScans(LibraryCollection& collection);

// Once per frame while neither busy work nor an export runs; now is the
// interface clock in seconds (0 or less skips the folder check).
void PumpLibraryScans(LibraryCollection& collection, double now);

// Starts the identity-update thread for library files without an id or hash.
void StartFileIdentityUpdate(LibraryCollection& collection);

// Every library folder with its settings, each once: the loaded libraries in
// list order, then those still on their way in (finished, being scanned,
// queued, pending), so that saving the preferences mid-scan loses none.
std::vector<PendingLibraryFolder> LibraryFoldersWithSettings(LibraryCollection& collection);

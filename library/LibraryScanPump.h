#pragma once
// The interface-thread side of library scans: starting a scan, the queue of
// folders waiting for one, and the per-frame pump that takes finished scans
// into the library list, watches the library folders and folds in the file
// identities of the background identity update. Interface thread only.
#include <cstddef>
#include <string>
#include <vector>

struct LibraryCollection;
struct PendingLibraryFolder;

// The library folders are looked at at most this often.
constexpr double kFolderCheckIntervalSeconds = 5.0;

// Starts the scan thread for a folder; does nothing while a scan runs.
void StartLibraryScan(LibraryCollection& collection, const std::string& folder, bool enabled, int groupBinding,
                      bool forceFullRescan);

// Turns the pending library folders (dropped or added) into a scan (the
// first) and queue entries (the rest, in order), skipping folders that a
// library, the running scan or the queue already has, folders that are gone
// and folders whose name holds a line break. Trailing '/' do not count.
void StartQueuedLibraryScans(LibraryCollection& collection);
// A library, the running scan or a queue entry already has this folder.
bool LibraryFolderKnown(LibraryCollection& collection, const std::string& folder);
// Takes one folder (and its display name) out of the scan queue.
void RemoveQueuedLibraryScan(LibraryCollection& collection, size_t index);

// The scan's texts that its thread writes, copied under their lock.
struct ScanTexts {
    std::string folderLabel;
    std::string status;
};
ScanTexts CopyScanTexts(LibraryCollection& collection);

// Once per frame while neither busy work nor an export runs; now is the
// interface clock in seconds (0 or less skips the folder check).
void PumpLibraryScans(LibraryCollection& collection, double now);

// Starts the identity-update thread for library files without an id or hash.
void StartFileIdentityUpdate(LibraryCollection& collection);

// Every library folder with its settings, each once: the loaded libraries in
// list order, then those still on their way in (finished, being scanned,
// queued, pending), so that saving the preferences mid-scan loses none.
std::vector<PendingLibraryFolder> LibraryFoldersWithSettings(LibraryCollection& collection);

#pragma once
// The one process-wide record of all libraries, their derived tables, the
// state of the running scan and identity update, and the index folder.
#include "library/FindIndex.h"
#include "library/KeywordIndex.h"
#include "library/LibraryFile.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

constexpr const char* kScanCheckpointExtension = ".scanning";
// A checkpoint with no library of its name is deleted after this long.
constexpr int64_t kStaleCheckpointSeconds = 604800;
constexpr int kDefaultScanWorkers = 16;
constexpr const char* kDefaultPaletteName = "Palette";
constexpr int kMaxUniqueNameSuffix = 99;

// What RebuildSourceIndex keeps per path.
struct SourceIndexEntry {
    int32_t channels = 0;
    int32_t layoutCode = -1;
    uint64_t groupId = 0;
    int32_t groupChannel = -1;
    int32_t interpretation = 0;
    int32_t libraryIndex = -1;
    int32_t fileIndex = -1;
};

// One file that still lacks an id, for the identity-update thread.
struct IdentityRequest {
    std::string library;
    std::string path;
};

// An identity computed by the update thread, waiting for the pump.
struct IdentityResult {
    std::string library;
    std::string path;
    std::string fileId;
    uint64_t contentHash = 0;
    uint64_t size = 0;
};

// A library folder waiting for a scan (listed in the preferences without a
// loaded library, installed with the demo content, or queued while another
// scan runs) with the settings its library is to have.
struct PendingLibraryFolder {
    std::string folder;
    bool enabled = true;
    int32_t groupBinding = -1;
};

// The tables derived from the whole library list (keyword index,
// interpretation map), rebuilt on a thread of their own after the list
// changed so that the interface thread never waits for them. While it runs
// the list and its files' names, paths, texts and interpretations stay as
// they are; WaitForLibraryTables ends it first.
struct LibraryTablesJob {
    // An index written under a library's new name after a rename during its scan.
    struct IndexRewrite {
        size_t library = 0;
        std::string path;
        std::string oldPath;
    };
    std::thread thread;
    std::atomic<bool> done{false};
    bool rebuildInterpretations = false;
    bool rebuildKeywords = true;
    bool writesIndexes = false;  // it has rewrites: file records must not change under it
    std::vector<KeywordIndexEntry> keywordIndex;  // the result, swapped in when done
    // Find indexes of the enabled libraries that lacked one, handed over when done.
    std::vector<std::pair<size_t, std::shared_ptr<const FindIndex>>> findIndexes;
    std::vector<SFXLibrary> retired;              // replaced libraries, freed by the job
    std::vector<IndexRewrite> rewrites;
};

struct LibraryCollection {
    std::vector<SFXLibrary> libraries;
    std::vector<KeywordIndexEntry> keywordIndex;
    bool keywordIndexStale = true;
    std::unordered_map<std::string, SourceIndexEntry> sourceIndex;
    bool sourceIndexStale = true;
    std::vector<float> sortedWeights;
    bool weightsStale = true;
    std::atomic<bool> scanning{false};
    std::atomic<float> scanProgress{0.0f};
    std::atomic<float> paletteProgress{-1.0f};
    std::vector<std::pair<std::string, int64_t>> scanResults;
    std::atomic<int32_t> scanDone{0};
    std::atomic<int32_t> scanTotal{0};
    std::string scanName;
    PendingLibraryFolder scanSettings;  // the running scan's folder and its library's settings
    // The scan thread writes these texts under scanTextMutex; readers on
    // other threads take a copy (CopyScanTexts).
    std::mutex scanTextMutex;
    char statusText[256] = {};
    char scanFolderLabel[128] = {};
    std::thread scanThread;
    int32_t workerCount = kDefaultScanWorkers;
    std::atomic<int32_t> scanReused{0};
    std::atomic<int32_t> scanAnalysed{0};
    std::atomic<bool> identityUpdateRunning{false};
    std::atomic<int32_t> identityUpdateDone{0};
    std::atomic<int32_t> identityUpdateTotal{0};
    std::thread identityThread;
    std::mutex identityResultsMutex;
    std::vector<IdentityResult> identityResults;
    std::vector<std::string> librariesToSave;
    bool identityUpdateStarted = false;
    std::mutex finishedScansMutex;
    std::vector<SFXLibrary> finishedScans;
    std::string indexFolder;
    std::vector<PendingLibraryFolder> scanQueue;
    std::vector<std::string> scanQueueLabels;
    std::vector<std::string> unreadableFiles;
    std::vector<std::string> unreadableReasons;  // why each of unreadableFiles failed; may be empty
    char noticeText[256] = {};
    double lastFolderCheck = 0.0;
    LibraryTablesJob tablesJob;

    LibraryCollection() = default;
    LibraryCollection(const LibraryCollection&) = delete;
    LibraryCollection& operator=(const LibraryCollection&) = delete;
    // Stops and joins the scan and identity threads still running.
    ~LibraryCollection();
};

// Process-wide list consumed by StartQueuedLibraryScans; interface thread only.
std::vector<PendingLibraryFolder>& PendingLibraryFolders();

// Start-up step "library": point the collection at the application-data
// folder, create it, and load every index found there.
void InitLibraries(LibraryCollection& collection);
void LoadLibraries(LibraryCollection& collection);

bool SameLibraryFolder(const std::string& a, const std::string& b);
std::string LibraryNameForFolder(LibraryCollection& collection, const std::string& folder);
bool LibraryNameTaken(LibraryCollection& collection, const std::string& name, int skip);
std::string UniqueLibraryName(LibraryCollection& collection, const std::string& wanted, int skip);
std::string PaletteLibraryName(LibraryCollection& collection, const std::string& rawName);

// The index file of the library named name: indexFolder + "/" + name + ".qxlib".
std::string IndexPathFor(const LibraryCollection& collection, const std::string& name);
// Deletes the index a library left under its old name. Linux names differ by
// case, so Foley.qxlib and foley.qxlib are two files that would both load at
// the next start: the old one goes unless the two paths name the very same file.
void RemoveOldIndex(const std::string& oldPath, const std::string& newPath);

// The number of libraries, then each library's file count folded in (x31):
// tells the per-frame services that libraries came, went or were rescanned.
uint64_t LibraryListSignature(const LibraryCollection& collection);

// Ends the tables job, if one runs, and takes its keyword index in. Call
// before changing the library list outside the per-frame pump.
void WaitForLibraryTables(LibraryCollection& collection);
// Takes the results of the ended (or never threaded) tables job in.
void TakeInLibraryTables(LibraryCollection& collection);

// Path -> channel interpretation code, process-wide and read from any thread.
void RebuildInterpretationMap(const LibraryCollection& collection);
int InterpretationForPath(const std::string& path);

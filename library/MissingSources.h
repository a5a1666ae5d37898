#pragma once
// The project's sound files that cannot be found: the list the library tab
// shows, refreshed in the background every 2 s; the search of a chosen
// folder for them by content; and, after any relink, the rewrite of every
// stored path of the project from the file identity cache.
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct FileIdentityCache;
struct LibraryCollection;
struct ProjectModel;

constexpr double kMissingSourcesIntervalSeconds = 2.0;
// How often a running check is looked at again.
constexpr double kMissingSourcesPollSeconds = 0.25;
constexpr const char* kUnknownFileName = "(unknown file)";
constexpr const char* kSearchingFolderText = "Searching the folder…";
constexpr const char* kRelinkingAudioText = "Relinking audio…";
constexpr const char* kUpdatingAudioText = "Updating audio…";

struct MissingSource {
    std::string fileId;
    std::string path;          // the path last seen with the id; empty when none
    std::string name;          // its last component, or "(unknown file)"
    int32_t eventCount = 0;    // distinct events that use the id
    int32_t paletteCount = 0;  // libraries holding a file with the id
};

// What the project refers to when the tables were last built.
struct SourceReferenceSignature {
    int32_t layerGeneration = 0;
    size_t layerCount = 0;
    size_t eventCount = 0;
    uint64_t pinnedHash = 0;
    bool operator==(const SourceReferenceSignature&) const = default;
};

// Owned by the interface thread; the worker touches only jobs and results,
// until it sets done.
struct MissingSourcesState {
    std::unordered_map<std::string, std::set<int32_t>> sourceEvents;  // file id -> events using it
    std::unordered_map<std::string, std::string> sourcePaths;         // file id -> last path seen
    uint64_t referenceGeneration = 0;
    SourceReferenceSignature builtWith;
    bool built = false;

    std::vector<MissingSource> missingSources;  // sorted by name
    std::vector<std::string> publishedIds;      // sorted
    uint64_t publishedLibrarySignature = 0;
    bool published = false;

    std::vector<std::pair<std::string, std::string>> jobs;  // id, path
    std::vector<std::string> results;                       // missing ids
    bool running = false;
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    uint64_t jobGeneration = 0;
    double nextRun = 0.0;  // interface clock

    // Set by the relink actions, consumed by FinishRelinkScan.
    bool relinkPending = false;
    int32_t relinkedCount = 0;
};

MissingSourcesState& GetMissingSources();
// Joins a running check and empties the state (a new process's).
void ResetMissingSources();

// Keeps the missing list current; every frame without busy work (force
// false), at once after a relink (force true).
void RefreshMissingSources(const ProjectModel& model, const LibraryCollection& collection, bool force);
// Body of the check's thread.
void MissingSourcesWorker(MissingSourcesState& state);
void AddSourceReference(const std::string& fileId, const std::string& path, int32_t eventIdx);
// Lists a source found missing outside the refresh (a restored layer's): an
// entry of that id counts one event more, else a new entry shows at once.
void NoteMissingSource(const std::string& fileId, const std::string& path, const std::string& name);

using ExtensionFilter = bool (*)(std::string_view extension);
// Relinks missing cache entries to files under folder of the same content
// (or, for an entry without a hash, the same name); returns how many.
// filter, when given, takes the lower-cased extension with its dot.
int FindMissingFilesInFolder(FileIdentityCache& cache, const std::string& folder, ExtensionFilter filter);

// Rewrites every stored path of the model whose id now resolves elsewhere.
void RelinkMissingSources(ProjectModel& model);

// A relink action found count files: the next free frame finishes it.
void NoteFilesRelinked(int32_t count);
// "Locate folder…": searches the folder as busy work, then hands its count
// over. False when other long work runs.
bool StartFolderRelink(const std::string& folder);
// Every frame: finishes a pending relink once neither busy work nor an export runs.
void FinishRelinkScan(ProjectModel& model, const LibraryCollection& collection);

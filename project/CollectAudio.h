#pragma once
// Copying a project's source audio into the "Audio" folder beside its file,
// either while the file is written or on one background worker.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/EventJson.h"
#include "core/ProjectModel.h"

constexpr const char* kCollectFolderName = "Audio";
constexpr const char* kCollectTempSuffix = ".qxcopy";
// One buffer per copy; the stop flag is polled between chunks.
constexpr size_t kCollectCopyChunkBytes = 4194304;

// What is known of a copy made into a target folder.
struct CollectedFile {
    std::string name;       // file name (or relative path) inside the target folder
    int64_t size = -1;      // the source's size when it was copied
    int64_t modified = -1;  // the source's last-write time (100-ns ticks) when it was copied
};

// Copies made in this process, keyed by canonical target folder + '|' + source path.
struct CollectedFileRecords {
    std::mutex mutex;
    std::unordered_map<std::string, CollectedFile> records;
};

struct CollectEntry {
    std::string source;
    std::string fileId;  // may be empty
};

struct CollectJob {
    std::string target;     // the "Audio" folder of the project
    std::string keyPrefix;  // canonical target + '|'
    std::vector<CollectEntry> entries;
};

// The one background collector of the process.
struct CollectorState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<CollectJob> queue;
    std::thread worker;
    // Set at exit; read without the mutex while a copy runs.
    std::atomic<bool> stop{false};
    std::atomic<int32_t> finished{0};
    std::string lastTarget;
    std::set<std::string> queuedKeys;
    std::set<std::string> failedKeys;   // never queued again in this process
    std::shared_ptr<CollectedFileRecords> records = nullptr;

    CollectorState() = default;
    CollectorState(const CollectorState&) = delete;
    CollectorState& operator=(const CollectorState&) = delete;
    ~CollectorState();
};

std::shared_ptr<CollectorState> CollectJobState();
std::shared_ptr<CollectedFileRecords> CollectedFiles();

// Plans (and, unless background, makes) the copies into projectFolder/Audio;
// returns the map from each source path to the path the project file stores.
JsonPathMap CollectProjectAudio(const ProjectModel& model, const std::string& projectFolder, bool background);

// Queues a job and starts the worker when none runs; dropped once stopped.
void EnqueueCollectJob(CollectJob job);

// Thread body: serves queued jobs one after the other until stop.
void CollectWorker(CollectorState& state);

// Copies a regular file that libsndfile opens as audio to a new file at
// destination (never replacing anything there), in 4 MiB chunks, polling
// cancel between them. On failure nothing is left at destination.
bool CopyFileCancellable(const std::string& source, const std::string& destination,
                         const std::atomic<bool>& cancel, std::string* error = nullptr);

// Both are regular files with equal ids, sizes and bytes.
bool SameFileContent(const std::string& a, const std::string& b);

// At quit: raises stop, drops queued jobs and joins the worker; a copy in
// progress ends at its next chunk and leaves no temporary file.
void StopCollectWorker();

#pragma once
// A scan turns one folder of sound files into one library on a background
// thread: a recursive walk, reuse of unchanged records, analysis on up to
// `workerCount` workers, checkpoints the next scan resumes from, the index
// write, and the hand-over to the interface thread through `finishedScans`.
#include "library/LibraryFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct LibraryCollection;

// A checkpoint is written at most this often while a scan runs.
constexpr int kScanCheckpointIntervalSeconds = 60;
// Workers when the system does not report its hardware threads.
constexpr unsigned kFallbackHardwareThreads = 4;
constexpr const char* kUnreadableFileNameText = "(unreadable file name)";

struct LibraryScanJob {
    LibraryCollection* collection = nullptr;
    std::string folder;
    std::string name;
    bool enabled = true;
    int32_t groupBinding = -1;
    bool forceFullRescan = false;
    int32_t workerCount = 0;

    // Seams for tests and benchmarks; empty or 0 in the program.
    unsigned hardwareThreads = 0;                     // 0 = ask the system
    std::function<void(int completed)> afterFile;     // on the worker, after each file
    std::function<bool(int worker)> beforeWorkerStart; // false = that thread fails to start
    std::function<void(const std::string& folder)> beforeFolder;  // on the scan thread, before a subfolder is entered
};

// What one scan shares with its workers.
struct LibraryScanState {
    LibraryCollection* collection = nullptr;
    std::string folder;
    std::string name;
    std::vector<std::string> paths;                   // sorted
    std::vector<LibraryFile> results;                 // one per path
    std::unique_ptr<std::atomic<bool>[]> done;        // set (release) once results[i] is complete
    std::atomic<size_t> nextIndex{0};
    int workers = 1;                                  // taking files from nextIndex
    std::atomic<int32_t> completed{0};
    std::unordered_map<std::string, LibraryFile> storedRecords;
    std::unordered_set<std::string> resumedPaths;
    std::string checkpointPath;                       // empty: no index folder
    std::atomic<int64_t> lastCheckpointNs{0};         // steady clock
    std::atomic<bool> checkpointBusy{false};
    std::atomic<bool> workerFailed{false};
    std::mutex failureMutex;                          // guards the collection's unreadableFiles
    std::function<void(int)> afterFile;
    std::function<void(const std::string&)> beforeFolder;
};

// The notice of a scan that stopped before changing anything, with the reason.
std::string ScanInterruptedText(std::string_view reason);

// How many files a worker takes from the next one on, of count: a few at a
// time (their identities are worked out together), fewer near the end so
// that the workers finish together.
size_t ScanFilesToClaim(size_t next, size_t count, int workers);

// Body of the scan thread; reports only through the collection.
void ScanLibraryFolder(LibraryScanJob job);

// The extension (with its dot) names one of the accepted audio formats.
bool AudioExtensionAccepted(std::string_view extension);

// Worker threads of a scan: the job's bound when it is below the hardware
// threads, else the hardware threads; never more than the files, at least 1.
int ScanWorkerCount(int32_t workerCount, unsigned hardwareThreads, size_t fileCount);

// The loop each worker runs until the paths are handed out or the scan is cancelled.
void ScanLibraryWorker(LibraryScanState& state);

// Writes the records done so far (and those resumed but not yet reached).
bool WriteScanCheckpoint(const LibraryScanState& state, const std::string& checkpointPath);

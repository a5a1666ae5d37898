#pragma once
// One library scan run to its end on the calling thread, for the scan benchmarks.
#include <chrono>
#include <mutex>
#include <string>

#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"

// Seconds the scan of folder took; force analyses every file again.
inline double RunScan(LibraryCollection& c, const std::string& folder, int workers, bool force) {
    LibraryScanJob job;
    job.collection = &c;
    job.folder = folder;
    job.name = "Bench";
    job.workerCount = workers;
    job.forceFullRescan = force;
    c.scanning = true;
    c.scanReused = 0;
    c.scanAnalysed = 0;
    const auto start = std::chrono::steady_clock::now();
    ScanLibraryFolder(std::move(job));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard<std::mutex> lock(c.finishedScansMutex);
    c.finishedScans.clear();
    return took;
}

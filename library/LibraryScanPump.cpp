/*
 * Drives scanning from the interface thread. PumpLibraryScans runs each frame: it takes finished
 * scans into the library list, starts the job that rebuilds the search tables, starts the next
 * queued scan and folds in file identities found in the background. The scan, tables and identity
 * threads report back through the collection, by lists under a mutex or by atomic flags. The
 * tables job reads the library list while it runs, so finished scans wait until it has ended.
 */
#include "library/LibraryScanPump.h"

#include "core/FixedText.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "core/ThreadGuards.h"
#include "library/FileIdentityCache.h"
#include "library/KeywordIndex.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibraryScan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

std::string LastPathComponent(const std::string& folder) {
    return FileNameFromPath(folder);
}

bool IsDirectory(const std::string& folder) {
    std::error_code ec;
    return fs::is_directory(fs::path(folder), ec) && !ec;
}

// Takes one finished scan into the list; returns its result entry. A
// library it replaces keeps the user's settings and goes to the tables job
// to be freed; an index to be rewritten under a new name is left to it too.
std::pair<std::string, int64_t> TakeInFinishedScan(LibraryCollection& c, SFXLibrary& finished) {
    // An index equal to the list's size means that no library was found to replace. Saved palettes
    // are passed over even when their folder matches.
    size_t at = c.libraries.size();
    for (size_t i = 0; i < c.libraries.size(); ++i)
        if (!c.libraries[i].savedPalette && SameLibraryFolder(c.libraries[i].folder, finished.folder)) {
            at = i;
            break;
        }
    std::pair<std::string, int64_t> entry;
    if (at == c.libraries.size()) {
        // Name and file count are read before the move takes them away.
        entry = {finished.name, static_cast<int64_t>(finished.files.size())};
        c.libraries.push_back(std::move(finished));
        return entry;
    }
    SFXLibrary& replaced = c.libraries[at];
    if (replaced.name != finished.name) {
        // The library was renamed while its scan ran: keep the new name.
        const std::string oldPath = IndexPathFor(c, finished.name);
        // The old path was worked out above from the name the scan saved under, before that name
        // is overwritten here. If "Drums" became "Kit" during the scan, the job writes the index
        // for Kit and then removes the one for Drums.
        finished.name = replaced.name;
        finished.previousNames = replaced.previousNames;
        // The rewrite refers to the library by position, so the list must keep its order until the
        // job has run.
        if (!c.indexFolder.empty())
            c.tablesJob.rewrites.push_back({at, IndexPathFor(c, finished.name), oldPath});
    }
    // A scan renews the files, never what the user set.
    finished.enabled = replaced.enabled;
    finished.groupBinding = replaced.groupBinding;
    entry = {finished.name, static_cast<int64_t>(finished.files.size())};
    c.tablesJob.retired.push_back(std::move(replaced));
    replaced = std::move(finished);
    return entry;
}

// True when finished scans were taken in.
bool TakeInFinishedScans(LibraryCollection& c) {
    // Must not be called while the tables job runs, since it changes the list that job reads and
    // the job's own lists. A scan thread that finishes meanwhile waits here to hand its library
    // over.
    std::lock_guard<std::mutex> lock(c.finishedScansMutex);
    if (c.finishedScans.empty())
        return false;
    // Raised only when something was taken in, so idle frames cause no rebuild.
    c.keywordIndexStale = true;
    c.sourceIndexStale = true;
    c.weightsStale = true;
    for (SFXLibrary& finished : c.finishedScans)
        c.scanResults.push_back(TakeInFinishedScan(c, finished));
    c.finishedScans.clear();
    return true;
}

// The job's body: index rewrites, the keyword index, the interpretation map,
// then the retired libraries are freed.
void RunTablesJob(const LibraryCollection& c, LibraryTablesJob& job) {
    // The old index is removed only after the new one was written, so a failed write leaves the
    // library with its old index.
    for (const LibraryTablesJob::IndexRewrite& r : job.rewrites)
        if (WriteLibraryIndex(c.libraries[r.library], r.path))
            RemoveOldIndex(r.oldPath, r.path);
    if (job.rebuildKeywords) BuildKeywordIndex(job.keywordIndex, c.libraries);
    job.findIndexes = BuildMissingFindIndexes(c.libraries);
    if (job.rebuildInterpretations)
        RebuildInterpretationMap(c);
    job.retired.clear();
    // StartTablesJob derives writesIndexes from this list, so leftovers would be written again by
    // the next job.
    job.rewrites.clear();
}

// Every field of the job is set before the thread starts, so the thread needs no lock to read
// them.
void StartTablesJob(LibraryCollection& c, bool rebuildInterpretations) {
    LibraryTablesJob& job = c.tablesJob;
    job.rebuildInterpretations = rebuildInterpretations;
    job.writesIndexes = !job.rewrites.empty();
    job.rebuildKeywords = c.keywordIndexStale;
    job.done = false;
    // Cleared before the work begins: a change that raises the flag while the job runs then causes
    // another job instead of being lost.
    c.keywordIndexStale = false;
    try {
        job.thread = std::thread([&c, &job] {
            RunThreadGuarded("library tables", [&] { RunTablesJob(c, job); });
            // Outside the guarded call, so the flag is raised even when the job throws; otherwise
            // TablesJobRunning would report a running job for ever and no scan would be taken in
            // again.
            job.done.store(true, std::memory_order_release);
        });
    } catch (const std::exception&) {
        RunTablesJob(c, job);  // no thread to be had: do it here
        TakeInLibraryTables(c);
    }
}

// True while the tables job runs; takes its result in once it has ended.
bool TablesJobRunning(LibraryCollection& c) {
    LibraryTablesJob& job = c.tablesJob;
    // A job that never started, or that ran in place for want of a thread, has no joinable thread
    // and counts as not running. The acquire pairs with the job's release, so its results are
    // visible once done is seen.
    if (job.thread.joinable() && !job.done.load(std::memory_order_acquire))
        return true;
    WaitForLibraryTables(c);
    return false;
}

// The first call only notes the time, so the first check comes one interval later. A stored time
// of 0 means not yet called.
void CheckFolders(LibraryCollection& c, double now) {
    if (c.lastFolderCheck == 0.0)
        c.lastFolderCheck = now;
    if (now - c.lastFolderCheck <= kFolderCheckIntervalSeconds)
        return;
    c.lastFolderCheck = now;
    // A library without a folder never counts as missing.
    for (SFXLibrary& lib : c.libraries)
        lib.folderMissing = !lib.folder.empty() && !IsDirectory(lib.folder);
    // The update is started once. If a scan is running at this check, a later check tries again.
    if (!c.identityUpdateStarted && !c.scanning) {
        c.identityUpdateStarted = true;
        StartFileIdentityUpdate(c);
    }
}

void FoldInIdentities(LibraryCollection& c) {
    std::vector<IdentityResult> results;
    {
        // Swapping the list out keeps the lock short, so the identity thread is not held up by the
        // search below.
        std::lock_guard<std::mutex> lock(c.identityResultsMutex);
        results.swap(c.identityResults);
    }
    for (const IdentityResult& r : results) {
        // Results are matched by library name and path; one whose library no longer bears the
        // requested name changes nothing.
        for (SFXLibrary& lib : c.libraries) {
            if (lib.name != r.library)
                continue;
            for (LibraryFile& f : lib.files) {
                // A record that has gained an identity in the meantime, from a rescan for example,
                // keeps it.
                if (f.path != r.path || !f.fileId.empty())
                    continue;
                f.fileId = r.fileId;
                f.contentHash = r.contentHash;
                f.fileSize = r.size;
                lib.ResetFileLookup();
            }
            // Each library is noted once, however many of its files were renewed, so its index is
            // written once for all of them.
            if (std::find(c.librariesToSave.begin(), c.librariesToSave.end(), lib.name) == c.librariesToSave.end())
                c.librariesToSave.push_back(lib.name);
        }
    }
}

// Waits until the identity update has ended, so that an index is not rewritten for every batch of
// results.
void SaveUpdatedLibraries(LibraryCollection& c) {
    if (c.identityUpdateRunning || c.librariesToSave.empty())
        return;
    {
        // The thread may have added its last results after FoldInIdentities ran and before its
        // running flag fell. They are folded in next frame, and the save waits for that.
        std::lock_guard<std::mutex> lock(c.identityResultsMutex);
        if (!c.identityResults.empty())
            return;
    }
    for (const std::string& name : c.librariesToSave)
        for (const SFXLibrary& lib : c.libraries)
            if (lib.name == name && !c.indexFolder.empty())
                WriteLibraryIndex(lib, IndexPathFor(c, name));  // a failure is asked again next start
    c.librariesToSave.clear();
}

} // namespace

void StartLibraryScan(LibraryCollection& collection, const std::string& folder, bool enabled, int groupBinding,
                      bool forceFullRescan) {
    LibraryCollection& c = collection;
    if (c.scanning)
        return;
    // The last scan's thread has lowered the flag but may not have been joined, and assigning to a
    // joinable std::thread ends the program.
    if (c.scanThread.joinable())
        c.scanThread.join();
    const std::string name = LibraryNameForFolder(c, folder);
    c.scanName = name;
    // Lets LibraryFolderKnown and LibraryFoldersWithSettings see this folder while its library is
    // not in the list yet.
    c.scanSettings = PendingLibraryFolder{folder, enabled, groupBinding};
    // Raised before the thread starts: the walk takes a lowered flag for a cancel and would stop
    // at once.
    c.scanning = true;
    c.scanProgress = 0.0f;
    c.scanDone = 0;
    c.scanTotal = 0;
    c.scanReused = 0;
    c.scanAnalysed = 0;
    {
        std::lock_guard<std::mutex> lock(c.scanTextMutex);
        c.statusText[0] = '\0';
        SetFixedText(c.scanFolderLabel, LastPathComponent(folder));
    }

    LibraryScanJob job;
    job.collection = &c;
    job.folder = folder;
    job.name = name;
    job.enabled = enabled;
    job.groupBinding = groupBinding;
    job.forceFullRescan = forceFullRescan;
    job.workerCount = c.workerCount;
    try {
        c.scanThread = std::thread([job = std::move(job)]() mutable { ScanLibraryFolder(std::move(job)); });
    } catch (const std::exception& e) {
        // No thread could be started, so the scan ends here with the texts ScanLibraryFolder would
        // give. With the flag lowered, the pump can go on to the next queued folder.
        std::lock_guard<std::mutex> lock(c.scanTextMutex);
        SetFixedText(c.noticeText, ScanInterruptedText(e.what()));
        SetFixedText(c.statusText, "Scan stopped.");
        c.scanning = false;
    }
}

void StartQueuedLibraryScans(LibraryCollection& collection) {
    LibraryCollection& c = collection;
    std::vector<PendingLibraryFolder>& pending = PendingLibraryFolders();
    for (PendingLibraryFolder& entry : pending) {
        entry.folder = StripTrailingSeparators(entry.folder);
        if (entry.folder.empty())
            continue;
        // The preferences' library lines cannot hold a line break: such a
        // library would be scanned and then forgotten at the next start.
        if (entry.folder.find_first_of("\r\n") != std::string::npos) {
            printf("[Library] Folder not scanned: its name holds a line break\n");
            continue;
        }
        // Folders just started or queued by this loop count as known, so a folder listed twice is
        // scanned once.
        if (LibraryFolderKnown(c, entry.folder) || !IsDirectory(entry.folder))
            continue;
        // Starting a scan raises the flag: of three new folders the first starts at once and the
        // other two are queued.
        if (c.scanning) {
            // Labels run parallel to the queue, position by position. The label is made first,
            // because the entry is moved away next.
            c.scanQueueLabels.push_back(LastPathComponent(entry.folder));
            c.scanQueue.push_back(std::move(entry));
        } else {
            StartLibraryScan(c, entry.folder, entry.enabled, entry.groupBinding, false);
        }
    }
    pending.clear();
}

bool LibraryFolderKnown(LibraryCollection& collection, const std::string& folder) {
    LibraryCollection& c = collection;
    for (const SFXLibrary& lib : c.libraries)
        if (!lib.folder.empty() && SameLibraryFolder(lib.folder, folder))
            return true;
    // The settings stay behind after a scan ends, so they count only while one is running.
    if (c.scanning && SameLibraryFolder(c.scanSettings.folder, folder))
        return true;
    for (const PendingLibraryFolder& queued : c.scanQueue)
        if (SameLibraryFolder(queued.folder, folder))
            return true;
    return false;
}

// An index past the end is ignored; queue and labels are erased together to stay in step.
void RemoveQueuedLibraryScan(LibraryCollection& collection, size_t index) {
    LibraryCollection& c = collection;
    if (index >= c.scanQueue.size())
        return;
    c.scanQueue.erase(c.scanQueue.begin() + static_cast<std::ptrdiff_t>(index));
    if (index < c.scanQueueLabels.size())
        c.scanQueueLabels.erase(c.scanQueueLabels.begin() + static_cast<std::ptrdiff_t>(index));
}

ScanTexts CopyScanTexts(LibraryCollection& collection) {
    std::lock_guard<std::mutex> lock(collection.scanTextMutex);
    return ScanTexts{collection.scanFolderLabel, collection.statusText};
}

void PumpLibraryScans(LibraryCollection& collection, double now) {
    LibraryCollection& c = collection;
    // Entries are this frame's; the frame that read them has cleared them.
    c.scanResults.clear();
    if (!TablesJobRunning(c)) {
        // Finished scans wait in their list while the tables are rebuilt.
        const bool takenIn = TakeInFinishedScans(c);
        // Missing tables start a job too, without a finished scan. The interpretation map is
        // rebuilt only when scans were taken in.
        if (takenIn || c.keywordIndexStale || FindIndexesMissing(c.libraries))
            StartTablesJob(c, takenIn);
    }

    // The queue goes on whether the previous scan completed or was stopped.
    if (!c.scanning && !c.scanQueue.empty()) {
        PendingLibraryFolder next = std::move(c.scanQueue.front());
        c.scanQueue.erase(c.scanQueue.begin());
        if (!c.scanQueueLabels.empty())
            c.scanQueueLabels.erase(c.scanQueueLabels.begin());
        StartLibraryScan(c, next.folder, next.enabled, next.groupBinding, false);
    }

    // A time of 0 is how CheckFolders marks that it has not run yet, so it is not passed on.
    if (now > 0.0)
        CheckFolders(c, now);
    // Identities change records the tables job may be writing to an index.
    if (c.tablesJob.writesIndexes && TablesJobRunning(c))
        return;
    // Folding in first leaves the results list empty, so that once the update has ended the save
    // can follow in the same frame.
    FoldInIdentities(c);
    SaveUpdatedLibraries(c);
}

std::vector<PendingLibraryFolder> LibraryFoldersWithSettings(LibraryCollection& collection) {
    LibraryCollection& c = collection;
    std::vector<PendingLibraryFolder> list;
    // The first entry for a folder wins, so the order of the sources below ranks them. If the user
    // disables a library during its rescan, the list's entry says disabled and the older settings
    // kept for the scan are dropped.
    auto add = [&list](const PendingLibraryFolder& entry) {
        if (entry.folder.empty())
            return;
        for (const PendingLibraryFolder& e : list)
            if (SameLibraryFolder(e.folder, entry.folder))
                return;
        list.push_back(entry);
    };
    for (const SFXLibrary& lib : c.libraries)
        add({lib.folder, lib.enabled, lib.groupBinding});
    {
        std::lock_guard<std::mutex> lock(c.finishedScansMutex);
        for (const SFXLibrary& lib : c.finishedScans)
            add({lib.folder, lib.enabled, lib.groupBinding});
    }
    if (c.scanning)
        add(c.scanSettings);
    for (const PendingLibraryFolder& entry : c.scanQueue)
        add(entry);
    for (const PendingLibraryFolder& entry : PendingLibraryFolders())
        add(entry);
    return list;
}

void StartFileIdentityUpdate(LibraryCollection& collection) {
    LibraryCollection& c = collection;
    if (c.identityUpdateRunning)
        return;
    std::vector<IdentityRequest> requests;
    for (const SFXLibrary& lib : c.libraries)
        for (const LibraryFile& f : lib.files)
            if (f.fileId.empty() || f.contentHash == 0)
                requests.push_back(IdentityRequest{lib.name, f.path});
    if (requests.empty())
        return;
    // The finished thread's last act lowers the running flag: it must be gone
    // before the flag is raised for the next one.
    if (c.identityThread.joinable())
        c.identityThread.join();
    c.identityUpdateRunning = true;
    c.identityUpdateDone = 0;
    c.identityUpdateTotal = static_cast<int32_t>(requests.size());
    try {
        c.identityThread = std::thread([&c, requests = std::move(requests)]() mutable {
            RunThreadGuarded("file identity update", [&] { FileIdUpdateWorker(c, std::move(requests)); });
            // Lowered outside the guarded call, so also after an exception: while the flag is up,
            // SaveUpdatedLibraries writes nothing and no further update can start.
            c.identityUpdateRunning = false;
        });
    } catch (const std::exception&) {
        c.identityUpdateRunning = false;
    }
}

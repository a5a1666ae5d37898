/*
 * Turns one folder into one indexed library on the scan thread. ScanLibraryFolder guards RunScan,
 * which walks the folder into a sorted path list, loads reusable records from the index and the
 * checkpoint, and lets workers claim slices of that list through an atomic counter. A worker
 * writes to the result slots it claimed and publishes each through its done flag, so a checkpoint
 * can be written while other workers go on. The collection's scanning flag serves both ways:
 * clearing it from outside cancels the scan, and the scan clears it to say that it has ended.
 */
#include "library/LibraryScan.h"

#include "core/CLocale.h"
#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/SoundFileReader.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "core/ThreadGuards.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySummary.h"
#include "library/MultiMonoGroups.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Entries are lower case with their dot, because AudioExtensionAccepted lowers the extension
// before it compares.
constexpr std::array<std::string_view, 13> kAudioExtensions = {
    ".wav", ".aif", ".aiff", ".caf", ".w64", ".rf64", ".au", ".snd", ".raw", ".sd2", ".paf", ".iff", ".svx"};

constexpr const char* kWorkerStartFailure = "could not start a worker thread";
// Files a worker claims at once, their heads held until each is analysed:
// sixteen held on every core outgrew the caches and scaled worse.
constexpr size_t kScanFilesPerClaim = 8;

// Texts are formatted in full before they are set (CLocale::FormatString), so
// the cut falls at a character boundary.
template <size_t N>
void SetText(LibraryCollection& c, char (&buffer)[N], const std::string& text) {
    // CopyScanTexts reads under the same mutex, so the interface thread does not see a
    // half-written text.
    std::lock_guard<std::mutex> lock(c.scanTextMutex);
    SetFixedText(buffer, text);
}

// The steady clock does not jump when the system time is set; only differences between two
// readings mean anything.
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class WalkOutcome { Complete, Cancelled, Failed };

// Both lists grow under one lock, so the reason at a position belongs to the name at that position
// even when several workers report at once. A reason may be empty.
void AddUnreadable(LibraryScanState& state, std::string name, std::string reason = {}) {
    std::lock_guard<std::mutex> lock(state.failureMutex);
    state.collection->unreadableFiles.push_back(std::move(name));
    state.collection->unreadableReasons.push_back(std::move(reason));
}

// Linux names are bytes: a sound file named in another encoding (an old
// archive's Latin-1, say) is a readable format the library cannot name, so
// the user is told which file to rename rather than "unsupported format".
std::string NotUtf8Reason(const fs::path& path) {
    return "named " + RepairUtf8(path.string()) + ", not in UTF-8 - rename it to index it";
}

// Depth-first walk taking regular files only (links are neither followed nor
// taken). Only the scanned folder itself must open: a subfolder we may not
// enter, or one that vanishes or fails while we walk, is passed over like a
// vanished file.
WalkOutcome WalkFolder(LibraryScanState& state, std::error_code& error) {
    LibraryCollection& c = *state.collection;
    constexpr auto kOptions = fs::directory_options::skip_permission_denied;
    const fs::directory_iterator end;
    // One iterator per folder level stands in for recursion; the last is the folder being read.
    // Each was advanced before its subfolder was pushed, so popping resumes the parent at the next
    // entry.
    std::vector<fs::directory_iterator> open;
    open.emplace_back(fs::path(state.folder), kOptions, error);
    if (error)
        return WalkOutcome::Failed;
    while (!open.empty()) {
        if (!c.scanning)
            return WalkOutcome::Cancelled;
        if (open.back() == end) {
            open.pop_back();
            continue;
        }
        // The entry is copied because advancing the iterator, or growing the vector below, would
        // invalidate a reference to it. Advancing before the entry is looked at lets every later
        // skip go straight on without meeting the same entry again.
        const fs::directory_entry entry = *open.back();
        std::error_code stepError;
        open.back().increment(stepError);
        // A folder that fails midway is treated as finished: the entry already copied is still
        // handled, the rest of that folder is passed over.
        if (stepError)
            open.back() = end;
        std::error_code entryError;
        // The status is that of the link itself, so a link matches neither branch below and a link
        // back to a parent folder cannot make the walk endless.
        const fs::file_status status = entry.symlink_status(entryError);
        if (entryError)
            continue;
        if (status.type() == fs::file_type::directory) {
            if (state.beforeFolder)
                state.beforeFolder(entry.path().string());
            std::error_code openError;
            fs::directory_iterator inner(entry.path(), kOptions, openError);
            if (!openError)
                open.push_back(std::move(inner));
        } else if (status.type() == fs::file_type::regular) {
            const std::string extension = entry.path().extension().string();
            // An extension that is not UTF-8 cannot be compared with the list, so such a file is
            // reported whatever its format. Bad bytes elsewhere in the path are reported only when
            // the extension is an accepted one.
            if (!IsValidUtf8(extension)) {
                AddUnreadable(state, kUnreadableFileNameText, NotUtf8Reason(entry.path()));
            } else if (AudioExtensionAccepted(extension)) {
                std::string path = entry.path().string();
                if (IsValidUtf8(path))
                    state.paths.push_back(std::move(path));
                else
                    AddUnreadable(state, kUnreadableFileNameText, NotUtf8Reason(entry.path()));
            }
        }
    }
    // A cancel that arrives during the last entry still counts as a cancel, not as a complete
    // walk.
    return c.scanning ? WalkOutcome::Complete : WalkOutcome::Cancelled;
}

// Joins every started worker, whatever way the scan thread leaves.
struct WorkerThreads {
    std::vector<std::thread> threads;
    // Destroying a joinable std::thread ends the program, and the workers refer to the state on
    // RunScan's stack. The pool is declared after that state and so is destroyed, and joined,
    // before it.
    ~WorkerThreads() { JoinAll(); }
    // Clearing the list makes a second call harmless: after an explicit join the destructor finds
    // nothing left to do.
    void JoinAll() {
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
        threads.clear();
    }
};

// A worker that throws stops the scan as a cancel would, so what was done
// so far still goes into the checkpoint.
void RunWorkerGuarded(LibraryScanState& state) {
    if (!RunThreadGuarded("library scan worker", [&] { ScanLibraryWorker(state); }))
        state.workerFailed = true;
}

// Runs after every file on whichever worker finished it. The busy flag lets one worker write while
// the others return at once and go on analysing instead of waiting.
void MaybeWriteCheckpoint(LibraryScanState& state) {
    if (state.checkpointPath.empty())
        return;
    constexpr int64_t interval = int64_t(kScanCheckpointIntervalSeconds) * 1'000'000'000;
    if (SteadyNs() - state.lastCheckpointNs.load() < interval)
        return;
    bool expected = false;
    if (!state.checkpointBusy.compare_exchange_strong(expected, true))
        return;
    // Another worker may have written one between our test and taking the flag.
    if (SteadyNs() - state.lastCheckpointNs.load() >= interval) {
        WriteScanCheckpoint(state, state.checkpointPath);
        // The time is taken after the write, so a slow write does not eat into the next interval:
        // one begun at 60 s that takes 5 s is followed by another at 125 s at the earliest.
        state.lastCheckpointNs = SteadyNs();
    }
    state.checkpointBusy = false;
}

// The text is set before the flag falls, since the interface thread takes a lowered flag as the
// end of the scan.
void Stop(LibraryCollection& c) {
    SetText(c, c.statusText, "Scan stopped.");
    c.scanning = false;
}

// The library is built in a local and handed over only at the end, so an early return leaves the
// library list and the previous index as they were; at most the checkpoint has changed.
void RunScan(LibraryScanJob& job) {
    LibraryCollection& c = *job.collection;
    SFXLibrary library;
    library.folder = job.folder;
    library.name = job.name;
    library.enabled = job.enabled;
    library.groupBinding = job.groupBinding;
    c.noticeText[0] = '\0';
    // Emptied before the walk, which may already add to both lists.
    c.unreadableFiles.clear();
    c.unreadableReasons.clear();

    LibraryScanState state;
    state.collection = &c;
    state.folder = job.folder;
    state.name = job.name;
    state.afterFile = job.afterFile;
    state.beforeFolder = job.beforeFolder;

    std::error_code walkError;
    switch (WalkFolder(state, walkError)) {
    case WalkOutcome::Failed:
        SetText(c, c.noticeText, ScanInterruptedText(walkError.message()));
        Stop(c);
        return;
    case WalkOutcome::Cancelled:
        SetText(c, c.noticeText, "Scan cancelled - nothing was changed");
        Stop(c);
        return;
    case WalkOutcome::Complete:
        break;
    }

    const size_t count = state.paths.size();
    c.scanTotal = static_cast<int32_t>(count);
    // A folder without audio files ends here, before any index is read or written, and hands no
    // library over.
    if (count == 0) {
        SetText(c, c.statusText, "No audio files found.");
        c.scanning = false;
        return;
    }

    // Byte order: upper-case letters before lower-case ones.
    std::sort(state.paths.begin(), state.paths.end());
    // Stays empty without an index folder, which also switches off reading and writing
    // checkpoints.
    std::string indexPath;
    if (!c.indexFolder.empty()) {
        indexPath = c.indexFolder + "/" + job.name + kLibraryIndexExtension;
        state.checkpointPath = indexPath + kScanCheckpointExtension;
    }

    bool previousIndex = false;
    if (!indexPath.empty()) {
        SFXLibrary stored;
        if (ReadLibraryIndex(indexPath, stored)) {
            previousIndex = true;
            // These are taken over even when the records are not: a forced rescan or an older
            // schema renews the analysis, not these values.
            library.paletteInterpret = stored.paletteInterpret;
            library.mmDisableGrouping = stored.mmDisableGrouping;
            library.previousNames = stored.previousNames;
            if (stored.schema < kLibraryIndexSchema)
                printf("[Library] %s was written by schema v%d (current v%d) - re-analysing every file.\n",
                       job.name.c_str(), stored.schema, kLibraryIndexSchema);
            // When this fails the index adds no stored records, so the workers analyse every file
            // that a checkpoint does not cover.
            if (!job.forceFullRescan && stored.schema >= kLibraryIndexSchema) {
                state.storedRecords.reserve(stored.files.size());
                for (LibraryFile& f : stored.files)
                    state.storedRecords.try_emplace(f.path, std::move(f));
            }
        }
    }
    if (!state.checkpointPath.empty() && !job.forceFullRescan) {
        SFXLibrary checkpoint;
        // The checkpoint's file is named after the library alone, so the folder is compared too: a
        // record set left by another folder under the same name must not be resumed.
        if (ReadLibraryIndex(state.checkpointPath, checkpoint) && checkpoint.schema == kLibraryIndexSchema &&
            SameLibraryFolder(checkpoint.folder, job.folder)) {
            for (LibraryFile& f : checkpoint.files) {
                // Remembered so that WriteScanCheckpoint can carry these records on if this scan
                // stops before reaching them.
                state.resumedPaths.insert(f.path);
                std::string key = f.path;
                // A checkpoint record replaces the index record of the same path. It is still only
                // a candidate: the worker compares size and time before it reuses one.
                state.storedRecords.insert_or_assign(std::move(key), std::move(f));
            }
        }
    }

    // Sized once before any worker starts and not resized while they run, so workers can write
    // different slots without a lock.
    state.results.assign(count, LibraryFile{});
    state.done = std::make_unique<std::atomic<bool>[]>(count);  // value-initialised: all clear
    // Starting the clock here makes the first checkpoint due one full interval into the scan
    // instead of after the first file.
    state.lastCheckpointNs = SteadyNs();

    unsigned hw = job.hardwareThreads ? job.hardwareThreads : std::thread::hardware_concurrency();
    // The standard lets hardware_concurrency return 0 when the number is unknown.
    if (hw == 0)
        hw = kFallbackHardwareThreads;
    const int workers = ScanWorkerCount(job.workerCount, hw, count);
    state.workers = workers;
    // A single worker runs on the scan thread itself, so this case cannot fail for want of a
    // thread.
    if (workers == 1) {
        RunWorkerGuarded(state);
    } else {
        WorkerThreads pool;
        bool startFailed = false;
        for (int w = 0; w < workers && !startFailed; ++w) {
            try {
                // A refusal by the hook is thrown as the error std::thread itself raises, so both
                // take the same path below.
                if (job.beforeWorkerStart && !job.beforeWorkerStart(w))
                    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                pool.threads.emplace_back([&state] { RunWorkerGuarded(state); });
            } catch (const std::exception&) {
                startFailed = true;
            }
        }
        if (startFailed) {
            // The workers already running see the cleared flag and stop after their file.
            c.scanning = false;
            pool.JoinAll();
            SetText(c, c.noticeText, ScanInterruptedText(kWorkerStartFailure));
            Stop(c);
            return;
        }
        pool.JoinAll();
    }

    const int32_t completed = state.completed.load();
    // Unreadable files count as completed too, so a smaller number means that the scan was
    // cancelled or a worker threw, not that some files were bad.
    if (static_cast<size_t>(completed) < count) {
        // Written whatever the interval says, so that work done since the last checkpoint is not
        // lost.
        if (!state.checkpointPath.empty())
            WriteScanCheckpoint(state, state.checkpointPath);
        SetText(c, c.noticeText,
                CLocale::FormatString(previousIndex
                                          ? "Scan stopped after %d of %d files - previous index kept. Rescan to resume."
                                          : "Scan stopped after %d of %d files - library not added. Scan again to resume.",
                                      completed, static_cast<int>(count)));
        Stop(c);
        return;
    }

    library.files.reserve(count);
    // Slots whose flag is clear belong to unreadable files and are left out. Going by index keeps
    // the sorted order of the paths, whichever worker finished first.
    for (size_t i = 0; i < count; ++i)
        if (state.done[i].load(std::memory_order_acquire))
            library.files.push_back(std::move(state.results[i]));
    // Set outright because workers store their counts without an order between them: when two
    // finish files 9 and 10 of 10, the 9 may be stored last.
    c.scanDone = static_cast<int32_t>(count);
    c.scanProgress = 1.0f;
    library.scanned = static_cast<int64_t>(std::time(nullptr));
    // The records now follow the current analysis, as the index written below says.
    library.schema = kLibraryIndexSchema;

    RegroupLibrary(library);
    SummariseLibrary(library);

    // When no file could be read, an existing index is kept and no library is handed over.
    if (!library.files.empty() && !indexPath.empty()) {
        if (WriteLibraryIndex(library, indexPath)) {
            // The checkpoint goes only once the index is on disk; after a failed save it stays for
            // the next scan to resume from. A failed removal is ignored, because resumed records
            // are checked against the files anyway.
            std::error_code ec;
            fs::remove(fs::path(state.checkpointPath), ec);
        } else {
            SetText(c, c.noticeText,
                    "Couldn't save the index for " + job.name + " - the scan is loaded, but not saved");
        }
    }
    // What the library holds: files that could not be read are left out, and
    // counted in the skipped files' note instead.
    const int indexed = static_cast<int>(library.files.size());
    // The count above is read first, since the move below takes the file list away.
    if (!library.files.empty()) {
        std::lock_guard<std::mutex> lock(c.finishedScansMutex);
        c.finishedScans.push_back(std::move(library));
    }
    SetText(c, c.statusText, CLocale::FormatString("Done! %d file%s indexed.", indexed, indexed == 1 ? "" : "s"));
    // Lowered last, when the library is already waiting in finishedScans and the status text is
    // set.
    c.scanning = false;
}

} // namespace

// The whole extension must match once lowered: ".WAV" is accepted, while "wav" without its dot and
// an empty extension are not.
bool AudioExtensionAccepted(std::string_view extension) {
    const std::string lower = ToLowerCopy(extension);
    return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), lower) != kAudioExtensions.end();
}

// With 16 hardware threads and 1000 files, a bound of 4 gives 4 workers, while 32, 0 or a negative
// bound gives 16. With 3 files it gives at most 3, and with none still 1.
int ScanWorkerCount(int32_t workerCount, unsigned hardwareThreads, size_t fileCount) {
    int64_t w = (workerCount > 0 && static_cast<unsigned>(workerCount) < hardwareThreads) ? workerCount
                                                                                        : int64_t(hardwareThreads);
    w = std::min<int64_t>(w, static_cast<int64_t>(fileCount));
    return static_cast<int>(std::max<int64_t>(w, 1));
}

// With 100 files and 4 workers, the claim at 0 has a share of 100 / 8 = 12 and is cut to 8; at 60
// it is 40 / 8 = 5; at 96 it is 4 / 8 = 0, raised to 1 so that the scan still advances. A result
// of 0 means nothing is left.
size_t ScanFilesToClaim(size_t next, size_t count, int workers) {
    if (next >= count)
        return 0;
    // Each worker's last claims shrink to one file: none waits long on another.
    const size_t share = (count - next) / (2 * static_cast<size_t>(std::max(workers, 1)));
    return std::clamp<size_t>(share, 1, kScanFilesPerClaim);
}

// Handles each claim in two passes. The first sorts out unchanged files and packs the others into
// the front of the arrays, so their identities can be computed in one call; the second goes
// through the claim in order and fills the result slots.
void ScanLibraryWorker(LibraryScanState& state) {
    LibraryCollection& c = *state.collection;
    AnalysisScratch scratch;
    const size_t count = state.paths.size();
    // A few files at a time: their identities are worked out together (see
    // ComputeFileIds), a good share of a short file's analysis otherwise.
    // Each is opened and its head read once, for its identity and its
    // analysis both: a short file is then one read.
    SoundFileStart starts[kScanFilesPerClaim];
    std::string openErrors[kScanFilesPerClaim];
    FileIdSource sources[kScanFilesPerClaim];
    KnownFileIdentity identities[kScanFilesPerClaim];
    FileId ids[kScanFilesPerClaim];
    bool read[kScanFilesPerClaim];
    for (;;) {
        if (!c.scanning || state.workerFailed)
            return;
        size_t first = state.nextIndex.load();
        size_t claim = 0;
        // The claim's size depends on where it starts, so a plain fetch_add would not do. When
        // another worker gets in first, the failed exchange reloads `first` and the size is worked
        // out again.
        do {
            if (first >= count)
                return;
            claim = ScanFilesToClaim(first, count, state.workers);
        } while (!state.nextIndex.compare_exchange_weak(first, first + claim));
        const size_t last = first + claim;

        // Unchanged files keep their records; the others are identified together.
        const LibraryFile* unchanged[kScanFilesPerClaim] = {};
        size_t freshCount = 0;
        for (size_t i = first; i < last; ++i) {
            const std::string& path = state.paths[i];
            // The map is only read while workers run, so lookups need no lock and the pointers
            // kept in `unchanged` stay valid.
            auto stored = state.storedRecords.find(path);
            // A time of 0 counts as unknown, in the record as in the file, and never as a match:
            // such a file is analysed again.
            if (stored != state.storedRecords.end() && stored->second.modifiedTime != 0) {
                const LibraryFile& record = stored->second;
                std::error_code ec;
                const uintmax_t size = fs::file_size(fs::path(path), ec);
                const int64_t time = FileModifiedTime(path);
                if (!ec && time != 0 && size == record.fileSize && time == record.modifiedTime) {
                    unchanged[i - first] = &record;
                    continue;
                }
            }
            SoundFileStart& start = starts[freshCount];
            // The arrays serve every claim, so leftovers of the previous one are cleared. A file
            // that does not open keeps its slot with an empty source, which keeps the slots in
            // step with the second pass.
            openErrors[freshCount].clear();
            sources[freshCount] = {};
            // The source points into `start`, both the file and the head, so that slot must stay
            // untouched until the identities are computed.
            if (OpenSoundFileStart(path, start, &openErrors[freshCount]))
                sources[freshCount] = FileIdSource{&start.file, uint64_t(start.facts.size),
                                                   std::string_view(start.head.data(), start.head.size())};
            ++freshCount;
        }
        ComputeFileIdsOf(sources, freshCount, ids, read);
        for (size_t k = 0; k < freshCount; ++k) identities[k] = KnownFileIdentity{read[k], ids[k], sources[k].size};

        // `i` counts the claim's files and `k` only the packed ones: if the second of four files
        // is unchanged, slots 0, 1 and 2 belong to files 0, 2 and 3.
        for (size_t i = first, k = 0; i < last; ++i) {
            // A cleared flag stops the worker after the file it is on.
            if (i > first && (!c.scanning || state.workerFailed))
                return;
            const std::string& path = state.paths[i];
            if (const LibraryFile* kept = unchanged[i - first]) {
                // Copied rather than moved, because another worker writing a checkpoint may be
                // reading the stored record until this file's flag is set.
                state.results[i] = *kept;
                // The release pairs with the acquire in WriteScanCheckpoint: whoever sees the flag
                // sees the whole record. The slot must not be changed after this while workers
                // run.
                state.done[i].store(true, std::memory_order_release);
                if (!kept->fileId.empty())
                    RegisterFile(FileRef{kept->fileId, kept->path, kept->contentHash, kept->fileSize});
                c.scanReused.fetch_add(1);
            } else {
                LibraryFile record;
                // Begins as the open error, so a file that never opened is reported with that
                // reason.
                std::string reason = std::move(openErrors[k]);
                if (starts[k].file.IsOpen() &&
                    AnalyseLibraryFile(path, record, &scratch, &reason, &identities[k], &starts[k])) {
                    state.results[i] = std::move(record);
                    state.done[i].store(true, std::memory_order_release);
                    c.scanAnalysed.fetch_add(1);
                } else {
                    // The flag stays clear, which keeps the file out of the library, yet the file
                    // is counted below so that the scan can still complete.
                    AddUnreadable(state, FileNameFromPath(path), std::move(reason));
                }
                ++k;
            }

            const int32_t completed = state.completed.fetch_add(1) + 1;
            c.scanDone = completed;
            c.scanProgress = static_cast<float>(completed) / static_cast<float>(count);
            if (state.afterFile)
                state.afterFile(completed);
            MaybeWriteCheckpoint(state);
        }
    }
}

// Can run while other workers store results, because it reads only the slots whose flag is set.
bool WriteScanCheckpoint(const LibraryScanState& state, const std::string& checkpointPath) {
    SFXLibrary checkpoint;
    checkpoint.folder = state.folder;
    checkpoint.name = state.name;
    for (size_t i = 0; i < state.paths.size(); ++i) {
        if (state.done[i].load(std::memory_order_acquire)) {
            checkpoint.files.push_back(state.results[i]);
        } else if (state.resumedPaths.count(state.paths[i])) {
            // Without this a second stop would shrink the checkpoint: if 500 files were resumed
            // and the new scan stops after 20 of them, all 500 records are still written.
            auto stored = state.storedRecords.find(state.paths[i]);
            if (stored != state.storedRecords.end())
                checkpoint.files.push_back(stored->second);
        }
    }
    // Nothing to write counts as success and leaves a checkpoint already on disk as it is.
    if (checkpoint.files.empty())
        return true;
    return WriteLibraryIndex(checkpoint, checkpointPath);
}

std::string ScanInterruptedText(std::string_view reason) {
    return "Scan interrupted: " + std::string(reason) + " - nothing was changed";
}

// An exception leaving a thread's body would end the program, so it is caught here and becomes a
// notice. RunScan's own early returns, a cancel among them, have set their texts already and count
// as normal ends.
void ScanLibraryFolder(LibraryScanJob job) {
    LibraryCollection& c = *job.collection;
    std::string failure;
    if (RunCatchingFailure([&] { RunScan(job); }, failure))
        return;
    printf("[Thread] library scan failed: %s\n", failure.c_str());
    fflush(stdout);
    // Nothing reached the list or the index; say why and end the scan.
    SetText(c, c.noticeText, ScanInterruptedText(failure));
    Stop(c);
}

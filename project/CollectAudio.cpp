/*
 * Works out which sound files a project model refers to and gives them paths under its "Audio"
 * folder, copying what is not there yet. CollectProjectAudio builds the path map. In the
 * foreground it copies at once; in the background it keeps the original path in the map and queues
 * a job for one worker thread, whose stored record lets a later call switch to the copied path.
 * Records have their own mutex, while the queue and key sets use the collector's; the two are not
 * held together here. One stop flag ends the worker and running copies of either kind.
 */
#include "project/CollectAudio.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "core/FileIdentityHook.h"
#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/SoundFileReader.h"
#include "core/ThreadGuards.h"
#include "platform/FileCopy.h"
#include "platform/FileSystem.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kCompareChunkBytes = 1 << 20;
constexpr const char* kCollectThreadName = "collect audio";

// Source path -> file id, in byte order of the path.
using SourceSet = std::map<std::string, std::string>;

// Keeps one entry per path. A later id replaces an earlier one only when it is not empty: adding
// a.wav with no id and then with id "7" leaves "7", and the reverse order does too.
void AddSource(SourceSet& sources, const std::string& path, const std::string& fileId) {
    if (path.empty()) return;
    auto [it, inserted] = sources.emplace(path, fileId);
    if (!inserted && !fileId.empty()) it->second = fileId;
}

// The three band files count only for a ProcAlloy layer and only when withBands is set; scatter
// members are added whatever withBands says.
void AddLayerSources(SourceSet& sources, const ResultBlock& layer, bool withBands) {
    AddSource(sources, layer.filepath, layer.fileId);
    if (withBands && layer.procMode == ProcAlloy) {
        for (const AlloyBandRef* band : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv})
            AddSource(sources, band->filepath, band->fileId);
    }
    if (layer.procMode == ProcScatter) {
        for (const ScatterSource& member : layer.scatterSources) AddSource(sources, member.filepath, member.fileId);
    }
}

void AddPinnedSources(SourceSet& sources, const SyncEvent& event) {
    if (event.pinned) AddSource(sources, event.pinnedFile, event.pinnedFileId);
    // The id list may be shorter than the file list, so a file without a matching id is still
    // collected, with an empty one.
    for (size_t i = 0; i < event.pinnedFiles.size(); ++i)
        AddSource(sources, event.pinnedFiles[i], i < event.pinnedFileIds.size() ? event.pinnedFileIds[i] : std::string());
    // An event in bounceSource is a full event with pins and bounces of its own, so the walk goes
    // down until a list is empty.
    for (const SyncEvent& bounced : event.bounceSource) AddPinnedSources(sources, bounced);
}

// The map's byte order decides who gets the plain name first: of a/kick.wav and b/kick.wav, both
// new and different, the first becomes kick.wav and the second kick_2.wav.
SourceSet GatherSources(const ProjectModel& model) {
    SourceSet sources;
    for (const ResultBlock& layer : model.blocks) AddLayerSources(sources, layer, true);
    for (const SyncEvent& event : model.events) {
        AddPinnedSources(sources, event);
        if (event.preAlloy)
            for (const ResultBlock& layer : *event.preAlloy) AddLayerSources(sources, layer, false);
    }
    return sources;
}

struct SourceStatus {
    bool exists = false;
    bool timesRead = false;  // size and last-write time both known
    int64_t size = -1;
    int64_t modified = -1;
};

SourceStatus ReadSourceStatus(const std::string& path) {
    SourceStatus status;
    status.timesRead = GetFileSizeAndTime(path, &status.size, &status.modified);
    // A source whose size and time cannot be read is treated as missing by the callers.
    status.exists = status.timesRead;
    return status;
}

// The naming rule: the source's own name, then stem_2.ext, stem_3.ext, ...
// A name already holding the same content is taken without a copy.
std::string ChooseCopyName(const std::string& source, const fs::path& target, const std::set<std::string>& used,
                           bool* copyNeeded) {
    const fs::path file = fs::path(source).filename();
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    for (uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? file.string() : stem + "_" + std::to_string(n) + extension;
        // Names claimed by another source are skipped before contents are compared, so two sources
        // in one run do not end up sharing a file, even with equal bytes.
        if (used.count(candidate)) continue;
        const fs::path destination = target / candidate;
        std::error_code ec;
        // Looks at a link itself, not its destination, so a dangling link still occupies its name
        // and the next number is tried.
        fs::file_status status = fs::symlink_status(destination, ec);
        if (ec || !fs::exists(status)) {
            *copyNeeded = true;
            return candidate;
        }
        if (fs::is_regular_file(status) && SameFileContent(source, destination.string())) {
            *copyNeeded = false;
            return candidate;
        }
    }
}

bool OpensAsAudio(const Platform::FileHandle& file, std::string* error) {
    SoundReader sound;
    std::string why;
    if (!OpenSoundReader(file, sound, &why)) {
        if (error) *error = "not an audio file (" + why + ")";
        return false;
    }
    return true;
}

// Copies source to target/name through name + ".qxcopy" (the name cut when
// the whole would not fit) and a rename that never replaces a file. Leaves
// nothing behind on failure.
bool CopyIntoFolder(const std::string& source, const fs::path& target, const std::string& name,
                    const std::atomic<bool>& cancel, std::string* error) {
    // Needs a non-null error, since it is written without a check below.
    const std::string destination = (target / name).string();
    const std::string temp = TempPathBeside(destination, kCollectTempSuffix);
    // A leftover of an interrupted copy, or anything planted at our temporary
    // name: removed (a link itself, never what it points to), never written through.
    if (!Platform::RemoveNonFolder(temp.c_str())) {
        *error = "cannot clear " + temp;
        return false;
    }
    if (!CopyFileCancellable(source, temp, cancel, error)) return false;
    // The name was free when it was chosen but may have been taken since; the copy then fails
    // instead of overwriting the newcomer, and the temporary file is removed.
    if (!Platform::RenameNoReplace(temp.c_str(), destination.c_str(), error)) {
        Platform::RemoveNonFolder(temp.c_str());
        return false;
    }
    Platform::SyncParentFolder(destination.c_str());
    return true;
}

void LogCollectFailure(const std::string& source, const std::string& error) {
    std::printf("[Project] Failed to collect %s: %s\n", source.c_str(), error.c_str());
}

void StoreRecord(CollectedFileRecords& records, const std::string& key, const std::string& name,
                 const SourceStatus& status) {
    // The status was read before the copy began. If the source is changed during the copy, its
    // size or time no longer matches the record and the next lookup rejects it. Without both
    // values there is nothing to compare, so no record is kept.
    if (!status.timesRead) return;
    std::lock_guard<std::mutex> lock(records.mutex);
    records.records[key] = CollectedFile{name, status.size, status.modified};
}

void RegisterCopy(const std::string& fileId, const fs::path& target, const std::string& name) {
    if (fileId.empty()) return;
    RegisterFileRef(FileRef{fileId, (target / name).string(), 0, 0});
}

// Reuses the record of an earlier copy when the source is unchanged and the
// copy is still there; drops a stale record. Reads no file contents.
bool ReuseRecord(CollectedFileRecords& records, const std::string& key, const std::string& source,
                 const fs::path& target, const std::set<std::string>& used, std::string* name) {
    // Copied out under the lock so that the file system checks below run without holding up the
    // other thread.
    CollectedFile record;
    {
        std::lock_guard<std::mutex> lock(records.mutex);
        auto it = records.records.find(key);
        if (it == records.records.end() || used.count(it->second.name)) return false;
        record = it->second;
    }
    SourceStatus status = ReadSourceStatus(source);
    std::error_code ec;
    if (status.exists && status.size == record.size && status.modified == record.modified &&
        fs::exists(target / record.name, ec)) {
        *name = record.name;
        return true;
    }
    std::lock_guard<std::mutex> lock(records.mutex);
    auto it = records.records.find(key);
    // The worker may have stored a fresh record meanwhile; only the stale one goes.
    if (it != records.records.end() && it->second.name == record.name && it->second.size == record.size &&
        it->second.modified == record.modified)
        records.records.erase(it);
    return false;
}

// Moves the key from queued to failed under one lock, so CollectProjectAudio cannot see it in
// neither set and queue it again.
void MarkFailed(CollectorState& state, const std::string& key) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.queuedKeys.erase(key);
    state.failedKeys.insert(key);
}

void ProcessJob(CollectorState& state, const CollectJob& job) {
    const fs::path target(job.target);
    std::error_code ec;
    fs::create_directories(target, ec);

    // Starts with the names already recorded for this folder, so a new source does not claim
    // another's copy. The '|' ending the prefix keeps folders apart: "/p/Audio|" does not match a
    // key that begins "/p/Audio2|".
    std::set<std::string> used;
    {
        std::lock_guard<std::mutex> lock(state.records->mutex);
        for (const auto& [key, record] : state.records->records)
            if (key.compare(0, job.keyPrefix.size(), job.keyPrefix) == 0) used.insert(record.name);
    }

    for (const CollectEntry& entry : job.entries) {
        if (state.stop.load()) break;
        const std::string key = job.keyPrefix + entry.source;
        SourceStatus status = ReadSourceStatus(entry.source);
        if (!status.exists) {
            MarkFailed(state, key);
            continue;
        }
        bool copyNeeded = false;
        std::string name = ChooseCopyName(entry.source, target, used, &copyNeeded);
        if (copyNeeded) {
            std::string error;
            if (!CopyIntoFolder(entry.source, target, name, state.stop, &error)) {
                // A copy cut short by the stop flag is not reported as a failure, though its key
                // is still marked.
                if (!state.stop.load()) LogCollectFailure(entry.source, error);
                MarkFailed(state, key);
                continue;
            }
        }
        used.insert(name);
        // The record is stored before the key leaves queuedKeys. In the other order, a project
        // write between the two steps would find neither and queue the same source again.
        StoreRecord(*state.records, key, name, status);
        RegisterCopy(entry.fileId, target, name);
        std::lock_guard<std::mutex> lock(state.mutex);
        state.queuedKeys.erase(key);
    }

    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.lastTarget = job.target;
    }
    // Raised after lastTarget is set, so whoever sees the count change can already read this job's
    // folder, or a later one. It counts jobs served, including those with failed entries.
    state.finished.fetch_add(1);
}

void StopAndJoin(CollectorState& state) {
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Set under the mutex so that a worker which has just tested its wait condition, but is
        // not yet asleep, cannot miss the wake-up.
        state.stop.store(true);
        state.queue.clear();
    }
    state.wake.notify_all();
    // Joined with the mutex released, because the worker may need it to finish its entry. The
    // joinable test makes a second call harmless, and the id test keeps the worker from joining
    // itself.
    if (state.worker.joinable() && state.worker.get_id() != std::this_thread::get_id()) state.worker.join();
}

} // namespace

// Destroying a std::thread that is still joinable ends the process, so the worker is joined before
// the members go.
CollectorState::~CollectorState() { StopAndJoin(*this); }

std::shared_ptr<CollectedFileRecords> CollectedFiles() {
    static const std::shared_ptr<CollectedFileRecords> records = std::make_shared<CollectedFileRecords>();
    return records;
}

std::shared_ptr<CollectorState> CollectJobState() {
    // The records are made first, so they outlive the state and its worker.
    static const std::shared_ptr<CollectorState> state = [] {
        auto made = std::make_shared<CollectorState>();
        made->records = CollectedFiles();
        return made;
    }();
    return state;
}

bool SameFileContent(const std::string& a, const std::string& b) {
    Platform::FileHandle fileA, fileB;
    if (!Platform::OpenRegularFile(a.c_str(), &fileA, nullptr) || !Platform::OpenRegularFile(b.c_str(), &fileB, nullptr))
        return false;
    const int64_t size = Platform::OpenFileSize(fileA);
    if (size < 0 || size != Platform::OpenFileSize(fileB)) return false;
    FileId idA = 0, idB = 0;
    uint64_t sizeA = 0, sizeB = 0;
    // Unequal ids settle the question without reading both files in full.
    if (!ComputeFileId(a, &idA, &sizeA) || !ComputeFileId(b, &idB, &sizeB) || idA != idB || sizeA != sizeB)
        return false;
    // The id samples only the head and the tail: takes of equal length that
    // differ in the middle must not pass for one file.
    std::vector<char> bufferA(kCompareChunkBytes), bufferB(kCompareChunkBytes);
    for (int64_t offset = 0;;) {
        int64_t n = Platform::ReadFileAt(fileA, bufferA.data(), bufferA.size(), offset);
        if (n < 0) return false;
        // End of the first file counts as a match only if the bytes compared add up to the size
        // read at the start, so a file that shrank or grew meanwhile is not taken as equal.
        if (n == 0) return offset == size;
        int64_t got = 0;
        // A read may return less than asked. If the first file gave 1048576 bytes and the second
        // gives 1000000, the loop asks for the remaining 48576 before comparing; an end or error
        // before that means the files differ.
        while (got < n) {
            int64_t m = Platform::ReadFileAt(fileB, bufferB.data() + got, static_cast<size_t>(n - got), offset + got);
            if (m <= 0) return false;
            got += m;
        }
        if (std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(n)) != 0) return false;
        offset += n;
    }
}

bool CopyFileCancellable(const std::string& source, const std::string& destination, const std::atomic<bool>& cancel,
                         std::string* error) {
    std::string scratch;
    std::string& err = error ? *error : scratch;
    Platform::FileHandle in, out;
    // Checked on the very file that is copied: a project may name anything,
    // and only sound files belong in a folder meant to be handed over.
    if (!Platform::OpenRegularFile(source.c_str(), &in, &err) || !OpensAsAudio(in, &err)) return false;
    // A failure here returns without deleting anything, since whatever stands at destination was
    // not made by this call. Only past this point does cleanup apply.
    if (!Platform::CreateNewFile(destination.c_str(), &out, &err)) return false;

    std::vector<char> buffer(kCollectCopyChunkBytes, 0);
    bool ok = true;
    for (int64_t offset = 0;;) {
        if (cancel.load()) {
            err = "stopped";
            ok = false;
            break;
        }
        // With full reads, a 10 MiB file takes chunks of 4, 4 and 2 MiB, then a read of 0 that
        // ends the loop.
        int64_t n = Platform::ReadFileAt(in, buffer.data(), buffer.size(), offset);
        if (n < 0) {
            err = "read failed: " + Platform::LastErrorText();
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!Platform::WriteAllToFile(out, buffer.data(), static_cast<size_t>(n))) {
            err = "write failed: " + Platform::LastErrorText();
            ok = false;
            break;
        }
        offset += n;
    }
    if (ok && !Platform::SyncFileData(out)) {
        err = "write failed: " + Platform::LastErrorText();
        ok = false;
    }
    // Close runs even after an earlier failure, so the handle is released before the file is
    // removed; its own error is reported only when nothing failed before.
    if (!out.Close() && ok) {
        err = "write failed";
        ok = false;
    }
    if (!ok) Platform::RemoveNonFolder(destination.c_str());
    return ok;
}

void EnqueueCollectJob(CollectJob job) {
    std::shared_ptr<CollectorState> state = CollectJobState();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Tested under the mutex that StopAndJoin holds while raising the flag: a job is either
        // queued before the queue is cleared or refused here, and no worker starts after the stop.
        if (state->stop.load()) return;
        state->queue.push_back(std::move(job));
        // The thread stays joinable from its start until StopAndJoin, so later jobs find it and no
        // second worker is made.
        if (!state->worker.joinable()) {
            // A plain pointer is enough because the state's destructor joins the worker before the
            // state is gone.
            CollectorState* raw = state.get();
            state->worker = std::thread([raw] { RunThreadGuarded(kCollectThreadName, [raw] { CollectWorker(*raw); }); });
        }
    }
    state->wake.notify_one();
}

void CollectWorker(CollectorState& state) {
    for (;;) {
        CollectJob job;
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            state.wake.wait(lock, [&state] { return state.stop.load() || !state.queue.empty(); });
            // Stop wins over waiting jobs; they are abandoned, not finished first.
            if (state.stop.load()) return;
            // Moved out so that the mutex is free during the copying and new jobs can be queued
            // meanwhile.
            job = std::move(state.queue.front());
            state.queue.pop_front();
        }
        ProcessJob(state, job);
    }
}

void StopCollectWorker() { StopAndJoin(*CollectJobState()); }

JsonPathMap CollectProjectAudio(const ProjectModel& model, const std::string& projectFolder, bool background) {
    JsonPathMap plan;
    const SourceSet sources = GatherSources(model);
    if (sources.empty()) return plan;

    const fs::path target = fs::path(projectFolder) / kCollectFolderName;
    std::error_code ec;
    fs::create_directories(target, ec);
    // Resolved after the folder is created, so links and different spellings of one folder lead to
    // the same record keys. The worker must use this same prefix, which is why the job carries it.
    const std::string canonicalTarget = fs::weakly_canonical(target, ec).string();
    const std::string prefix = canonicalTarget + "|";
    const std::string audioPrefix = std::string(kCollectFolderName) + "/";

    std::shared_ptr<CollectorState> state = CollectJobState();
    CollectedFileRecords& records = *state->records;
    std::set<std::string> used;
    CollectJob job{target.string(), prefix, {}};

    for (const auto& [source, fileId] : sources) {
        const std::string key = prefix + source;
        std::string name;
        if (ReuseRecord(records, key, source, target, used, &name)) {
            plan[source] = audioPrefix + name;
            used.insert(name);
            continue;
        }
        SourceStatus status = ReadSourceStatus(source);
        // A missing source gets no entry in the plan, unlike a failed copy, which maps to its own
        // path.
        if (!status.exists) continue;

        std::error_code canonicalError;
        const std::string canonicalSource = fs::weakly_canonical(source, canonicalError).string();
        // A source already in the folder is stored by its relative path and not copied: sub/a.wav
        // inside it becomes Audio/sub/a.wav. Its last part, a.wav, is still claimed, so another
        // source of that name gets a number.
        if (!canonicalError && IsPathInside(canonicalSource, canonicalTarget)) {
            plan[source] = audioPrefix + RelativePathLongAware(canonicalSource, canonicalTarget);
            used.insert(fs::path(canonicalSource).filename().string());
            continue;
        }

        if (background) {
            // No copy exists yet, so the project file must keep pointing at the original until a
            // later call finds the worker's record.
            plan[source] = source;
            std::lock_guard<std::mutex> lock(state->mutex);
            // The insert both tests and marks the key under one lock, so repeated saves do not
            // queue a source twice while it waits, and a failed one is not retried.
            if (!state->failedKeys.count(key) && state->queuedKeys.insert(key).second)
                job.entries.push_back(CollectEntry{source, fileId});
            continue;
        }

        bool copyNeeded = false;
        name = ChooseCopyName(source, target, used, &copyNeeded);
        used.insert(name);
        std::string error;
        // Shares the collector's stop flag: once that is raised, a copy here fails too and the
        // plan keeps the original path.
        if (copyNeeded && !CopyIntoFolder(source, target, name, state->stop, &error)) {
            LogCollectFailure(source, error);
            plan[source] = source;
            continue;
        }
        plan[source] = audioPrefix + name;
        StoreRecord(records, key, name, status);
        RegisterCopy(fileId, target, name);
    }

    // Sent as one job after the loop, so the worker starts on these sources only when the whole
    // plan is made.
    if (!job.entries.empty()) EnqueueCollectJob(std::move(job));
    return plan;
}

/*
 * Keeps the list of sources the project refers to but whose files cannot be found, and repairs
 * stored paths after a folder search. RefreshMissingSources is meant to be called repeatedly: it
 * rebuilds the reference tables when the model's signature changes, hands the ids to a worker
 * thread and publishes the worker's results on a later call. While the worker runs, jobs and
 * results belong to it until it sets done. A folder search runs as busy work, its continuation
 * records the count, and FinishRelinkScan then rewrites the paths and forces a refresh.
 */
#include "library/MissingSources.h"

#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/Hash.h"
#include "core/InterfaceClock.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScan.h"
#include "library/LibraryWorkers.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

// The length goes in before the bytes so that neighbouring texts cannot run together: "ab" and "c"
// hash differently from "a" and "bc".
uint64_t HashText(uint64_t h, const std::string& text) {
    const uint64_t size = text.size();
    h = HashBytesFnv1a(h, &size, sizeof size);
    return HashBytesFnv1a(h, text.data(), text.size());
}

// Builds a cheap fingerprint of everything the reference tables are made from.
// RefreshMissingSources compares it with builtWith to decide whether a rebuild is needed.
SourceReferenceSignature SignatureOf(const ProjectModel& model) {
    SourceReferenceSignature s;
    s.layerGeneration = model.layerGeneration;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        s.layerCount = model.blocks.size();
    }
    s.eventCount = model.events.size();
    uint64_t h = kFnv1aOffsetBasis;
    for (const SyncEvent& e : model.events) {
        h = HashText(h, e.pinnedFileId);
        h = HashText(h, e.pinnedFile);
        const uint8_t pinned = e.pinned ? 1 : 0;
        h = HashBytesFnv1a(h, &pinned, 1);
        // The address of the kept layer list is hashed, not its content. A change shows only
        // because the list is replaced by a new one; an edit in place would go unnoticed.
        const void* preAlloy = e.preAlloy.get();
        h = HashBytesFnv1a(h, &preAlloy, sizeof preAlloy);
        for (const std::string& p : e.pinnedFiles) h = HashText(h, p);
        for (const std::string& id : e.pinnedFileIds) h = HashText(h, id);
    }
    s.pinnedHash = h;
    return s;
}

// Bands and Scatter sources count only while the layer is in the matching mode, so leftovers from
// another mode are not reported missing. With withBands false, only the main source is added.
void AddLayerSources(const ResultBlock& layer, int32_t eventIdx, bool withBands) {
    AddSourceReference(layer.fileId, layer.filepath, eventIdx);
    if (withBands && layer.procMode == ProcAlloy)
        for (const AlloyBandRef* band : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv})
            AddSourceReference(band->fileId, band->filepath, eventIdx);
    if (withBands && layer.procMode == ProcScatter)
        for (const ScatterSource& s : layer.scatterSources) AddSourceReference(s.fileId, s.filepath, eventIdx);
}

// Collects every reference from layers and events. The entries go through AddSourceReference,
// which writes to the shared state, so st must be the object GetMissingSources returns.
void RebuildReferenceTables(MissingSourcesState& st, const ProjectModel& model) {
    st.sourceEvents.clear();
    st.sourcePaths.clear();
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& layer : model.blocks) AddLayerSources(layer, layer.eventIdx, true);
    }
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        const int32_t idx = static_cast<int32_t>(i);
        // The single pinned file counts only while the pin is on and both its path and id are set.
        // The pinned lists below are taken whatever the flag says.
        if (e.pinned && !e.pinnedFile.empty() && !e.pinnedFileId.empty())
            AddSourceReference(e.pinnedFileId, e.pinnedFile, idx);
        if (e.preAlloy)
            for (const ResultBlock& layer : *e.preAlloy) AddLayerSources(layer, idx, false);
        // The two lists run in parallel; entries beyond the shorter one have no partner and are
        // skipped.
        for (size_t k = 0; k < e.pinnedFiles.size() && k < e.pinnedFileIds.size(); ++k)
            AddSourceReference(e.pinnedFileIds[k], e.pinnedFiles[k], idx);
    }
    // A worker started before this carries the older number in jobGeneration, which marks its
    // results as outdated.
    ++st.referenceGeneration;
    st.builtWith = SignatureOf(model);
    st.built = true;
}

std::string PathSeenWith(const MissingSourcesState& st, const std::string& id) {
    auto it = st.sourcePaths.find(id);
    return it == st.sourcePaths.end() ? std::string() : it->second;
}

// Copies the ids to check into jobs and starts a thread on them. It must be called only when no
// worker is still using jobs or results.
void StartWorker(MissingSourcesState& st, double now) {
    StoppableThread& worker = GetMissingSourceRefreshThread();
    // Assigning to a std::thread that is still joinable would terminate the program, so a finished
    // one is joined first.
    if (worker.thread.joinable()) worker.thread.join();
    st.jobs.clear();
    // The worker gets copies, so the reference tables can be rebuilt while it runs.
    for (const auto& [id, events] : st.sourceEvents) st.jobs.emplace_back(id, PathSeenWith(st, id));
    st.results.clear();
    // Both flags are lowered before the thread exists. Doing it afterwards could wipe out the
    // signal of a worker that had already finished.
    st.stopped.store(false);
    st.done.store(false);
    st.jobGeneration = st.referenceGeneration;
    // Replaces the longer-term time set by RefreshMissingSources, so that the next calls look for
    // the worker's end.
    st.nextRun = now + kMissingSourcesPollSeconds;
    try {
        worker.thread = std::thread([&st] { MissingSourcesWorker(st); });
        st.running = true;
    } catch (const std::exception&) {
        st.running = false;  // no thread now: the next run tries again
    }
}

// Scatter layers that lost their hits while a source was missing get them
// back once the list changes.
void RefreshScatterWithoutHits(const ProjectModel& model) {
    const LibraryUpkeepHooks& hooks = GetLibraryUpkeepHooks();
    if (GetBusyWork().busy.load() || !hooks.refreshScatterEvents) return;
    // Each event is listed once, even when several of its layers lost their hits. The hooks are
    // called only after this function has let go of the blocks mutex.
    std::vector<int> events;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& layer : model.blocks)
            if (layer.procMode == ProcScatter && !layer.scatterSources.empty() && layer.scatterHits.empty() &&
                IsValidEventIndex(model, layer.eventIdx) &&
                std::find(events.begin(), events.end(), layer.eventIdx) == events.end())
                events.push_back(layer.eventIdx);
    }
    // The audio is updated only when the hook reports that at least one refresh took effect.
    if (!events.empty() && hooks.refreshScatterEvents(events) > 0 && hooks.requestAudioUpdate)
        hooks.requestAudioUpdate();
}

// Builds one row per missing id, sorted by name. paletteCount is the number of libraries that hold
// the file, not the number of entries.
std::vector<MissingSource> MakeRows(const MissingSourcesState& st, const LibraryCollection& collection,
                                    const std::vector<std::string>& ids) {
    std::unordered_map<std::string, int32_t> libraryCounts;
    for (const SFXLibrary& lib : collection.libraries) {
        // The set is fresh for each library, so a file listed twice in one library and once in
        // another gives a count of 2.
        std::unordered_set<std::string> counted;
        for (const LibraryFile& f : lib.files)
            if (!f.fileId.empty() && st.sourceEvents.count(f.fileId) && counted.insert(f.fileId).second)
                ++libraryCounts[f.fileId];
    }
    std::vector<MissingSource> rows;
    rows.reserve(ids.size());
    for (const std::string& id : ids) {
        MissingSource row;
        row.fileId = id;
        row.path = PathSeenWith(st, id);
        row.name = FileNameFromPath(row.path);
        if (row.name.empty()) row.name = kUnknownFileName;
        auto events = st.sourceEvents.find(id);
        row.eventCount = events == st.sourceEvents.end() ? 0 : static_cast<int32_t>(events->second.size());
        auto counts = libraryCounts.find(id);
        row.paletteCount = counts == libraryCounts.end() ? 0 : counts->second;
        rows.push_back(std::move(row));
    }
    // NoteMissingSource inserts by binary search and depends on this order.
    std::sort(rows.begin(), rows.end(), [](const MissingSource& a, const MissingSource& b) { return a.name < b.name; });
    return rows;
}

// Compares the new ids with the published ones and rebuilds the rows when ids or libraries
// changed, or when forced. The probe and Scatter hooks run only when the ids changed or nothing
// had been published yet.
void Publish(MissingSourcesState& st, const ProjectModel& model, const LibraryCollection& collection,
             std::vector<std::string> ids, bool force) {
    // Sorting makes the comparison below independent of the order in which the ids were found.
    std::sort(ids.begin(), ids.end());
    const uint64_t librarySignature = LibraryListSignature(collection);
    const bool changed = !st.published || ids != st.publishedIds;
    if (changed) {
        const LibraryUpkeepHooks& hooks = GetLibraryUpkeepHooks();
        if (hooks.clearManifestProbes) hooks.clearManifestProbes();
        RefreshScatterWithoutHits(model);
    }
    // Palette counts follow the libraries even when the ids stay.
    if (!force && !changed && librarySignature == st.publishedLibrarySignature) return;
    st.missingSources = MakeRows(st, collection, ids);
    // The ids are moved away only after MakeRows has read them.
    st.publishedIds = std::move(ids);
    st.publishedLibrarySignature = librarySignature;
    st.published = true;
}

// The path id resolves to when it differs from path; empty to keep path.
std::string NewPathFor(const std::string& id, const std::string& path) {
    if (id.empty()) return {};
    // An id that resolves to nothing also gives an empty result, so a source that is still missing
    // keeps its old path and can go on showing its name.
    std::string now = ResolveFilePath(id);
    return now == path ? std::string() : now;
}

void RelinkPath(std::string& path, const std::string& id) {
    if (std::string now = NewPathFor(id, path); !now.empty()) path = std::move(now);
}

// The main and Scatter sources of a layer kept by an event from before Alloy.
void RelinkKeptLayer(ResultBlock& layer) {
    RelinkPath(layer.filepath, layer.fileId);
    for (ScatterSource& s : layer.scatterSources) RelinkPath(s.filepath, s.fileId);
}

// One stored source of a layer, taken out under the blocks mutex.
struct LayerSourceCopy {
    // The index finds the layer again and the uid confirms it, since layers may be added or
    // removed while the mutex is free.
    size_t layer = 0;
    int32_t uid = 0;
    int slot = 0;  // 0 main, 1..3 Alloy bands, 4+ Scatter sources
    std::string id;
    std::string path;
    // Stays empty when the stored path is to be kept.
    std::string now;
};

constexpr int kFirstScatterSlot = 4;

// Maps a slot number to the id and path inside the layer: with first Scatter slot 4, slot 5 is
// scatterSources[1]. The pointers hold only while the mutex is held and the source list keeps its
// size. A Scatter slot past the end gives two nulls.
std::pair<std::string*, std::string*> LayerSlot(ResultBlock& layer, int slot) {
    switch (slot) {
        case 0: return {&layer.fileId, &layer.filepath};
        case 1: return {&layer.alloyMid.fileId, &layer.alloyMid.filepath};
        case 2: return {&layer.alloyHigh.fileId, &layer.alloyHigh.filepath};
        case 3: return {&layer.alloyEnv.fileId, &layer.alloyEnv.filepath};
        default: {
            const size_t k = static_cast<size_t>(slot - kFirstScatterSlot);
            if (k >= layer.scatterSources.size()) return {nullptr, nullptr};
            return {&layer.scatterSources[k].fileId, &layer.scatterSources[k].filepath};
        }
    }
}

// Works in three passes: copy the stored sources under the mutex, resolve them without it, then
// take it again to write back the paths that changed.
void RelinkLayers(ProjectModel& model) {
    // The disk is asked without the blocks mutex, which the audio thread only try-locks.
    std::vector<LayerSourceCopy> sources;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (size_t i = 0; i < model.blocks.size(); ++i) {
            ResultBlock& layer = model.blocks[i];
            // A layer with two Scatter sources has 6 slots, 0 to 5. The bands are included
            // whatever the mode, so a layer switched back to Alloy later has current paths too.
            const int slots = kFirstScatterSlot + static_cast<int>(layer.scatterSources.size());
            for (int slot = 0; slot < slots; ++slot) {
                auto [id, path] = LayerSlot(layer, slot);
                // The id pointer cannot be null here, because the slot count was taken from this
                // same layer under the same lock.
                if (!id->empty()) sources.push_back(LayerSourceCopy{i, layer.uid, slot, *id, *path, {}});
            }
        }
    }
    for (LayerSourceCopy& s : sources) s.now = NewPathFor(s.id, s.path);

    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (LayerSourceCopy& s : sources) {
        // The index may now lie past the end or point at another layer; either way the result is
        // dropped.
        if (s.now.empty() || s.layer >= model.blocks.size() || model.blocks[s.layer].uid != s.uid) continue;
        auto [id, path] = LayerSlot(model.blocks[s.layer], s.slot);
        // A layer changed meanwhile keeps what it has now.
        if (id && *id == s.id && *path == s.path) *path = std::move(s.now);
    }
}

}  // namespace

MissingSourcesState& GetMissingSources() {
    static MissingSourcesState state;
    return state;
}

// Returns the state to that of a fresh start. The worker has to be joined before anything is
// cleared, as it reads jobs and writes results without a lock.
void ResetMissingSources() {
    MissingSourcesState& st = GetMissingSources();
    StoppableThread& worker = GetMissingSourceRefreshThread();
    StopAndJoin(worker);
    // A stop flag left raised would make the next worker give up at its first job.
    worker.stop.store(false);
    st.sourceEvents.clear();
    st.sourcePaths.clear();
    st.referenceGeneration = 0;
    st.builtWith = {};
    st.built = false;
    st.missingSources.clear();
    st.publishedIds.clear();
    st.publishedLibrarySignature = 0;
    st.published = false;
    st.jobs.clear();
    st.results.clear();
    st.running = false;
    st.done.store(false);
    st.stopped.store(false);
    st.jobGeneration = 0;
    st.nextRun = 0.0;
    st.relinkPending = false;
    st.relinkedCount = 0;
}

// Records that an event uses a file. Repeated calls for the same pair leave one entry, and an
// empty id is ignored.
void AddSourceReference(const std::string& fileId, const std::string& path, int32_t eventIdx) {
    if (fileId.empty()) return;
    MissingSourcesState& st = GetMissingSources();
    st.sourceEvents[fileId].insert(eventIdx);
    // The last path that is not empty wins; a reference without a path does not erase one already
    // known.
    if (!path.empty()) st.sourcePaths[fileId] = path;
}

// Adds a row straight to the shown list, ahead of any check by the worker. A known id only gets
// its event count raised by one per call, and the rows are replaced the next time Publish rebuilds
// them.
void NoteMissingSource(const std::string& fileId, const std::string& path, const std::string& name) {
    if (fileId.empty()) return;
    std::vector<MissingSource>& rows = GetMissingSources().missingSources;
    for (MissingSource& row : rows) {
        if (row.fileId != fileId) continue;
        ++row.eventCount;
        return;
    }
    MissingSource row;
    row.fileId = fileId;
    row.path = path;
    row.name = !name.empty() ? name : FileNameFromPath(path);
    if (row.name.empty()) row.name = kUnknownFileName;
    row.eventCount = 1;
    // The insertion keeps the rows sorted by name and puts a new row after those with an equal
    // name.
    const auto at = std::upper_bound(rows.begin(), rows.end(), row,
                                     [](const MissingSource& a, const MissingSource& b) { return a.name < b.name; });
    rows.insert(at, std::move(row));
}

// Looks up each job on the worker thread and collects the ids that resolve to no file. It touches
// only jobs, results and the two flags of the state.
void MissingSourcesWorker(MissingSourcesState& st) {
    const StoppableThread& worker = GetMissingSourceRefreshThread();
    try {
        for (const auto& [id, path] : st.jobs) {
            if (worker.stop.load()) {
                // The results cover only part of the jobs at this point; the flag tells the reader
                // not to publish them as the full list.
                st.stopped.store(true, std::memory_order_release);
                break;
            }
            if (LookupFileByPath(id, path).empty()) st.results.push_back(id);
        }
    } catch (...) {
        // An exception leaving the thread function would end the program. It is turned into a
        // stopped run, whose partial results are dropped.
        st.stopped.store(true, std::memory_order_release);
    }
    // Set last, on every way out. The release pairs with the acquire in RefreshMissingSources, so
    // whoever sees done also sees the finished results.
    st.done.store(true, std::memory_order_release);
}

// Without force, a call does one step at most: wait, collect a finished worker or start a new one.
// With force, the files are looked up on the calling thread and the list is current on return.
void RefreshMissingSources(const ProjectModel& model, const LibraryCollection& collection, bool force) {
    MissingSourcesState& st = GetMissingSources();
    const double now = InterfaceClockNow();
    if (!force && now < st.nextRun) return;
    st.nextRun = now + kMissingSourcesIntervalSeconds;
    // Forcing always rebuilds and so raises the generation. Results of a worker still running are
    // then outdated, and a later call starts a new one instead of publishing them.
    if (force || !st.built || !(SignatureOf(model) == st.builtWith)) RebuildReferenceTables(st, model);

    if (force) {
        std::vector<std::string> missing;
        for (const auto& [id, events] : st.sourceEvents)
            if (LookupFileByPath(id, PathSeenWith(st, id)).empty()) missing.push_back(id);
        Publish(st, model, collection, std::move(missing), true);
        return;
    }
    if (st.running) {
        if (!st.done.load(std::memory_order_acquire)) {
            st.nextRun = now + kMissingSourcesPollSeconds;
            return;
        }
        StoppableThread& worker = GetMissingSourceRefreshThread();
        if (worker.thread.joinable()) worker.thread.join();
        st.running = false;
        // A stopped run is not published; the next attempt comes after the normal interval set
        // above.
        if (st.stopped.load(std::memory_order_acquire)) return;
        // When the references changed during the run, control falls through and a new worker
        // starts at once with the current jobs.
        if (st.jobGeneration == st.referenceGeneration) {
            Publish(st, model, collection, std::move(st.results), false);
            // A moved-from vector has no promised content, so it is emptied explicitly.
            st.results.clear();
            return;
        }
    }
    StartWorker(st, now);
}

// Walks the folder for files that match cache entries which no longer resolve, and points those
// entries at them. Sizes and names are collected first so that only likely files are read and
// hashed.
int FindMissingFilesInFolder(FileIdentityCache& cache, const std::string& folder, ExtensionFilter filter) {
    std::unordered_set<uint64_t> wantedSizes;
    std::unordered_set<std::string> wantedNames;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (auto& [id, entry] : cache.entries) {
            if (!RefreshFileIdentityStamp(cache, entry).empty()) continue;
            // An entry with a known hash is sought by its size and confirmed by content. One that
            // was never hashed can only be recognised by its file name.
            if (entry.contentHash != 0)
                wantedSizes.insert(entry.size);
            else if (!entry.path.empty())
                wantedNames.insert(FileNameFromPath(entry.path));
        }
    }
    if (wantedSizes.empty() && wantedNames.empty()) return 0;

    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec), end;
    // A folder that cannot be opened counts as one without matches; the error code form is used so
    // that nothing is thrown here.
    if (ec) return 0;
    int count = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // Kept apart from the walk's own error code: a file that cannot be queried is skipped,
        // while an error of the walk ends it with the count so far.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || fileEc) continue;
        const fs::path& p = it->path();
        // A colon is an ordinary character of a Linux name: no stream suffix to cut.
        const std::string extension = ToLowerCopy(p.extension().string());
        if (filter && !filter(extension)) continue;
        const std::string name = p.filename().string();
        const bool nameWanted = wantedNames.count(name) > 0;
        const uint64_t size = it->file_size(fileEc);
        if (fileEc) continue;
        // Hashing means reading the file, so one with neither a wanted name nor a wanted size is
        // passed over here. A matching size alone proves nothing yet.
        if (!nameWanted && !wantedSizes.count(size)) continue;
        FileId hash = 0;
        uint64_t hashedSize = 0;
        const std::string path = p.string();
        if (!ComputeFileId(path, &hash, &hashedSize)) continue;

        // The lock is taken only after the hashing, so other users of the cache do not wait for
        // the disk. Entries are therefore checked again, as some may have been resolved since the
        // first pass.
        std::lock_guard<std::mutex> lock(cache.mutex);
        for (auto& [id, entry] : cache.entries) {
            if (!RefreshFileIdentityStamp(cache, entry).empty()) continue;
            bool match = entry.contentHash == hash && entry.size == hashedSize;
            // A name match is accepted only for an entry without a hash. The entry takes over this
            // file's hash and size, so from then on it is matched by content.
            if (!match && entry.contentHash == 0 && !entry.path.empty() && FileNameFromPath(entry.path) == name) {
                match = true;
                entry.contentHash = hash;
                entry.size = hashedSize;
                // The content index has to learn the new hash together with the entry, or a search
                // by content would not find it.
                cache.byContent[hash].emplace_back(hashedSize, id);
            }
            if (!match) continue;
            if (entry.path != path) AddFileIdentityAlias(entry, path, true);
            entry.path = path;
            // Counts entries, not files: one file that satisfies two entries adds 2.
            ++count;
        }
        // Every entry is looked at afresh on its next lookup.
        ++cache.epoch;
    }
    return count;
}

// Rewrites stored paths in layers, event pins, kept layer lists and bans to where their ids
// resolve now. The ids themselves stay unchanged.
void RelinkMissingSources(ProjectModel& model) {
    RelinkLayers(model);
    for (SyncEvent& e : model.events) {
        // The pin's path is corrected even while the pin is off.
        if (!e.pinnedFileId.empty() && !e.pinnedFile.empty()) RelinkPath(e.pinnedFile, e.pinnedFileId);
        for (size_t k = 0; k < e.pinnedFiles.size() && k < e.pinnedFileIds.size(); ++k)
            RelinkPath(e.pinnedFiles[k], e.pinnedFileIds[k]);
        if (e.preAlloy) {
            // Copies of the event share the list: it is replaced, never edited.
            auto copy = std::make_shared<SyncEvent::LayerList>(*e.preAlloy);
            for (ResultBlock& layer : *copy) RelinkKeptLayer(layer);
            e.preAlloy = std::move(copy);
        }
    }
    for (size_t k = 0; k < model.bannedFiles.size() && k < model.bannedFileIds.size(); ++k)
        RelinkPath(model.bannedFiles[k], model.bannedFileIds[k]);
}

// Counts add up until FinishRelinkScan takes them. A count of 0 still sets the pending flag, so
// that the user is told nothing was found.
void NoteFilesRelinked(int32_t count) {
    MissingSourcesState& st = GetMissingSources();
    st.relinkPending = true;
    st.relinkedCount += count;
}

// Starts the folder search in the background and returns false, with nothing started, while other
// work or an export is running.
bool StartFolderRelink(const std::string& folder) {
    BusyWorkState& bw = GetBusyWork();
    if (bw.busy.load() || IsExportRunning()) return false;
    // Shared by the work and the continuation, because both outlive this call.
    auto found = std::make_shared<int>(0);
    StartBusyWork(
        kSearchingFolderText,
        [folder, found] {
            *found = FindMissingFilesInFolder(GetFileIdentityCache(), folder, &AudioExtensionAccepted);
            // The count is written before done is set with release order, so a reader that
            // acquires done can read it.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // The hand-over belongs to the interface thread: it is made once the work is wound up.
    bw.continuation = [found] { NoteFilesRelinked(*found); };
    return true;
}

// Completes a folder search on a later call, once no work or export is running; until then the
// pending flag stays set.
void FinishRelinkScan(ProjectModel& model, const LibraryCollection& collection) {
    MissingSourcesState& st = GetMissingSources();
    if (!st.relinkPending || IsBusyOrExporting()) return;
    // The count is taken and the flag cleared before the work below, so one search is finished
    // only once.
    const int32_t count = st.relinkedCount;
    st.relinkedCount = 0;
    st.relinkPending = false;
    RelinkMissingSources(model);
    // The refresh follows the relinking so that its tables and rows are built from the new paths.
    RefreshMissingSources(model, collection, true);
    if (count <= 0) {
        ShowStatus("No matching files found");
        return;
    }
    const LibraryUpkeepHooks& hooks = GetLibraryUpkeepHooks();
    // Reached only when at least one entry was relinked; otherwise the cached audio is left as it
    // is.
    if (hooks.rebuildCache) hooks.rebuildCache(kRelinkingAudioText);
    ShowStatus("Relinked " + std::to_string(count) + (count == 1 ? " file" : " files"));
}

/*
 * Fills the unset weights of Clip and Bed events, from a library where one has the file, otherwise
 * from a background measurement. PumpWeightMeasure walks the events and passes each slot to
 * IsWeightMeasureDue, which fills it or adds a job; the jobs of one check go to one worker thread.
 * The worker never touches the model: it appends to a mutex-guarded result list that a later pump
 * empties into the waiting slots. The rest of the shared state has no lock, so it belongs to the
 * pumping thread.
 */
#include "library/WeightMeasure.h"

#include "core/BusyWork.h"
#include "core/Clamp.h"
#include "core/FileUtil.h"
#include "core/InterfaceClock.h"
#include "core/ModelHooks.h"
#include "core/ProjectModel.h"
#include "core/ThreadGuards.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"

namespace {

// NaN fails this comparison too, so it counts as unset.
bool WeightSet(float w) { return w >= 0.0f; }

// The id list may be shorter than the file list; an empty id makes the path serve as the key.
std::string BedId(const SyncEvent& e, size_t i) {
    return i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
}

// Gives a finished measurement to every unset slot of its file.
void AssignResult(ProjectModel& model, const std::string& key, float weight) {
    for (SyncEvent& e : model.events) {
        // The key is an id or a path, so both are compared; one result can fill several events.
        if (e.shape == ShapeClip && e.clipWeight < 0.0f && (key == e.pinnedFileId || key == e.pinnedFile))
            e.clipWeight = weight;
        if (e.shape != ShapeBed) continue;
        for (size_t i = 0; i < e.pinnedFiles.size() && i < e.bedLayerWeight.size(); ++i)
            if (!WeightSet(e.bedLayerWeight[i]) && (key == BedId(e, i) || key == e.pinnedFiles[i]))
                e.bedLayerWeight[i] = weight;
    }
}

// Layers are updated before the hook runs, so whoever it tells finds the new weights in place.
void WeightsChanged(ProjectModel& model) {
    ApplyMeasuredWeights(model);
    if (const ModelHooks& hooks = GetModelHooks(); hooks.noteProjectChanged) hooks.noteProjectChanged();
}

// Finished measurements are stored and handed to the events waiting for them.
void TakeResults(WeightMeasureState& st, ProjectModel& model) {
    std::vector<std::pair<std::string, float>> results;
    {
        // Swapping keeps the lock short: the worker can go on appending while the model is
        // updated.
        std::lock_guard<std::mutex> lock(st.resultsMutex);
        results.swap(st.results);
    }
    for (const auto& [key, weight] : results) {
        st.measured[key] = weight;
        AssignResult(model, key, weight);
    }
    if (!results.empty()) WeightsChanged(model);
}

void StartWorker(std::vector<WeightJob> jobs) {
    WeightMeasureState& st = GetWeightMeasure();
    StoppableThread& worker = GetWeightMeasureThread();
    // Raised before the thread exists: a quick worker could otherwise clear it first, and the flag
    // would then stay up and block every later check.
    st.running.store(true);
    // Assigning to a std::thread that is still joinable ends the program, so the finished one is
    // joined first.
    if (worker.thread.joinable()) worker.thread.join();
    try {
        worker.thread = std::thread([jobs = std::move(jobs)]() mutable { WeightMeasureWorker(std::move(jobs)); });
    } catch (const std::exception&) {
        st.running.store(false);
    }
}

}  // namespace

WeightMeasureState& GetWeightMeasure() {
    static WeightMeasureState state;
    return state;
}

void ResetWeightMeasure() {
    WeightMeasureState& st = GetWeightMeasure();
    StoppableThread& worker = GetWeightMeasureThread();
    StopAndJoin(worker);
    // Lowered again after the join, or the next worker would quit before its first job.
    worker.stop.store(false);
    st.measured.clear();
    st.attempts.clear();
    st.librarySignature = 0;
    st.inFlight.clear();
    {
        std::lock_guard<std::mutex> lock(st.resultsMutex);
        st.results.clear();
    }
    st.running.store(false);
    st.nextDue = 0.0;
    st.eventCountDue = 0;
}

float LibraryWeightOf(std::vector<SFXLibrary>* libraries, const std::string& fileId, const std::string& path) {
    if (!libraries) return -1.0f;
    for (SFXLibrary& library : *libraries) {
        int found = library.FindFile(fileId, path);
        if (found >= 0) return Clamp01(library.files[found].weight);
    }
    return -1.0f;
}

void IsWeightMeasureDue(WeightMeasureContext& ctx, const std::string& fileId, const std::string& path, float& slot) {
    if (WeightSet(slot) || path.empty()) return;
    WeightMeasureState& st = GetWeightMeasure();
    const std::string key = fileId.empty() ? path : fileId;
    // A file missing at 100 s is noted for 130 s, and checks before then stop here, ahead of the
    // library lookup.
    if (auto at = st.attempts.find(key); at != st.attempts.end() && at->second > ctx.now) return;
    const float known = LibraryWeightOf(ctx.collection ? &ctx.collection->libraries : nullptr, fileId, path);
    if (known >= 0.0f) {
        slot = known;
        ctx.assigned = true;
        return;
    }
    if (auto m = st.measured.find(key); m != st.measured.end()) {
        slot = m->second;
        ctx.assigned = true;
        return;
    }
    // Keys stay here after measuring, so two slots sharing a file cause one job, and AssignResult
    // fills both.
    if (st.inFlight.count(key)) return;
    if (SomethingExistsAt(path)) {
        st.attempts.erase(key);
        st.inFlight.insert(key);
        ctx.jobs.push_back(WeightJob{key, path});
    } else {
        st.attempts[key] = ctx.now + kWeightRetrySeconds;
    }
}

void PumpWeightMeasure(ProjectModel& model, LibraryCollection& collection) {
    WeightMeasureState& st = GetWeightMeasure();
    const bool blocked = IsBusyOrExporting();
    if (!blocked) TakeResults(st, model);

    const double now = InterfaceClockNow();
    if (model.events.size() != st.eventCountDue) {
        st.eventCountDue = model.events.size();
        // Done even while blocked, so the check follows on the first free frame.
        st.nextDue = 0.0;  // a new event is looked at on the next frame
    }
    if (st.nextDue > now || st.running.load() || blocked) return;
    st.nextDue = now + kWeightCheckIntervalSeconds;

    const uint64_t signature = LibraryListSignature(collection);
    // A changed library list may now know a missing file, so the waits are dropped.
    if (signature != st.librarySignature) {
        st.librarySignature = signature;
        st.attempts.clear();
    }
    WeightMeasureContext ctx;
    ctx.collection = &collection;
    ctx.now = now;
    for (SyncEvent& e : model.events) {
        if (e.shape == ShapeBed) {
            // Added slots start unset at -1; sizing comes first because the loop hands out
            // references to them.
            e.bedLayerWeight.resize(e.pinnedFiles.size(), -1.0f);
            for (size_t i = 0; i < e.pinnedFiles.size(); ++i)
                IsWeightMeasureDue(ctx, BedId(e, i), e.pinnedFiles[i], e.bedLayerWeight[i]);
        } else if (e.shape == ShapeClip && !e.pinnedFile.empty()) {
            IsWeightMeasureDue(ctx, e.pinnedFileId, e.pinnedFile, e.clipWeight);
        }
    }
    if (ctx.assigned) WeightsChanged(model);
    if (!ctx.jobs.empty()) StartWorker(std::move(ctx.jobs));
}

void WeightMeasureWorker(std::vector<WeightJob> jobs) {
    WeightMeasureState& st = GetWeightMeasure();
    const StoppableThread& worker = GetWeightMeasureThread();
    for (const WeightJob& job : jobs) {
        if (worker.stop.load()) break;
        LibraryFile record;
        // A failed analysis still posts this value, which fills the slot and ends the wait.
        float weight = kUnmeasurableWeight;
        RunThreadGuarded("weight measure", [&] {
            if (AnalyseLibraryFile(job.path, record, nullptr)) weight = Clamp01(record.weight);
        });
        std::lock_guard<std::mutex> lock(st.resultsMutex);
        st.results.emplace_back(job.key, weight);
    }
    // Cleared after the last result is posted, and also after a stop.
    st.running.store(false);
}

void ApplyMeasuredWeights(ProjectModel& model) {
    const LibraryUpkeepHooks& hooks = GetLibraryUpkeepHooks();
    for (size_t i = 0; i < model.events.size(); ++i)
        if (model.events[i].shape == ShapeBed && hooks.syncBedLayers) hooks.syncBedLayers(model, static_cast<int>(i));
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : model.blocks) {
        // A block may carry an index that fits no event; it is skipped before the lookup.
        if (!IsValidEventIndex(model, layer.eventIdx)) continue;
        const SyncEvent& e = model.events[layer.eventIdx];
        if (e.shape == ShapeClip && WeightSet(e.clipWeight)) layer.weight = e.clipWeight;
    }
}

/*
 * Keeps the edit history as copies of the model and puts them back. Push captures the state before
 * an edit, trims the undo stack and empties the redo stack. Undo and Redo share one step that
 * captures the present state onto the opposite stack and then moves the newest snapshot into the
 * model. Model, engine and interface are reached through one bound context, so SetUndoContext has
 * to run first; without a model, captures and restores do nothing. Memory is judged by estimates
 * stored with the snapshots, plus shape audio that several snapshots may share.
 */
#include "project/Undo.h"

#include <utility>

namespace {

// Holds plain pointers and owns none of their targets, which must outlive their use here.
UndoContext g_context;

// The counting rule shared by the model and its snapshots.
uint64_t EstimateArrays(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& layers,
                        size_t sceneCount, size_t userShapeCount) {
    // Counts elements, not capacity; text, banned files and the track layout are left out, so real
    // use can be higher.
    uint64_t bytes = events.size() * sizeof(SyncEvent) + sceneCount * sizeof(SceneMarker) +
                     userShapeCount * sizeof(UserShape) + layers.size() * sizeof(ResultBlock);
    // Goes one level deep: arrays held by the bounced events themselves are not added.
    for (const SyncEvent& e : events) bytes += e.bounceSource.size() * sizeof(SyncEvent);
    for (const ResultBlock& b : layers) {
        bytes += b.scatterHits.size() * sizeof(ScatterHit) + b.scatterSlices.size() * sizeof(ScatterSlice) +
                 b.scatterSources.size() * sizeof(ScatterSource) + b.fillChunks.size() * sizeof(FillChunk) +
                 b.alternatives.size() * sizeof(LayerAlternative);
    }
    return bytes;
}

// A cheap test that lets the budget code skip walking all snapshots for shared audio when no
// shapes are remembered.
bool HasRememberedShapes(const std::vector<SyncEvent>& events) {
    for (const SyncEvent& e : events)
        if (!e.shapeMemory.empty()) return true;
    return false;
}

void BumpEditCounter() {
    if (g_context.editCounter) g_context.editCounter->fetch_add(1);
}

// Puts snapshot fields back into the model; Snap is const& (copy) or && (move).
template <class Snap>
void RestoreSnapshot(Snap&& snap) {
    UndoContext& ctx = g_context;
    if (!ctx.model) return;
    ProjectModel& model = *ctx.model;
    {
        // Starts without a mutex and takes the engine's if one is bound. Replacing the events,
        // bumping the counters and unlinking the voices must stay under this one lock, or the
        // engine could follow links into freed events.
        std::unique_lock<std::mutex> lock;
        if (ctx.engineMutex) lock = std::unique_lock<std::mutex>(*ctx.engineMutex);
        // Forwarding snap repeatedly is sound because each use takes a different member; no member
        // may be forwarded twice.
        model.events = std::forward<Snap>(snap).events;
        if (ctx.eqChangeCount) ctx.eqChangeCount->fetch_add(1);
        BumpEditCounter();
        // Voices point into the old events' curves: unlink them until re-linked.
        if (ctx.clearVoiceEventLinks) ctx.clearVoiceEventLinks();
    }
    {
        // The engine mutex is already released here, so this function does not hold both locks at
        // once.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.blocks = std::forward<Snap>(snap).layers;
        ++model.layerGeneration;
    }
    model.userShapes = std::forward<Snap>(snap).userShapes;
    model.bannedFiles = std::forward<Snap>(snap).bannedFiles;
    model.bannedFileIds = std::forward<Snap>(snap).bannedFileIds;
    model.scenes = std::forward<Snap>(snap).scenes;
    // Copied before the next line overwrites it, because KeepRowOpenStates needs both the layout
    // on screen and the restored one.
    const TrackLayout shown = model.trackLayout;
    model.trackLayout = snap.trackLayout;
    KeepRowOpenStates(shown, model.trackLayout);
    model.hasBlocks = snap.hasLayers;
    // Without this flag an ordinary undo leaves the project's length as it is now.
    if (snap.projectLength) model.totalDuration = snap.totalDuration;
    // Ordinary edits end here; the work area, conform history and picture keep their present
    // values.
    if (!snap.pictureScope) return;

    if (ctx.workAreaIn) *ctx.workAreaIn = snap.workAreaIn;
    if (ctx.workAreaOut) *ctx.workAreaOut = snap.workAreaOut;
    model.totalDuration = snap.totalDuration;
    model.conformHistory = std::forward<Snap>(snap).conformHistory;
    model.pictureEdl = std::forward<Snap>(snap).pictureEdl;

    std::string currentPath;
    float currentStart = 0.0f;
    if (ctx.currentPicture) ctx.currentPicture(&currentPath, &currentStart);
    // A different file needs a load request. For the same file, moving the start is enough, and
    // that is done when the picture is loaded.
    if (snap.picturePath != currentPath) {
        // The interface loads it on a later frame.
        if (ctx.requestPictureLoad) ctx.requestPictureLoad(snap.picturePath, snap.pictureStart);
    } else if (ctx.pictureLoaded && ctx.pictureLoaded() && ctx.setPictureStart) {
        ctx.setPictureStart(snap.pictureStart);
    }
}

// Undo and Redo: the newest snapshot of `from` becomes the model; the current
// state goes onto `to` (untrimmed).
void StepHistory(std::deque<UndoSnapshot>& from, std::deque<UndoSnapshot>& to) {
    if (from.empty() || !g_context.model) return;
    if (g_context.resetSelectionState) g_context.resetSelectionState();
    // Captures with the scope of the snapshot about to be restored, so the reverse step covers the
    // same fields: undoing a picture change leaves a redo state that also holds the picture. This
    // must come before the restore overwrites the model.
    to.emplace_back().CaptureInto(from.back().pictureScope, from.back().projectLength);
    // The snapshot is removed right after, so its storage can be moved instead of copied.
    from.back().RestoreByMoving();
    from.pop_back();
    MarkProjectModified();
}

} // namespace

void SetUndoContext(UndoContext context) { g_context = std::move(context); }

void MarkProjectModified() {
    if (g_context.projectModified) *g_context.projectModified = true;
}

UndoContext& GetUndoContext() { return g_context; }

// Must give the same figure as UndoSnapshot::EstimateBytes, since TrimWouldDropOldest uses it in
// place of a snapshot not yet taken.
uint64_t EstimateModelBytes(const ProjectModel& model) {
    return sizeof(UndoSnapshot) +
           EstimateArrays(model.events, model.blocks, model.scenes.size(), model.userShapes.size());
}

UndoSnapshot UndoSnapshot::Capture(bool pictureScope) {
    UndoSnapshot snap;
    snap.CaptureInto(pictureScope);
    return snap;
}

void UndoSnapshot::CaptureInto(bool scope, bool withProjectLength) {
    UndoContext& ctx = g_context;
    if (!ctx.model) return;
    ProjectModel& model = *ctx.model;
    // Assignment keeps this snapshot's capacity when it is recycled.
    events = model.events;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        layers = model.blocks;
    }
    userShapes = model.userShapes;
    bannedFiles = model.bannedFiles;
    bannedFileIds = model.bannedFileIds;
    scenes = model.scenes;
    trackLayout = model.trackLayout;
    hasLayers = model.hasBlocks;
    pictureScope = scope;
    projectLength = withProjectLength;
    // A recycled snapshot may still hold older values, so the optional fields are reset before the
    // scope decides whether to fill them.
    picturePath.clear();
    pictureStart = 0.0f;
    workAreaIn = workAreaOut = -1.0f;
    totalDuration = withProjectLength ? model.totalDuration : 0.0f;
    conformHistory.clear();
    pictureEdl.clear();
    if (scope) {
        if (ctx.currentPicture) ctx.currentPicture(&picturePath, &pictureStart);
        if (ctx.workAreaIn) workAreaIn = *ctx.workAreaIn;
        if (ctx.workAreaOut) workAreaOut = *ctx.workAreaOut;
        totalDuration = model.totalDuration;
        conformHistory = model.conformHistory;
        pictureEdl = model.pictureEdl;
    }
    // Comes last, once the arrays are filled; Trim sums this stored figure instead of recounting.
    estimatedBytes = EstimateBytes();
}

void UndoSnapshot::Restore() const { RestoreSnapshot(*this); }

void UndoSnapshot::RestoreByMoving() { RestoreSnapshot(std::move(*this)); }

uint64_t UndoSnapshot::EstimateBytes() const {
    return sizeof(UndoSnapshot) + EstimateArrays(events, layers, scenes.size(), userShapes.size());
}

UndoHistory& UndoHistory::Get() {
    static UndoHistory history;
    return history;
}

namespace {

// Whether the trim after pushing a snapshot of `model` would drop the oldest
// state: the first test of Trim's loop, made before the capture.
bool TrimWouldDropOldest(const UndoHistory& h, const ProjectModel& model) {
    // Includes the snapshot about to be pushed: with 50 stored the count is 51 and the oldest must
    // go, with 4 stored it is 5 and nothing does.
    size_t count = h.undoStack.size() + 1;
    if (count > kUndoMaxSnapshots) return true;
    if (count <= kUndoKeptOverBudget) return false;
    uint64_t sum = EstimateModelBytes(model);
    bool shared = HasRememberedShapes(model.events);
    for (const UndoSnapshot& s : h.undoStack) {
        sum += s.estimatedBytes;
        shared = shared || HasRememberedShapes(s.events);
    }
    // The snapshots' own bytes may settle it already, which spares the walk over shared audio.
    if (sum > kUndoMemoryBudget) return true;
    if (!shared) return false;
    // One set serves both stacks and the model, so audio they share is added once.
    std::unordered_set<const ShapeAudio*> seen;
    uint64_t sharedPart = 0;
    UndoHistory::CountSharedObjects(h.undoStack, seen, sharedPart);
    UndoHistory::CountSharedObjects(h.redoStack, seen, sharedPart);
    for (const SyncEvent& e : model.events)
        for (const auto& memory : e.shapeMemory)
            if (memory && memory->shapeAudio && seen.insert(memory->shapeAudio.get()).second &&
                g_context.shapeAudioBytes)
                sharedPart += g_context.shapeAudioBytes(*memory->shapeAudio);
    return sum + sharedPart > kUndoMemoryBudget;
}

} // namespace

void UndoHistory::Push(bool withProjectLength) {
    if (!g_context.model) return;
    UndoHistory& h = Get();
    // A push copies the whole model; when the trim is sure to drop the oldest
    // state, capture into its storage instead of allocating a new copy.
    UndoSnapshot snap;
    if (!h.undoStack.empty() && TrimWouldDropOldest(h, *g_context.model)) {
        // Taking the front is harmless because the trim would drop it anyway; its vectors'
        // capacity then serves the new capture.
        snap = std::move(h.undoStack.front());
        h.undoStack.pop_front();
    }
    snap.CaptureInto(false, withProjectLength);
    h.undoStack.push_back(std::move(snap));
    BumpEditCounter();
    // Runs before the redo stack is cleared, so audio held by redo states still counts, just as
    // TrimWouldDropOldest assumed.
    Trim();
    h.redoStack.clear();
    MarkProjectModified();
}

void UndoHistory::Undo() {
    UndoHistory& h = Get();
    StepHistory(h.undoStack, h.redoStack);
}

void UndoHistory::Redo() {
    UndoHistory& h = Get();
    StepHistory(h.redoStack, h.undoStack);
}

// Drops the oldest states while there are more than 50, or while the budget is exceeded and more
// than 5 remain. Eight snapshots of 100 MiB shrink to five, and it stops there although 500 MiB is
// still above 384.
void UndoHistory::Trim() {
    UndoHistory& h = Get();
    uint64_t sum = 0;
    bool shared = false;
    for (const UndoSnapshot& s : h.undoStack) {
        sum += s.estimatedBytes;
        shared = shared || HasRememberedShapes(s.events);
    }
    uint64_t sharedPart = shared ? SharedBytes() : 0;
    while (!h.undoStack.empty() &&
           (h.undoStack.size() > kUndoMaxSnapshots ||
            (sum + sharedPart > kUndoMemoryBudget && h.undoStack.size() > kUndoKeptOverBudget))) {
        uint64_t dropped = h.undoStack.front().estimatedBytes;
        h.undoStack.pop_front();
        // The sum is unsigned, so a plain subtraction below zero would wrap to a huge value and
        // drop further states.
        sum = sum >= dropped ? sum - dropped : 0;
        // Recounted because dropping a snapshot releases only the audio that no remaining snapshot
        // holds.
        if (shared) sharedPart = SharedBytes();
    }
}

uint64_t UndoHistory::SharedBytes() {
    UndoHistory& h = Get();
    std::unordered_set<const ShapeAudio*> seen;
    uint64_t total = 0;
    CountSharedObjects(h.undoStack, seen, total);
    CountSharedObjects(h.redoStack, seen, total);
    return total;
}

// Adds to total and seen without resetting them, so a caller can run several stacks through one
// count.
void UndoHistory::CountSharedObjects(const std::deque<UndoSnapshot>& stack,
                                     std::unordered_set<const ShapeAudio*>& seen, uint64_t& total) {
    for (const UndoSnapshot& s : stack)
        for (const SyncEvent& e : s.events)
            for (const auto& memory : e.shapeMemory) {
                if (!memory || !memory->shapeAudio) continue;
                const ShapeAudio* audio = memory->shapeAudio.get();
                // Identity is the pointer: one audio remembered in ten snapshots is counted at its
                // first appearance.
                if (!seen.insert(audio).second) continue;
                if (g_context.shapeAudioBytes) total += g_context.shapeAudioBytes(*audio);
            }
}

// Leaves the model, the modified flag and the edit counter untouched.
void UndoHistory::Clear() {
    UndoHistory& h = Get();
    h.undoStack.clear();
    h.redoStack.clear();
}

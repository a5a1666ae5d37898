/*
 * Keeps undo and redo as two stacks of whole-state snapshots. A new step captures the context
 * before the edit, goes onto the undo stack, trims that stack and clears the redo stack. Undo and
 * redo share StepHistory, which captures the present state onto the opposite stack and then moves
 * the newest snapshot back into the context. Restoring replaces events under the engine mutex and
 * layers under the blocks mutex, one after the other. Memory is estimated per snapshot, while
 * shape audio shared by pointer is counted once across both stacks.
 */
#include "edits/Undo.h"

#include <utility>

#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "engine/VoiceLinks.h"

namespace {

// The counting rule shared by the model and its snapshots.
uint64_t EstimateArrays(const std::vector<SyncEvent>& events, const std::vector<ResultBlock>& layers,
                        size_t sceneCount, size_t userShapeCount) {
    uint64_t bytes = events.size() * sizeof(SyncEvent) + sceneCount * sizeof(SceneMarker) +
                     userShapeCount * sizeof(UserShape) + layers.size() * sizeof(ResultBlock);
    // Nested elements are counted by their own size, without the heap memory they hold in turn.
    // Remembered shapes are left out because CountSharedObjects adds them separately.
    for (const SyncEvent& e : events) bytes += e.bounceSource.size() * sizeof(SyncEvent);
    for (const ResultBlock& b : layers) {
        bytes += b.scatterHits.size() * sizeof(ScatterHit) + b.scatterSlices.size() * sizeof(ScatterSlice) +
                 b.scatterSources.size() * sizeof(ScatterSource) + b.fillChunks.size() * sizeof(FillChunk) +
                 b.alternatives.size() * sizeof(LayerAlternative);
    }
    return bytes;
}

bool HasRememberedShapes(const std::vector<SyncEvent>& events) {
    for (const SyncEvent& e : events)
        if (!e.shapeMemory.empty()) return true;
    return false;
}

// The interface thread is the strips' only writer; the audio thread reads
// them without a lock.
void CaptureStrips(const AudioMixerState& mixer, MixerStripSnapshot& out) {
    out.gains = mixer.groupGains;
    out.mute = mixer.groupMute;
    out.solo = mixer.groupSolo;
    out.targetLufs = mixer.groupTargetLufs;
    for (int i = 0; i < kReverbGroupSends; ++i) out.reverbSends[i] = mixer.reverb.groupSends[i];
}

void RestoreStrips(AudioMixerState& mixer, const MixerStripSnapshot& from) {
    for (int i = 0; i < kMixerGroups; ++i) {
        // These stores match the audio thread's lock-free reads; each value arrives whole, but the
        // strips do not change together as one unit.
        RelaxedStore(mixer.groupGains[i], from.gains[i]);
        RelaxedStore(mixer.groupMute[i], from.mute[i]);
        RelaxedStore(mixer.groupSolo[i], from.solo[i]);
        mixer.groupTargetLufs[i] = from.targetLufs[i];
    }
    for (int i = 0; i < kReverbGroupSends; ++i) RelaxedStore(mixer.reverb.groupSends[i], from.reverbSends[i]);
}

// Puts snapshot fields back into the context; Snap is const& (copy) or && (move).
template <class Snap>
void RestoreSnapshot(ProjectContext& ctx, Snap&& snap) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    {
        // The events, the voice links and the published gains change in one hold, so a holder of
        // this mutex does not meet new events with links into the old ones.
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        // Forwarding snap repeatedly is fine because each use takes a different member. The plain
        // fields read further down are untouched by these moves.
        model.events = std::forward<Snap>(snap).events;
        mixer.eqChangeCount.fetch_add(1);
        mixer.editCounter.fetch_add(1);
        // Voices point into the old events' curves: unlink them until re-linked.
        mixer.ClearVoiceEventLinks();
        PublishEventGains(mixer, model.events);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.blocks = std::forward<Snap>(snap).layers;
        ++model.layerGeneration;
    }
    model.userShapes = std::forward<Snap>(snap).userShapes;
    model.bannedFiles = std::forward<Snap>(snap).bannedFiles;
    model.bannedFileIds = std::forward<Snap>(snap).bannedFileIds;
    model.scenes = std::forward<Snap>(snap).scenes;
    // The layout on screen is copied before it is overwritten, because KeepRowOpenStates needs
    // both the shown and the restored one.
    const TrackLayout shown = model.trackLayout;
    model.trackLayout = snap.trackLayout;
    KeepRowOpenStates(shown, model.trackLayout);
    model.pictureEdl = std::forward<Snap>(snap).pictureEdl;
    RestoreStrips(mixer, snap.strips);
    model.hasBlocks = snap.hasLayers;
    if (snap.projectLength) model.totalDuration = snap.totalDuration;
    if (!snap.pictureScope) return;

    const UndoHooks& hooks = ctx.undoHooks;
    if (hooks.workAreaIn) *hooks.workAreaIn = snap.workAreaIn;
    if (hooks.workAreaOut) *hooks.workAreaOut = snap.workAreaOut;
    model.totalDuration = snap.totalDuration;
    model.conformHistory = std::forward<Snap>(snap).conformHistory;

    std::string currentPath;
    float currentStart = 0.0f;
    if (hooks.currentPicture) hooks.currentPicture(&currentPath, &currentStart);
    // The picture is requested again only when its path differs; for the same path a new start
    // time is enough, and that is set only once the picture is loaded.
    if (snap.picturePath != currentPath) {
        // The interface loads it on a later frame.
        if (hooks.requestPictureLoad) hooks.requestPictureLoad(snap.picturePath, snap.pictureStart);
    } else if (hooks.pictureLoaded && hooks.pictureLoaded() && hooks.setPictureStart) {
        hooks.setPictureStart(snap.pictureStart);
    }
}

// Undo and Redo: the newest snapshot of `from` becomes the context's state;
// the current state goes onto `to` (untrimmed).
bool StepHistory(ProjectContext& ctx, std::deque<UndoSnapshot>& from, std::deque<UndoSnapshot>& to) {
    if (from.empty()) return false;
    if (ctx.undoHooks.resetSelectionState) ctx.undoHooks.resetSelectionState();
    const UndoSnapshot& newest = from.back();
    // The present state is saved at the same scope as the step being left, so going back the other
    // way restores the same set of fields.
    const UndoScope scope = newest.pictureScope    ? UndoScope::Picture
                            : newest.projectLength ? UndoScope::ProjectLength
                                                   : UndoScope::Model;
    // The capture must come before the restore, which overwrites the context. It goes into the
    // other deque, so the snapshot about to be restored stays in place.
    to.emplace_back().CaptureInto(ctx, scope);
    from.back().RestoreByMoving(ctx);
    from.pop_back();
    NoteProjectChanged(ctx);
    return true;
}

// Whether the trim after pushing a snapshot of `model` would drop the oldest
// state: the first test of the trim's loop, made before the capture.
bool TrimWouldDropOldest(const UndoHistory& h, const ProjectModel& model) {
    // Counts the snapshot about to be pushed: with 50 stored the count is 51 and the oldest must
    // go, while with 4 stored it is 5 and memory alone cannot drop one.
    size_t count = h.undoStack.size() + 1;
    if (count > kUndoMaxSnapshots) return true;
    if (count <= kUndoKeptOverBudget) return false;
    uint64_t sum = EstimateModelBytes(model);
    bool shared = HasRememberedShapes(model.events);
    for (const UndoSnapshot& s : h.undoStack) {
        sum += s.estimatedBytes;
        shared = shared || HasRememberedShapes(s.events);
    }
    // Shared audio can only add to the sum, so the costly walk over it is skipped when the sum is
    // already over budget.
    if (sum > kUndoMemoryBudget) return true;
    if (!shared) return false;
    std::unordered_set<const ShapeAudio*> seen;
    uint64_t sharedPart = 0;
    CountSharedObjects(h.undoStack, seen, sharedPart);
    CountSharedObjects(h.redoStack, seen, sharedPart);
    // The model stands in for the snapshot not yet taken, so shapes that no stack holds are added
    // here, through the same set to avoid counting one twice.
    for (const SyncEvent& e : model.events)
        for (const auto& memory : e.shapeMemory)
            if (memory && memory->shapeAudio && seen.insert(memory->shapeAudio.get()).second)
                sharedPart += ShapeAudioBytes(*memory->shapeAudio);
    return sum + sharedPart > kUndoMemoryBudget;
}

} // namespace

uint64_t EstimateModelBytes(const ProjectModel& model) {
    return sizeof(UndoSnapshot) +
           EstimateArrays(model.events, model.blocks, model.scenes.size(), model.userShapes.size());
}

void UndoSnapshot::CaptureInto(const ProjectContext& ctx, UndoScope scope) {
    const ProjectModel& model = ctx.model;
    // Assignment keeps this snapshot's capacity when it is recycled.
    events = model.events;
    {
        // The layers are copied under their mutex even though this is only a read; it is
        // recursive, so a caller may already hold it.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        layers = model.blocks;
    }
    userShapes = model.userShapes;
    bannedFiles = model.bannedFiles;
    bannedFileIds = model.bannedFileIds;
    scenes = model.scenes;
    trackLayout = model.trackLayout;
    pictureEdl = model.pictureEdl;
    CaptureStrips(ctx.mixer, strips);
    hasLayers = model.hasBlocks;
    pictureScope = scope == UndoScope::Picture;
    projectLength = scope != UndoScope::Model;
    // A recycled snapshot still carries its former picture fields, so they are reset before the
    // scope decides which to fill.
    picturePath.clear();
    pictureStart = 0.0f;
    workAreaIn = workAreaOut = -1.0f;
    totalDuration = projectLength ? model.totalDuration : 0.0f;
    conformHistory.clear();
    if (pictureScope) {
        const UndoHooks& hooks = ctx.undoHooks;
        if (hooks.currentPicture) hooks.currentPicture(&picturePath, &pictureStart);
        if (hooks.workAreaIn) workAreaIn = *hooks.workAreaIn;
        if (hooks.workAreaOut) workAreaOut = *hooks.workAreaOut;
        conformHistory = model.conformHistory;
    }
    // Measured last, once the lists are filled; the trim relies on this stored figure instead of
    // measuring each snapshot again.
    estimatedBytes = EstimateBytes();
}

void UndoSnapshot::Restore(ProjectContext& ctx) const { RestoreSnapshot(ctx, *this); }

void UndoSnapshot::RestoreByMoving(ProjectContext& ctx) { RestoreSnapshot(ctx, std::move(*this)); }

uint64_t UndoSnapshot::EstimateBytes() const {
    return sizeof(UndoSnapshot) + EstimateArrays(events, layers, scenes.size(), userShapes.size());
}

void PushUndoStep(ProjectContext& ctx, UndoScope scope, const UndoPicture* returnTo) {
    UndoHistory& h = ctx.history;
    // A push copies the whole model; when the trim is sure to drop the oldest
    // state, capture into its storage instead of allocating a new copy.
    UndoSnapshot snap;
    if (!h.undoStack.empty() && TrimWouldDropOldest(h, ctx.model)) {
        snap = std::move(h.undoStack.front());
        h.undoStack.pop_front();
    }
    snap.CaptureInto(ctx, scope);
    // CaptureInto has just recorded the picture now in place. When the new picture went in before
    // the step was taken, the caller's earlier one replaces it.
    if (returnTo && snap.pictureScope) {
        snap.picturePath = returnTo->path;
        snap.pictureStart = returnTo->start;
    }
    h.undoStack.push_back(std::move(snap));
    ctx.mixer.editCounter.fetch_add(1);
    // The trim runs while the redo stack still exists, so it counts the same shared audio that
    // TrimWouldDropOldest counted before the capture.
    TrimUndoHistory(ctx);
    h.redoStack.clear();
    NoteProjectChanged(ctx);
}

bool UndoLastStep(ProjectContext& ctx) { return StepHistory(ctx, ctx.history.undoStack, ctx.history.redoStack); }

bool RedoLastStep(ProjectContext& ctx) { return StepHistory(ctx, ctx.history.redoStack, ctx.history.undoStack); }

void TrimUndoHistory(ProjectContext& ctx) {
    UndoHistory& h = ctx.history;
    uint64_t sum = 0;
    bool shared = false;
    for (const UndoSnapshot& s : h.undoStack) {
        sum += s.estimatedBytes;
        shared = shared || HasRememberedShapes(s.events);
    }
    uint64_t sharedPart = shared ? SharedUndoBytes(h) : 0;
    // The count limit always applies, the memory limit only above five states. Eight states of 60
    // MiB shrink to six, 360 MiB; eight of 100 MiB stop at five, although 500 MiB is over budget.
    while (!h.undoStack.empty() &&
           (h.undoStack.size() > kUndoMaxSnapshots ||
            (sum + sharedPart > kUndoMemoryBudget && h.undoStack.size() > kUndoKeptOverBudget))) {
        uint64_t dropped = h.undoStack.front().estimatedBytes;
        h.undoStack.pop_front();
        // The sum is unsigned, so a plain subtraction below zero would wrap to a huge value and
        // keep the loop dropping states.
        sum = sum >= dropped ? sum - dropped : 0;
        // Dropping a state frees its shape audio only if no other snapshot reaches it, so the
        // shared part is counted afresh instead of subtracted.
        if (shared) sharedPart = SharedUndoBytes(h);
    }
}

uint64_t SharedUndoBytes(const UndoHistory& h) {
    std::unordered_set<const ShapeAudio*> seen;
    uint64_t total = 0;
    CountSharedObjects(h.undoStack, seen, total);
    CountSharedObjects(h.redoStack, seen, total);
    return total;
}

void CountSharedObjects(const std::deque<UndoSnapshot>& stack, std::unordered_set<const ShapeAudio*>& seen,
                        uint64_t& total) {
    for (const UndoSnapshot& s : stack)
        for (const SyncEvent& e : s.events)
            for (const auto& memory : e.shapeMemory) {
                if (!memory || !memory->shapeAudio) continue;
                const ShapeAudio* audio = memory->shapeAudio.get();
                // A failed insert means the object was already counted, perhaps through the other
                // stack, since callers pass one set for both.
                if (!seen.insert(audio).second) continue;
                total += ShapeAudioBytes(*audio);
            }
}

void ClearUndoHistory(ProjectContext& ctx) {
    ctx.history.undoStack.clear();
    ctx.history.redoStack.clear();
}

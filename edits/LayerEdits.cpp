/*
 * Carries out what a layer's row can do: mute, like, ban and reset the fold choice. EditLayer
 * checks the layer and its event, begins the edit and passes both to the caller's change. Bans
 * live in two parallel lists, bannedFiles and bannedFileIds, which must be changed together so
 * that each id stays with its path. Mute flags are kept on layers and copied to the voices that
 * play them.
 */
#include "edits/LayerEdits.h"

#include <algorithm>
#include <mutex>

#include "core/ClipEvents.h"
#include "core/EventBookkeeping.h"
#include "core/FileIdentityHook.h"
#include "core/ShapeType.h"
#include "edits/PinEdits.h"
#include "engine/AudioMixerState.h"
#include "library/MultiMonoGroups.h"
#include "edits/ProjectContext.h"

namespace {
template <typename T>
void EraseAt(std::vector<T>& list, size_t i) {
    // The bounds check lets the same index be used on an id list that is shorter than the path
    // list.
    if (i < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

bool HasPath(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

void AppendBanned(ProjectContext& ctx, const std::string& path, const std::string& fileId) {
    ProjectModel& model = ctx.model;
    // Skipping paths already listed lets BanFile add a file first by itself and then again as a
    // member of its group.
    if (path.empty() || HasPath(model.bannedFiles, path)) return;
    // Lines the ids up with the paths before both grow: with three paths and one id, two empty ids
    // are added, so the new pair lands at index 3 in both lists.
    model.bannedFileIds.resize(model.bannedFiles.size());
    model.bannedFiles.push_back(path);
    model.bannedFileIds.push_back(fileId.empty() ? FileIdentityForPath(path).id : fileId);
}

void MuteLayer(ProjectContext& ctx, int layerIdx, bool muted) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    model.blocks[static_cast<size_t>(layerIdx)].muted = muted;
    for (CachedAudio& v : mixer.voices)
        if (v.blockIndex == layerIdx) v.muted = muted;
}

// The layer's edit in one step, for a layer of a valid event.
template <typename Change>
EditResult EditLayer(ProjectContext& ctx, int layerIdx, UndoStep undo, Change change) {
    ProjectModel& model = ctx.model;
    if (!IsValidLayerIndex(model, layerIdx)) return {};
    // The change receives a reference to the event, so a layer that belongs to no valid event is
    // refused before the edit begins.
    if (!IsValidEventIndex(model, model.blocks[static_cast<size_t>(layerIdx)].eventIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
    change(model.events[static_cast<size_t>(layer.eventIdx)], layer);
    return ChangedResult();
}
}  // namespace

bool IsValidLayerIndex(const ProjectModel& model, int layerIdx) {
    return layerIdx >= 0 && static_cast<size_t>(layerIdx) < model.blocks.size();
}

bool IsFileBanned(const ProjectModel& model, const std::string& path) { return HasPath(model.bannedFiles, path); }

void UnbanFile(ProjectContext& ctx, const std::string& path) {
    ProjectModel& model = ctx.model;
    const std::string key = FirstMemberOf(path);
    // Runs from the back so that an erase does not shift entries still to be visited. The test
    // comes before the decrement takes effect, so the unsigned index stops at 0 and an empty list
    // is skipped.
    for (size_t i = model.bannedFiles.size(); i-- > 0;) {
        const std::string& entry = model.bannedFiles[i];
        // The first member stands for the whole channel set, so any file of a set takes the others
        // off the list with it.
        if (entry != path && FirstMemberOf(entry) != key) continue;
        EraseAt(model.bannedFiles, i);
        EraseAt(model.bannedFileIds, i);
    }
}

void BanFile(ProjectContext& ctx, const std::string& path, const std::string& fileId) {
    ProjectModel& model = ctx.model;
    if (path.empty()) return;
    AppendBanned(ctx, path, fileId);
    const std::vector<ChannelMember> group = ChannelGroupOf(path);
    for (const ChannelMember& member : group) AppendBanned(ctx, member.path, member.fileId);
    // A file without a group is its own key, so layers are compared in the same way in both cases.
    const std::string key = group.empty() ? path : group.front().path;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : model.blocks)
        if (!layer.filepath.empty() && (layer.filepath == path || FirstMemberOf(layer.filepath) == key))
            layer.muted = true;
}

// Does without EditLayer because no event is needed, so a layer whose event index is not valid can
// still be muted.
EditResult SetLayerMute(ProjectContext& ctx, int layerIdx, bool muted, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidLayerIndex(model, layerIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    MuteLayer(ctx, layerIdx, muted);
    return ChangedResult();
}

EditResult ToggleLayerLike(ProjectContext& ctx, int layerIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    return EditLayer(ctx, layerIdx, undo, [&](SyncEvent& event, ResultBlock& layer) {
        // Unliking ends here: it touches neither bans nor mutes.
        if (EventHasPinnedFile(event, layer.filepath)) {
            UnpinFileFromEvent(event, layer.filepath);
            return;
        }
        if (IsFileBanned(model, layer.filepath)) {
            UnbanFile(ctx, layer.filepath);
            // Only this layer is heard again. Other layers that the ban muted stay muted, although
            // their files are off the list.
            MuteLayer(ctx, layerIdx, false);
        }
        PinFileToEvent(event, layer.filepath, layer.fileId);
        if (event.shape == ShapeScatter && event.scatterSounds == 0) {
            int lanes = 0;
            // Each comparison adds 1 or 0, so three Scatter layers give a count of 3. With none
            // the count becomes 1, because 0 stands for no count set.
            for (const ResultBlock& b : model.blocks) lanes += b.eventIdx == layer.eventIdx && b.procMode == ProcScatter;
            event.scatterSounds = std::max(lanes, 1);
        }
    });
}

EditResult ToggleLayerBan(ProjectContext& ctx, int layerIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    return EditLayer(ctx, layerIdx, undo, [&](SyncEvent& event, ResultBlock& layer) {
        if (IsFileBanned(model, layer.filepath)) {
            UnbanFile(ctx, layer.filepath);
            MuteLayer(ctx, layerIdx, false);
            return;
        }
        // Unpinned before the ban, so that a file is not left both pinned to this event and
        // banned.
        if (EventHasPinnedFile(event, layer.filepath)) UnpinFileFromEvent(event, layer.filepath);
        const std::string path = layer.filepath;  // BanFile may touch the layer
        BanFile(ctx, path, layer.fileId);
        // Every layer the ban muted falls silent, the set's other channels included.
        for (CachedAudio& voice : mixer.voices)
            if (voice.blockIndex >= 0 && static_cast<size_t>(voice.blockIndex) < model.blocks.size() &&
                model.blocks[static_cast<size_t>(voice.blockIndex)].muted)
                voice.muted = true;
    });
}

EditResult ResetLayerFoldPin(ProjectContext& ctx, int layerIdx, UndoStep undo) {
    ProjectModel& model = ctx.model;
    if (!IsValidLayerIndex(model, layerIdx)) return {};
    if (!BeginEdit(ctx, undo)) return {};
    ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
    // Pin and target are cleared together, so that no target is left over from a choice that is
    // gone.
    layer.foldPin = 0;
    layer.foldTarget = -1;
    return ChangedResult();
}

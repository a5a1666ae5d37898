#include "ui/events/LayerJobs.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>

#include "build/AlloyBandSwap.h"
#include "build/LayerSwap.h"
#include "build/ScatterLayers.h"
#include "core/BusyWork.h"
#include "core/FileIdentityHook.h"
#include "core/LayerAlternatives.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "library/MultiMonoGroups.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/UIState.h"

namespace {
constexpr const char* kNothingToSwapText = "Nothing to swap with";
constexpr const char* kNoOtherSoundText = "No other sound fits this drawer";

bool HasPath(const std::vector<std::string>& list, const std::string& path) {
    return std::find(list.begin(), list.end(), path) != list.end();
}

void AppendBanned(ProjectModel& model, const std::string& path, const std::string& fileId) {
    if (path.empty() || HasPath(model.bannedFiles, path)) return;
    model.bannedFileIds.resize(model.bannedFiles.size());
    model.bannedFiles.push_back(path);
    model.bannedFileIds.push_back(fileId.empty() ? FileIdentityForPath(path).id : fileId);
}

bool ValidLayer(const ProjectModel& model, int layerIdx) {
    return layerIdx >= 0 && static_cast<size_t>(layerIdx) < model.blocks.size();
}

// Steps the layer's history on the worker: the layer takes the sound, a
// Scatter layer's hits follow it, and its event renders again.
void StepJob(int layerIdx, bool back) {
    ProjectModel& model = GetProjectModel();
    bool stepped = false;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (ValidLayer(model, layerIdx)) {
            ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
            stepped = back ? StepToPreviousSound(layer) : StepToLaterSound(layer);
            if (stepped) ResetScatterSourcesToBlock(model, layerIdx);
        }
    }
    if (stepped) RequeueBlockEvent(layerIdx);
}

// Starts the job; when it was started and reports failure, its toast shows
// once the work is wound up.
void StartJob(const char* text, std::function<bool()> work, const char* failure) {
    auto failed = std::make_shared<bool>(false);
    StartBusyWork(
        text,
        [work = std::move(work), failed] {
            *failed = !work();
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    if (!GetBusyWork().busy.load() || !failure) return;
    GetBusyWork().continuation = [failed, failure] {
        if (*failed) ShowStatus(failure);
    };
}
}  // namespace

void RequeueBlockEvent(int layerIdx) {
    ProjectModel& model = GetProjectModel();
    int eventIdx = -1;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        if (!ValidLayer(model, layerIdx)) return;
        eventIdx = model.blocks[static_cast<size_t>(layerIdx)].eventIdx;
    }
    if (eventIdx >= 0) InvalidateEventAudio(eventIdx);
    CheckCacheIntegrity();
    GetAudioMixerState().Seek(GetUIState().playheadTime);
}

void ResetScatterSourcesToBlock(ProjectModel& model, int layerIdx) {
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    if (!ValidLayer(model, layerIdx)) return;
    ResultBlock& layer = model.blocks[static_cast<size_t>(layerIdx)];
    if (layer.procMode != ProcScatter) return;
    ScatterSource source;
    source.filepath = layer.filepath;
    source.fileId = layer.fileId;
    source.name = layer.name.empty() ? FileNameFromPath(layer.filepath) : layer.name;
    layer.scatterSources = {std::move(source)};
    layer.scatterSlices.clear();
    RebuildScatterBlocks(model, layer.eventIdx);
}

bool HasPreviousSound(const ResultBlock& layer) {
    if (layer.selectedAlternative < 0) return !layer.alternatives.empty();
    return layer.selectedAlternative > 0;
}

bool HasNextSound(const ResultBlock& layer) {
    return layer.selectedAlternative >= 0 &&
           static_cast<size_t>(layer.selectedAlternative) + 1 < layer.alternatives.size();
}

bool StepToPreviousSound(ResultBlock& layer) {
    if (!HasPreviousSound(layer)) return false;
    int target = layer.selectedAlternative - 1;
    if (layer.selectedAlternative < 0) {
        // The current sound joins the history so Next can come back to it;
        // a full history drops its oldest entry, so count from the end.
        PushCurrentAlternative(layer);
        target = static_cast<int>(layer.alternatives.size()) - 2;
    }
    if (target < 0) return false;
    layer.selectedAlternative = target;
    ReplaceBlockSource(layer, layer.alternatives[static_cast<size_t>(target)]);
    return true;
}

bool StepToLaterSound(ResultBlock& layer) {
    if (!HasNextSound(layer)) return false;
    layer.selectedAlternative += 1;
    ReplaceBlockSource(layer, layer.alternatives[static_cast<size_t>(layer.selectedAlternative)]);
    return true;
}

void BanFile(ProjectModel& model, const std::string& path, const std::string& fileId) {
    if (path.empty()) return;
    AppendBanned(model, path, fileId);
    const std::vector<ChannelMember> group = ChannelGroupOf(path);
    for (const ChannelMember& member : group) AppendBanned(model, member.path, member.fileId);
    const std::string key = group.empty() ? path : group.front().path;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (ResultBlock& layer : model.blocks)
        if (!layer.filepath.empty() && (layer.filepath == path || FirstMemberOf(layer.filepath) == key))
            layer.muted = true;
}

void StartLayerRequest(const LayerRequests& r) {
    if (!r.Any()) return;
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    LibraryCollection& libraries = GetLibraryCollection();
    auto start = [&model](int layer, const char* text, std::function<bool()> work, const char* failure) {
        if (!ValidLayer(model, layer)) return;
        UndoHistory::Push();
        StartJob(text, std::move(work), failure);
    };
    if (r.rotateBands >= 0) {
        const int layer = r.rotateBands;
        start(layer, kSwappingText, [&model, &libraries, layer] {
            if (!RotateAlloyBands(model, layer, true, libraries)) return false;
            RequeueBlockEvent(layer);
            return true;
        }, kNothingToSwapText);
    } else if (r.repickBand >= 0) {
        const int layer = r.repickBand, row = r.repickRow;
        start(layer, kChangingAlloyText, [&model, &libraries, layer, row] {
            if (!SwapAlloyBandSound(model, layer, row, libraries)) return false;
            RequeueBlockEvent(layer);
            return true;
        }, kNoOtherSoundText);
    } else if (r.previous >= 0) {
        const int layer = r.previous;
        start(layer, kSwitchingLayerText, [layer] { StepJob(layer, true); return true; }, nullptr);
    } else if (r.later >= 0) {
        const int layer = r.later;
        start(layer, kSwitchingLayerText, [layer] { StepJob(layer, false); return true; }, nullptr);
    } else if (r.fresh >= 0) {
        const int layer = r.fresh;
        start(layer, kLoadingNextSoundText, [&model, &libraries, layer] {
            if (!SwapLayerSound(model, layer, libraries)) return false;
            RequeueBlockEvent(layer);
            return true;
        }, nullptr);
    }
}

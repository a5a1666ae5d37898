#include "ui/timeline/UnbounceToSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EventBookkeeping.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FileUtil.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "ledger/ChannelConversion.h"
#include "ledger/ClipRestore.h"
#include "ledger/Manifest.h"
#include "ledger/PrintFinder.h"
#include "library/FileIdentityCache.h"
#include "library/MissingSources.h"
#include "library/WaveformOverview.h"
#include "project/Undo.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/UIState.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/SelectionCommands.h"

namespace {

constexpr float kRestoredWeightCentre = 0.5f;
constexpr float kPastProjectEndPad = 1.0f;  // seconds after a restored event that ends past the project
constexpr const char* kRestoreReadingText = "Reading the clip's print…";

struct MissingFile {
    std::string fileId, path, name;
};

// Where the layer's source is on this machine: by its file id, else its own
// path when that can be read; empty when neither.
std::string FindLayerSource(const ResultBlock& layer) {
    if (!layer.fileId.empty()) {
        std::string path = ResolveFilePath(layer.fileId);
        if (!path.empty()) return path;
    }
    if (!layer.filepath.empty() && FileIsReadable(layer.filepath)) return layer.filepath;
    return {};
}

// What the layer still lacks once its main source was looked for.
std::vector<MissingFile> MissingFilesOf(const ResultBlock& layer, bool sourceFound) {
    std::vector<MissingFile> missing;
    if (!sourceFound) {
        missing.push_back({layer.fileId, layer.filepath, layer.name});
    } else if (layer.procMode == ProcScatter) {
        for (const ScatterSource& s : layer.scatterSources)
            if (s.filepath.empty() || !FileIsReadable(s.filepath)) missing.push_back({s.fileId, s.filepath, s.name});
    } else if (layer.procMode == ProcAlloy) {
        for (const AlloyBandRef* band : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv})
            if (!band->filepath.empty() && !FileIsReadable(band->filepath))
                missing.push_back({band->fileId, band->filepath, band->name});
    }
    return missing;
}

const char* Plural(int n) { return n == 1 ? "" : "s"; }

}  // namespace

int RestoreEventsFromClip(ProjectModel& model, AudioMixerState& mixer, int eventIdx) {
    if (RefuseEditWhileBusy() || !IsValidEventIndex(model, eventIdx)) return 0;
    const SyncEvent& clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || clip.pinnedFile.empty()) return 0;
    PrintManifest manifest;
    if (!ReadFileManifest(clip.pinnedFile, manifest)) return 0;
    return RestoreEventsFromManifest(model, mixer, eventIdx, manifest);
}

void StartRestoreEventsFromClip(int eventIdx) {
    ProjectModel& model = GetProjectModel();
    if (RefuseEditWhileBusy() || !IsValidEventIndex(model, eventIdx)) return;
    const SyncEvent& clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || clip.pinnedFile.empty()) return;
    const std::string path = clip.pinnedFile;
    auto manifest = std::make_shared<PrintManifest>();
    auto found = std::make_shared<bool>(false);
    StartBusyWork(
        kRestoreReadingText,
        [path, manifest, found] {
            *found = ReadFileManifest(path, *manifest);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    if (!GetBusyWork().busy.load()) return;
    GetBusyWork().continuation = [eventIdx, path, manifest, found] {
        ProjectModel& now = GetProjectModel();
        // The clip may have moved or gone while its print was read.
        if (!IsValidEventIndex(now, eventIdx) || now.events[eventIdx].pinnedFile != path) return;
        if (!*found) {
            ShowToastFor("No print found for " + FileNameFromPath(path), kRestoreToastSeconds);
            return;
        }
        RestoreEventsFromManifest(now, GetAudioMixerState(), eventIdx, *manifest);
    };
}

int RestoreEventsFromManifest(ProjectModel& model, AudioMixerState& mixer, int eventIdx,
                              const PrintManifest& manifest) {
    if (RefuseEditWhileBusy() || !IsValidEventIndex(model, eventIdx)) return 0;
    const SyncEvent clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || manifest.results.empty()) return 0;

    // A manifest is outside input: times that are not finite never reach
    // the project, and a record that would restore no layer removes no clip.
    const float at = clip.time;
    const float t0 = std::isfinite(manifest.t0) ? manifest.t0 : 0.0f;
    std::vector<bool> eventKept(manifest.events.size());
    for (size_t i = 0; i < manifest.events.size(); ++i) eventKept[i] = std::isfinite(at + manifest.events[i].time);
    const auto layerKept = [&](const ResultBlock& stored) {
        return stored.eventIdx >= 0 && stored.eventIdx < int32_t(manifest.events.size()) &&
               eventKept[stored.eventIdx] && std::isfinite(stored.startTime - t0 + at);
    };
    if (std::none_of(manifest.results.begin(), manifest.results.end(), layerKept)) return 0;

    UndoHistory::Push();
    UIState& ui = GetUIState();
    ApplyEditResult(ui, model, DeleteEvents(model, mixer, {eventIdx}, ui.playheadTime, UndoStep::Continue));

    std::vector<int> made;
    std::vector<int> madeFor(manifest.events.size(), -1);  // by the manifest's event index
    for (size_t i = 0; i < manifest.events.size(); ++i) {
        if (!eventKept[i]) continue;
        const SyncEvent& stored = manifest.events[i];
        int idx;
        {
            EventListEdit edit(mixer, model.events);
            idx = AddEventAt(model, at + stored.time, stored.shape, kRestoredWeightCentre);
        }
        SyncEvent& e = model.events[idx];
        e = stored;
        e.time = at + stored.time;
        e.locked = true;
        RefreshPinnedFileIds(e);
        made.push_back(idx);
        madeFor[i] = idx;
    }

    int restored = 0, missingLayers = 0;
    std::string channelNote;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& stored : manifest.results) {
            if (!layerKept(stored)) continue;
            const std::string source = FindLayerSource(stored);
            ResultBlock layer = stored;
            layer.eventIdx = madeFor[stored.eventIdx];
            layer.startTime = stored.startTime - t0 + at;
            if (!source.empty()) layer.filepath = source;
            const std::vector<MissingFile> missing = MissingFilesOf(layer, !source.empty());
            if (missing.empty()) {
                layer.unplayable = false;
                GetWaveformOverview(layer.filepath);
                ++restored;
            } else {
                layer.unplayable = true;
                layer.muted = true;
                ++missingLayers;
                for (const MissingFile& file : missing) NoteMissingSource(file.fileId, file.path, file.name);
            }
            if (channelNote.empty()) channelNote = DescribeChannelConversion(layer);
            model.blocks.push_back(std::move(layer));
        }
    }
    RefreshScatterEvents(model, made);

    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        const std::set<int> added(made.begin(), made.end());
        const auto reach = [&model](float end) {
            if (std::isfinite(end) && end > model.totalDuration) model.totalDuration = end + kPastProjectEndPad;
        };
        for (int idx : made) {
            const SyncEvent& e = model.events[idx];
            reach(e.time - e.syncOffset + e.duration);
        }
        for (const ResultBlock& layer : model.blocks)
            if (added.count(layer.eventIdx) != 0) reach(layer.startTime + layer.duration);
        model.hasBlocks = !model.blocks.empty();
    }
    RerouteStaleBusBlocks(model);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    CheckCacheIntegrity();
    for (int idx : made) InvalidateEventAudio(idx);
    mixer.Seek(ui.playheadTime);
    GetEventRenderQueue().audioUpdateRequested.store(true);

    SelectReplacementEvents(ui, made);

    const int events = int(made.size());
    const int layers = restored;
    char text[256];
    if (missingLayers == 0)
        std::snprintf(text, sizeof text, "Restored %d event%s / %d layer%s, locked", events, Plural(events), layers,
                      Plural(layers));
    else
        std::snprintf(text, sizeof text, "Restored %d event%s / %d layer%s - %d source%s not found", events,
                      Plural(events), layers, Plural(layers), missingLayers, Plural(missingLayers));
    std::string message = text;
    if (!channelNote.empty()) message += ",  delivered as " + channelNote;
    if (missingLayers == 0)
        ShowToastFor(message, kRestoreToastSeconds);
    else
        ShowNoteFor(message, kRestoreToastSeconds);
    return restored;
}

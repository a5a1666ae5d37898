#include "app/EventCommands.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ui/AppState.h"
#include "ui/timeline/ClipPlacement.h"
#include "app/SelectionState.h"
#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "core/BusyWork.h"
#include "core/EventBookkeeping.h"
#include "core/EventCurves.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ModelHooks.h"
#include "core/ShapeChange.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "edits/EventPlacement.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "library/LibraryCollection.h"
#include "library/WaveformOverview.h"
#include "platform/FileDialogHooks.h"
#include "project/Prefs.h"
#include "project/Undo.h"
#include "ui/AppliedEdit.h"

namespace {
constexpr const char* kPlaceClipTitle = "Place Audio File";
constexpr const char* kPlaceClipFilter = "wav";

// A placed Clip: its layer from the file and its length from the layer, the
// waveform ready.
void SettleClipEvent(ProjectModel& model, int idx) {
    RemakeClipLayer(model, idx);
    GetWaveformOverview(model.events[idx].pinnedFile);
}

std::vector<float> EventGains(const ProjectModel& model) {
    std::vector<float> gains;
    gains.reserve(model.events.size());
    for (const SyncEvent& e : model.events) gains.push_back(e.gain);
    return gains;
}

SyncEvent EventFromChainItem(const ChainItem& item, float time, const std::string& folder) {
    const EventPreset& r = item.preset;
    SyncEvent e;
    CopyRecipeDesign(e, r);
    e.time = time + item.relTime;
    e.syncOffset = item.syncOffset;
    e.gain = r.gain;
    e.hero = item.hero;
    e.alloy = item.alloy;
    SetFixedText(e.folder, folder);
    e.muted = false;
    e.locked = false;
    if (r.shape == ShapeClip) {
        CopyRecipeClip(e, r);
    } else if (r.shape == ShapeBed && !r.pinnedFiles.empty()) {
        e.pinnedFiles = r.pinnedFiles;
        e.pinnedFileIds = r.pinnedFileIds;
        e.bedLayerLoop = r.bedLayerLoop;
        e.bedLayerWeight = r.bedLayerWeight;
        ResolveEventSources(e);
        RefreshPinnedFileIds(e);
        e.pinned = true;
    }
    return e;
}
}  // namespace

namespace {
// A placed event is the selection alone, shown in the Events tab.
void SelectPlaced(ProjectModel& model, UIState& ui, const EditResult& placed) {
    ApplyEditResult(ui, model, placed);
    if (!placed.select.empty()) SelectOnly(ui, placed.select.front());
}
}  // namespace

void AddEventAtPlayhead() {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    SelectPlaced(model, ui, PlaceBed(model, GetAudioMixerState(), ui.playheadTime));
}

void AddShapeEventAtPlayhead(int32_t shape) {
    if (RefuseEditWhileBusy()) return;
    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    SelectPlaced(model, ui,
                 PlaceShapeEvent(model, GetAudioMixerState(), shape, ui.playheadTime, FixedTextView(ui.sceneKeywords),
                                 GetPreferences().lastIntensityMode));
}

void PlaceAudioFileAsClip() {
    if (RefuseEditWhileBusy()) return;
    OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    std::string path = dialog(kPlaceClipTitle, kPlaceClipFilter);
    if (path.empty()) return;

    // The file is read on a worker; the undo step is taken when the clip lands.
    PlaceClipAfterReading(path, GetUIState().playheadTime, nullptr, true, [](int idx) {
        ProjectModel& model = GetProjectModel();
        UIState& ui = GetUIState();
        RerouteStaleBusBlocks(model);
        SelectOnly(ui, idx);
        GetEventRenderQueue().audioUpdateRequested.store(true);
        ui.projectModified = true;
    });
}

void InsertRecipeAsEvent(int recipeIdx) {
    if (RefuseEditWhileBusy()) return;
    const std::vector<EventPreset>& recipes = GetRecipeList();
    if (recipeIdx < 0 || static_cast<size_t>(recipeIdx) >= recipes.size()) return;
    const EventPreset& recipe = recipes[recipeIdx];
    UndoHistory::Push();

    ProjectModel& model = GetProjectModel();
    UIState& ui = GetUIState();
    AudioMixerState& mixer = GetAudioMixerState();
    int idx;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        idx = AddEventAt(model, ui.playheadTime, recipe.shape, 0.5f);
        RepointVoiceEventCurves(mixer, model.events);
    }
    SyncEvent& e = model.events[idx];
    ApplyEventPreset(e, recipe);
    e.time = ui.playheadTime;
    SelectOnly(ui, idx);

    if (e.shape == ShapeClip && !e.pinnedFile.empty()) {
        SettleClipEvent(model, idx);
        InvalidateEventAudio(idx);
        CheckCacheIntegrity();
        mixer.Seek(ui.playheadTime);
    } else if (e.shape == ShapeBed && !e.pinnedFiles.empty()) {
        FillBedWeightsFromLibraries(e, &GetLibraryCollection().libraries);
        e.locked = true;
        SyncBedLayers(model, idx);
        ui.pendingRebuildEvent = idx;
    }
}

void AddEventFromPreset(int chainIdx) {
    const std::vector<RecipeChain>& chains = GetChainList();
    if (chainIdx < 0 || static_cast<size_t>(chainIdx) >= chains.size()) return;
    if (RefuseEditWhileBusy()) return;
    UndoHistory::Push();
    UIState& ui = GetUIState();
    AddPresetEventAt(GetProjectModel(), ui, chains[chainIdx], ui.playheadTime);
}

void AddPresetEventAt(ProjectModel& model, UIState& ui, const RecipeChain& chain, float time) {
    std::string folder = UniqueChainFolderName(CollectEventFolders(model), std::string(FixedTextView(chain.name)));
    const int firstNew = static_cast<int>(model.events.size());
    AudioMixerState& mixer = GetAudioMixerState();
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (const ChainItem& item : chain.items) model.events.push_back(EventFromChainItem(item, time, folder));
        RepointVoiceEventCurves(mixer, model.events);
    }
    if (GetPreferences().chainsImportAsGroup) ui.groupedFolders.insert(folder);

    std::vector<int> clips;
    for (int i = firstNew; i < static_cast<int>(model.events.size()); ++i) {
        if (model.events[i].shape != ShapeClip || model.events[i].pinnedFile.empty()) continue;
        SettleClipEvent(model, i);
        clips.push_back(i);
    }
    if (!clips.empty()) {
        RerouteStaleBusBlocks(model);
        std::vector<float> gains = EventGains(model);
        {
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            CountGroupTracks(model.trackLayout, model.blocks);
            mixer.normalizeLoudness = model.normalizeLUFS;
            for (int g = 0; g < kMixerGroups && g < kMaxBusses; ++g) RelaxedStore(mixer.groupGains[g], model.trackLayout.groups[g].gain);
            for (size_t b = 0; b < model.blocks.size(); ++b) {
                ResultBlock& layer = model.blocks[b];
                if (std::find(clips.begin(), clips.end(), layer.eventIdx) != clips.end())
                    mixer.RenderBlock(layer, static_cast<int>(b), mixer.sampleRate, gains.data(),
                                      static_cast<int>(gains.size()), model.events.data(), model.scaleType,
                                      model.scaleRoot, false, nullptr);
            }
        }
        mixer.RebalanceVoices(false);
        CheckCacheIntegrity();
        mixer.Seek(ui.playheadTime);
    }

    ui.selectedEvents.clear();
    for (int i = firstNew; i < static_cast<int>(model.events.size()); ++i) ui.selectedEvents.insert(i);
    if (!chain.items.empty()) ui.currentEvent = firstNew;
}

#include "app/EditCommands.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/AppState.h"
#include "app/EventCommands.h"
#include "app/SceneCommands.h"
#include "app/SelectionState.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/Scenes.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "project/Undo.h"
#include "ui/UIState.h"

namespace {
constexpr float kPastedFadeInSeconds = 0.02f;
constexpr float kPastedFadeOutSeconds = 0.04f;

void ShowClipboardToast(const std::string& text) {
    ShowStatus(text);
    GetStatusToast().seconds = kClipboardToastSeconds;
}

const char* PluralS(size_t n) { return n == 1 ? "" : "s"; }

// The selected indices that name events, in index order.

// Fade times a pasted voice takes from its layer.
std::pair<float, float> LayerFades(const ResultBlock& layer) {
    return {layer.fadeIn > 0.0f ? layer.fadeIn : kPastedFadeInSeconds,
            layer.fadeOut > 0.0f ? layer.fadeOut : kPastedFadeOutSeconds};
}

// Appends voices with their fades under the engine mutex, keeping every
// parallel list in step with the voices; room for them is made before locking.
void AppendVoices(AudioMixerState& mixer, std::vector<CachedAudio>& voices,
                  const std::vector<std::pair<float, float>>& fades) {
    const size_t after = mixer.voices.size() + voices.size();
    std::vector<CachedAudio> roomVoices;  // the old storage, freed after unlocking
    std::vector<float> roomIn, roomOut;
    std::vector<int32_t> roomA, roomB;
    SpareRoomFor(mixer.voices, after, roomVoices);
    SpareRoomFor(mixer.voiceFadeIn, after, roomIn);
    SpareRoomFor(mixer.voiceFadeOut, after, roomOut);
    SpareRoomFor(mixer.voiceSideA, after, roomA);
    SpareRoomFor(mixer.voiceSideB, after, roomB);
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    MoveIntoSpareRoom(mixer.voices, roomVoices);
    MoveIntoSpareRoom(mixer.voiceFadeIn, roomIn);
    MoveIntoSpareRoom(mixer.voiceFadeOut, roomOut);
    MoveIntoSpareRoom(mixer.voiceSideA, roomA);
    MoveIntoSpareRoom(mixer.voiceSideB, roomB);
    const size_t before = mixer.voices.size();
    const bool sidesMatch = mixer.voiceSideA.size() == before && mixer.voiceSideB.size() == before;
    // A missing fade entry reads as the default; fill them so the new ones line up.
    mixer.voiceFadeIn.resize(before, kDefaultFadeInSeconds);
    mixer.voiceFadeOut.resize(before, kDefaultFadeOutSeconds);
    for (size_t i = 0; i < voices.size(); ++i) {
        mixer.voices.push_back(std::move(voices[i]));
        mixer.voiceFadeIn.push_back(fades[i].first);
        mixer.voiceFadeOut.push_back(fades[i].second);
        if (sidesMatch) {
            mixer.voiceSideA.push_back(0);
            mixer.voiceSideB.push_back(0);
        }
    }
    mixer.voiceCount.store(static_cast<int32_t>(mixer.voices.size()));
}

void PasteBackgrounds(UIState& ui, ProjectModel& model) {
    const int scene = SceneForCommand();
    EventCopyBuffer& clip = ui.copyBuffer;
    if (scene < 0) {
        ShowClipboardToast("Put the playhead in a scene to paste its backgrounds");
        return;
    }
    UndoHistory::Push();
    SceneMarker probe;
    SetFixedText(probe.name, clip.sceneName);
    if (IsDefaultSceneName(model.scenes[scene]) && !IsDefaultSceneName(probe))
        RenameScene(model, scene, clip.sceneName);
    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    const SceneMarker target = model.scenes[scene];
    AudioMixerState& mixer = GetAudioMixerState();
    const int firstNew = static_cast<int>(model.events.size());
    EventListEdit edit(mixer, model.events);
    for (const SyncEvent& background : clip.backgrounds) {
        SyncEvent e = background;
        e.sceneLink = scene;
        FitEventToScene(e, target);
        e.locked = e.shape == ShapeBed;
        if (e.sceneFill) CopyFixedText(e.folder, target.name);
        model.events.push_back(std::move(e));
    }
    edit.End();
    for (int i = firstNew; i < static_cast<int>(model.events.size()); ++i) ui.selectedEvents.insert(i);
    ui.currentEvent = firstNew;
    ui.projectModified = true;
    char text[160];
    std::snprintf(text, sizeof text, "Pasted %zu background%s into %s", clip.backgrounds.size(),
                  PluralS(clip.backgrounds.size()), target.name);
    ShowClipboardToast(text);
}

void PasteEvents(UIState& ui, ProjectModel& model) {
    EventCopyBuffer& clip = ui.copyBuffer;
    UndoHistory::Push();
    const float offset = ui.playheadTime - clip.earliest;
    const float length = std::max(model.totalDuration, 0.0f);
    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    AudioMixerState& mixer = GetAudioMixerState();

    // Where each copied event went, and how far it moved: a clamped event
    // moves less than the offset and its layers move with it.
    std::unordered_map<int32_t, std::pair<int32_t, float>> placed;
    EventListEdit edit(mixer, model.events);
    for (size_t i = 0; i < clip.events.size(); ++i) {
        SyncEvent e = clip.events[i];
        const float from = e.time;
        e.time = std::clamp(from + offset, 0.0f, length);
        e.sceneLink = -1;
        const int32_t idx = static_cast<int32_t>(model.events.size());
        model.events.push_back(std::move(e));
        placed[clip.indices[i]] = {idx, model.events.back().time - from};
        ui.selectedEvents.insert(idx);
        if (ui.currentEvent < 0) ui.currentEvent = idx;
    }
    edit.End();

    // New layers for the pasted events, and a voice for each copied voice of them.
    struct PastedLayer {
        size_t index;  // in model.blocks
        float shift;
    };
    std::unordered_map<int32_t, PastedLayer> layerOfUid;  // by the copied layer's uid
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& copied : clip.layers) {
            auto where = placed.find(copied.eventIdx);
            if (where == placed.end()) continue;
            ResultBlock layer = copied;
            layer.uid = NextBlockUid();
            layer.startTime += where->second.second;
            layer.eventIdx = where->second.first;
            layerOfUid[copied.uid] = {model.blocks.size(), where->second.second};
            model.blocks.push_back(std::move(layer));
        }
        model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
        if (!model.blocks.empty()) model.hasBlocks = true;
    }
    std::vector<CachedAudio> voices;
    std::vector<std::pair<float, float>> fades;
    for (const CachedAudio& copied : clip.voices) {
        auto layer = layerOfUid.find(copied.blockUid);
        if (layer == layerOfUid.end()) continue;
        const ResultBlock& block = model.blocks[layer->second.index];
        CachedAudio voice = copied;
        voice.placedStart += layer->second.shift;
        voice.startTime += layer->second.shift;
        voice.blockIndex = static_cast<int32_t>(layer->second.index);
        voice.eventIndex = block.eventIdx;
        voice.blockUid = block.uid;
        const SyncEvent& event = model.events[block.eventIdx];
        voice.eventGain = event.gain;
        if (voice.intensityCurve) voice.intensityCurve = &event.intensity;
        voices.push_back(std::move(voice));
        fades.push_back(LayerFades(block));
    }
    if (!voices.empty()) AppendVoices(mixer, voices, fades);
    RebuildBlockVoiceIndex(mixer, model.blocks);
    mixer.voiceSerial.fetch_add(1);
    RerouteStaleBusBlocks(model);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    CheckCacheIntegrity();
    mixer.Seek(ui.playheadTime);
    ui.projectModified = true;
}

void CopySceneBackgrounds(UIState& ui, const ProjectModel& model) {
    const int scene = SceneForCommand();
    if (scene < 0) return;
    const SceneMarker& source = model.scenes[scene];
    std::vector<SyncEvent> backgrounds;
    for (const SyncEvent& e : model.events)
        if (e.sceneLink == scene) backgrounds.push_back(e);
    if (backgrounds.empty()) {
        ShowClipboardToast(std::string(FixedTextView(source.name)) + " has no backgrounds to copy");
        return;
    }
    ui.copyBuffer.backgrounds = std::move(backgrounds);
    ui.copyBuffer.sceneName = std::string(FixedTextView(source.name));
    char text[160];
    const size_t n = ui.copyBuffer.backgrounds.size();
    std::snprintf(text, sizeof text, "Copied %zu background%s from %s", n, PluralS(n), source.name);
    ShowClipboardToast(text);
}
}  // namespace

bool CopySelectedEvents() {
    UIState& ui = GetUIState();
    const ProjectModel& model = GetProjectModel();
    EventCopyBuffer& clip = ui.copyBuffer;
    clip = EventCopyBuffer{};
    const std::vector<int> selected = ValidSelection(model, ui);
    if (selected.empty()) return false;
    clip.earliest = model.events[selected.front()].time;
    std::set<int32_t> uids;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (int idx : selected) {
            clip.earliest = std::min(clip.earliest, model.events[idx].time);
            clip.events.push_back(model.events[idx]);
            clip.indices.push_back(idx);
            for (const ResultBlock& layer : model.blocks)
                if (layer.eventIdx == idx) {
                    clip.layers.push_back(layer);
                    uids.insert(layer.uid);
                }
        }
    }
    clip.voices = CopyVoices(GetAudioMixerState(), [&uids](const CachedAudio& v) { return uids.count(v.blockUid) > 0; });
    return true;
}

void CutSelection() {
    UIState& ui = GetUIState();
    if (ValidSelection(GetProjectModel(), ui).empty()) return;
    CopySelectedEvents();
    DeleteSelectedEvents();
}

void CopyCommand() {
    UIState& ui = GetUIState();
    const ProjectModel& model = GetProjectModel();
    if (!ValidSelection(model, ui).empty())
        CopySelectedEvents();
    else
        CopySceneBackgrounds(ui, model);
}

void PasteCommand() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    if (!ui.copyBuffer.backgrounds.empty())
        PasteBackgrounds(ui, model);
    else if (!ui.copyBuffer.events.empty())
        PasteEvents(ui, model);
}

void SelectAllEvents() {
    UIState& ui = GetUIState();
    const int n = static_cast<int>(GetProjectModel().events.size());
    if (n == 0) return;
    ui.selectedEvents.clear();
    for (int i = 0; i < n; ++i) ui.selectedEvents.insert(i);
    if (ui.currentEvent == -1) ui.currentEvent = 0;
}

void ToggleMuteSelection() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    const std::vector<int> selected = ValidSelection(model, ui);
    if (selected.empty()) return;
    UndoHistory::Push();
    const bool mute = std::any_of(selected.begin(), selected.end(), [&](int i) { return !model.events[i].muted; });
    for (int i : selected) model.events[i].muted = mute;
    ui.projectModified = true;
    AudioMixerState& mixer = GetAudioMixerState();
    std::lock_guard<std::recursive_mutex> layers(model.blocksMutex);
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    const int layerCount = static_cast<int>(model.blocks.size());
    for (CachedAudio& voice : mixer.voices) {
        if (!IsValidEventIndex(model, voice.eventIndex) || voice.blockIndex < 0 || voice.blockIndex >= layerCount)
            continue;
        voice.muted = model.events[voice.eventIndex].muted || model.blocks[voice.blockIndex].muted;
    }
}

void ToggleLockSelection() {
    UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    const std::vector<int> selected = ValidSelection(model, ui);
    if (selected.empty()) return;
    UndoHistory::Push();
    const bool lock = std::any_of(selected.begin(), selected.end(), [&](int i) {
        return !model.events[i].muted && !model.events[i].locked;
    });
    for (int i : selected)
        if (!model.events[i].muted) model.events[i].locked = lock;
    ui.projectModified = true;
}

void RequestProjectBuild() {
    if (GetProjectModel().events.empty() || GetBusyWork().busy.load() || IsExportRunning()) return;
    UndoHistory::Push();
    GetUIState().buildRequest.kind = BuildRequestBuild;
}

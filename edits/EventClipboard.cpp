/*
 * Copies events into a self-contained buffer and builds new events, layers and voices from it. The
 * three are tied by keys: a layer names its event by index and a voice names its layer by uid.
 * Pasting therefore works in that order, keeping a map from old key to new place at each stage.
 * Layers are read and added under blocksMutex, voices added under engineMutex. Backgrounds take a
 * shorter path that adds events only.
 */
#include "edits/EventClipboard.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/BusLanes.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/Scenes.h"
#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kPastedFadeInSeconds = 0.02f;
constexpr float kPastedFadeOutSeconds = 0.04f;
constexpr size_t kStatusBytes = 160;

const char* PluralS(size_t n) { return n == 1 ? "" : "s"; }

// Fade times a pasted voice takes from its layer.
std::pair<float, float> LayerFades(const ResultBlock& layer) {
    // Each side falls back by itself: a layer with fades 0 and 0.1 gives 0.02 and 0.1.
    return {layer.fadeIn > 0.0f ? layer.fadeIn : kPastedFadeInSeconds,
            layer.fadeOut > 0.0f ? layer.fadeOut : kPastedFadeOutSeconds};
}

// Appends voices with their fades under the engine mutex, keeping every
// parallel list in step with the voices; room for them is made before locking.
void AppendVoices(ProjectContext& ctx, std::vector<CachedAudio>& voices,
                  const std::vector<std::pair<float, float>>& fades) {
    AudioMixerState& mixer = ctx.mixer;
    const size_t after = mixer.voices.size() + voices.size();
    std::vector<CachedAudio> roomVoices;  // the old storage, freed after unlocking
    std::vector<float> roomIn, roomOut;
    std::vector<int32_t> roomA, roomB;
    SpareRoomFor(mixer.voices, after, roomVoices);
    SpareRoomFor(mixer.voiceFadeIn, after, roomIn);
    SpareRoomFor(mixer.voiceFadeOut, after, roomOut);
    SpareRoomFor(mixer.voiceSideA, after, roomA);
    SpareRoomFor(mixer.voiceSideB, after, roomB);
    // Declared after the spare vectors, so it is destroyed before them: the mutex is already free
    // when they release their storage.
    std::lock_guard<std::mutex> lock(mixer.engineMutex);
    MoveIntoSpareRoom(mixer.voices, roomVoices);
    MoveIntoSpareRoom(mixer.voiceFadeIn, roomIn);
    MoveIntoSpareRoom(mixer.voiceFadeOut, roomOut);
    MoveIntoSpareRoom(mixer.voiceSideA, roomA);
    MoveIntoSpareRoom(mixer.voiceSideB, roomB);
    const size_t before = mixer.voices.size();
    // Judged before any voice is added. Side lists that are out of step are left alone, since an
    // appended entry would land at another voice's index.
    const bool sidesMatch = mixer.voiceSideA.size() == before && mixer.voiceSideB.size() == before;
    // A missing fade entry reads as the default; fill them so the new ones line up.
    mixer.voiceFadeIn.resize(before, kDefaultFadeInSeconds);
    // With 5 voices and 3 fades, two defaults are added so the first new voice's fade lands at
    // index 5 like the voice itself. A list longer than the voices is cut.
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
    // Stored last, still under the lock, when the voices and their parallel entries are all in
    // place.
    mixer.voiceCount.store(static_cast<int32_t>(mixer.voices.size()));
}
}  // namespace

EventCopyBuffer CopyEvents(ProjectContext& ctx, const std::vector<int>& indices) {
    const ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EventCopyBuffer clip;
    const std::vector<int> valid = ValidEventIndices(model, indices);
    if (valid.empty()) return clip;
    clip.earliest = model.events[valid.front()].time;
    std::set<int32_t> uids;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (int idx : valid) {
            clip.earliest = std::min(clip.earliest, model.events[idx].time);
            clip.events.push_back(model.events[idx]);
            // Kept parallel to clip.events: PasteEvents uses the old index to match layers, whose
            // eventIdx still holds it.
            clip.indices.push_back(idx);
            for (const ResultBlock& layer : model.blocks)
                if (layer.eventIdx == idx) {
                    clip.layers.push_back(layer);
                    uids.insert(layer.uid);
                }
        }
    }
    // Voices are picked by layer uid, so those of layers outside the copied events are left out.
    clip.voices = CopyVoices(mixer, [&uids](const CachedAudio& v) { return uids.count(v.blockUid) > 0; });
    return clip;
}

EditResult PasteEvents(ProjectContext& ctx, const EventCopyBuffer& clip, float playhead,
                       UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EditResult result;
    if (clip.events.empty()) return result;
    if (!BeginEdit(ctx, undo)) return {};
    const float offset = playhead - clip.earliest;
    // A negative duration would give the clamp below an upper bound under its lower one, which
    // std::clamp does not allow.
    const float length = std::max(model.totalDuration, 0.0f);

    // Where each copied event went, and how far it moved: a clamped event
    // moves less than the offset and its layers move with it.
    std::unordered_map<int32_t, std::pair<int32_t, float>> placed;
    // Voices can point into an event's intensity curve, and push_back may move the events to new
    // storage, so the list grows only between here and End().
    EventListEdit edit(mixer, model.events);
    for (size_t i = 0; i < clip.events.size(); ++i) {
        SyncEvent e = clip.events[i];
        const float from = e.time;
        // With the playhead at 10 and the earliest event at 4 the offset is 6. An event at 7 would
        // go to 13; in a project of length 12 it stops at 12, and the shift stored for its layers
        // is 5.
        e.time = std::clamp(from + offset, 0.0f, length);
        // The copy drops any scene link its source had; PasteBackgrounds is where a link is set.
        e.sceneLink = -1;
        const int32_t idx = static_cast<int32_t>(model.events.size());
        model.events.push_back(std::move(e));
        placed[clip.indices[i]] = {idx, model.events.back().time - from};
        result.select.push_back(idx);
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
            // The source layer may still be in the model, and the buffer can be pasted again, so
            // each copy needs its own uid for its voices to refer to.
            layer.uid = NextBlockUid();
            layer.startTime += where->second.second;
            layer.eventIdx = where->second.first;
            // The size before push_back is the index the new layer is about to get.
            layerOfUid[copied.uid] = {model.blocks.size(), where->second.second};
            model.blocks.push_back(std::move(layer));
        }
        // Stored after the layers are added, with release order, so a thread that reads this count
        // with acquire also sees the writes made before it.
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
        // The copied pointer refers to the source event's curve, so it is turned to the pasted
        // event's own. This has to wait until the events are all added, as a later push_back could
        // leave it dangling. A voice without a curve stays without one.
        if (voice.intensityCurve) voice.intensityCurve = &event.intensity;
        voices.push_back(std::move(voice));
        fades.push_back(LayerFades(block));
    }
    if (!voices.empty()) AppendVoices(ctx, voices, fades);
    // Runs after AppendVoices so the index is built with the new voices in it.
    RebuildBlockVoiceIndex(mixer, model.blocks);
    mixer.voiceSerial.fetch_add(1);
    RerouteStaleBusBlocks(model);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    result.changed = true;
    return result;
}

EditResult PasteBackgrounds(ProjectContext& ctx, const EventCopyBuffer& clip, int scene,
                            UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    EditResult result;
    // Checked before BeginEdit, so a bad scene index or an empty buffer takes no undo step.
    if (scene < 0 || static_cast<size_t>(scene) >= model.scenes.size() || clip.backgrounds.empty()) return result;
    if (!BeginEdit(ctx, undo)) return {};
    // The default-name test takes a marker, so the copied name is put in a temporary one. The
    // target is renamed only when its own name is a default and the copied name is not.
    SceneMarker probe;
    SetFixedText(probe.name, clip.sceneName);
    if (IsDefaultSceneName(model.scenes[scene]) && !IsDefaultSceneName(probe))
        RenameScene(model, scene, clip.sceneName);
    // Taken after the rename, so folders and the status line carry the scene's new name.
    const SceneMarker target = model.scenes[scene];
    const int firstNew = static_cast<int>(model.events.size());
    EventListEdit edit(mixer, model.events);
    for (const SyncEvent& background : clip.backgrounds) {
        SyncEvent e = background;
        e.sceneLink = scene;
        FitEventToScene(e, target);
        // The copied lock is overwritten: a bed ends up locked and any other shape unlocked.
        e.locked = e.shape == ShapeBed;
        if (e.sceneFill) CopyFixedText(e.folder, target.name);
        model.events.push_back(std::move(e));
    }
    edit.End();
    // The pasted events sit at the end of the list, so they are the indices from firstNew on.
    for (int i = firstNew; i < static_cast<int>(model.events.size()); ++i) result.select.push_back(i);
    result.changed = true;
    char text[kStatusBytes];
    std::snprintf(text, sizeof text, "Pasted %zu background%s into %s", clip.backgrounds.size(),
                  PluralS(clip.backgrounds.size()), target.name);
    result.status = text;
    return result;
}

/*
 * Places saved recipes on the timeline as new events, one at a time or as a chain sharing a
 * folder. Events are added under the engine mutex and the voices are linked again before it is
 * released. Clips with a file then get their layer and waveform; a single one is invalidated for
 * new audio, while a chain's are rendered together in one pass. A single Bed gets its layers here
 * and is handed back as a pending rebuild.
 */
#include "edits/TimelinePlacement.h"

#include <algorithm>
#include <mutex>
#include <string>

#include "build/EventSources.h"
#include "build/RecipeEvents.h"
#include "build/Recipes.h"
#include "core/BusLanes.h"
#include "core/EventBookkeeping.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FixedText.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/VoiceLinks.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
constexpr float kPlacedWeightCentre = 0.5f;

// A placed Clip: its layer from the file and its length from the layer, the
// waveform ready.
void SettleClipEvent(ProjectContext& ctx, int idx) {
    ProjectModel& model = ctx.model;
    // The layer is made first, since the event takes its length from it.
    RemakeClipLayer(model, idx);
    GetWaveformOverview(model.events[idx].pinnedFile);
}

SyncEvent EventFromChainItem(const ChainItem& item, float time, const std::string& folder) {
    const EventPreset& r = item.preset;
    SyncEvent e;
    CopyRecipeDesign(e, r);
    // Times in a chain are relative: an item with relTime 1.5 in a chain placed at 12 s lands at
    // 13.5 s.
    e.time = time + item.relTime;
    e.syncOffset = item.syncOffset;
    // The gain comes from the recipe, while the sync offset, hero and alloy belong to the item in
    // the chain.
    e.gain = r.gain;
    e.hero = item.hero;
    e.alloy = item.alloy;
    SetFixedText(e.folder, folder);
    e.muted = false;
    e.locked = false;
    if (r.shape == ShapeClip) {
        CopyRecipeClip(e, r);
    } else if (r.shape == ShapeBed && !r.pinnedFiles.empty()) {
        // Files, ids, loops and weights are copied together so that they still describe the same
        // layers. The sources are then resolved before the ids are refreshed.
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

// The new Clips' layers rendered into the mixer, the buses counted again.
void SoundNewClips(ProjectContext& ctx, const std::vector<int>& clips, float playhead) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    RerouteStaleBusBlocks(model);
    {
        // blocksMutex is taken first and engineMutex inside it. Code that needs both must keep
        // this order, or two threads could wait on each other forever.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        {
            std::lock_guard<std::mutex> engineLock(mixer.engineMutex);
            // The engine mutex is held only for the gains and released before the rendering below.
            PublishEventGains(mixer, model.events);
        }
        CountGroupTracks(model.trackLayout, model.blocks);
        mixer.normalizeLoudness = model.normalizeLUFS;
        // The loop stops at the smaller of the two limits, so neither array is read or written
        // past its end.
        for (int g = 0; g < kMixerGroups && g < kMaxBusses; ++g)
            RelaxedStore(mixer.groupGains[g], model.trackLayout.groups[g].gain);
        // The layer's position in the list goes to RenderBlock, so the list must not shift here;
        // blocksMutex is held throughout.
        for (size_t b = 0; b < model.blocks.size(); ++b) {
            ResultBlock& layer = model.blocks[b];
            // Only the new Clips' layers are rendered; the others keep the audio they have.
            if (std::find(clips.begin(), clips.end(), layer.eventIdx) != clips.end())
                mixer.RenderBlock(layer, static_cast<int>(b), mixer.sampleRate, model.events.data(),
                                  static_cast<int>(model.events.size()), model.scaleType, model.scaleRoot, false,
                                  nullptr);
        }
    }
    mixer.RebalanceVoices(false);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
}
}  // namespace

EditResult PlaceRecipeEvent(ProjectContext& ctx, const EventPreset& recipe, float time,
                            float playhead, std::vector<SFXLibrary>* libraries, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!BeginEdit(ctx, undo)) return {};
    int idx;
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        idx = AddEventAt(model, time, recipe.shape, kPlacedWeightCentre);
        // Adding an event can move the whole list in memory, so the voices are linked to it again
        // before the engine may go on.
        RelinkVoicesToEvents(mixer, model.events);
    }
    // Taken only after the event was added, as a reference from before could point at freed
    // memory.
    SyncEvent& e = model.events[idx];
    ApplyEventPreset(e, recipe);
    // Set again because the recipe was applied over the whole event, and the place chosen must
    // win.
    e.time = time;
    EditResult result = ChangedResult();
    result.select = {idx};

    if (e.shape == ShapeClip && !e.pinnedFile.empty()) {
        SettleClipEvent(ctx, idx);
        InvalidateEventAudio(ctx.model, ctx.mixer, idx);
        CheckCacheIntegrity(ctx.model, ctx.mixer);
        mixer.Seek(playhead);
    } else if (e.shape == ShapeBed && !e.pinnedFiles.empty()) {
        // The weights are filled in before the layers are made from the event. The rebuild itself
        // is left to the caller through pendingRebuild.
        FillBedWeightsFromLibraries(e, libraries);
        e.locked = true;
        SyncBedLayers(model, idx);
        result.pendingRebuild = idx;
    }
    return result;
}

EditResult PlaceRecipeChain(ProjectContext& ctx, const RecipeChain& chain, float time,
                            float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    // An empty chain is turned away before BeginEdit, so it leaves no undo step.
    if (chain.items.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    EditResult result = ChangedResult();
    result.madeName = UniqueChainFolderName(CollectEventFolders(model), std::string(FixedTextView(chain.name)));
    // The new events go at the end of the list: with 10 there already and 3 items, they are 10, 11
    // and 12.
    const int firstNew = static_cast<int>(model.events.size());
    {
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        for (const ChainItem& item : chain.items)
            model.events.push_back(EventFromChainItem(item, time, result.madeName));
        RelinkVoicesToEvents(mixer, model.events);
    }
    std::vector<int> clips;
    for (int i = firstNew; i < static_cast<int>(model.events.size()); ++i) {
        // Every new event is selected, also those the next line passes over because they have no
        // Clip file to load.
        result.select.push_back(i);
        if (model.events[i].shape != ShapeClip || model.events[i].pinnedFile.empty()) continue;
        SettleClipEvent(ctx, i);
        clips.push_back(i);
    }
    // Called once for all Clips, so the voices are balanced and the mixer sought a single time.
    if (!clips.empty()) SoundNewClips(ctx, clips, playhead);
    return result;
}

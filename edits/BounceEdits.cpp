/*
 * Swaps events for a single Clip and swaps a Clip back for events, either from the copies it keeps
 * or from a print manifest. Each of the three edits checks its input first, then begins the undo
 * step, deletes what goes, appends what comes and finishes by rerouting busses, checking the
 * cache, seeking and asking for an audio update. Whatever is needed from the old events is copied
 * before DeleteEvents runs, since deletion changes the indices. Kept events carry times relative
 * to the Clip, so they come back wherever the Clip stands now. The layer list is changed under
 * blocksMutex.
 */
#include "edits/BounceEdits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "build/EventSources.h"
#include "core/BusLanes.h"
#include "core/EventBookkeeping.h"
#include "core/EventGroups.h"
#include "core/EventOps.h"
#include "core/FileUtil.h"
#include "core/ProjectModel.h"
#include "core/ShapeType.h"
#include "edits/ClipPlacementEdits.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLinks.h"
#include "ledger/ChannelConversion.h"
#include "ledger/ClipRestore.h"
#include "ledger/Manifest.h"
#include "library/ClipEventSource.h"
#include "library/FileIdentityCache.h"
#include "library/MissingSources.h"
#include "library/WaveformOverview.h"
#include "edits/ProjectContext.h"

namespace {
// AddEventAt wants a weight, but AppendStoredEvent overwrites the event it makes with the stored
// one.
constexpr float kUnbouncedWeightCentre = 0.5f;
constexpr float kPastProjectEndPad = 1.0f;  // seconds after an unbounced event that ends past the project

// The three values NoteMissingSource is given for a file.
struct MissingFile {
    std::string fileId, path, name;
};

// Where the layer's source is on this machine: by its file id, else its own
// path when that can be read; empty when neither.
std::string FindLayerSource(const ResultBlock& layer) {
    // The file id goes first because the stored path may come from another machine. An id that
    // resolves to nothing falls through to the path.
    if (!layer.fileId.empty()) {
        std::string path = ResolveFilePath(layer.fileId);
        if (!path.empty()) return path;
    }
    if (!layer.filepath.empty() && FileIsReadable(layer.filepath)) return layer.filepath;
    return {};
}

// What the layer still lacks once its main source was looked for.
std::vector<MissingFile> MissingFilesOf(const ResultBlock& layer, bool sourceFound) {
    // A lost main source ends the search at once, so the layer's scatter and band files are then
    // not looked at.
    std::vector<MissingFile> missing;
    if (!sourceFound) {
        missing.push_back({layer.fileId, layer.filepath, layer.name});
    } else if (layer.procMode == ProcScatter) {
        // An empty path counts as missing for a scatter source, while for an Alloy band below it
        // means there is nothing to look for.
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

// A stored event appended at time under the engine's watch; its index.
int AppendStoredEvent(ProjectContext& ctx, const SyncEvent& stored, float time) {
    // The event is first made with the stored shape to get a place in the list, then overwritten
    // whole. The time has to be set after that copy, because stored.time is relative to the Clip
    // while the argument is project time.
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    int idx;
    {
        EventListEdit edit(mixer, model.events);
        idx = AddEventAt(model, time, stored.shape, kUnbouncedWeightCentre);
    }
    SyncEvent& e = model.events[idx];
    e = stored;
    e.time = time;
    RefreshPinnedFileIds(e);
    return idx;
}

// Layers with all their sources and layers lacking some are counted apart: 2, 5 and 1 give
// "Restored 2 events / 5 layers - 1 source not found". The word "locked" appears only when nothing
// is missing.
std::string RestoredText(int events, int layers, int missingLayers, const std::string& channelNote) {
    char text[256];
    if (missingLayers == 0)
        std::snprintf(text, sizeof text, "Restored %d event%s / %d layer%s, locked", events, Plural(events), layers,
                      Plural(layers));
    else
        std::snprintf(text, sizeof text, "Restored %d event%s / %d layer%s - %d source%s not found", events,
                      Plural(events), layers, Plural(layers), missingLayers, Plural(missingLayers));
    std::string message = text;
    if (!channelNote.empty()) message += ",  delivered as " + channelNote;
    return message;
}
}  // namespace

EditResult ReplaceEventsWithBounce(ProjectContext& ctx, const std::set<int32_t>& selection,
                                   const ClipSourceFacts& facts, float start, float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (selection.empty()) return {};
    // The whole selection is checked before anything changes, so one stale index refuses the edit
    // instead of bouncing part of it.
    for (int32_t idx : selection)
        if (!IsValidEventIndex(model, idx)) return {};
    // A start of -0.25 gives a Clip at 0 with 0.25 trimmed off its head; a start of 3 gives a Clip
    // at 3 with no trim.
    const float clipTime = std::max(start, 0.0f);
    ClipTrim trim;  // the whole file from there, without fades
    trim.offset = clipTime - start;
    // Copied before the deletion below, after which the selection's indices no longer name these
    // events.
    std::vector<SyncEvent> sources;
    for (int32_t idx : selection) {
        sources.push_back(model.events[static_cast<size_t>(idx)]);
        // An event at 5 under a Clip at 4 is kept as 1. UnbounceClipToRecipe adds the Clip's time
        // again, so a Clip moved in the meantime takes its events along.
        sources.back().time -= clipTime;  // relative to the clip
    }
    if (!BeginEdit(ctx, undo)) return {};

    EditResult result;
    int clip = -1;
    {
        // Renderers read the layer list under this lock: hold it over the
        // removal and the append, so no reader sees the events half swapped.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // Continue, because the undo step was already begun above; removal and append belong to
        // one step.
        result = DeleteEvents(ctx, std::vector<int>(selection.begin(), selection.end()), playhead,
                              UndoStep::Continue);
        clip = AppendClipEvent(ctx, facts, clipTime, &trim);
        // The index comes from the append, made after the removal, so it fits the shortened list.
        model.events[static_cast<size_t>(clip)].bounceSource = std::move(sources);
    }
    RerouteStaleBusBlocks(model);
    InvalidateEventAudio(ctx.model, ctx.mixer, clip);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    GetEventRenderQueue().audioUpdateRequested.store(true);
    result.changed = true;
    result.select = {clip};
    return result;
}

EditResult UnbounceClipToRecipe(ProjectContext& ctx, int eventIdx, float playhead,
                                UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    if (!IsValidEventIndex(model, eventIdx)) return {};
    // A copy, not a reference: the event leaves the list below while its bounceSource is still to
    // be read.
    const SyncEvent clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || clip.bounceSource.empty()) return {};
    if (!BeginEdit(ctx, undo)) return {};
    const float t0 = clip.time;
    EditResult result = DeleteEvents(ctx, {eventIdx}, playhead, UndoStep::Continue);

    std::vector<int> made;
    for (const SyncEvent& stored : clip.bounceSource) {
        const int idx = AppendStoredEvent(ctx, stored, t0 + stored.time);
        const SyncEvent& e = model.events[idx];
        // An event's time is its sync point and its sound starts syncOffset earlier. Time 10,
        // offset 0.5 and duration 3 end at 12.5; a project of 12 seconds then grows to 13.5.
        const float end = e.time - e.syncOffset + e.duration;
        if (end > model.totalDuration) model.totalDuration = end + kPastProjectEndPad;
        made.push_back(idx);
    }
    // A second pass, once every event is in place. Nothing is removed any more, so the collected
    // indices stay valid.
    for (int idx : made) {
        const SyncEvent& e = model.events[idx];
        if (e.shape == ShapeClip) {
            RefreshClipEventSource(model, idx);
            RemakeClipLayer(model, idx);
            InvalidateEventAudio(ctx.model, ctx.mixer, idx);
        } else if (e.shape == ShapeBed) {
            SyncBedLayers(model, idx);
        } else {
            // Not built here: the index is handed to the caller in the result.
            result.build.push_back(idx);
        }
    }
    RerouteStaleBusBlocks(model);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    mixer.Seek(playhead);
    GetEventRenderQueue().audioUpdateRequested.store(true);
    result.changed = true;
    result.select.assign(made.begin(), made.end());
    return result;
}

RestoredEvents RestoreEventsFromPrint(ProjectContext& ctx, int eventIdx,
                                      const PrintManifest& manifest, float playhead, UndoStep undo) {
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    RestoredEvents restored;
    if (!IsValidEventIndex(model, eventIdx)) return restored;
    const SyncEvent clip = model.events[eventIdx];
    if (clip.shape != ShapeClip || manifest.results.empty()) return restored;

    // A manifest is outside input: times that are not finite never reach
    // the project, and a record that would restore no layer removes no clip.
    const float at = clip.time;
    // Stored layer starts are measured from t0, event times from the Clip. With t0 at 12 and the
    // Clip at 40, a layer stored at 13.5 lands at 41.5, and so does an event stored at 1.5.
    const float t0 = std::isfinite(manifest.t0) ? manifest.t0 : 0.0f;
    std::vector<bool> eventKept(manifest.events.size());
    for (size_t i = 0; i < manifest.events.size(); ++i) eventKept[i] = std::isfinite(at + manifest.events[i].time);
    // The index range is tested first, since eventKept is indexed by it. A layer whose event was
    // dropped is dropped too.
    const auto layerKept = [&](const ResultBlock& stored) {
        return stored.eventIdx >= 0 && stored.eventIdx < int32_t(manifest.events.size()) &&
               eventKept[stored.eventIdx] && std::isfinite(stored.startTime - t0 + at);
    };
    // Tested before the undo step and the deletion, so a refused manifest leaves the Clip where it
    // is.
    if (std::none_of(manifest.results.begin(), manifest.results.end(), layerKept)) return restored;

    if (!BeginEdit(ctx, undo)) return {};
    EditResult& result = restored.edit;
    result = DeleteEvents(ctx, {eventIdx}, playhead, UndoStep::Continue);

    std::vector<int> made;
    // Dropped events shift the numbering, so layers find their event through this table. If the
    // second of three is dropped and the first lands at 7, it reads 7, -1, 8. layerKept keeps the
    // -1 from being used.
    std::vector<int> madeFor(manifest.events.size(), -1);  // by the manifest's event index
    for (size_t i = 0; i < manifest.events.size(); ++i) {
        if (!eventKept[i]) continue;
        const int idx = AppendStoredEvent(ctx, manifest.events[i], at + manifest.events[i].time);
        model.events[idx].locked = true;
        made.push_back(idx);
        madeFor[i] = idx;
    }

    int missingLayers = 0;
    std::string channelNote;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& stored : manifest.results) {
            if (!layerKept(stored)) continue;
            const std::string source = FindLayerSource(stored);
            ResultBlock layer = stored;
            layer.eventIdx = madeFor[stored.eventIdx];
            layer.startTime = stored.startTime - t0 + at;
            // Without a source the stored path stays, and that path is the one listed as missing.
            if (!source.empty()) layer.filepath = source;
            const std::vector<MissingFile> missing = MissingFilesOf(layer, !source.empty());
            // A layer whose main file was found can still end up muted here, when one of its
            // scatter sources or bands is lost.
            if (missing.empty()) {
                layer.unplayable = false;
                GetWaveformOverview(layer.filepath);
                ++restored.layers;
            } else {
                layer.unplayable = true;
                layer.muted = true;
                ++missingLayers;
                for (const MissingFile& file : missing) NoteMissingSource(file.fileId, file.path, file.name);
            }
            // The first layer with something to tell supplies the note for the whole status line.
            if (channelNote.empty()) channelNote = DescribeChannelConversion(layer);
            model.blocks.push_back(std::move(layer));
        }
    }
    RefreshScatterEvents(model, made);

    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        const std::set<int> added(made.begin(), made.end());
        // Durations come from the manifest and layerKept tests only starts, so an end that is not
        // finite is ignored here. In a project of 60 seconds an end of 62.5 makes it 63.5, and an
        // end of 59 changes nothing.
        const auto reach = [&model](float end) {
            if (std::isfinite(end) && end > model.totalDuration) model.totalDuration = end + kPastProjectEndPad;
        };
        for (int idx : made) {
            const SyncEvent& e = model.events[idx];
            reach(e.time - e.syncOffset + e.duration);
        }
        // Layers are measured as well as events because a layer may end later than the event that
        // owns it.
        for (const ResultBlock& layer : model.blocks)
            if (added.count(layer.eventIdx) != 0) reach(layer.startTime + layer.duration);
        model.hasBlocks = !model.blocks.empty();
    }
    RerouteStaleBusBlocks(model);
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        CountGroupTracks(model.trackLayout, model.blocks);
    }
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    for (int idx : made) InvalidateEventAudio(ctx.model, ctx.mixer, idx);
    mixer.Seek(playhead);
    GetEventRenderQueue().audioUpdateRequested.store(true);

    result.changed = true;
    result.select.assign(made.begin(), made.end());
    // Set after the deletion's result was stored in the same object, so this line is the one
    // shown.
    result.status = RestoredText(static_cast<int>(made.size()), restored.layers, missingLayers, channelNote);
    restored.sourcesMissing = missingLayers != 0;
    return restored;
}

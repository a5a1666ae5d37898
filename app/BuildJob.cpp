/*
 * Turns the interface's build request into a job that makes layers for events and brings the audio
 * engine in line with them. StepBuildRequests takes the request, settles the time range and starts
 * the work; RunBuildJob then takes one of three paths: a list of events, a time range, or a single
 * event or all of them. The list and event paths build layers first, run the layer upkeep next and
 * sync the voices last, since the upkeep works on the layers the voices are made from.
 * ApplyLockAfterBuild is the closing step and depends on a flag set at the start.
 */
#include "app/BuildJob.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "ui/AppState.h"
#include "app/BuildNotes.h"
#include "app/RangeBuild.h"
#include "build/BuildRun.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/LayerUpkeep.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EngineSync.h"
#include "engine/EventRenderQueue.h"
#include "engine/VoiceLayerSync.h"
#include "project/Prefs.h"
#include "ui/timeline/TrackRows.h"
#include "edits/ProjectContext.h"

namespace {

// Room the block list keeps per listed event, so a list rebuild rarely moves it.
constexpr size_t kListRebuildBlocksPerEvent = 48;
constexpr size_t kListRebuildBlocksSpare = 64;

// The layers' upkeep after a build, before the engine takes them over.
void RefreshLayerUpkeep(ProjectModel& model, AudioMixerState& engine) {
    // Held over the whole upkeep, so code that takes the same lock does not see the layers between
    // two of its steps. The mutex is recursive, so this thread may take it again further down.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    if (GetPreferences().protectSilence) {
        SortBlocksByTime(model);
        ProtectSilenceGaps(model);
    }
    ComputeBlockDensity(model);
    UpdateBlockLanes(model);
    DeconflictLayers(model);
    RerouteStaleBusBlocks(model);
    UpdateBusLoudnessSettings(model, engine);
}

// Rebuilds the timeline from the layers already there, directly in the calling step and without
// busy work. A project without layers is left alone and not marked as changed.
void RefreshLayout(ProjectContext& ctx, UIState& ui) {
    ProjectModel& model = ctx.model;
    if (!model.hasBlocks || model.blocks.empty()) return;
    RebuildTimelineModel(model, ctx.mixer, ui.playheadTime);
    NoteProjectChanged(ctx);
}

// Stops between events on a cancel: the events built so far keep their new
// layers and voices, and the build counts as stopped early, so the lock step
// locks nothing.
void RebuildList(ProjectContext& ctx, const std::vector<int32_t>& listed) {
    ProjectModel& model = ctx.model;
    AudioMixerState& engine = ctx.mixer;
    BusyWorkState& bw = GetBusyWork();
    // Collects the events that were really built. Voices are rendered for these in a second pass,
    // after the upkeep has run over all layers, and after a cancel the list holds just the events
    // finished before it.
    std::vector<int32_t> events;
    events.reserve(listed.size());
    for (int32_t idx : listed) {
        if (bw.cancelRequested.load()) {
            GetBuildJob().stoppedEarly.store(true);
            break;
        }
        if (!IsValidEventIndex(model, idx)) continue;
        model.events[idx].locked = false;
        BuildEvents(model, GetLibraryCollection(), idx, -1.0f, -1.0f, false, false, 0);
        // Counts the layers that now belong to this event and adds them to the job's running
        // total.
        GetBuildJob().clipsMade.fetch_add(static_cast<int32_t>(
            std::count_if(model.blocks.begin(), model.blocks.end(), [idx](const ResultBlock& b) { return b.eventIdx == idx; })));
        bw.eventsBuilt.fetch_add(1);
        events.push_back(idx);
    }
    RefreshLayerUpkeep(model, engine);
    // Kept to the end of the function, so the layer list stays unchanged while voices are rendered
    // from it, indexed and synced.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (int32_t idx : events) {
        if (!IsValidEventIndex(model, idx)) continue;
        RenderEventVoices(engine, idx, model.blocks, engine.sampleRate, model.events, model.scaleType, model.scaleRoot);
    }
    RebuildBlockVoiceIndex(engine, model.blocks);
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    SyncVoicesToBlocks(engine, model.blocks);
    engine.RebalanceVoices(true);
}

void RebuildEvents(ProjectContext& ctx, const BuildRequest& request) {
    ProjectModel& model = ctx.model;
    AudioMixerState& engine = ctx.mixer;
    // A target of -1 stands for no single event; it is passed on to BuildEvents and makes the
    // sources of all events reload below. A single event has just its own audio invalidated.
    const int32_t target = request.kind == BuildRequestEvent ? request.eventIdx : -1;
    // An event that has gone since the request was made ends the rebuild here, but RunBuildJob
    // still marks the work done, so the busy state does not hang.
    if (target >= 0 && !IsValidEventIndex(model, target)) return;
    BuildEvents(model, GetLibraryCollection(), target, request.rangeStart, request.rangeEnd, false, false, 0);
    RefreshLayerUpkeep(model, engine);
    if (target < 0) {
        ReloadEventSources(model, engine);
    } else {
        InvalidateEventAudio(ctx.model, ctx.mixer, target);
    }
    CheckCacheIntegrity(ctx.model, ctx.mixer);
    SyncVoicesToBlocks(engine, model.blocks);
    engine.RebalanceVoices(true);
}

}  // namespace

void RunBuildJob(ProjectContext& ctx, const BuildRequest& request) {
    AudioMixerState& engine = ctx.mixer;
    BusyWorkState& bw = GetBusyWork();
    if (request.kind == BuildRequestEvents && !request.eventIndices.empty()) {
        RebuildList(ctx, request.eventIndices);
    } else if (request.useRange) {
        BuildEventsInRange(ctx, request.rangeStart, request.rangeEnd);
        // The range build clears the cancel request itself; what it left unbuilt tells.
        GetBuildJob().stoppedEarly.store(bw.eventsBuilt.load() < bw.eventsToBuild);
        bw.done.store(true, std::memory_order_release);
        return;
    } else {
        RebuildEvents(ctx, request);
    }
    // The engine starts again where the user is.
    engine.Seek(static_cast<double>(GetUIState().playheadTime));
    // The release order makes what the job wrote visible to a thread that reads the flag with
    // acquire. It must stay the last step here, as it must on the range path above.
    bw.done.store(true, std::memory_order_release);
}

void StepBuildRequests(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const int32_t kind = ui.buildRequest.kind;
    if (kind == BuildRequestNone) return;
    BusyWorkState& bw = GetBusyWork();
    // The request is not taken yet, so it stays in UIState and is tried again on a later call.
    if (bw.busy.load() || IsExportRunning()) return;

    // The kind was read before this move and is used from here on; the field is reset at once so
    // that the same request is not served twice.
    BuildRequest request = std::move(ui.buildRequest);
    ui.buildRequest = BuildRequest{};
    if (kind == BuildRequestLayout) {
        RefreshLayout(ctx, ui);
        return;
    }
    if (kind < BuildRequestBuild || kind > BuildRequestEvents) return;

    ProjectModel& model = ctx.model;
    // Asks ApplyLockAfterBuild to lock the events once the build has ended; it is withdrawn below
    // if the work is refused.
    ui.lockAfterBuild = true;
    model.keywordMissEvents.clear();
    if (ui.currentTab == TabTrace) ui.currentTab = TabEvents;
    if (kind == BuildRequestAll)
        for (SyncEvent& e : model.events) e.locked = false;

    // Chooses the range by priority: a valid work area first, then the selected scene, else -1 for
    // both ends, meaning no range. It replaces the range the request came with, and the list path
    // does not use it.
    if (InOutValid(ui.workAreaIn, ui.workAreaOut)) {
        request.rangeStart = ui.workAreaIn;
        request.rangeEnd = ui.workAreaOut;
    } else if (ui.selectedScene >= 0 && static_cast<size_t>(ui.selectedScene) < model.scenes.size()) {
        request.rangeStart = model.scenes[ui.selectedScene].inTime;
        request.rangeEnd = model.scenes[ui.selectedScene].outTime;
    } else {
        request.rangeStart = request.rangeEnd = -1.0f;
    }
    request.useRange = kind == BuildRequestBuild || kind == BuildRequestAll;

    // Read before the request is moved into the job, after which its list could no longer be
    // counted here.
    const size_t listLength = request.eventIndices.size();
    // Layers are numbered as they are made: the build's are those above this.
    const int32_t lastUidBefore = g_blockUidCounter.load();
    StartBusyWork(kind == BuildRequestBuild ? kBuildingText : kRebuildingText,
                  [request = std::move(request), &ctx] { RunBuildJob(ctx, request); }, true, -1.0f);

    if (!bw.busy.load()) {
        // Refused: no later work may take the build's flags or its lock step.
        ui.lockAfterBuild = false;
        return;
    }
    AudioMixerState& engine = ctx.mixer;
    BuildJobState& build = GetBuildJob();
    if (kind == BuildRequestBuild || kind == BuildRequestAll) {
        bw.buildJob = true;
        engine.voicesReady.store(false);
        engine.voiceCount.store(0);
        engine.renderProgress.store(0);
        build.clipsMade.store(0);
    } else if (kind == BuildRequestEvents) {
        bw.buildJob = true;
        bw.listRebuild = true;
        build.clipsMade.store(0);
        {
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            model.blocks.reserve(model.blocks.size() + kListRebuildBlocksPerEvent * listLength +
                                 kListRebuildBlocksSpare);
        }
        bw.eventsToBuild = static_cast<int32_t>(listLength);
    }
    build.postBuildNotes = [lastUidBefore, &ctx] {
        ReportBuildNotes(ctx);
        OpenGroupsWithLayers(ctx.model, [&](const ResultBlock& layer) { return layer.uid >= lastUidBefore; });
    };
    build.stoppedEarly.store(false);
}

// Clears the flag whether or not the build ended well, so a cancelled build's lock cannot be
// applied after a later one. After a good end all events are locked, not just those that were
// built.
void ApplyLockAfterBuild(ProjectContext& ctx, bool endedWell) {
    UIState& ui = GetUIState();
    if (!ui.lockAfterBuild) return;
    ui.lockAfterBuild = false;
    if (!endedWell) return;
    for (SyncEvent& e : ctx.model.events) e.locked = true;
}

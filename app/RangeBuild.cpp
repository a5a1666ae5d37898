/*
 * Clears out the layers of the events to be rebuilt, builds those events one by one, renders each
 * one's new layers into the mixer and then runs the upkeep passes over the whole layer list. A
 * single predicate decides which layers go, how many events are counted and which are built, so
 * the three agree. Progress and cancellation pass through the shared busy-work state. Edits made
 * here to the layer list hold the model's blocksMutex, while rendering runs on copies with the
 * lock released.
 */
#include "app/RangeBuild.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/AppState.h"
#include "ui/BuildJobState.h"
#include "build/BuildRun.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EventGroups.h"
#include "core/FrameRequests.h"
#include "core/LayerUpkeep.h"
#include "core/ModelHooks.h"
#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "engine/DecodedAudioCaches.h"
#include "engine/EngineSync.h"
#include "engine/EventRenderQueue.h"
#include "library/SourceEnvelope.h"
#include "library/WaveformOverview.h"
#include "project/Prefs.h"
#include "edits/ProjectContext.h"

namespace {
// Room for the layers a build makes: per event, plus some.
constexpr size_t kLayersPerEventReserve = 48;
constexpr size_t kLayerReserveSpare = 128;
// With 20 events the voice capacity comes to (20 + 10) * 64 = 1920.
constexpr int kVoicesPerEventCapacity = 64;
constexpr int kVoiceCapacitySpareEvents = 10;

// Both comparisons are strict, so touching is not overlapping. For the range 2 to 4, an event at 1
// lasting 1 second ends at 2 and stays out, and so does one that starts at 4.
bool Overlaps(const SyncEvent& event, float rangeStart, float rangeEnd) {
    return event.time < rangeEnd && event.time + event.duration > rangeStart;
}

// Renders the event's layers on copies (the interface may read the list
// meanwhile) straight into the engine, then hands the settled fields back.
void RenderEventLayers(ProjectModel& model, AudioMixerState& engine, int eventIdx, int rate) {
    std::vector<ResultBlock> copies;
    std::vector<size_t> indices;
    {
        // Held only while copying. The list index is kept beside each copy because the mixer is
        // given that index, not the position among the copies.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (size_t i = 0; i < model.blocks.size(); ++i) {
            if (model.blocks[i].eventIdx != eventIdx) continue;
            copies.push_back(model.blocks[i]);
            indices.push_back(i);
        }
    }
    for (size_t k = 0; k < copies.size(); ++k)
        engine.RenderBlock(copies[k], static_cast<int>(indices[k]), rate, model.events.data(),
                           static_cast<int>(model.events.size()), model.scaleType, model.scaleRoot, false, nullptr);
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (size_t k = 0; k < copies.size(); ++k) {
        const size_t i = indices[k];
        // The list may have changed while the lock was released. A layer is written back only if
        // its index still exists and still holds the same uid; otherwise its settled fields are
        // dropped.
        if (i < model.blocks.size() && model.blocks[i].uid == copies[k].uid)
            CopySettledLayerFields(copies[k], model.blocks[i]);
    }
}
}  // namespace

void BuildEventsInRange(ProjectModel& model, LibraryCollection& collection, AudioMixerState& engine,
                        float rangeStart, float rangeEnd, const std::function<void(int32_t)>& eventBuilt) {
    BusyWorkState& busy = GetBusyWork();
    const bool ranged = rangeStart >= 0.0f && rangeStart < rangeEnd;
    auto rebuilds = [&](const SyncEvent& event) { return !event.locked && (!ranged || Overlaps(event, rangeStart, rangeEnd)); };

    ClearSourceProfileCaches();
    ClearSpanCache();

    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        std::vector<ResultBlock> kept;
        for (ResultBlock& layer : model.blocks) {
            // Layers that point at no valid event are dropped here too, whatever the range.
            if (!IsValidEventIndex(model, layer.eventIdx)) continue;
            if (!rebuilds(model.events[static_cast<size_t>(layer.eventIdx)])) kept.push_back(std::move(layer));
        }
        model.blocks.clear();
        // Reserved before the kept layers return: 10 events give room for 10 * 48 + 128 = 608
        // layers.
        model.blocks.reserve(model.events.size() * kLayersPerEventReserve + kLayerReserveSpare);
        for (ResultBlock& layer : kept) model.blocks.push_back(std::move(layer));
        // Stored only once the list is refilled, so a reader that loads this count with acquire
        // order also sees the layers behind it.
        model.publishedBlockCount.store(static_cast<uint32_t>(model.blocks.size()), std::memory_order_release);
    }

    for (const SyncEvent& event : model.events)
        if (event.shape == ShapeClip && !event.pinnedFile.empty()) GetWaveformOverview(event.pinnedFile);

    const int rate = GetPreferences().projectSampleRate;
    RenderAllLayers(model, engine, rate,
                    (static_cast<int>(model.events.size()) + kVoiceCapacitySpareEvents) * kVoicesPerEventCapacity,
                    nullptr);

    int32_t total = 0;
    // Counted up front with the loop's own predicate, so done / total climbs evenly to 1: with 4
    // events, 0.25, 0.5, 0.75, 1.
    for (const SyncEvent& event : model.events) total += rebuilds(event) ? 1 : 0;
    busy.eventsToBuild = total;
    busy.eventsBuilt.store(0);
    int32_t done = 0;
    for (size_t i = 0; i < model.events.size() && !busy.cancelRequested.load(); ++i) {
        if (!rebuilds(model.events[i])) continue;
        const int eventIdx = static_cast<int>(i);
        // The event's old layers went above, so what the list grows by is its new ones.
        const size_t layersBefore = model.blocks.size();
        BuildEvents(model, collection, eventIdx, -1.0f, -1.0f, true, true, 0);
        // The sizes are unsigned, so the difference is taken only when the list has grown;
        // otherwise it would wrap to a huge count.
        if (model.blocks.size() > layersBefore)
            GetBuildJob().clipsMade.fetch_add(static_cast<int32_t>(model.blocks.size() - layersBefore));
        ++done;
        busy.eventsBuilt.store(done);
        if (total > 0) busy.progress.store(static_cast<float>(done) / static_cast<float>(total));
        RenderEventLayers(model, engine, eventIdx, rate);
        if (eventBuilt) eventBuilt(done);
    }

    {
        // Sorting changes list indices, so it waits until the loop, which renders by index, has
        // ended. One lock spans all the passes, so no other holder of it sees a half-updated list.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        SortBlocksByTime(model);
        if (GetPreferences().protectSilence) ProtectSilenceGaps(model);
        ComputeBlockDensity(model);
        UpdateBlockLanes(model);
        DeconflictLayers(model);
        RerouteStaleBusBlocks(model);
        CountGroupTracks(model.trackLayout, model.blocks);
    }

    // A request left standing would stop the next build before its first event.
    busy.cancelRequested.store(false);
    ReloadEventSources(model, engine);
    const ModelHooks& hooks = GetModelHooks();
    // Without a playhead hook the engine goes to 0.
    engine.Seek(hooks.playheadSeconds ? hooks.playheadSeconds() : 0.0);
}

void BuildEventsInRange(ProjectContext& ctx, float rangeStart, float rangeEnd) {
    BuildEventsInRange(ctx.model, GetLibraryCollection(), ctx.mixer, rangeStart, rangeEnd,
                       [](int32_t) { RequestRedrawFromAnyThread(); });
}

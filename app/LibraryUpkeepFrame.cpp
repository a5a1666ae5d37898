/*
 * Connects library upkeep to the rest of the program: one function fills a table of hooks, the
 * other runs the upkeep steps in a fixed order.
 */
#include "app/LibraryUpkeepFrame.h"

#include "ui/AppState.h"
#include "ui/UIState.h"
#include "build/EventSources.h"
#include "core/BusyWork.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "ledger/ClipRestore.h"
#include "library/LibraryWorkers.h"
#include "library/MissingSources.h"
#include "library/WeightMeasure.h"
#include "edits/ProjectContext.h"

void InstallLibraryUpkeepHooks(ProjectContext& ctx) {
    LibraryUpkeepHooks hooks;
    // The lambdas hold ctx by reference, so the project must outlive the installed hooks.
    hooks.rebuildCache = [&ctx](const std::string& label) { RebuildCacheAsync(ctx.model, ctx.mixer, label, false); };
    hooks.requestAudioUpdate = [] { GetEventRenderQueue().audioUpdateRequested.store(true); };
    hooks.syncBedLayers = &SyncBedLayers;
    hooks.clearManifestProbes = &ClearClipManifestCache;
    hooks.refreshScatterEvents = [&ctx](const std::vector<int>& events) {
        return RefreshScatterEvents(ctx.model, events);
    };
    SetLibraryUpkeepHooks(std::move(hooks));
}

void StepLibraryUpkeepFrame(ProjectModel& model, LibraryCollection& collection) {
    FinishRelinkScan(model, collection);
    // Only the missing-sources refresh waits for busy work to end; the steps before and after it
    // run regardless.
    if (!GetBusyWork().busy.load()) RefreshMissingSources(model, collection, false);
    PumpWeightMeasure(model, collection);
}

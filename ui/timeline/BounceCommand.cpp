/*
 * Bounces the selected events in two stages: a render that runs as busy work, and an apply step
 * that runs as its continuation. BounceSelection freezes the selection as a set of valid indices
 * and shares one BounceJob between both stages. The render fills that job, and BounceApply then
 * reads the output path, facts and start time from it. The apply step checks the selection again,
 * because it refers to events by index, and records the print before the events are replaced.
 */
#include "ui/timeline/BounceCommand.h"

#include <memory>
#include <mutex>
#include <vector>

#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "delivery/BroadcastWav.h"
#include "delivery/variations/Bounce.h"
#include "delivery/variations/SinglePrint.h"
#include "edits/BounceEdits.h"
#include "engine/AudioMixerState.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/Version.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/CurrentPrintContext.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {

constexpr const char* kBouncingText = "Bouncing\xE2\x80\xA6";
constexpr int32_t kBounceBitDepth = 24;
constexpr int32_t kBounceChannelCount = 2;

}  // namespace

void BounceSelection(ProjectContext& ctx) {
    if (RefuseEditWhileBusy()) return;
    const UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    BusyWorkState& busy = GetBusyWork();
    if (ui.selectedEvents.empty() || !model.hasBlocks || busy.busy.load()) return;
    // The set drops stale indices and duplicates and keeps the rest in ascending order, so {7, 3,
    // 7} becomes {3, 7}.
    std::set<int32_t> selection;
    for (int32_t idx : ui.selectedEvents)
        if (IsValidEventIndex(model, idx)) selection.insert(idx);
    if (selection.empty()) return;
    const std::string folder = BounceFolder();
    if (folder.empty()) return;

    // Shared ownership keeps the job alive until both the render and the continuation have let go
    // of it.
    auto job = std::make_shared<BounceJob>();
    const Preferences& prefs = GetPreferences();
    BounceContext context;
    // The context holds pointers to the model, mixer and recipe list, not copies, so all three
    // must outlive the render.
    context.model = &model;
    context.live = &ctx.mixer;
    context.recipes = &GetRecipeList();
    context.printRefInNames = prefs.embedPrintToken && !prefs.confidentialDelivery;
    context.appVersion = kRunningVersion;
    context.progress = [](float done) { GetBusyWork().progress.store(done); };
    StartBusyWork(
        kBouncingText,
        [job, context, selection, folder] {
            BounceRender(*job, context, selection, folder);
            // The release store comes last, so a thread that sees done with an acquire load also
            // sees everything the render wrote into the job.
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    // A refused start leaves busy false, and no continuation may then be set, since no render
    // would ever fill the job.
    if (!busy.busy.load()) return;
    busy.continuation = [job, selection, &ctx] { BounceApply(ctx, *job, selection); };
}

void BounceApply(ProjectContext& ctx, const BounceJob& job, const std::set<int32_t>& selection) {
    ClearCodingHistory();
    // A silent render of sounding sources is a fault, never a bounce: the events stay.
    if (!job.fault.empty()) ShowStatusAndNote(job.fault);
    if (job.outputPath.empty() || selection.empty()) return;
    ProjectModel& model = ctx.model;
    // One invalid index abandons the whole bounce; replacing only part of the selection would not
    // match the rendered audio.
    for (int32_t idx : selection)
        if (!IsValidEventIndex(model, idx)) return;
    AudioMixerState& mixer = ctx.mixer;
    UIState& ui = GetUIState();

    // Events and their layers are copied now, while the indices still refer to the list as it was
    // before the replacement.
    std::vector<SyncEvent> events;
    for (int32_t idx : selection) events.push_back(model.events[static_cast<size_t>(idx)]);
    std::vector<ResultBlock> layers;
    {
        // The lock covers only the copying of the layers and is released before the print is
        // recorded.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& layer : model.blocks)
            if (selection.count(layer.eventIdx)) layers.push_back(layer);
    }
    RecordSinglePrint(CurrentPrintContext(ctx), job.identity, job.outputPath, kBounceOperation, events, layers,
                      mixer.sampleRate.load(), kBounceChannelCount, kBounceBitDepth, job.duration, "", job.start,
                      &selection);
    ClipSourceFacts facts = job.facts;
    facts.path = job.outputPath;
    ApplyEditResult(ui, model, ReplaceEventsWithBounce(ctx, selection, facts, job.start, ui.playheadTime));
    ui.scrollToCurrentEvent = true;
}

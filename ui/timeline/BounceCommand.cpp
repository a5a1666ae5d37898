#include "ui/timeline/BounceCommand.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "build/Recipes.h"
#include "core/BusLanes.h"
#include "core/BusyWork.h"
#include "core/EditGate.h"
#include "core/StatusToast.h"
#include "delivery/BroadcastWav.h"
#include "delivery/variations/Bounce.h"
#include "delivery/variations/SinglePrint.h"
#include "edits/EventRemoval.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/Undo.h"
#include "project/Version.h"
#include "ui/AppState.h"
#include "ui/AppliedEdit.h"
#include "ui/CurrentPrintContext.h"
#include "ui/UIState.h"
#include "ui/timeline/ClipPlacement.h"
#include "ui/timeline/SelectionCommands.h"

namespace {

constexpr const char* kBouncingText = "Bouncing\xE2\x80\xA6";
constexpr int32_t kBounceBitDepth = 24;
constexpr int32_t kBounceChannelCount = 2;

}  // namespace

void BounceSelection() {
    if (RefuseEditWhileBusy()) return;
    const UIState& ui = GetUIState();
    ProjectModel& model = GetProjectModel();
    BusyWorkState& busy = GetBusyWork();
    if (ui.selectedEvents.empty() || !model.hasBlocks || busy.busy.load()) return;
    std::set<int32_t> selection;
    for (int32_t idx : ui.selectedEvents)
        if (IsValidEventIndex(model, idx)) selection.insert(idx);
    if (selection.empty()) return;
    const std::string folder = BounceFolder();
    if (folder.empty()) return;

    auto job = std::make_shared<BounceJob>();
    const Preferences& prefs = GetPreferences();
    BounceContext context;
    context.model = &model;
    context.live = &GetAudioMixerState();
    context.recipes = &GetRecipeList();
    context.printRefInNames = prefs.embedPrintToken && !prefs.confidentialDelivery;
    context.appVersion = kRunningVersion;
    context.progress = [](float done) { GetBusyWork().progress.store(done); };
    StartBusyWork(
        kBouncingText,
        [job, context, selection, folder] {
            BounceRender(*job, context, selection, folder);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        false, -1.0f);
    if (!busy.busy.load()) return;
    busy.continuation = [job, selection] { BounceApply(*job, selection); };
}

void BounceApply(const BounceJob& job, const std::set<int32_t>& selection) {
    ClearCodingHistory();
    // A silent render of sounding sources is a fault, never a bounce: the events stay.
    if (!job.fault.empty()) ShowStatusAndNote(job.fault);
    if (job.outputPath.empty() || selection.empty()) return;
    ProjectModel& model = GetProjectModel();
    for (int32_t idx : selection)
        if (!IsValidEventIndex(model, idx)) return;
    AudioMixerState& mixer = GetAudioMixerState();
    UIState& ui = GetUIState();

    // Events start at 0 at the earliest: a file beginning before 0 (a voice
    // pulled early by its sync offset) is placed at 0 and trimmed by as much,
    // so the mix stays where it was heard and an unbounce puts events back.
    const float clipTime = std::max(job.start, 0.0f);
    ClipTrim trim;  // the whole file from there, without fades
    trim.offset = clipTime - job.start;
    std::vector<SyncEvent> events;
    std::vector<SyncEvent> sources;
    for (int32_t idx : selection) {
        events.push_back(model.events[static_cast<size_t>(idx)]);
        sources.push_back(events.back());
        sources.back().time -= clipTime;  // relative to the clip
    }
    std::vector<ResultBlock> layers;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (const ResultBlock& layer : model.blocks)
            if (selection.count(layer.eventIdx)) layers.push_back(layer);
    }
    RecordSinglePrint(CurrentPrintContext(), job.identity, job.outputPath, kBounceOperation, events, layers,
                      mixer.sampleRate.load(), kBounceChannelCount, kBounceBitDepth, job.duration, "", job.start,
                      &selection);
    UndoHistory::Push();

    int clip = -1;
    {
        // Renderers read the layer list under this lock: hold it over the
        // removal and the append, so no reader sees the events half swapped.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        ApplyEditResult(ui, model,
                        DeleteEvents(model, mixer, std::vector<int>(selection.begin(), selection.end()),
                                     ui.playheadTime, UndoStep::Continue));
        ClipSourceFacts facts = job.facts;
        facts.path = job.outputPath;
        clip = AppendClipEvent(model, mixer, facts, clipTime, &trim);
        model.events[static_cast<size_t>(clip)].bounceSource = std::move(sources);
    }
    RerouteStaleBusBlocks(model);
    InvalidateEventAudio(clip);
    CheckCacheIntegrity();
    mixer.Seek(ui.playheadTime);
    ui.selectedEvents = {clip};
    ui.currentEvent = clip;
    ui.scrollToCurrentEvent = true;
    GetEventRenderQueue().audioUpdateRequested.store(true);
    ui.projectModified = true;
}

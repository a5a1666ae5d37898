/*
 * Runs one export job from start to finish: it restores the voices' audio, freezes the mixer, fits
 * the layers to the delivery, writes the session and the WAV targets, then records what was
 * delivered. RunExportJob drives the steps, and the helpers pass their results on through the
 * delivery plan, the iXML texts and a RunOutcome. Progress, status text and the cancel request
 * live in the shared background export state, failures and notes in the run report. The journal
 * decides at the end whether the written files are kept or undone, so files are written only while
 * it is current.
 */
#include "export/ExportRun.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "aaf/SessionExport.h"
#include "core/EventCurves.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "delivery/DeliveryReportHooks.h"
#include "delivery/DescriptionIxml.h"
#include "delivery/ExportJournal.h"
#include "delivery/ExportJournalFile.h"
#include "delivery/ExportRequest.h"
#include "delivery/ExportReports.h"
#include "delivery/ExportRunReport.h"
#include "delivery/DeliveredPrints.h"
#include "delivery/WavExport.h"
#include "delivery/render/ExportVoiceMaterialise.h"
#include "delivery/ExportStatus.h"
#include "delivery/NeverClipGain.h"
#include "edits/ProjectContext.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "engine/FrozenMixerView.h"
#include "engine/VoiceLinks.h"
#include "ledger/Manifest.h"
#include "ledger/PrintRecord.h"
#include "project/Prefs.h"
#include "project/Version.h"

namespace {

// A layer list's earliest start; "no layer" reads as the time origin.
constexpr double kNoLayerStart = 1e30;
// Set well below kNoLayerStart, so the test for an empty list does not depend on an exact
// floating-point match.
constexpr double kNoLayerStartLimit = 1e29;
constexpr uint8_t kFoldStateComp = 2;
constexpr float kLufsTargets[] = {-14.0f, -16.0f, -18.0f, -23.0f};

void SetRunText(const std::string& text) { SetGuardedText(GetBackgroundExport().statusText, text); }
void SetRunLabel(const char* label) { SetGuardedText(GetBackgroundExport().shortLabel, label); }

// The render flags are cleared on every way out of the run.
struct ExportRenderFlagsReset {
    ~ExportRenderFlagsReset() {
        ExportEqActive().exchange(false);
        EqIntoEssence().exchange(false);
    }
};

// The file writers report into this run's report and read its cancel
// request while the run lasts; afterwards they only log again.
void CountRunFileWithoutProvenance() { GetExportRunReport().filesWithoutProvenance.fetch_add(1); }
void AddRunClipsWrittenLower(int count) { GetExportRunReport().clipsWrittenLower.fetch_add(count); }
bool RunCancelRequested() { return GetBackgroundExport().cancelRequested.load(); }

// Installs the hooks for as long as it lives. The destructor puts back an empty set and not the
// previous one, so two of these must not overlap.
struct RunReportHooksScope {
    RunReportHooksScope() {
        DeliveryReportHooks hooks;
        hooks.noteFailure = NoteExportFailure;
        hooks.appendNote = AppendExportNote;
        hooks.countFileWithoutProvenance = CountRunFileWithoutProvenance;
        hooks.addClipsWrittenLower = AddRunClipsWrittenLower;
        hooks.cancelRequested = RunCancelRequested;
        SetDeliveryReportHooks(hooks);
    }
    ~RunReportHooksScope() { SetDeliveryReportHooks({}); }
    RunReportHooksScope(const RunReportHooksScope&) = delete;
    RunReportHooksScope& operator=(const RunReportHooksScope&) = delete;
};

// Layers starting at 12.5 and 3.0 give 3.0; an empty list leaves the sentinel in place and gives
// 0.0.
double EarliestLayerStart(const std::vector<ResultBlock>& layers) {
    double t0 = kNoLayerStart;
    for (const ResultBlock& layer : layers) t0 = std::min(t0, double(layer.startTime));
    return t0 > kNoLayerStartLimit ? 0.0 : t0;
}

void AppendKind(std::string& kinds, const char* kind) {
    if (!kinds.empty()) kinds += ", ";
    kinds += kind;
}

// One iXML text per event: its own description and recipe, and the manifest
// of its layers.
std::vector<std::string> BuildEventIxmlTexts(const ProjectModel& model) {
    // texts[i] belongs to model.events[i]. An event without layers still gets its description, so
    // the indices stay in step.
    std::vector<std::string> texts(model.events.size());
    // Each event's layers in project order, gathered in one pass over the layers.
    std::vector<std::vector<size_t>> layersOfEvent(model.events.size());
    for (size_t b = 0; b < model.blocks.size(); ++b) {
        const int32_t e = model.blocks[b].eventIdx;
        // A layer whose event index is negative or past the end belongs to no event and goes into
        // no manifest.
        if (e >= 0 && size_t(e) < model.events.size()) layersOfEvent[size_t(e)].push_back(b);
    }
    size_t manifests = 0, bytes = 0;
    for (size_t i = 0; i < model.events.size(); ++i) {
        SyncEvent copy = model.events[i];
        // The description counts from the event itself, so its time is zeroed in the copy. The
        // manifest below gets the untouched event, with the earliest layer start as its origin.
        copy.time = 0.0f;
        std::string label = copy.presetName[0] != '\0' ? std::string(copy.presetName) : EventShapeName(model, copy);
        texts[i] = BuildDescriptionIxml({copy}, label);
        std::vector<ResultBlock> layers;
        layers.reserve(layersOfEvent[i].size());
        for (size_t b : layersOfEvent[i]) layers.push_back(model.blocks[b]);
        if (!layers.empty()) {
            // The text's length before embedding; if it has not changed afterwards, no manifest is
            // counted for this event.
            const size_t plain = texts[i].size();
            texts[i] = EmbedManifestInIxml(texts[i], {model.events[i]}, layers, float(EarliestLayerStart(layers)), "",
                                           {int32_t(i)}, ManifestLog::kWarningsOnly);
            manifests += texts[i].size() != plain ? 1 : 0;
        }
        bytes += texts[i].size();
    }
    // One line for the lot: a line per event would say the same thousands of times.
    std::printf("[Export] event iXML: %zu event(s), %zu with a manifest, %zu bytes\n", texts.size(), manifests, bytes);
    return texts;
}

// The work area's events and layers: the project's own lists when no range
// is set, else the copies that fall inside it.
struct ExportRange {
    // events and layers point either at the project's lists or at the two vectors below, so the
    // model must outlive the range and neither may change while the pointers are in use.
    ExportRange() = default;
    ExportRange(const ExportRange&) = delete;  // points into itself
    ExportRange& operator=(const ExportRange&) = delete;

    float offset = 0.0f;
    const std::vector<SyncEvent>* events = nullptr;
    const std::vector<ResultBlock>* layers = nullptr;
    // Runs parallel to eventsInRange: entry i is the project index of the event copied there.
    std::vector<int32_t> eventIndices;  // empty without a range
    std::vector<SyncEvent> eventsInRange;
    std::vector<ResultBlock> layersInRange;
};

// The work area when it is a real range (in before out), else everything.
void ChooseExportRange(const ProjectModel& model, float in, float out, ExportRange& range) {
    // A negative start or an empty range, such as 5 to 5, means the whole project. The offset then
    // stays 0 and eventIndices stays empty.
    bool active = in >= 0.0f && in < out;
    if (!active) {
        range.events = &model.events;
        range.layers = &model.blocks;
        return;
    }
    range.offset = in;
    range.events = &range.eventsInRange;
    range.layers = &range.layersInRange;
    std::vector<bool> eventHasLayer(model.events.size(), false);
    for (const ResultBlock& layer : model.blocks) {
        // Both comparisons are strict, so touching is not overlapping: with a range of 5 to 10, a
        // layer from 4 to 5 stays out and one from 4 to 5.5 comes in. A layer that comes in is
        // copied whole, not trimmed to the range.
        if (layer.startTime < out && layer.startTime + layer.duration > in) {
            range.layersInRange.push_back(layer);
            // Remembered so that the event is taken too, even if its own span lies outside the
            // range; otherwise the layer would be listed without its event.
            if (IsValidEventIndex(model, layer.eventIdx)) eventHasLayer[size_t(layer.eventIdx)] = true;
        }
    }
    for (size_t i = 0; i < model.events.size(); ++i) {
        const SyncEvent& e = model.events[i];
        // The event's time marks its sync point, not its start: time 10 with a sync offset of 2
        // and a duration of 3 spans 8 to 11.
        float start = e.time - e.syncOffset;
        if ((start < out && start + e.duration > in) || eventHasLayer[i]) {
            range.eventsInRange.push_back(e);
            range.eventIndices.push_back(int32_t(i));
        }
    }
}

// Only the WAV files that hold the whole session carry it.
std::string BuildSessionIxml(const ProjectModel& model, const ExportRequest& request) {
    ExportRange range;
    ChooseExportRange(model, request.workAreaIn, request.workAreaOut, range);
    std::vector<SyncEvent> copies = *range.events;
    // Only the copies move, so that the range's start reads as 0: with an offset of 30 an event at
    // 42 is described at 12. The manifest gets the unshifted events together with the offset.
    for (SyncEvent& e : copies) e.time -= range.offset;
    std::string text = BuildDescriptionIxml(copies, request.baseName);
    copies = {};
    return EmbedManifestInIxml(text, *range.events, *range.layers, range.offset, "", range.eventIndices);
}

// The writers address layers by their project index: a plan that lost that
// alignment ships the session unfitted.
void KeepPlanAligned(DeliveryPlan& plan, const ProjectModel& model, const ExportRequest& request) {
    // The plan may be longer than the project, since the fit can add blocks after the project's
    // own. What must hold is that the first model.blocks.size() entries carry the same uids in the
    // same order.
    bool aligned = plan.blocks.size() >= model.blocks.size();
    for (size_t i = 0; aligned && i < model.blocks.size(); ++i) aligned = plan.blocks[i].uid == model.blocks[i].uid;
    if (aligned) return;
    std::printf("[Export] delivery fit broke index alignment - shipping the session unfitted.\n");
    // Starting from a fresh plan also drops the folds and comps, whose indices refer to the block
    // list being thrown away. The blocks, layout and bus names are then filled in from the project
    // and the request.
    plan = DeliveryPlan{};
    plan.blocks = model.blocks;
    plan.blockCount = int32_t(model.blocks.size());
    plan.layout = model.trackLayout;
    plan.busNames = request.busNames;
}

// Writes one iXML text for each usable fold, describing the layers folded into it, and stores it
// in plan.compIxml under the comp's index in plan.blocks. It relies on the alignment checked by
// KeepPlanAligned, because the members are looked up by project index.
void BuildCompIxml(DeliveryPlan& plan, const ProjectModel& model) {
    for (const DeliveryFold& fold : plan.folds) {
        // A fold without members or with a comp index outside the plan has nothing to describe or
        // no block to hang the text on.
        if (fold.members.empty() || fold.comp < 0 || size_t(fold.comp) >= plan.blocks.size()) continue;
        if (plan.blocks[size_t(fold.comp)].foldState != kFoldStateComp) continue;
        std::vector<ResultBlock> layers;
        std::vector<int32_t> eventIndices;
        for (int32_t m : fold.members) {
            const ResultBlock* layer = nullptr;
            if (m >= 0 && size_t(m) < model.blocks.size()) {
                // The project's own layer is preferred, so the manifest holds it as it was before
                // the fit. Only indices past the project's end are looked up in the plan: with 10
                // project layers and 12 plan blocks, member 3 comes from the project and member 11
                // from the plan.
                layer = &model.blocks[size_t(m)];
            } else if (m >= 0 && size_t(m) < plan.blocks.size()) {
                layer = &plan.blocks[size_t(m)];
            }
            if (layer == nullptr) continue;
            layers.push_back(*layer);
            int32_t e = layer->eventIdx;
            if (IsValidEventIndex(model, e) &&
                std::find(eventIndices.begin(), eventIndices.end(), e) == eventIndices.end()) {
                // Several members often share an event. Each valid one is listed once, in the
                // order it is first met.
                eventIndices.push_back(e);
            }
        }
        double t0 = EarliestLayerStart(layers);
        std::vector<SyncEvent> events;
        std::vector<SyncEvent> shifted;
        for (int32_t e : eventIndices) {
            events.push_back(model.events[size_t(e)]);
            shifted.push_back(model.events[size_t(e)]);
            // The description counts from the earliest member, so a fold starting at 20 describes
            // an event at 21.5 as 1.5. The events list keeps the session times for the manifest,
            // which is given t0 as well.
            shifted.back().time -= float(t0);
        }
        std::string text = BuildDescriptionIxml(shifted, plan.blocks[size_t(fold.comp)].name);
        plan.compIxml[fold.comp] =
            EmbedManifestInIxml(text, events, layers, float(t0), "", eventIndices);
    }
}

// What the targets add up to. The session sets filesWritten first and the WAV targets add to it,
// so the session must run before them.
struct RunOutcome {
    int32_t filesWritten = 0;
    bool sessionFailed = false;
    std::string failedKinds;
    const char* sessionLabel = "AAF";
    std::vector<ExportedFile> delivered;
};

// Writes the session as a REAPER, Pro Tools or AAF export, all through ExportAAF, and notes which
// project layers each delivered clip stands for. The inputs hold pointers to the plan, the view,
// the reverb and the event texts, so these must stay alive through the call. The texts and the
// voices' audio may be released during it, when no later target needs them.
void ExportSessionTarget(const ExportRequest& request, const ProjectModel& model, FrozenMixerView& view,
                         DeliveryPlan& plan, const ReverbParams& reverb,
                         std::vector<std::string>& eventIxml, RunOutcome& run) {
    BackgroundExportState& ex = GetBackgroundExport();
    if (request.rppExtras) {
        SetRunText("Exporting REAPER session…");
        run.sessionLabel = "REAPER";
    } else if (request.ptxOptions) {
        SetRunText("Exporting Pro Tools session…");
        run.sessionLabel = "Pro Tools";
    } else {
        SetRunText("Exporting AAF…");
        run.sessionLabel = "AAF";
    }
    SetRunLabel(run.sessionLabel);

    SessionExportInputs in;
    if (request.rppExtras) {
        // A copy of its own, because the request is const and the colour list has to grow: blocks
        // the fit added get colour 0.
        in.rppExtras = std::make_shared<RPPSessionExtras>(*request.rppExtras);
        in.rppExtras->blockColors.resize(plan.blocks.size(), 0);
    }
    in.outPath = request.destFolder;
    in.blocks = &plan.blocks;
    in.mixer = view.mixer.get();
    in.view = &view;
    in.sampleRate = request.projectSampleRate;
    // A conformed plan has its own buses and track layout, and the two have to come from the same
    // side; see trackLayout below.
    in.busNames = plan.conformed ? plan.busNames : request.busNames;
    in.exportWithHandles = request.withHandles;
    in.handleDuration = request.handleSeconds;
    in.fadeInDuration = request.fadeInSeconds;
    in.fadeOutDuration = request.fadeOutSeconds;
    in.snapToFrames = request.snapToFrames;
    in.frameRate = request.fps;
    in.events = &model.events;
    in.userShapes = &model.userShapes;
    in.exportAAFMarkers = request.markers;
    in.startSeconds = request.startTC;
    in.exportAAFVolAuto = request.clipGain;
    in.rangeStart = request.workAreaIn;
    in.rangeEnd = request.workAreaOut;
    in.exportReverbStem = request.reverbStem;
    in.reverb = &reverb;
    in.projectLength = request.totalDuration;
    in.exportFillVirtual = request.fillVirtual;
    in.exportAAFSourceChannels = request.keepSourceChannels;
    in.sessionName = request.baseName;
    in.eventIxml = &eventIxml;
    // Without a WAV clips target to carry them later, the texts leave before the session's file is built.
    if (!request.wav || !request.wavClips) in.clipTextsDone = [&eventIxml] { std::vector<std::string>().swap(eventIxml); };
    // Without a WAV target after it, the voices' audio leaves too; the live
    // voices get theirs back from their sources when played.
    if (!request.wav) in.audioDone = [&view] { ReleaseFrozenAudio(view); };
    in.out = &run.delivered;
    in.appVersion = kRunningVersion;
    // Null stands for none, so the receiver gets no empty lists.
    in.foldComps = plan.comps.empty() ? nullptr : &plan.comps;
    in.blockIxml = plan.compIxml.empty() ? nullptr : &plan.compIxml;
    in.trackLayout = plan.conformed ? &plan.layout : nullptr;
    in.exportAAFMultichannelTracks = request.multichannelTracks;
    in.dropFrame = request.dropFrame;
    in.ptxOptions = request.ptxOptions;

    bool ok = ExportAAF(in);
    run.sessionFailed = !ok;
    // A Pro Tools export writes its AAF first: a failure there is the AAF's.
    if (!ok && request.ptxOptions && !GetExportRunReport().proToolsStepReached) run.sessionLabel = "AAF";
    MarkExportTiming(request.rppExtras ? "REAPER session + essence" : "AAF + essence");
    ex.clipTotal = 0;
    PendingDeliveryDetails& details = GetPendingDeliveryDetails();
    details.deliveredClips.clear();
    // Held until the run's prints are recorded, no longer.
    details.deliveredLayout = ok ? std::exchange(ExportedSessionLayout(), nullptr) : nullptr;
    // The whole session counts as one file here, whatever it wrote beside it. RunExportJob later
    // takes the journal's count if that is higher: 1 here and 41 journalled files are reported as
    // 41.
    run.filesWritten = ok ? 1 : 0;
    if (!ok) return;
    for (const auto& [clipName, index] : ExportClipNames()) {
        std::vector<int32_t> layers;
        // An index inside the project is a layer and stands for itself. Any other is looked up
        // among the folds' comps and stands for all of that fold's members; a clip that matches
        // neither is left out.
        if (index >= 0 && size_t(index) < model.blocks.size()) {
            layers.push_back(index);
        } else {
            for (const DeliveryFold& fold : plan.folds) {
                if (fold.comp == index) {
                    layers = fold.members;
                    break;
                }
            }
        }
        if (!layers.empty()) details.deliveredClips.emplace_back(clipName, std::move(layers));
    }
}

// Writes the wanted WAV targets one after the other in the order of the table. A target that
// writes nothing is noted as failed and the next one still runs; only a cancel request or a failed
// journal ends the loop early.
void ExportWavTargets(const ExportRequest& request, FrozenMixerView& view,
                      const DeliveryPlan& plan, const ReverbParams& reverb, const std::vector<std::string>& eventIxml,
                      const std::string& sessionIxml, RunOutcome& run) {
    struct Target {
        bool wanted;
        int32_t kind;
        const char* text;
        const char* label;
        const char* mark;
    };
    // The mix has to come first: it stores the gain it was written with in mixGain, and the stems
    // take it from there. Without a mix the stems get 1.
    const Target targets[] = {
        {request.wavMix, kWavTargetMixdown, "Exporting mix…", "Mix", "mix"},
        {request.wavStems, kWavTargetStems, "Exporting stems…", "Stems", "stems"},
        {request.wavTracks, kWavTargetTracks, "Exporting tracks…", "Tracks", "tracks"},
        {request.wavClips, kWavTargetClips, "Exporting clips…", "Clips", "clips"},
    };
    BackgroundExportState& ex = GetBackgroundExport();
    const Preferences& prefs = GetPreferences();
    int enabled = 0;
    for (const Target& t : targets) enabled += t.wanted ? 1 : 0;

    OpenPendingGainScope();
    ClosePendingGainScopeOnExit scopeGuard;
    bool reverbStemGiven = false;
    float mixGain = 1.0f;  // the mixdown's, for the stems and a wet stem written with them
    int pass = 0;
    for (const Target& t : targets) {
        if (!t.wanted) continue;
        // A target that has started runs to its end; the next one does not start.
        if (ex.cancelRequested.load() || RunJournalFailed()) break;
        SetRunText(t.text);
        SetRunLabel(t.label);
        // Progress counts the targets already started before this one: with three wanted, they
        // begin at 0, 1/3 and 2/3.
        ex.progress = float(pass) / float(std::max(enabled, 1));
        ++pass;

        WavTargetOptions options;
        options.kind = t.kind;
        options.applyMasterGain = true;
        options.layoutCode = prefs.exportWavLayout;
        options.startTC = request.startTC;
        options.fps = request.fps;
        options.dropFrame = request.dropFrame;
        // The wet stem is written at most once, with the first wanted target other than the mix.
        // With stems and tracks both wanted it goes with the stems.
        if (t.kind != kWavTargetMixdown && WavWritesWetStem(request.reverbStem, request.wavMix, request.wavStems) &&
            !reverbStemGiven) {
            options.writeReverbStem = true;
            reverbStemGiven = true;
        }
        options.reverb = reverb.enabled ? &reverb : nullptr;
        options.name = request.baseName;
        if (t.kind == kWavTargetMixdown && prefs.exportWavLUFSIndex > 0) {
            options.normaliseLoudness = true;
            // Setting 0 means no normalising, so the table is read one lower: 1 gives -14 and 4
            // gives -23. A setting past the end is held to the last entry, so 9 also gives -23.
            options.targetLufs = kLufsTargets[std::min<size_t>(size_t(prefs.exportWavLUFSIndex), std::size(kLufsTargets)) - 1];
        }
        if (t.kind == kWavTargetMixdown) options.writtenMixGain = &mixGain;
        if (t.kind == kWavTargetStems) options.mixGain = mixGain;
        options.spatialAmount = prefs.spatialAmount;
        options.spatialDiffuse = prefs.spatialDiffuse;
        options.busDeclarationsApplied = plan.conformed;
        options.eventIxml = &eventIxml;
        options.sessionIxml = &sessionIxml;
        options.printRefInNames = prefs.embedPrintToken && !prefs.confidentialDelivery;
        options.appVersion = kRunningVersion;
        options.outFiles = &run.delivered;

        // Replaces what RunExportJob set for the session: for WAV targets the EQ flag is on and
        // the essence flag off. ExportRenderFlagsReset clears both when the run ends.
        ExportEqActive().store(true, std::memory_order_release);
        EqIntoEssence().store(false, std::memory_order_release);
        int n = ExportWAV(request, plan.blocks, view, request.projectSampleRate, plan.layout,
                          request.totalDuration, options, request.workAreaIn, request.workAreaOut);
        run.filesWritten += n;
        MarkExportTiming(std::string("WAV ") + t.mark);
        if (n < 1) AppendKind(run.failedKinds, t.mark);
    }
    // The scope is closed by hand here because its result matters: a failure counts against the
    // stems and tracks. The guard is disarmed first so that it does not close the scope again, and
    // is left for the case where a target throws.
    scopeGuard.armed = false;
    if (!ClosePendingGainScope()) AppendKind(run.failedKinds, "stems and tracks");
}

} // namespace

// Runs the export on the calling thread and reports through the background export state. The order
// carries the work: audio is restored before the mixer is frozen, the plan is aligned before
// anything looks up layers in it, and the journal is finished before delivery details are
// published. Each way out below sets done last.
void RunExportJob(ProjectContext& ctx, const ExportRequest& request) {
    BackgroundExportState& ex = GetBackgroundExport();
    const ProjectModel& model = ctx.model;
    AudioMixerState& live = ctx.mixer;

    StartExportTiming();
    // A run into this folder that a killed program left is finished or undone first.
    RecoverExportsInFolder(request.destFolder);
    // The scopes below are destroyed in reverse order, so the hooks and render flags are reset and
    // the journal stops being current before the journal itself goes.
    ExportJournal journal(JournalRole::kRun);
    KeepJournalOnDisk(journal, request.destFolder);
    CurrentJournalScope journalScope(journal);
    ExportRenderFlagsReset flagsReset;
    RunReportHooksScope reportHooks;

    ex.finalStage = false;
    ResetExportRunReport();

    MarkExportTiming("resolve source paths");
    RebuildBlockVoiceIndex(live, model.blocks);
    MarkExportTiming("remap cache");
    std::vector<std::string> unreadableNames;
    int unreadable = MaterialiseExportVoices(live, model.blocks, nullptr, &unreadableNames);
    MarkExportTiming("restore evicted audio");
    // Sources are re-read whole by the materialisation above; there is no
    // separate reload queue to wait for.

    ExportEqActive().store(request.session && request.eq, std::memory_order_release);
    // On only for a session with EQ that is not a Pro Tools export. It reads the flag stored just
    // above, so the two lines must keep their order.
    EqIntoEssence().store(ExportEqActive().load() && !request.ptxOptions, std::memory_order_release);

    // One unreadable layer is enough to stop the run, before any target has started. Two of them
    // read as "2 layers could not be read from disk", followed by the first one's name.
    if (unreadable >= 1) {
        std::string reason = std::to_string(unreadable) + (unreadable == 1 ? " layer" : " layers") +
                             " could not be read from disk (first: " +
                             (unreadableNames.empty() ? std::string("unknown") : unreadableNames.front()) +
                             ") - reconnect the source drive";
        NoteExportFailure(reason);
        ex.finishedFailed = true;
        SetRunText("Export failed - no files were written - " + GetExportRunReport().failureReason);
        ex.done = true;
        return;
    }

    // From here on every render reads a still picture of the mixer: engine
    // threads go on swapping and freeing the live voices' buffers. The
    // buffers go back before the run reports itself finished.
    const FrozenMixer frozen = FreezeMixer(live);
    AudioMixerState& mixer = *frozen->mixer;
    PublishEventGains(mixer, model.events);  // every file carries the gains the project holds

    // Built before the session export, which may empty the list once it has used it. The list
    // survives when WAV clips are wanted, because they need it later.
    std::vector<std::string> eventIxml = BuildEventIxmlTexts(model);
    const std::string sessionIxml = request.wav ? BuildSessionIxml(model, request) : std::string();

    MarkExportTiming("revert recipes");
    SetRunText("Fitting to delivery…");
    SetRunLabel("Delivery");
    DeliveryPlan plan;
    // The three calls build on each other: the fit fills the plan, KeepPlanAligned may replace it,
    // and BuildCompIxml then reads whichever plan is left.
    FitDelivery(plan, model.blocks, model.events, model.trackLayout, mixer, request.projectSampleRate,
                request.keepSourceChannels, true, request.clipGain);
    KeepPlanAligned(plan, model, request);
    BuildCompIxml(plan, model);
    MarkExportTiming("delivery fit");

    ReverbParams reverb;
    {
        // Copied once under the lock, so the session and the WAV files share one complete set of
        // reverb values.
        std::lock_guard<std::mutex> lock(mixer.engineMutex);
        reverb = mixer.reverb;
    }
    RunOutcome run;
    if (request.session) ExportSessionTarget(request, model, *frozen, plan, reverb, eventIxml, run);
    // A failed session does not stop the WAV targets, but a failed journal does, since their files
    // could not be undone after a crash.
    if (request.wav && !journal.disk.failed) ExportWavTargets(request, *frozen, plan, reverb, eventIxml, sessionIxml, run);

    // Files a writer's rollback withdrew were never delivered.
    run.delivered.erase(std::remove_if(run.delivered.begin(), run.delivered.end(),
                                       [&journal](const ExportedFile& f) { return journal.excluded.count(f.path) != 0; }),
                        run.delivered.end());
    ex.finalStage = true;

    // The last time this function itself looks at the cancel request; one raised later no longer
    // undoes the files. Cancelling is tested before the journal failure, so a run with both
    // reports itself as cancelled.
    if (ex.cancelRequested.load()) {
        // Finishing with false takes back what the run wrote, which is why the delivered list is
        // emptied as well.
        journal.Finish(false);
        ex.cancelled = true;
        run.delivered.clear();
        MarkExportTiming("cancelled");
        WriteExportTimingLog(request.baseName, int32_t(model.blocks.size()), false);
        SetRunText("Export cancelled - no files kept");
        ThawMixer(*frozen);
        ex.done = true;
        return;
    }

    // A run whose journal could not be kept is undone at once: had the program
    // been ended, nothing could have undone it.
    if (journal.disk.failed) {
        journal.Finish(false);
        run.delivered.clear();
        ex.finishedFailed = true;
        MarkExportTiming("journal failed");
        WriteExportTimingLog(request.baseName, int32_t(model.blocks.size()), false);
        SetRunText("Export failed - no files kept - " + GetExportRunReport().failureReason);
        ThawMixer(*frozen);
        ex.done = true;
        return;
    }

    // Every file the run keeps counts, the session's essence included.
    const int32_t filesKept =
        run.sessionFailed ? run.filesWritten : std::max(run.filesWritten, int32_t(journal.written.size()));
    journal.Finish(true);
    ex.firstDeliveredFile = run.delivered.empty() ? std::string() : run.delivered.front().path;
    // The report describes the fit, so it is written only if the plan was conformed, has something
    // to report, and the files it describes were in fact written.
    if (plan.conformed && !plan.report.empty() && !run.sessionFailed && run.filesWritten >= 1) {
        WriteDeliveryReport(request.destFolder, request.baseName, plan, run.delivered);
    }
    // The details and the summary are published for the recording step below and cleared right
    // after it, so they do not carry over into a later run.
    PublishPendingDeliveryDetails(plan);
    const PendingDeliveryDetails& pending = GetPendingDeliveryDetails();
    PublishDeliverySummary({pending.source, pending.report, pending.sourceTracks, pending.deliveredTracks,
                            pending.folds, pending.deferred});
    if (!run.delivered.empty()) {
        SetRunText("Recording provenance…");
        PrintContext print = request.print;
        print.model = &model;
        // The frozen mixer, the same one the files were rendered from. The prints must therefore
        // be recorded before ThawMixer.
        print.mixer = &mixer;
        print.prefs = &GetPreferences();
        RecordDeliveredPrints(run.delivered, "export", request, request.baseName, print);
    }
    ClearPendingDeliveryDetails();
    ClearDeliverySummary();
    // A run can count as failed and still keep its files: if the mix was written but the stems
    // were not, the mix stays and the summary names the stems.
    ex.finishedFailed = run.sessionFailed || !run.failedKinds.empty() || run.filesWritten == 0;
    ExportSummaryInput summary{request.baseName, run.sessionLabel, filesKept, run.sessionFailed, run.failedKinds,
                               request.destFolder};
    SetRunText(ComposeExportSummary(summary, plan));
    // Copied out of the run report, which the next run resets.
    ex.runNotes = GetExportRunReport().exportNote;
    ex.ptxNote = GetExportRunReport().sessionNote;
    MarkExportTiming("ledger, note, finish");
    WriteExportTimingLog(request.baseName, int32_t(model.blocks.size()), true);
    ThawMixer(*frozen);
    // Set last, once the outcome, the texts and the notes are in place for whoever waits on it.
    ex.done = true;
}

/*
 * Carries out what the interface and other threads have asked for or finished, in small steps made
 * to be called again and again. A request waits in a UIState field as a path, an index or a flag;
 * a step takes it, clears the field and acts, and one that cannot be served yet mostly stays there
 * for a later call. A picture goes from its pending field into the staged player of the load
 * thread, is opened there, and is moved into the shown player once the load state says it has
 * opened. The variations export runs as busy work, leaves its result in UIState and is reported by
 * a later step.
 */
#include "app/BackgroundResults.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ui/AppState.h"
#include "app/DropTarget.h"
#include "app/DroppedAudio.h"
#include "app/PictureRateQuestion.h"
#include "app/ProjectOpen.h"
#include "conform/PictureConform.h"
#include "conform/trace/TraceFile.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/ChangeHistory.h"
#include "conform/PictureTrace.h"
#include "conform/edl/KeptEdls.h"
#include "conform/reconform/ApplyReconform.h"
#include "conform/reconform/ReconformRun.h"
#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/StatusToast.h"
#include "core/SoundFileReader.h"
#include "core/ThreadGuards.h"
#include "delivery/variations/VariationsExport.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "platform/PlatformHooks.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/Version.h"
#include "ui/CurrentPrintContext.h"
#include "ui/UIState.h"
#include "ui/timeline/EventContextMenu.h"
#include "ui/timeline/EventSelection.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceCandidates.h"
#include "video/VideoPlayer.h"
#include "video/VideoTextures.h"
#include "edits/ProjectContext.h"
#include "edits/ProjectSettingsEdits.h"

namespace {

// The title is what the user reads; the key identifies the note, so PostNotCarriedNote can remove
// the one an earlier return left behind. Both uses must keep the same key.
constexpr const char* kNotCarriedNoteTitle = "Not carried from the return";
constexpr const char* kNotCarriedNoteKey = "reconform-not-carried";

// The reference audio of the shown picture has been collected.
bool gReferenceCollected = false;

// Clears the toast if it still shows this text, so a message that replaced it in the meantime
// stays up for its own time.
void ClearToastIf(std::string_view text) {
    StatusToast& toast = GetStatusToast();
    if (toast.text == text) {
        toast.text.clear();
        toast.seconds = 0.0f;
    }
}

// Serves one unload request. The request and its two options, unloadKeepsTrace and
// unloadResetVoices, are reset here, so an option set for this unload does not leak into the next
// one.
void StepVideoUnload(ProjectContext& ctx, UIState& ui) {
    VideoPlayer& player = GetVideoPlayer();
    if (!player.unloadRequested) return;
    player.unloadRequested = false;
    StopTraceAnalysisAndClear(ui.unloadKeepsTrace);
    ui.unloadKeepsTrace = false;
    UnloadVideo(player);
    // A project opening over the picture leaves nothing of the old one sounding.
    if (player.unloadResetVoices) ctx.mixer.ClearVoices();
    player.unloadResetVoices = false;
    // The next picture has its own reference audio, so StepReferenceAudioNote has to start
    // collecting again.
    gReferenceCollected = false;
    // The trace tab is left when the unload took the trace with it; a kept trace keeps its tab.
    if (ui.currentTab == TabTrace && !TraceDataShown()) ui.currentTab = TabEvents;
}

// Fills the load record from one of the two pending requests and starts the thread.
// StepVideoRequests calls it while the load state is idle, so the staged player is not in use by
// another load.
void StartVideoLoad(ProjectContext& ctx, UIState& ui, bool projectPicture) {
    VideoLoadThread& load = GetVideoLoadThread();
    // Assigning to a std::thread that is still joinable ends the program, so a finished but
    // unjoined thread is joined before a new one is stored.
    if (load.thread.joinable()) load.thread.join();
    PendingPicture& project = ui.pendingPicture;
    load.projectPicture = projectPicture;
    // These flags are copied before the pending request is reset below, because StepVideoResults
    // needs them after the load. An update or an undo drops the trace; an ordinary project opening
    // keeps it.
    load.dropTrace = projectPicture && (project.pictureUpdate || project.undoRestore);
    load.applyUpdate = projectPicture && project.pictureUpdate;
    if (projectPicture) {
        load.path = project.path;
        load.offset = project.start;
        project = PendingPicture{};
        if (!FileIsReadable(load.path)) {
            // A moved project picture opens nothing and says nothing; an
            // update waiting for it still has to end.
            if (load.applyUpdate) ApplyPendingPictureUpdate(ctx, false);
            // The state is still idle here and the pending request already reset, so the missing
            // file is not tried again on the next frame.
            return;
        }
    } else {
        load.path = std::move(ui.pendingUserVideo);
        load.offset = 0.0f;
        ShowToastFor(kLoadingVideoText, kLoadingVideoSeconds);
    }
    // A moved-from string has no guaranteed value, so it is emptied explicitly; otherwise the same
    // picture could look pending again.
    ui.pendingUserVideo.clear();
    project.pictureUpdate = project.undoRestore = false;
    // An earlier load may have been cancelled. Without this the old cancel would still count
    // against the new load, and StepVideoResults would treat it as superseded.
    ClearVideoLoadCancel();
    load.staged = VideoPlayer{};
    load.staged.device = CurrentVideoDevice();
    load.progress.store(0.0f);
    // Set before the thread exists, so the final state the thread stores cannot be overwritten by
    // this one.
    load.state.store(VideoLoadRunning);
    load.thread = std::thread([&load] {
        // Starts as false, so a load that ends without reaching the assignment is reported as
        // failed.
        bool opened = false;
        RunThreadGuarded("video load", [&] { opened = LoadVideo(load.staged, load.path); });
        load.state.store(opened ? VideoLoadOpened : VideoLoadFailed);
    });
}

// Decides what happens to a waiting picture, then to waiting cut lists, and last whether a load
// can start. The first part may empty pendingUserVideo, which is why userPending is read after it.
void StepVideoRequests(ProjectContext& ctx, UIState& ui) {
    VideoLoadThread& load = GetVideoLoadThread();
    if (!ui.pendingUserVideo.empty()) {
        // The picture is dropped rather than queued: the user is told and has to choose it again
        // after the update.
        if (IsConformRunning()) {
            ui.pendingUserVideo.clear();
            ShowToastFor("A picture update is under way", kPictureUpdateBusySeconds);
        } else if (ui.pendingUserVideo == ui.replacingPicture) {
            // Chosen to replace the picture: loaded as a new one, never matched.
            ui.replacingPicture.clear();
        } else if (NewPictureNeedsConform(ctx.model, ui.pendingUserVideo)) {
            // The match is long and backs the project up: it starts only once chosen.
            if (ui.pendingUserVideo == ui.matchingPicture)
                ConformBegin(ctx.model, ui.pendingUserVideo, ui.droppedEdlFiles);
            else
                AskAboutNewPicture(ui, ui.pendingUserVideo, GetVideoPlayer().fps, std::move(ui.droppedEdlFiles));
            // Both outcomes above have taken over the picture and its cut lists, so none of the
            // three may remain to trigger an ordinary load or an attachment below.
            ui.matchingPicture.clear();
            ui.pendingUserVideo.clear();
            ui.droppedEdlFiles.clear();
        } else {
            ui.matchingPicture.clear();  // nothing to match any more: an ordinary load
        }
    }
    const bool projectPending = ui.pendingPicture.loadRequested && !ui.pendingPicture.path.empty();
    // Cut lists are attached on their own once no picture is waiting, loading or being matched.
    // Lists dropped together with a picture therefore stay queued until its load has ended or the
    // match has taken them.
    if (!ui.droppedEdlFiles.empty() && ui.pendingUserVideo.empty() && !IsConformRunning() && !projectPending &&
        load.state.load() == VideoLoadIdle) {
        for (const std::string& path : ui.droppedEdlFiles) AttachEdlOrChangeList(ctx, path);
        ui.droppedEdlFiles.clear();
    }
    const bool userPending = !ui.pendingUserVideo.empty();
    if (!userPending && !projectPending) return;
    if (userPending) ui.pendingPicture = PendingPicture{};  // the user's picture wins
    const int32_t state = load.state.load();
    // A running load is asked to stop while the new request stays pending. StepVideoResults then
    // discards the old load and sets the state to idle, and a later call starts the new one.
    if (state == VideoLoadRunning)
        CancelVideoLoad();
    else if (state == VideoLoadIdle)
        StartVideoLoad(ctx, ui, !userPending);
}

// A user's picture sets the project's length and rate and shows it whole.
void AdoptUserPicture(ProjectContext& ctx, UIState& ui, const VideoPlayer& player) {
    // A picture the project takes in is saved with it, so closing asks first.
    AdoptPicture(ctx, player.startTime, player.duration, player.fps);
    // The view and playhead follow AdoptPicture because the whole length shown is read from the
    // project, which has just taken it from the picture.
    ui.viewStart = 0.0f;
    ui.viewEnd = ctx.model.totalDuration;
    ui.playheadTime = 0.0f;
    GetStatusToast().text.clear();
    GetStatusToast().seconds = 0.0f;
}

// Puts the staged picture on show; false when its first frame cannot be shown.
bool ShowStagedPicture(ProjectContext& ctx, UIState& ui, VideoLoadThread& load) {
    // The argument says whether the trace is kept: true for an ordinary project picture, false for
    // a user's picture, an update or an undo.
    StopTraceAnalysisAndClear(load.projectPicture && !load.dropTrace);
    VideoPlayer& player = GetVideoPlayer();
    // The old picture is released before the staged one is moved over it. If the first frame then
    // fails, no picture is shown at all; the old one does not come back.
    UnloadVideo(player);
    player = std::move(load.staged);
    load.staged = VideoPlayer{};
    if (!player.PrepareFrame()) {
        UnloadVideo(player);
        return false;
    }
    player.StartReferenceAudio();
    gReferenceCollected = false;
    FingerprintPictureAhead(load.path);
    const AudioMixerState& engine = ctx.mixer;
    SetReferenceAudioGain(engine.referenceMuted ? 0.0f : engine.refGain);
    player.currentPath = load.path;
    // The offset is the start saved with a project picture, and 0 for one the user chose.
    SetPictureStart(player, load.offset);
    ui.traceAutoStartBlocked = false;
    if (load.projectPicture)
        ClearToastIf(kLoadingVideoText);
    else
        AdoptUserPicture(ctx, ui, player);
    return true;
}

// Finishes a load that has opened or failed. While busy work or an export runs, it leaves the
// state untouched, so the result waits and no new load can start over the staged player.
void StepVideoResults(ProjectContext& ctx, UIState& ui) {
    VideoLoadThread& load = GetVideoLoadThread();
    const int32_t state = load.state.load();
    if ((state != VideoLoadOpened && state != VideoLoadFailed) || IsBusyOrExporting()) return;
    // Storing the final state is the last thing the thread does, so this join is short.
    if (load.thread.joinable()) load.thread.join();
    // A newer request or a cancel makes this result unwanted, whether it opened or not: an opened
    // one is unloaded unseen, and a failed one gives no message.
    const bool superseded = !ui.pendingUserVideo.empty() || ui.pendingPicture.loadRequested || load.cancel.load();
    bool shown = false;
    bool failed = false;
    if (state == VideoLoadOpened && superseded) {
        UnloadVideo(load.staged);
        load.staged = VideoPlayer{};
    } else if (state == VideoLoadOpened) {
        shown = ShowStagedPicture(ctx, ui, load);
        failed = !shown;
    } else {
        failed = !superseded;
    }
    if (failed)
        ShowNoteFor(load.projectPicture ? "Couldn't decode the project's video - use an H.264 .mp4 proxy."
                                        : "Couldn't decode this video - use an H.264 .mp4 proxy.",
                    kVideoDecodeFailureSeconds);
    // A picture update waiting on this load has to be ended in each case: discarded if superseded,
    // otherwise applied with whether the picture is on show. An ordinary load that was shown
    // restores the last update instead.
    if (load.applyUpdate) {
        if (superseded)
            DiscardPendingPictureUpdate();
        else
            ApplyPendingPictureUpdate(ctx, shown);
    } else if (shown) {
        RestoreLastPictureUpdate(ctx.model);
    }
    // Set last, since StepVideoRequests may reuse the staged player and the load record as soon as
    // it sees the idle state.
    load.state.store(VideoLoadIdle);
}

// Asks again on each call until the shown picture's reference audio is collected, then sets the
// flag so the limit message comes at most once per picture.
void StepReferenceAudioNote() {
    VideoPlayer& player = GetVideoPlayer();
    if (!player.loaded || gReferenceCollected) return;
    bool limited = false;
    if (!player.CollectReferenceAudio(&limited)) return;
    gReferenceCollected = true;
    if (limited) ShowToastFor("Video reference audio is limited to the first 60 minutes", kReferenceAudioLimitSeconds);
}

// The current trace is cleared before the file is read, so a file that cannot be read leaves no
// trace rather than the old one.
void StepTraceFile(UIState& ui) {
    if (ui.pendingTraceFile.empty()) return;
    const std::string path = std::move(ui.pendingTraceFile);
    ui.pendingTraceFile.clear();
    StopTraceAnalysisAndClear(false);
    if (!ReadTraceAnalysis(path)) {
        ShowNoteFor("Couldn't read this .qxtrace file.", kTraceReadFailureSeconds);
        return;
    }
    ui.currentTab = TabTrace;
    const size_t events = GetPictureTraceBlock().analysis.suggestions.size();
    ShowToastFor("Imported trace data - " + std::to_string(events) + " events.", kTraceImportedSeconds);
}

// Gathers the request and its context on the calling side and hands copies to the busy work. The
// context holds pointers to the model, the library, the mixer and the preferences, so these must
// outlive the export.
void StartVariationsExport(ProjectContext& ctx) {
    const int32_t count = GetPreferences().varCount;
    char text[kBusyTextSize];
    std::snprintf(text, sizeof text, "Rendering %d variations\xE2\x80\xA6", count);
    UIState& ui = GetUIState();
    VariationRequest request;
    request.events = ui.variationsEvents;
    request.name = CleanVariationName(FixedTextView(ui.variationName));
    request.folder = std::move(ui.variationsOutputFolder);
    ui.variationsOutputFolder.clear();
    BusyWorkState& bw = GetBusyWork();
    VariationsContext context;
    context.model = &ctx.model;
    context.collection = &GetLibraryCollection();
    context.live = &ctx.mixer;
    context.prefs = &GetPreferences();
    context.print = CurrentPrintContext(ctx);
    context.appVersion = kRunningVersion;
    context.cancel = &bw.cancelRequested;
    context.progress = [](float done) { GetBusyWork().progress.store(done); };
    // Shared by the work, which fills it, and the continuation, which reads it; shared ownership
    // keeps it alive until both are gone.
    auto result = std::make_shared<VariationsResult>();
    StartBusyWork(
        text,
        [result, context, request] {
            *result = ExportVariations(context, request);
            GetBusyWork().done.store(true, std::memory_order_release);
        },
        true, 0.0f);
    // The work was refused, so no continuation is left behind that a later job could run by
    // mistake.
    if (!bw.busy.load()) return;
    // Hands the result over through UIState. StepWorkRequests sees a first path or the pending
    // flag and calls ReportVariations when nothing is busy.
    bw.continuation = [result] {
        UIState& ui = GetUIState();
        ui.variationsFirstPath = std::move(result->firstPath);
        ui.variationsWritten = result->written;
        ui.variationsSilent = result->silent;
        ui.variationsNothingNote = std::move(result->playedNothingNote);
        // With every variation silent, or of nothing, there is no first file: the report still comes.
        if (ui.variationsFirstPath.empty() && (result->silent > 0 || !ui.variationsNothingNote.empty()))
            ui.variationsReportPending = true;
    };
}

// Shows the first file written, says how many there are and keeps a note
// that reveals the file again.
void ReportVariations(UIState& ui) {
    // Everything the export left is taken and reset before reporting, so the same result is not
    // reported again on the next frame.
    const std::string path = std::move(ui.variationsFirstPath);
    ui.variationsFirstPath.clear();
    const uint32_t n = ui.variationsWritten;
    const uint32_t silent = ui.variationsSilent;
    const std::string nothing = std::move(ui.variationsNothingNote);
    ui.variationsSilent = 0;
    ui.variationsNothingNote.clear();
    ui.variationsReportPending = false;
    if (!path.empty()) RevealPath(path);
    char text[160];
    std::snprintf(text, sizeof text, "Exported %u variation%s", n, n == 1 ? "" : "s");
    std::string report = text;
    if (silent > 0) {
        // A silent render of sounding sources is a fault, never a delivery.
        char fault[96];
        std::snprintf(fault, sizeof fault, " - %u came out silent although their sources are not, not written",
                      silent);
        report += fault;
    }
    if (!nothing.empty()) report += " - " + nothing;
    // With a fault or a note about nothing played, the whole report becomes status and note, and
    // the plain completion note with its Reveal button is skipped. For example, 4 written and 1
    // silent gives "Exported 4 variations - 1 came out silent ...".
    if (silent > 0 || !nothing.empty()) {
        ShowStatusAndNote(report);
        return;
    }
    ShowStatus(text);
    ActivityNote& note = AddActivityNote("Export complete", 0, {NoteAction{"Reveal", [path] { RevealPath(path); }}},
                                         "variations");
    note.detail = std::to_string(n) + (n == 1 ? " variation" : " variations");
    note.informational = true;
}

// The changes of a return that were not carried, each named, and a button
// that selects the events they touch.
void PostNotCarriedNote(ProjectContext& ctx, const ReconformApplied& applied) {
    // A return that carried everything also takes away the note of an earlier one, which would
    // otherwise describe changes that no longer apply.
    if (applied.notCarried.empty()) {
        RemoveActivityNote(kNotCarriedNoteKey);
        return;
    }
    // Negative indices and repeats are left out while the order is kept: 4, -1, 7, 4 becomes 4, 7.
    // If nothing remains, the note has no Select button.
    std::vector<int32_t> events;
    for (int32_t e : applied.notCarriedEvents)
        if (e >= 0 && std::find(events.begin(), events.end(), e) == events.end()) events.push_back(e);
    std::vector<NoteAction> actions;
    if (!events.empty()) {
        actions.push_back({"Select", [&ctx, events] {
                               // The indices may have gone stale since the note was posted.
                               std::vector<int32_t> valid;
                               for (int32_t e : events)
                                   if (IsValidEventIndex(ctx.model, e)) valid.push_back(e);
                               if (valid.empty()) return;
                               UIState& state = GetUIState();
                               state.selectedEvents = std::set<int32_t>(valid.begin(), valid.end());
                               // The first valid event in the order of the list becomes the
                               // current one, which need not be the lowest index in the set.
                               state.currentEvent = valid.front();
                               state.currentTab = TabEvents;
                               state.scrollToCurrentEvent = true;
                           }});
    }
    ActivityNote& note = AddActivityNote(kNotCarriedNoteTitle, 1, std::move(actions), kNotCarriedNoteKey);
    const size_t count = applied.notCarried.size();
    note.detail = std::to_string(count) + (count == 1 ? " change" : " changes");
    for (const std::string& line : applied.notCarried) note.extra += (note.extra.empty() ? "" : "\n") + line;
}

// The interface's part of an applied reconform: what it placed replaces the
// selection (an apply that selects nothing leaves none) and its new events are built.
void TakeAppliedReconform(ProjectContext& ctx, UIState& ui, const ReconformApplied& applied) {
    PostNotCarriedNote(ctx, applied);
    if (applied.changed) SelectReplacementEvents(ui, applied.select);
    if (!applied.select.empty()) ui.scrollToCurrentEvent = true;
    // Replaces any build request still waiting. StepBuildRequests picks this one up and rebuilds
    // the listed events.
    if (!applied.build.empty()) {
        ui.buildRequest = BuildRequest{};
        ui.buildRequest.kind = BuildRequestEvents;
        ui.buildRequest.eventIndices = applied.build;
    }
}

}  // namespace

// Empties the drop record into UIState. A dropped picture or trace replaces one still waiting,
// while cut lists, folders and audio files are added to what is queued.
void TakePendingDrops() {
    PendingDrops& drops = GetPendingDrops();
    UIState& ui = GetUIState();
    if (!drops.video.empty()) ui.pendingUserVideo = std::move(drops.video);
    if (!drops.trace.empty()) ui.pendingTraceFile = std::move(drops.trace);
    for (std::string& path : drops.changeDocuments) ui.droppedEdlFiles.push_back(std::move(path));
    for (std::string& folder : drops.folders) PendingLibraryFolders().push_back(PendingLibraryFolder{std::move(folder)});
    if (!drops.audio.empty()) {
        for (std::string& path : drops.audio) ui.droppedAudioFiles.push_back(std::move(path));
        // How and where the drop landed matters for audio alone, so a drop without audio leaves
        // the placement of files already queued as it was.
        ui.dropAsBed = drops.altAtDrop;
        ui.dropOnLibrary = drops.overLibrary;
        ui.dropOnBed = drops.overBed;
        ui.dropScene = drops.overScene;
    }
    drops.video.clear();
    drops.trace.clear();
    drops.changeDocuments.clear();
    drops.folders.clear();
    drops.audio.clear();
    drops.altAtDrop = drops.overLibrary = drops.overBed = false;
    drops.overScene = -1;
}

// Drops are taken first so they can be served in the same frame. The unload comes before the
// requests, so that when both are set the old picture is gone before a new load is started.
void StepPictureAndDropResults(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    TakePendingDrops();
    StepVideoUnload(ctx, ui);
    StepVideoRequests(ctx, ui);
    StepVideoResults(ctx, ui);
    StepReferenceAudioNote();
    StepTraceFile(ui);
    StepDroppedAudio(ctx);
}

// Each step reads the busy flag afresh, because one before it may have just started work: a
// variations export begun here makes the plan, the new reconform and the report wait.
void StepWorkRequests(ProjectContext& ctx) {
    UIState& ui = GetUIState();
    const bool exporting = IsExportRunning();
    // The index is taken before it is checked, so one that has gone stale is dropped instead of
    // being tried on each frame.
    if (ui.pendingRebuildEvent >= 0 && !GetBusyWork().busy.load() && !exporting) {
        const int32_t idx = ui.pendingRebuildEvent;
        ui.pendingRebuildEvent = -1;
        if (IsValidEventIndex(ctx.model, idx)) InvalidateEventBlocks(ctx.model, ctx.mixer, idx);
    }
    if (ui.variationsRequested && !GetBusyWork().busy.load() && !exporting) {
        ui.variationsRequested = false;
        StartVariationsExport(ctx);
    }
    // A finished plan is applied before a new run can clear its flag; it waits
    // while an export reads the project.
    if (GetReconformState().reconformReady.load(std::memory_order_acquire) && !GetBusyWork().busy.load() &&
        !exporting)
        TakeAppliedReconform(ctx, ui, ApplyReconformPlan(ctx));
    if (!ui.pendingReconformPath.empty() && !GetBusyWork().busy.load()) {
        const std::string path = std::move(ui.pendingReconformPath);
        ui.pendingReconformPath.clear();
        StartAAFReconform(path);
    }
    if ((!ui.variationsFirstPath.empty() || ui.variationsReportPending) && !GetBusyWork().busy.load())
        ReportVariations(ui);
}

// The path last warned about is remembered, so this can run on each frame and still warn once
// while the same picture is shown.
void StepCodecWarning() {
    const VideoPlayer& player = GetVideoPlayer();
    UIState& ui = GetUIState();
    if (!player.loaded || !player.decodeFailed || ui.lastCodecWarningPath == player.currentPath) return;
    ui.lastCodecWarningPath = player.currentPath;
    ShowStatusAndNote("This video's codec can't be decoded - use an H.264 .mp4 proxy");
}

// Reasons are matched to files by index, and a list shorter than the files is allowed. With 25
// files of which 3 are unsupported, the text opens with "25, not indexed", names 20 of the other
// 22, adds an ellipsis and ends with the count of 3.
std::string SkippedFilesDetail(const std::vector<std::string>& files, const std::vector<std::string>& reasons) {
    // A file without a reason was passed over for its name, which no format reads.
    auto unsupported = [&](size_t i) { return i >= reasons.size() || reasons[i].empty() || reasons[i] == kUnsupportedFormatText; };
    size_t formats = 0;
    for (size_t i = 0; i < files.size(); ++i) formats += unsupported(i) ? 1 : 0;
    if (formats == files.size()) return std::to_string(files.size()) + ", " + kUnsupportedFormatText;
    // Files in a format that is read, skipped for what is in them, are named
    // with the reason: a WAV is never called an unsupported format.
    std::string detail = std::to_string(files.size()) + ", not indexed";
    size_t listed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        if (unsupported(i)) continue;
        // The count is compared before it is raised, so the ellipsis appears when one more file
        // than the limit is found; exactly 20 files are listed without it.
        if (listed++ == kSkippedFilesNamed) {
            detail += "\n\xE2\x80\xA6";
            break;
        }
        detail += "\n" + files[i] + ": " + reasons[i];
    }
    if (formats > 0) detail += "\n" + std::to_string(formats) + " " + kUnsupportedFormatText;
    return detail;
}

// Reports each finished library, then the outcome of the scan as a whole. The note key contains
// the library's name, so each library has its own note.
void StepLibraryScanResults(LibraryCollection& collection) {
    for (const auto& [name, files] : collection.scanResults) {
        const std::string count = std::to_string(files) + (files == 1 ? " file" : " files");
        ActivityNote& note = AddActivityNote("Library scanned", 0, {}, "libscan:" + name);
        note.detail = name + ", " + count;
        ShowStatus("Scanned " + name + ", " + count);
    }
    collection.scanResults.clear();

    UIState& ui = GetUIState();
    const bool scanning = collection.scanning.load();
    // True on the one call where scanning has gone from running to stopped, so the outcome is
    // posted once. A notice takes precedence over the status text, and skipped files are reported
    // besides either.
    if (ui.scanWasRunning && !scanning) {
        // A stop's outcome is never reported as a success.
        if (collection.noticeText[0] != '\0') {
            PostActivityNote(collection.noticeText, 1);
        } else if (collection.statusText[0] != '\0') {
            const bool cancelled = std::strstr(collection.statusText, "cancelled") != nullptr;
            PostActivityNote(collection.statusText, cancelled ? 1 : 0);
        }
        if (!collection.unreadableFiles.empty()) {
            ActivityNote& note = AddActivityNote("Files skipped", 1, {}, "libscanskipped");
            note.detail = SkippedFilesDetail(collection.unreadableFiles, collection.unreadableReasons);
        }
    }
    ui.scanWasRunning = scanning;
}

/*
 * Opens a project in two steps around one shared OpenJob. DoOpenProjectAtPath checks the file,
 * refuses while other work runs, settles the lock and stops playback, then starts OpenJobParse as
 * busy work with OpenJobFinish as its continuation. The worker reads straight into the live model,
 * so gOpenPending marks the time in which model and session may belong to different projects. The
 * finishing step replaces the session, interface, picture, libraries, settings and sample rate, or
 * hands a failed read to FinishFailedOpen.
 */
#include "app/ProjectOpen.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "ui/AppState.h"
#include "app/ExportOptionFields.h"
#include "app/ProjectCommands.h"
#include "ui/UIState.h"
#include "build/LibraryFilters.h"
#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "core/ShapeType.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"
#include "library/WaveformOverview.h"
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/Prefs.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

namespace fs = std::filesystem;

namespace {

constexpr float kFileNotFoundSeconds = 3.0f;
constexpr float kBusyOpenSeconds = 4.0f;
constexpr float kOpenedSeconds = 4.0f;
constexpr float kLockWarningSeconds = 10.0f;
constexpr float kOpenFailedSeconds = 12.0f;
// The share of the progress bar that reading the file takes; the waveform overviews fill the rest.
constexpr float kReadProgress = 0.4f;

// From starting an open's reading until its finishing step ran (interface thread).
bool gOpenPending = false;

constexpr const char* kLockElsewhereText =
    "This project appears to be open on another computer or user account - saving here can overwrite their changes";
constexpr const char* kLockHereText = "This project is already open in another Tessaloom window";

// Last-write times of both files, compared; false when either is unreadable.
bool IsNewer(const std::string& a, const std::string& b) {
    int64_t sizeA = -1, sizeB = -1, timeA = 0, timeB = 0;
    // The comparison is strict, so a backup with the same time as the project file does not count
    // as newer.
    return GetFileSizeAndTime(a, &sizeA, &timeA) && GetFileSizeAndTime(b, &sizeB, &timeB) && timeA > timeB;
}

// A stale lock with a newer backup: the newest backup (or a copy of it) is
// offered, whichever number it has.
std::string OfferCrashBackup(const std::string& path) {
    std::string backup = NewestBackupPath(path);
    if (backup.empty() || !IsNewer(backup, path)) return {};
    // The backup itself is the fallback when the copy cannot be read or written.
    std::string offer = backup;
    std::string copy = RecoveredBackupCopyPath(backup);
    std::string bytes;
    // Copied through a temporary name, so a half-written copy is never offered.
    if (ReadWholeFile(backup, &bytes) && WriteFileAtomically(copy, bytes)) {
        offer = copy;
        // The copy tells when the work was saved, not when it was copied.
        std::error_code ec;
        fs::last_write_time(copy, fs::last_write_time(backup, ec), ec);
    }
    std::printf("[Recovery] Crash lock + newer backup - offering: %s\n", offer.c_str());
    return offer;
}


void InstallPicture(const ProjectReadResult& result) {
    VideoPlayer& player = GetVideoPlayer();
    if (player.exists) {
        player.loaded = false;
        player.unloadRequested = true;
        player.unloadResetVoices = true;
        // OpenJobFinish has already put the new project's trace in place, so unloading the old
        // picture must not clear it.
        GetUIState().unloadKeepsTrace = true;
    }
    // The old path and any load still under way go first, so that neither is taken for the picture
    // requested below.
    player.currentPath.clear();
    CancelVideoLoad();
    PendingPicture& pending = GetUIState().pendingPicture;
    pending.path = result.videoPath;
    // A picture that cannot be read is asked for in the dialog. Cancelling keeps the stored path,
    // and the load is requested with it all the same.
    if (!pending.path.empty() && !FileIsReadable(pending.path)) {
        std::string chosen = ShowVideoOpenDialog();
        if (!chosen.empty()) pending.path = chosen;
    }
    pending.start = result.videoStartTime;
    pending.loadRequested = !pending.path.empty();
}

// Folders are matched against the collection by their exact path text, and one already listed is
// not scanned again.
void InstallLibraries(ProjectContext& ctx, const ProjectReadResult& result) {
    LibraryCollection& collection = GetLibraryCollection();
    for (const std::string& folder : result.libraryPaths) {
        bool listed = false;
        for (const SFXLibrary& lib : collection.libraries)
            if (lib.folder == folder) listed = true;
        std::error_code ec;
        // Library paths are folders, which FileIsReadable never accepts.
        if (!listed && !collection.scanning.load() && fs::is_directory(folder, ec))
            StartLibraryScan(collection, folder, true, -1, false);
    }
    ReconcileLibraryFilters(collection.libraries, ctx.model);
}

void InstallSettings(ProjectContext& ctx, const ProjectSettings& s) {
    Preferences& p = GetPreferences();
    ForEachExportOption(p, s, [](auto& to, const auto& from) { to = from; });
    UIState& ui = GetUIState();
    ui.workAreaIn = s.workAreaIn;
    ui.workAreaOut = s.workAreaOut;
    // The scene list is replaced just below, so an index into the old list would point at an
    // unrelated scene.
    ui.selectedScene = -1;
    ProjectModel& model = ctx.model;
    model.scenes = s.scenes;
    model.conformHistory = s.conformHistory;
    model.pictureEdl = s.pictureEdl;
    AudioMixerState& mixer = ctx.mixer;
    StoreReverbParams(mixer.reverb, s.reverb);
    RelaxedStore(mixer.masterGain, s.masterGain);
    RelaxedStore(mixer.refGain, s.refGain);
    // Bounded by both counts: with 8 mixer groups and 6 stored gains, for example, groups 0 to 5
    // are set and the last two keep their gain.
    for (int i = 0; i < kMixerGroups && i < kProjectGroupGains; ++i) RelaxedStore(mixer.groupGains[i], s.groupGains[i]);
}

void InstallSampleRate(ProjectContext& ctx, int32_t rate) {
    GetPreferences().projectSampleRate = rate;
    AudioMixerState& mixer = ctx.mixer;
    mixer.PrepareEffects(rate);
    AudioOutput* output = AwaitAudioOutput();
    // Without an output, or when the rate is already in use, the mixer's own rate is left alone.
    // The preference above holds the project's rate in each case.
    if (!output || rate == mixer.sampleRate) return;
    output->SetSampleRate(rate);
    // A refused rate leaves the output at the old one; the engine stays with it.
    if (output->requestedRate == rate) mixer.sampleRate = rate;
}

void FinishFailedOpen(ProjectContext& ctx, const OpenJob& job) {
    // done tells the two failures apart. When set, the reader came to its end and reported an
    // error, so the open project stays and only its audio is loaded again. When not set, reading
    // broke off and the model may be half filled, which is why NewProject empties it.
    if (job.done) {
        ShowStatusAndNote(job.result.error.empty() ? "Couldn't open the project" : job.result.error);
        GetStatusToast().seconds = kOpenFailedSeconds;
        // The reading step had already emptied the engine.
        ProjectModel& model = ctx.model;
        if (model.hasBlocks && !model.blocks.empty()) RebuildCacheAsync(ctx.model, ctx.mixer, kLoadingAudioText, true);
        return;
    }
    NewProject(ctx);
    ShowStatusAndNote("Couldn't open the project - nothing was changed on disk. Reopen it from Recent.");
    GetStatusToast().seconds = kOpenFailedSeconds;
}

}  // namespace

// path is the project the session will belong to, readFrom the file to read when it differs, and
// force opens the content as untitled. Restoring a backup of a saved project passes the project's
// path, the backup as readFrom, and force false.
bool DoOpenProjectAtPath(ProjectContext& ctx, const std::string& path, const std::string& readFrom, bool force) {
    if (path.empty()) return false;
    const std::string source = readFrom.empty() ? path : readFrom;
    if (!FileIsReadable(source)) {
        ShowStatusAndNote("File not found");
        GetStatusToast().seconds = kFileNotFoundSeconds;
        return false;
    }
    // Refused before the lock and the recovery offer are touched: the open project keeps both.
    if (IsBusyOrExporting() || IsTraceAnalysisRunning()) {
        GetStatusToast().text = "Busy - open the project again in a moment";
        GetStatusToast().seconds = kBusyOpenSeconds;
        return false;
    }
    OpenFinishArgs args;
    args.path = path;
    args.source = source;
    args.force = force;
    args.hasReadFrom = !readFrom.empty();

    // Only a plain open looks at the lock. Restored work skips the check, so it cannot raise
    // another crash offer.
    if (!force && !args.hasReadFrom) {
        std::error_code ec;
        // A project that is open elsewhere or here is opened anyway; the warning travels to the
        // finishing step, which shows it last. In the other cases the old lock file is removed,
        // and OpenJobFinish writes a new one.
        switch (CheckProjectLock(path)) {
        case kLockOpenElsewhere:
            args.lockWarning = kLockElsewhereText;
            break;
        case kLockOpenHere:
            args.lockWarning = kLockHereText;
            break;
        case kLockStale:
            args.offerFile = OfferCrashBackup(path);
            fs::remove(LockFilePath(path), ec);
            break;
        default:
            fs::remove(LockFilePath(path), ec);
            break;
        }
    }
    ProjectSession& session = GetProjectSession();
    // An offer tied to a project file ends with this open. One for untitled work survives a plain
    // open, since nothing else would lead back to that work.
    if (force || !session.recoveryOffer.projectPath.empty()) WithdrawRecoveryOffer();

    GetUIState().playing = false;
    ctx.mixer.playing.store(false);
    // A conform of the old project's picture must not land in the new one.
    DiscardPictureConform();

    // Shared by the worker's step and the continuation, so it lives until both are gone. source
    // and args are copied into them because the caller's strings may not last that long, while ctx
    // is held by reference and has to outlive the open.
    auto job = std::make_shared<OpenJob>();
    StartBusyWork(kOpeningProjectText, [job, source, &ctx] { OpenJobParse(ctx, *job, source); }, false, -1.0f);
    gOpenPending = true;
    GetBusyWork().continuation = [job, args, &ctx] { OpenJobFinish(ctx, *job, args); };
    return true;
}

bool OpenAwaitingFinish() { return gOpenPending; }

void OpenJobParse(ProjectContext& ctx, OpenJob& job, const std::string& source) {
    // The engine is emptied before the model is rewritten. This is why a failed open has to load
    // the audio again.
    ctx.mixer.ResetForNewProject();
    ProjectModel& model = ctx.model;
    // Taken before the read: a change in between makes the next save ask.
    job.stamp = StampProjectFile(source);
    job.result = ReadProjectFile(source, model);
    if (job.result.ok) {
        ClearWaveformOverviews();
        BusyWorkState& bw = GetBusyWork();
        bw.progress.store(kReadProgress);
        const size_t n = model.events.size();
        for (size_t i = 0; i < n; ++i) {
            const SyncEvent& e = model.events[i];
            // Called for its side effect, so the overviews are requested while the progress bar is
            // up.
            if (e.shape == ShapeClip && !e.pinnedFile.empty()) GetWaveformOverview(e.pinnedFile);
            // With 4 events, the second brings the bar to 0.4 + 0.6 * 2 / 4 = 0.7 and the last to
            // 1.0. Without events the loop does not run, so there is no division by zero.
            bw.progress.store(kReadProgress + (1.0f - kReadProgress) * static_cast<float>(i + 1) / static_cast<float>(n));
        }
    }
    // Also set when the reader reported an error. It is a plain bool, so it has to be written
    // before the release store below, which publishes the whole job to the thread that sees the
    // flag.
    job.done = true;
    GetBusyWork().done.store(true, std::memory_order_release);
}

void OpenJobFinish(ProjectContext& ctx, const OpenJob& job, const OpenFinishArgs& args) {
    gOpenPending = false;
    if (!job.result.ok) {
        FinishFailedOpen(ctx, job);
        return;
    }
    const ProjectReadResult& result = job.result;
    UIState& ui = GetUIState();
    ProjectModel& model = ctx.model;
    ProjectSession& session = GetProjectSession();
    // The old project's background save must not refresh its lock after ours.
    JoinAutoSaveThread();

    // Undo steps, copied events and the selection below belong to the old model and must not be
    // applied to the new one.
    ClearUndoHistory(ctx);
    ui.copyBuffer = EventCopyBuffer{};
    session.projectPath = args.force ? std::string() : args.path;
    // Recovered work read from elsewhere is meant to replace the project file as it is now.
    session.projectStamp = args.force ? ProjectFileStamp{} : args.hasReadFrom ? StampProjectFile(args.path) : job.stamp;
    session.projectDescription = result.projectDescription;

    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    ui.focusedLayer = -1;
    ui.playheadTime = 0.0f;
    ui.viewStart = 0.0f;
    ui.viewEnd = model.totalDuration;
    ui.focusViewA = false;
    ui.focusViewB = false;
    for (int32_t& i : ui.interaction) i = -1;

    // The old analysis is stopped and the per-project state reset before the file's trace goes in;
    // the other way round, the new trace could be wiped.
    StopTraceAnalysisAndClear(false);
    PictureTraceBlock& trace = GetPictureTraceBlock();
    ResetProjectState();
    trace.analysis = result.optical;
    trace.detail = result.opticalDetail;
    trace.keepAbove = result.traceKeepAbove;
    Preferences& prefs = GetPreferences();
    prefs.spatialAmount = 0.0f;
    prefs.spatialDiffuse = 0.0f;
    ui.linkedGroups = result.linkedGroups;

    InstallPicture(result);
    InstallLibraries(ctx, result);
    InstallSettings(ctx, job.result.settings);
    InstallSampleRate(ctx, result.projectSampleRate);
    // Comes after InstallSampleRate, so the mixer handed over already has its final rate.
    if (model.hasBlocks) RebuildCacheAsync(ctx.model, ctx.mixer, kLoadingAudioText, true);

    if (args.force) {
        // Untitled work has no project file to guard, so the lock goes and the recent list stays
        // as it is.
        ReleaseProjectLock();
        // Restored work is safe once it is in this session's recovery file.
        if (args.hasReadFrom && AutoSave(std::string())) {
            std::error_code ec;
            // Reached only when the auto-save succeeded; otherwise the source stays, as it may be
            // the only copy on disk.
            fs::remove(args.source, ec);
        }
    } else {
        WriteProjectLock(args.path);
        AddRecentProject(session, args.path);
    }
    // Recovered work is not in the project file yet.
    NoteProjectSaved(ctx, ctx.revision.load());
    // Has to follow NoteProjectSaved; in the other order the recovered work would count as saved.
    if (args.hasReadFrom) NoteProjectChanged(ctx);
    session.autoSaveTimer = 0.0;

    if (args.hasReadFrom) {
        GetStatusToast().text = "Recovered unsaved work - save to keep it";
    } else if (!result.warning.empty()) {
        ShowStatusAndNote(result.warning);
    } else if (result.missingFiles.empty()) {
        ShowStatus("Project opened");
    } else {
        ShowStatusAndNote("Opened (some files missing)");
    }
    GetStatusToast().seconds = kOpenedSeconds;
    // Shown last so that it replaces the message above, and for 10 seconds instead of 4.
    if (!args.lockWarning.empty()) {
        ShowStatusAndNote(args.lockWarning);
        GetStatusToast().seconds = kLockWarningSeconds;
    }
    // Set only now, so a failed read raises no question and the saved file is already open when
    // the question appears. The last value turns the question on.
    if (!args.offerFile.empty()) session.recoveryOffer = RecoveryOffer{args.offerFile, args.path, true};
    SavePrefs();
}

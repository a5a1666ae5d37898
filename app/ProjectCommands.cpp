/*
 * Carries out the project commands: save, save as, new, open and what follows a confirmation.
 * Saves from the user go through SaveProject, which runs its refusals first, writes with
 * WriteLiveProject and only then updates the session; auto-save calls WriteLiveProject directly.
 * New and Open check for unsaved work and, if there is some, leave a pending action in the session
 * and raise a confirmation. ContinuePendingProjectAction later reads that state to choose between
 * quit, new and open, so the pending fields and confirmState have to be changed together.
 */
#include "app/ProjectCommands.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "ui/AppState.h"
#include "app/ExportOptionFields.h"
#include "app/FrameHelpers.h"
#include "app/ProjectFrame.h"
#include "app/ProjectOpen.h"
#include "app/SaveAfterCollect.h"
#include "ui/UIState.h"
#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "core/BusyWork.h"
#include "core/StatusToast.h"
#include "core/WorkerShutdown.h"
#include "delivery/BroadcastWav.h"
#include "delivery/BusTemplates.h"
#include "edits/BusLayoutEdits.h"
#include "engine/AudioMixerState.h"
#include "engine/EngineCalls.h"
#include "library/LibraryCollection.h"
#include "library/MissingSources.h"
#include "library/WaveformOverview.h"
#include "platform/FileDialogHooks.h"
#include "platform/PlatformHooks.h"
#include "project/AutoSave.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"
#include "project/ProjectLock.h"
#include "project/ProjectPaths.h"
#include "project/ProjectSession.h"
#include "edits/ProjectContext.h"
#include "ui/timeline/TimelineState.h"
#include "video/VideoPlayer.h"

namespace fs = std::filesystem;

namespace {

constexpr float kNewProjectSeconds = 30.0f;
constexpr float kNewProjectFps = 24.0f;
constexpr float kProjectSavedToastSeconds = 3.0f;
constexpr float kSaveRefusedToastSeconds = 8.0f;
constexpr float kSaveFailedToastSeconds = 3.0f;
constexpr float kConfirmSaveFailedToastSeconds = 8.0f;
constexpr float kChangedOnDiskToastSeconds = 10.0f;
constexpr float kNewProjectToastSeconds = 2.0f;

// True when both name one file on disk; false when either cannot be examined.
bool SameFileOnDisk(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// The undo hook, when one is installed, answers in place of the player, so a save then records the
// picture the hook reports.
void CurrentPicture(ProjectContext& ctx, std::string* path, float* start) {
    if (ctx.undoHooks.currentPicture) {
        ctx.undoHooks.currentPicture(path, start);
        return;
    }
    *path = GetVideoPlayer().currentPath;
    *start = GetVideoPlayer().startTime;
}

void CopyExportOptions(const Preferences& p, ProjectExportOptions& o) {
    ForEachExportOption(p, o, [](const auto& from, auto& to) { to = from; });
}

// Puts the playhead at 0 and the view from 0 to viewEnd; indices become -1, which stands for
// nothing selected, focused or being dragged.
void ClearSelectionAndView(UIState& ui, float viewEnd) {
    ui.selectedEvents.clear();
    ui.currentEvent = -1;
    ui.focusedLayer = -1;
    ui.playheadTime = 0.0f;
    ui.viewStart = 0.0f;
    ui.viewEnd = viewEnd;
    ui.focusViewA = false;
    ui.focusViewB = false;
    ui.focusViewMode = 0;
    for (int32_t& i : ui.interaction) i = -1;
}

}  // namespace

bool RefuseSaveWhileBusy() {
    if (!GetBusyWork().busy.load()) return false;
    ShowToastFor(kSaveWaitsForBusyWorkText, kRefusalToastSeconds);
    return true;
}

// A changed revision alone is not enough: a project with no events, file, scenes, picture, trace
// or imported markers holds nothing worth asking about.
bool HasUnsavedWork(ProjectContext& ctx) {
    const UIState& ui = GetUIState();
    if (!HasUnsavedChanges(ctx)) return false;
    const ProjectModel& model = ctx.model;
    const VideoPlayer& player = GetVideoPlayer();
    // A picture whose load has been requested but not finished counts as loaded, so work is not
    // judged empty in between.
    bool pictureLoaded = player.loaded || (ui.pendingPicture.loadRequested && !ui.pendingPicture.path.empty());
    return !model.events.empty() || !GetProjectSession().projectPath.empty() || !model.scenes.empty() ||
           pictureLoaded || PictureTraceLoaded() || !GetTimelineState().importedMarkers.empty();
}

// Gathers the live state from the model, mixer, preferences, interface and session and writes it
// to target. With a null picturePath the current picture is used and the pictureStart argument is
// overwritten by that picture's start.
bool WriteLiveProject(ProjectContext& ctx, const std::string& target, std::string* textOut, bool collect, const std::string* picturePath,
                      float pictureStart) {
    ProjectModel& model = ctx.model;
    const Preferences& prefs = GetPreferences();
    const UIState& ui = GetUIState();
    const AudioMixerState& mixer = ctx.mixer;
    const PictureTraceBlock& trace = GetPictureTraceBlock();
    const ProjectSession& session = GetProjectSession();

    std::string picture;
    if (picturePath)
        picture = *picturePath;
    else
        CurrentPicture(ctx, &picture, &pictureStart);
    std::vector<std::string> libraries;
    // Entries without a folder, such as palettes, have no path to record and are left out.
    for (const SFXLibrary& lib : GetLibraryCollection().libraries)
        if (!lib.folder.empty()) libraries.push_back(lib.folder);

    // The inputs mostly hold pointers, some of them to the local picture and libraries, so these
    // must stay alive and unchanged until WriteProjectFile returns.
    ProjectSaveInputs in;
    CopyExportOptions(prefs, in);
    in.model = &model;
    in.videoPath = &picture;
    in.videoStartTime = pictureStart;
    in.libraryPaths = &libraries;
    in.projectDescription = &session.projectDescription;
    in.projectSampleRate = prefs.projectSampleRate;
    in.reverb = &mixer.reverb;
    in.workAreaIn = ui.workAreaIn;
    in.workAreaOut = ui.workAreaOut;
    // A run still writing the record saves no trace.
    in.optical = PictureTraceLoaded() ? &trace.analysis : nullptr;
    in.opticalDetail = trace.detail;
    in.traceKeepAbove = trace.keepAbove;
    in.spatialAmount = prefs.spatialAmount;
    in.spatialDiffuse = prefs.spatialDiffuse;
    in.linkedGroups = &ui.linkedGroups;
    in.masterGain = mixer.masterGain;
    in.refGain = mixer.refGain;
    for (int i = 0; i < kProjectGroupGains; ++i) in.groupGains[i] = mixer.groupGains[i];
    in.collectAudio = collect;
    in.collectInBackground = collect;
    // Held through the whole write, so a thread that takes the same mutex cannot change the blocks
    // halfway through the file.
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    return WriteProjectFile(target, in, textOut);
}

namespace {

// Saves under chosen; a file another window changed since this one read or
// wrote it is replaced only when overwriteChanged, else the changed-on-disk
// confirmation comes up and nothing is written.
bool SaveProject(ProjectContext& ctx, const std::string& chosen, bool overwriteChanged) {
    if (chosen.empty()) return false;
    // A build or an open rewrites the model while it runs: a save now could
    // write events whose layers are not there yet.
    if (RefuseSaveWhileBusy()) return false;
    std::string path = chosen;
    if (!HasProjectExtension(path)) path += kProjectExtension;
    ProjectSession& session = GetProjectSession();
    if (RecoveryChoicePending(session.recoveryOffer) && SameFileOnDisk(path, session.recoveryOffer.projectPath)) {
        // The question stays up; saving now would bury the newer work.
        ShowStatus(kRecoveryChoiceFirstText);
        GetStatusToast().seconds = kSaveRefusedToastSeconds;
        return false;
    }
    // The target can differ from the path asked for. The next check covers that case: an existing
    // file there is refused unless it is the open project's own, because the user did not choose
    // that exact name.
    std::string target = EnsureProjectFolder(path);
    std::error_code ec;
    if (target != path && fs::exists(target, ec) && !SameFileOnDisk(target, session.projectPath)) {
        ShowStatusAndNote("A project with that name is already in that folder - choose another name");
        GetStatusToast().seconds = kSaveRefusedToastSeconds;
        return false;
    }
    // Only the open project's own file has a stamp to compare with; saving to another file skips
    // this check.
    if (!overwriteChanged && SameFileOnDisk(target, session.projectPath) &&
        ProjectFileChangedSince(target, session.projectStamp)) {
        // Read before confirmState is replaced two lines down. It records that a New, Open or Quit
        // was waiting on this save, so FinishChangedOnDisk can go on to it.
        session.changedAfterConfirmation = session.confirmState == kConfirmSaveChanges;
        session.changedTarget = target;
        session.confirmState = kConfirmChangedOnDisk;
        ShowStatusAndNote(kChangedOnDiskText);
        GetStatusToast().seconds = kChangedOnDiskToastSeconds;
        return false;
    }
    // Done before the write, so whatever it changes in the model is part of the file being saved.
    if (!IsBusyOrExporting()) RelinkMissingSources(ctx.model);
    // A background auto-save still writing would refresh the old lock after ours.
    JoinAutoSaveThread();
    // Taken before the write and handed to NoteProjectSaved afterwards. If the revision goes from
    // 41 to 42 during the write, 41 is noted as saved and the later change still counts as
    // unsaved.
    const uint64_t saving = ctx.revision.load();
    // A failed write returns before the session is touched: path, stamp and saved revision keep
    // describing the last good save.
    if (!WriteLiveProject(ctx, target, nullptr, true)) {
        // A full disk is the cause a user can mend at once: name it when it is.
        const std::string why = CheckFileFreeSpace(target, "");
        ShowStatusAndNote(why.empty() ? std::string("Save failed") : "Save failed - " + why);
        GetStatusToast().seconds = kSaveFailedToastSeconds;
        return false;
    }
    // An empty path means this is the project's first save, so the test has to come before
    // projectPath is assigned below.
    if (session.projectPath.empty()) RemoveRecoveryFiles();
    if (!session.recoveryOffer.projectPath.empty()) session.recoveryOffer.file.clear();
    session.projectPath = target;
    // Stamped after the write, so the next save compares against this version and does not take
    // our own write for another window's change.
    session.projectStamp = StampProjectFile(target);
    ForgetRecentFileDate(target);
    ShowStatus("Project saved");
    GetStatusToast().seconds = kProjectSavedToastSeconds;
    NoteProjectSaved(ctx, saving);
    session.autoSaveTimer = 0.0;
    AddRecentProject(session, target);
    WriteProjectLock(target);
    SavePrefs();
    return true;
}

// After the changed-on-disk confirmation's save: it is gone, and a save the
// save-changes confirmation asked for goes on to its New, Open or Quit.
void FinishChangedOnDisk(ProjectContext& ctx) {
    ProjectSession& session = GetProjectSession();
    session.confirmState = kConfirmNone;
    session.changedTarget.clear();
    if (session.changedAfterConfirmation) {
        session.changedAfterConfirmation = false;
        ContinuePendingProjectAction(ctx);
    }
}

}  // namespace

bool SaveProjectAs(ProjectContext& ctx, const std::string& chosen) { return SaveProject(ctx, chosen, false); }

// Saves to the target remembered when the confirmation came up, skipping only the changed-on-disk
// check; the other refusals still apply. If the save fails, the pending action is not carried on.
bool OverwriteChangedProject(ProjectContext& ctx) {
    ProjectSession& session = GetProjectSession();
    if (session.confirmState != kConfirmChangedOnDisk || !SaveProject(ctx, session.changedTarget, true)) return false;
    FinishChangedOnDisk(ctx);
    return true;
}

bool SaveChangedProjectElsewhere(ProjectContext& ctx) {
    if (GetProjectSession().confirmState != kConfirmChangedOnDisk) return false;
    const std::string path = ShowSaveProjectDialog(kSaveAsDialogTitle);
    // Cancelling the dialog leaves the confirmation up; the same file asks again.
    if (path.empty() || !SaveProject(ctx, path, false)) return false;
    FinishChangedOnDisk(ctx);
    return true;
}

// Returns an empty string when no dialog is installed or the user cancels. A saved project's name
// is suggested in the dialog; a new project gets no suggestion.
std::string ShowSaveProjectDialog(const std::string& title) {
    SaveFileDialogHook& hook = GetSaveFileDialogHook();
    if (!hook) return {};
    const std::string& current = GetProjectSession().projectPath;
    std::string chosen = hook(title, kProjectDialogExtension, current.empty() ? std::string() : ProjectStem(current));
    return chosen.empty() ? std::string() : ProjectFilePath(chosen);
}

// Empties the model, mixer, interface and session in place. It asks nothing about unsaved work, so
// callers have to settle that first; while an export or build runs it changes nothing.
void NewProject(ProjectContext& ctx) {
    if (IsBusyOrExporting()) {
        GetStatusToast().text = "Wait for the current export or build to finish";
        GetStatusToast().seconds = kRefusalToastSeconds;
        return;
    }
    UIState& ui = GetUIState();
    AudioMixerState& mixer = ctx.mixer;
    ProjectModel& model = ctx.model;
    ProjectSession& session = GetProjectSession();

    ui.playing = false;
    // Playback is stopped in the interface and the mixer before the events and blocks it plays
    // from are cleared.
    mixer.playing.store(false);
    DiscardPictureConform();
    mixer.ResetForNewProject();
    ClearUndoHistory(ctx);
    {
        // Events, blocks and the hasBlocks flag change under one lock, so a thread holding the
        // same mutex does not see some of them cleared and the others not.
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.events.clear();
        model.blocks.clear();
        model.hasBlocks = false;
    }
    model.userShapes.clear();
    model.bannedFiles.clear();
    model.bannedFileIds.clear();
    model.scenes.clear();
    model.conformHistory.clear();
    model.pictureEdl.clear();
    model.startTC = 0.0f;
    StopPlaybackAndReset(ctx.mixer, false);
    VideoPlayer& player = GetVideoPlayer();
    // This only requests the unload; the picture is not taken down within this function.
    if (player.exists) player.unloadRequested = true;
    model.totalDuration = kNewProjectSeconds;
    model.fps = kNewProjectFps;
    model.exportEQ = false;
    model.exportEQDecided = false;
    mixer.ResetForNewProject();
    RelaxedStore(mixer.masterGain, 1.0f);
    RelaxedStore(mixer.refGain, 1.0f);
    RelaxedFill<float>(mixer.groupGains, 1.0f);
    ResetTrackLayout(ctx);

    ClearSelectionAndView(ui, kNewProjectSeconds);
    ui.selectedScene = -1;
    ui.workAreaIn = -1.0f;
    ui.workAreaOut = -1.0f;
    ui.rangeDragStart = -1.0f;
    ui.rangeDragEnd = -1.0f;

    // The auto-save thread is joined first: a write still running could refresh the lock or leave
    // a recovery file after both were removed.
    JoinAutoSaveThread();
    ReleaseProjectLock();
    RemoveRecoveryFiles();
    if (!session.recoveryOffer.projectPath.empty()) session.recoveryOffer.file.clear();

    // Comes after the resets above, so the revision they leave behind counts as saved and the
    // empty project does not start out as changed.
    NoteProjectSaved(ctx, ctx.revision.load());
    session.autoSaveTimer = 0.0;
    session.projectPath.clear();
    session.projectStamp = ProjectFileStamp{};
    session.projectDescription.clear();
    ShowStatus("New project");
    GetStatusToast().seconds = kNewProjectToastSeconds;

    ui.copyBuffer = EventCopyBuffer{};
    ResetProjectState();
    session.confirmState = kConfirmNone;
    ClearWaveformOverviews();
}

// True means the request was taken up, not that the project is open: with unsaved work the path is
// only stored and the save-changes confirmation raised.
bool RequestOpenProject(ProjectContext& ctx, const std::string& path) {
    if (path.empty()) return false;
    if (RefuseCommandWhileBusy()) return false;
    if (HasUnsavedWork(ctx)) {
        ProjectSession& session = GetProjectSession();
        session.pendingProjectPath = path;
        session.confirmState = kConfirmSaveChanges;
        return true;
    }
    return DoOpenProjectAtPath(ctx, path, std::string(), false);
}

bool RequestNewProject(ProjectContext& ctx) {
    if (RefuseCommandWhileBusy()) return false;
    if (HasUnsavedWork(ctx)) {
        ProjectSession& session = GetProjectSession();
        // An empty pending path is how ContinuePendingProjectAction tells New from Open; a path
        // left from an earlier request would open that project instead.
        session.pendingProjectPath.clear();
        session.confirmState = kConfirmSaveChanges;
        return true;
    }
    NewProject(ctx);
    return true;
}

// Quit is tested first, then an empty pending path means New, and otherwise the stored project is
// opened.
void ContinuePendingProjectAction(ProjectContext& ctx) {
    ProjectSession& session = GetProjectSession();
    if (session.quitPending) {
        session.confirmState = kConfirmNone;
        session.quitPending = false;
        QuitAction& quit = GetQuitAction();
        // Without an installed quit action the pending quit is dropped and no clean-up runs.
        if (quit) {
            CleanUpBeforeQuit();
            quit();
        }
        return;
    }
    // confirmState is not cleared here because NewProject does it at its end; if it refuses while
    // busy, the confirmation stays up.
    if (session.pendingProjectPath.empty()) {
        NewProject(ctx);
        return;
    }
    // The path is taken out of the session before opening starts. A moved-from string has no
    // guaranteed content, hence the explicit clear.
    std::string path = std::move(session.pendingProjectPath);
    session.pendingProjectPath.clear();
    session.confirmState = kConfirmNone;
    DoOpenProjectAtPath(ctx, path, std::string(), false);
}

// A project without a file asks for one first, and cancelling that dialog leaves the confirmation
// and the pending action as they were. The action runs only after a successful save.
bool SaveFromConfirmation(ProjectContext& ctx) {
    if (RefuseSaveWhileBusy()) return false;
    std::string path = GetProjectSession().projectPath;
    if (path.empty()) path = ShowSaveProjectDialog(kSaveDialogTitle);
    if (path.empty()) return false;
    if (!SaveProjectAs(ctx, path)) {
        // The file changed on disk: that confirmation asks now.
        if (GetProjectSession().confirmState == kConfirmChangedOnDisk) return false;
        ShowStatusAndNote("Save failed - your work is still open. Try Save As to another location.");
        GetStatusToast().seconds = kConfirmSaveFailedToastSeconds;
        return false;
    }
    ContinuePendingProjectAction(ctx);
    return true;
}

// Drops the pending action along with the question. A quitPending left set would turn a later save
// before Open into a quit, as quitting is tested first.
void CloseConfirmation() {
    ProjectSession& session = GetProjectSession();
    session.confirmState = kConfirmNone;
    session.quitPending = false;
    session.pendingProjectPath.clear();
    session.changedTarget.clear();
    session.changedAfterConfirmation = false;
}

// Sets the default layout and copies its loudness targets to the mixer before the current bus
// template, if there is one, is applied on top.
void ResetTrackLayout(ProjectContext& ctx) {
    ProjectModel& model = ctx.model;
    model.trackLayout = TrackLayout();
    AudioMixerState& mixer = ctx.mixer;
    // Bounded by both counts, so neither the mixer's groups nor the layout's are indexed past
    // their end.
    for (int i = 0; i < kMixerGroups && i < kMaxBusses; ++i)
        mixer.groupTargetLufs[i] = model.trackLayout.groups[i].targetLUFS;
    if (const BusTemplate* current = FindCurrentBusTemplate()) {
        CurrentBusTemplateName() = current->name;
        NormalizeTrackLayout(ctx, *current);
    }
}

void ResetProjectState() {
    TimelineState& timeline = GetTimelineState();
    timeline.importedMarkers.clear();
    timeline.importedScenes.clear();
    timeline.importedSource.clear();
}

// The hooks keep a reference to ctx, which has to outlive them. Auto-save writes with collecting
// off, while SaveProject turns it on.
void InstallProjectServices(ProjectContext& ctx) {
    AutoSaveHooks& hooks = GetAutoSaveHooks();
    hooks.writeProject = [&ctx](const std::string& target, std::string* textOut) {
        return WriteLiveProject(ctx, target, textOut, false);
    };
    hooks.hasUnsavedWork = [&ctx] { return HasUnsavedWork(ctx); };
    SetWorkerShutdownStep(WorkerShutdownStep::AutoSave, &JoinAutoSaveThread);
    CollectSaveHooks collect;
    collect.hasUnsavedWork = [&ctx] { return HasUnsavedWork(ctx); };
    collect.saveProjectAs = [&ctx](const std::string& path) { return SaveProjectAs(ctx, path); };
    SetCollectSaveHooks(std::move(collect));
}

void CleanUpAtWindowClose(ProjectContext& ctx) {
    // The model is looked at only once no worker can still be writing into it.
    JoinAllWorkers();
    // An open cut short has read another file into the model; the work it
    // replaced was saved or discarded before it started.
    if (OpenAwaitingFinish() || !HasUnsavedWork(ctx)) {
        CleanUpBeforeQuit();
        return;
    }
    SavePrefs();
    AutoSave(GetProjectSession().projectPath);
}

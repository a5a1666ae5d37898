/*
 * Drives a project through new, open, save, auto-save, crash recovery and quit, and checks the
 * session, the status toast, the model, the lock file and the files on disk. Opens and reloads run
 * on a worker, so a test starts the work and then runs frames until the busy flag falls; before
 * that the session still describes the old project. Most of this state is global, hence the
 * fixture's reset on both sides of a test. Crashes are staged with a lock file naming an ended
 * process, other windows with real child processes.
 */
#include "ui/AppState.h"
#include "app/BuildJob.h"
#include "app/CommandInput.h"
#include "app/ProjectCommands.h"
#include "app/ProjectFrame.h"
#include "app/ProjectOpen.h"
#include "app/BackgroundResults.h"
#include "app/QuitSequence.h"
#include "app/ShellState.h"
#include "app/UndoCommands.h"
#include "conform/reconform/ReconformRun.h"
#include "engine/EventRenderQueue.h"
#include "platform/PlatformHooks.h"
#include "ui/UIState.h"
#include "core/Activity.h"
#include "core/FileUtil.h"
#include "delivery/BroadcastWav.h"
#include "platform/FileDialogHooks.h"
#include "tests/platform/HeadlessImGui.h"
#include "project/AutoSave.h"
#include "project/Backups.h"
#include "project/Prefs.h"
#include "project/ProjectFile.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "project/RecoveryPath.h"
#include "project/UserFolders.h"
#include "platform/FileDialogHooks.h"
#include "core/ShapeType.h"
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "ui/timeline/TimelineState.h"

#include "AppTestSupport.h"
#include "PopupButtons.h"
#include "../project/ProcessHelpers.h"
#include "../project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>
#include <mutex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The exact text of a lock file held by the given process on this install. Tests compare it with
// what the program wrote, and also plant it with a live, an ended or their own process id to stage
// who holds the project.
std::string LockOf(pid_t pid) { return "pid=" + std::to_string(pid) + "\ninstall=" + InstallId() + "\n"; }

// Empties events, layers and scenes under the mutex that guards the layers. The modified flag, the
// session and the other model fields stay as they are, so a caller that wants a clean project also
// marks it saved.
void ClearModel() {
    ProjectModel& model = TestProject().model;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    model.events.clear();
    model.blocks.clear();
    model.hasBlocks = false;
    model.scenes.clear();
}

// Unsaved work: one event and the modified flag.
void MakeEdit(float time = 1.0f) {
    SyncEvent e;
    e.time = time;
    TestProject().model.events.push_back(e);
    MarkTestProjectChanged();
}

// Stays true after the worker has set its done flag, until a later frame has finished the work.
// Waiting for this to fall therefore covers the finishing step too.
bool Busy() { return GetBusyWork().busy.load(); }

}  // namespace

// Gives each test an empty, untitled project in a user folder of its own, with default preferences
// and a clock the test controls.
class ProjectLifecycleTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        // The remembered install id, recovery path and note would belong to the previous test's
        // folder, so they are dropped once the new folder is in place and before anything asks for
        // them.
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        detail::ForgetRecoveryNoteForTests();
        ResetAppStates();
        UseFakeClock(100.0);
        ClearModel();
        GetProjectSession() = ProjectSession{};
        GetTimelineState() = TimelineState{};
        GetPreferences() = Preferences{};
        InstallProjectServices(TestProject());
    }
    void TearDown() override {
        // The order matters: the worker and the auto-save thread may still use the model, the
        // session and the folder, so both are ended before any of these is cleared. The user
        // folder is given up last.
        FramesUntil([] { return !Busy(); });
        JoinAutoSaveThread();
        TakeAutoSaveResult();
        ReleaseProjectLock();
        ClearModel();
        ResetAppStates();
        GetProjectSession() = ProjectSession{};
        GetAutoSaveHooks() = AutoSaveHooks{};
        detail::ForgetInstallIdForTests();
        detail::ForgetRecoveryPathForTests();
        UserFolderEnv::TearDown();
    }

    // A saved project with n events at root/<name>/<name>.qxproj, then a new empty one.
    std::string SavedProject(const std::string& name, int events) {
        for (int i = 0; i < events; ++i) MakeEdit(static_cast<float>(i));
        EXPECT_TRUE(SaveProjectAs(TestProject(), root_ + "/" + name + ".qxproj"));
        // Saving puts the file in a folder of its own: root/Reel.qxproj is stored as
        // root/Reel/Reel.qxproj. The session knows the real path, which must be read before
        // NewProject empties it.
        std::string path = GetProjectSession().projectPath;
        NewProject(TestProject());
        return path;
    }

    // A saved project with one event, auto-saved later with two, left by a crash.
    std::string CrashedProject() {
        std::string path = SavedProject("Reel", 1);
        // Only a backup newer than the project is offered. Ageing the file by an hour makes the
        // difference certain, whatever the resolution of the file times.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
        // The model is empty after SavedProject, so these two edits are the whole content of the
        // backup, against one event in the project file. Tests tell the two versions apart by that
        // count.
        MakeEdit();
        MakeEdit(2.0f);
        EXPECT_TRUE(AutoSave(path));
        // A lock naming a process that has ended is what the next open takes for a crash.
        WriteFile(LockFilePath(path), LockOf(EndedProcessId()));
        // The crashed run's memory is gone as well: without this the test's own project would
        // still hold the two events as unsaved work.
        ClearModel();
        MarkTestProjectSaved();
        return path;
    }

    // Opens a project and runs frames until the work has ended. False means the open was refused
    // at once or was still busy when the frames ran out. True doesn't mean the project was read,
    // since a damaged file also gets this far; callers check the toast or the session for that.
    bool Open(const std::string& path, const std::string& readFrom = "", bool force = false) {
        if (!DoOpenProjectAtPath(TestProject(), path, readFrom, force)) return false;
        return FramesUntil([] { return !Busy(); });
    }

    const std::string& Toast() { return GetStatusToast().text; }
    float ToastSeconds() { return GetStatusToast().seconds; }
};

TEST_F(ProjectLifecycleTest, OpenReadsOnTheWorkerAndFinishesOnALaterFrame) {
    std::string path = SavedProject("Reel", 2);
    ASSERT_EQ(path, root_ + "/Reel/Reel.qxproj");
    ASSERT_TRUE(DoOpenProjectAtPath(TestProject(), path, "", false));
    // No frame has run since the start, so the session has no path yet, even if the worker has
    // already read the file.
    EXPECT_TRUE(Busy());
    EXPECT_TRUE(GetProjectSession().projectPath.empty());
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));

    EXPECT_EQ(GetProjectSession().projectPath, path);
    EXPECT_EQ(TestProject().model.events.size(), 2u);
    EXPECT_EQ(Toast(), "Project opened");
    EXPECT_FLOAT_EQ(ToastSeconds(), 4.0f);
    EXPECT_FALSE(ProjectModified());
    // The open also takes the lock: the file names this process, which is what a second window
    // would find.
    EXPECT_EQ(HeldLockPath(), LockFilePath(path));
    EXPECT_EQ(ReadFile(LockFilePath(path)), LockOf(getpid()));
    EXPECT_EQ(GetProjectSession().recentProjects.front(), path);
}

TEST_F(ProjectLifecycleTest, DamagedFileKeepsTheOpenProject) {
    std::string good = SavedProject("Good", 1);
    ASSERT_TRUE(Open(good));
    std::string bad = root_ + "/Bad.qxproj";
    // The text stops inside the events array. The damage is found only once the worker reads the
    // file, so the open starts normally and the project already open, with its one event, has to
    // survive the failure.
    WriteFile(bad, "{\n  \"format\": \"Tessaloom\",\n  \"version\": 12,\n  \"events\": [\n");
    ASSERT_TRUE(Open(bad));
    EXPECT_EQ(Toast(), "Project file is damaged - ends before the project is complete (truncated). It was not "
                       "opened, so nothing is lost; try a copy in its Backups folder");
    EXPECT_FLOAT_EQ(ToastSeconds(), 12.0f);
    EXPECT_EQ(GetProjectSession().projectPath, good);
    EXPECT_EQ(TestProject().model.events.size(), 1u);
}

TEST_F(ProjectLifecycleTest, AnotherProjectDropsTheConformOfTheOldOnesPicture) {
    const std::string path = SavedProject("Next", 1);
    // Two rounds for the two ways of replacing a project: the first makes a new one, the second
    // opens one. The conform state is filled again in each round because the round before has
    // dropped it.
    for (int open = 0; open < 2; ++open) {
        PictureUpdate& update = GetPictureUpdate();
        update.pending = true;
        update.keptEdlText = "the first project's cut list";
        PendingChangeListText() = "the first project's change list";
        if (open == 1) {
            ASSERT_TRUE(Open(path));
        } else {
            NewProject(TestProject());
        }
        EXPECT_FALSE(GetPictureUpdate().pending) << open;
        EXPECT_TRUE(GetPictureUpdate().keptEdlText.empty()) << open;
        EXPECT_TRUE(PendingChangeListText().empty()) << open;
        EXPECT_FALSE(IsConformRunning()) << open;
    }
}

TEST_F(ProjectLifecycleTest, OpenRefusalsSayWhy) {
    // An empty path is refused without a word, while a path that leads nowhere gets a message.
    EXPECT_FALSE(DoOpenProjectAtPath(TestProject(), "", "", false));
    EXPECT_TRUE(Toast().empty());
    EXPECT_FALSE(DoOpenProjectAtPath(TestProject(), root_ + "/none.qxproj", "", false));
    EXPECT_EQ(Toast(), "File not found");
    EXPECT_FLOAT_EQ(ToastSeconds(), 3.0f);

    std::string path = SavedProject("Reel", 1);
    // The flag is set by hand with no worker behind it, so no frame would ever finish this work.
    // It has to be cleared here, as the tear-down waits for it.
    GetBusyWork().busy = true;
    EXPECT_FALSE(DoOpenProjectAtPath(TestProject(), path, "", false));
    EXPECT_EQ(Toast(), "Busy - open the project again in a moment");
    GetBusyWork().busy = false;
}

TEST_F(ProjectLifecycleTest, ProjectOpenInAnotherWindowStillOpens) {
    std::string path = SavedProject("Shared", 1);
    // A lock counts as another window's only while its process lives and is not this one, so a
    // real child is needed.
    pid_t child = StartSleepingChild();
    ASSERT_GT(child, 0);
    WriteFile(LockFilePath(path), LockOf(child));
    // The result is kept and the child stopped before the assertion, which would otherwise leave
    // the child running when it fails.
    bool opened = Open(path);
    StopChild(child);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Toast(), "This project is already open in another Tessaloom window");
    EXPECT_FLOAT_EQ(ToastSeconds(), 10.0f);
    EXPECT_EQ(GetProjectSession().projectPath, path);
    // The project opens in spite of the notice, and the lock then names this process instead of
    // the child.
    EXPECT_EQ(ReadFile(LockFilePath(path)), LockOf(getpid()));
}

TEST_F(ProjectLifecycleTest, SaveAsPutsEveryProjectInItsOwnFolder) {
    MakeEdit();
    // The name without a folder of its own gets one: A/B.qxproj becomes A/B/B.qxproj.
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/A/B.qxproj"));
    std::string path = root_ + "/A/B/B.qxproj";
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(GetProjectSession().projectPath, path);
    EXPECT_EQ(Toast(), "Project saved");
    EXPECT_FLOAT_EQ(ToastSeconds(), 3.0f);
    EXPECT_FALSE(ProjectModified());
    EXPECT_EQ(HeldLockPath(), LockFilePath(path));

    // In place, and through the folder-less name of the same file.
    EXPECT_TRUE(SaveProjectAs(TestProject(), path));
    EXPECT_TRUE(SaveProjectAs(TestProject(), root_ + "/A/B.qxproj"));
    EXPECT_EQ(GetProjectSession().projectPath, path);

    // The extension check is exact.
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/x.QXPROJ"));
    // The upper-case ending counts as part of the name, so it appears in the folder name and again
    // in front of the real extension.
    EXPECT_EQ(GetProjectSession().projectPath, root_ + "/x.QXPROJ/x.QXPROJ.qxproj");
}

TEST_F(ProjectLifecycleTest, SaveAsRefusesAnotherProjectsFile) {
    fs::create_directories(root_ + "/C");
    WriteFile(root_ + "/C/C.qxproj", "another project");
    MakeEdit();
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/Mine.qxproj"));
    // This name leads to C/C.qxproj, which exists and is not the open project's file. The refusal
    // must leave both that file and the session's path alone.
    EXPECT_FALSE(SaveProjectAs(TestProject(), root_ + "/C.qxproj"));
    EXPECT_EQ(Toast(), "A project with that name is already in that folder - choose another name");
    EXPECT_FLOAT_EQ(ToastSeconds(), 8.0f);
    EXPECT_EQ(ReadFile(root_ + "/C/C.qxproj"), "another project");
    EXPECT_EQ(GetProjectSession().projectPath, root_ + "/Mine/Mine.qxproj");
}

TEST_F(ProjectLifecycleTest, NewAndCloseAskBeforeDroppingWork) {
    MakeEdit();
    EXPECT_TRUE(HasUnsavedWork(TestProject()));
    // True says the request was taken, here by putting up the question. The event is still there
    // until the question is answered.
    EXPECT_TRUE(RequestNewProject(TestProject()));
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
    EXPECT_EQ(TestProject().model.events.size(), 1u);

    CloseConfirmation();
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmNone);
    EXPECT_EQ(TestProject().model.events.size(), 1u);

    EXPECT_TRUE(RequestOpenProject(TestProject(), root_ + "/Other.qxproj"));
    EXPECT_EQ(GetProjectSession().pendingProjectPath, root_ + "/Other.qxproj");
    EXPECT_TRUE(RequestNewProject(TestProject()));
    // The newer request replaces the older one. Were the path kept, the answer below would open
    // the other project instead of making a new one.
    EXPECT_TRUE(GetProjectSession().pendingProjectPath.empty());

    ContinuePendingProjectAction(TestProject());  // Discard
    EXPECT_TRUE(TestProject().model.events.empty());
    EXPECT_EQ(Toast(), "New project");
    EXPECT_FLOAT_EQ(ToastSeconds(), 2.0f);
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmNone);
    EXPECT_FALSE(ProjectModified());
    EXPECT_FLOAT_EQ(TestProject().model.totalDuration, 30.0f);
    EXPECT_FALSE(HasUnsavedWork(TestProject()));
}

TEST_F(ProjectLifecycleTest, ImportedMarkersAloneAreUnsavedWork) {
    MarkTestProjectChanged();
    // The modified flag alone is not enough: with an empty model there is nothing to lose. One
    // imported marker changes that, even without an event.
    EXPECT_FALSE(HasUnsavedWork(TestProject()));
    GetTimelineState().importedMarkers.emplace_back();
    EXPECT_TRUE(HasUnsavedWork(TestProject()));
    NewProject(TestProject());
    EXPECT_TRUE(GetTimelineState().importedMarkers.empty());
}

TEST_F(ProjectLifecycleTest, TimedAutoSaveWaitsForTheIntervalAndForBusyWork) {
    MakeEdit();
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/Reel.qxproj"));
    std::string path = GetProjectSession().projectPath;
    MakeEdit(2.0f);
    GetPreferences().autoSaveInterval = 300.0f;

    GetBusyWork().busy = true;
    // Time spent busy is not counted: 400 s is past the interval of 300 s, yet the timer stays at
    // 0 and no save falls due when the work ends.
    StepTimedAutoSave(TestProject(), 400.0f);
    EXPECT_DOUBLE_EQ(GetProjectSession().autoSaveTimer, 0.0);
    GetBusyWork().busy = false;

    // 299 s is one short of the interval; the next step brings it to 300 s, starts the save and
    // sets the timer back to 0.
    StepTimedAutoSave(TestProject(), 299.0f);
    EXPECT_FALSE(fs::exists(BackupPath(path, 1)));
    StepTimedAutoSave(TestProject(), 1.0f);
    EXPECT_DOUBLE_EQ(GetProjectSession().autoSaveTimer, 0.0);
    JoinAutoSaveThread();
    // A step of no length adds no time, but it picks up the result of the thread that has just
    // been joined and shows the toast.
    StepTimedAutoSave(TestProject(), 0.0f);
    EXPECT_EQ(Toast(), "Auto-saved (backup)");
    EXPECT_FLOAT_EQ(ToastSeconds(), 2.0f);
    EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
    // Only a backup was written. The project file is still behind the model, so the flag stays.
    EXPECT_TRUE(ProjectModified());
}

TEST_F(ProjectLifecycleTest, ARefusedAutoSaveStartIsRetriedFiveSecondsLater) {
    static int attempts = 0;
    // The counter is static so that the lambda reaches it without a capture, and is set back here
    // in case the test runs more than once in a process.
    attempts = 0;
    GetAutoSaveHooks().writeProject = [](const std::string&, std::string*) {
        ++attempts;
        return false;
    };
    MakeEdit();
    GetPreferences().autoSaveInterval = 300.0f;
    StepTimedAutoSave(TestProject(), 300.0f);
    EXPECT_EQ(attempts, 1);
    // A refusal sets the timer to 300 - 5 = 295 s. The step of 4.5 s ends at 299.5 s, still short;
    // the next 0.5 s reaches 300 s and makes the second attempt.
    EXPECT_DOUBLE_EQ(GetProjectSession().autoSaveTimer, 295.0);
    StepTimedAutoSave(TestProject(), 4.5f);
    EXPECT_EQ(attempts, 1);
    StepTimedAutoSave(TestProject(), 0.5f);
    EXPECT_EQ(attempts, 2);
    EXPECT_DOUBLE_EQ(GetProjectSession().autoSaveTimer, 295.0);
}

TEST_F(ProjectLifecycleTest, UntitledWorkIsRecoveredAndRestoredAcrossRuns) {
    // First run, a real process: untitled work auto-saved, then killed.
    int saved[2];
    // Made before the fork, so that both processes hold its ends and the child can report when its
    // save is on disk.
    ASSERT_EQ(pipe(saved), 0);
    pid_t first = fork();
    if (first == 0) {
        MakeEdit(3.0f);
        // An empty path stands for an untitled project, whose auto-save goes to the recovery file
        // instead of a numbered backup.
        char ok = AutoSave("") ? 'y' : 'n';
        if (write(saved[1], &ok, 1) != 1) _exit(1);
        // The child must not return into the test framework, where it would go on as a second test
        // run. It waits here to be killed.
        for (;;) pause();
    }
    ASSERT_GT(first, 0);
    char ok = 0;
    ASSERT_EQ(read(saved[0], &ok, 1), 1);
    close(saved[0]);
    close(saved[1]);
    StopChild(first);  // SIGKILL: no clean-up ran
    ASSERT_EQ(ok, 'y');
    const std::string recovery = AppDataFolder() + "/Recovery/Untitled.recovery.qxproj";
    ASSERT_TRUE(fs::exists(recovery));
    // The child's edit was made in its own copy of the memory. Only the file passes from the first
    // run to the second.
    ASSERT_TRUE(TestProject().model.events.empty());

    // Second run.
    RunRecoveryStartupStep();
    std::string copy = GetProjectSession().recoveryOffer.file;
    ASSERT_FALSE(copy.empty());
    EXPECT_NE(copy.find("Untitled.recovered-"), std::string::npos);
    // The file was moved to the name with "recovered" in it, not copied, which frees the usual
    // recovery path for this run's own auto-saves.
    EXPECT_FALSE(fs::exists(recovery));
    UpdateRecoveryOfferNote(TestProject());
    ASSERT_FALSE(GetActivityNotes().empty());
    ActivityNote& note = GetActivityNotes().front();
    EXPECT_EQ(note.key, "recovery");
    EXPECT_EQ(note.title, "Auto-save available");
    EXPECT_EQ(note.detail.size(), 5u);
    ASSERT_EQ(note.actions.size(), 2u);
    EXPECT_EQ(note.actions[0].label, "Restore");
    EXPECT_EQ(note.actions[1].label, "Discard");

    note.actions[0].run();
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    // The restored project is still untitled and modified: nothing has given it a path, and the
    // work is not in any project file yet.
    EXPECT_TRUE(GetProjectSession().projectPath.empty());
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(TestProject().model.events.size(), 1u);
    EXPECT_EQ(Toast(), "Recovered unsaved work - save to keep it");
    // The work is on disk again under the usual recovery path, so it stays covered although the
    // copy it came from is gone.
    EXPECT_TRUE(fs::exists(RecoveryPath()));
    EXPECT_FALSE(fs::exists(copy));
    // The note list follows the offer only when it is updated, so the note is looked for after
    // another call.
    UpdateRecoveryOfferNote(TestProject());
    EXPECT_TRUE(GetActivityNotes().empty() || GetActivityNotes().front().key != "recovery");
}

TEST_F(ProjectLifecycleTest, DiscardDeletesRecoveredWork) {
    fs::create_directories(fs::path(RecoveryPath()).parent_path());
    std::string copy = fs::path(RecoveryPath()).parent_path().string() + "/Untitled.recovered-20260101-000000.qxproj";
    WriteFile(copy, "{}");
    // The empty second field marks untitled work, with no project file that the copy belongs to.
    GetProjectSession().recoveryOffer = RecoveryOffer{copy, ""};
    UpdateRecoveryOfferNote(TestProject());
    ASSERT_EQ(GetActivityNotes().front().key, "recovery");
    // The second action is Discard. It deletes the file at once, while the note goes with the next
    // update.
    GetActivityNotes().front().actions[1].run();
    EXPECT_FALSE(fs::exists(copy));
    UpdateRecoveryOfferNote(TestProject());
    EXPECT_TRUE(GetActivityNotes().empty());
}

TEST_F(ProjectLifecycleTest, RestoreRefusedWhileEditsAreUnsaved) {
    GetProjectSession().recoveryOffer = RecoveryOffer{root_ + "/x.qxproj", ""};
    MakeEdit();
    RestoreBackupProject(TestProject());
    EXPECT_EQ(Toast(), "Save or close the current session first, then Restore");
    EXPECT_FLOAT_EQ(ToastSeconds(), 5.0f);
    EXPECT_FALSE(Busy());
    // The offer is not used up by the refusal, so Restore works later, once the edits are saved or
    // closed.
    EXPECT_FALSE(GetProjectSession().recoveryOffer.file.empty());
}

TEST_F(ProjectLifecycleTest, CrashedProjectOffersItsNewerBackup) {
    std::string path = CrashedProject();

    ASSERT_TRUE(Open(path));
    // The offer points to a copy under a name of its own, not to the numbered backup, which later
    // auto-saves would move along.
    std::string copy = root_ + "/Reel/Backups/Reel.backup1-recovered.qxproj";
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, copy);
    EXPECT_EQ(GetProjectSession().recoveryOffer.projectPath, path);
    // The open itself shows the saved file with its one event. The two events of the backup come
    // in only through the restore.
    EXPECT_EQ(TestProject().model.events.size(), 1u);

    RestoreBackupProject(TestProject());
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    EXPECT_EQ(GetProjectSession().projectPath, path);
    EXPECT_EQ(TestProject().model.events.size(), 2u);
    // The restored events are not in the project file yet, so the project counts as modified
    // although it has its path again.
    EXPECT_TRUE(ProjectModified());
    // In contrast to recovered untitled work, the copy stays in the Backups folder after the
    // restore.
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_TRUE(GetProjectSession().recoveryOffer.file.empty());
}

// The restore-or-keep question in headless frames: the pointer is swept over
// the popup until the button is under it, then clicked.
class RecoveryQuestionTest : public ProjectLifecycleTest {
protected:
    void SetUp() override {
        ProjectLifecycleTest::SetUp();
        headless::CreateContext();
        headless::MouseAway();
    }
    void TearDown() override {
        // The toolkit's context was created last, so it goes first.
        ImGui::DestroyContext();
        ProjectLifecycleTest::TearDown();
    }
    // One whole toolkit frame that draws nothing but the question. It is static and takes no
    // arguments so that the button search can call it again and again.
    static void Frame() {
        ImGui::NewFrame();
        DrawRecoveryQuestion(TestProject());
        ImGui::Render();
    }
    static ImGuiWindow* Question() {
        // ImGui keeps its record of a window after the window has closed, so a non-null result
        // says only that it was drawn at some time. Whether it is up now is told by its Active
        // flag.
        return ImGui::FindWindowByName(kRecoveryQuestionId);
    }
    static bool ClickButton(const char* label) {
        ImVec2 at;
        // False when no button with that label is found in the popup; the position is only used
        // after a hit.
        if (!FindPopupButton(kRecoveryQuestionId, label, &Frame, &at)) return false;
        headless::Click(at, [] { Frame(); });
        headless::MouseAway();
        // One more frame with the pointer away, so that callers see the state after the click and
        // not the frame of the click itself.
        Frame();
        return true;
    }
};

TEST_F(RecoveryQuestionTest, OpeningAfterACrashAsksOnceWithBothTimesAndSavingWaitsForTheAnswer) {
    const std::string path = CrashedProject();
    const std::string saved = ReadFile(path);
    ASSERT_TRUE(Open(path));
    ASSERT_TRUE(RecoveryChoicePending(GetProjectSession().recoveryOffer));
    // ImGui can spend the first frame of a new popup measuring it while hidden, so a second one is
    // drawn before the window is looked up.
    Frame();
    Frame();
    ASSERT_NE(Question(), nullptr);
    EXPECT_TRUE(Question()->Active);
    const std::string text = RecoveryQuestionText(path, GetProjectSession().recoveryOffer.file);
    const std::string newer = FileWriteTimeText(BackupPath(path, 1), "%Y-%m-%d at %H:%M");
    const std::string older = FileWriteTimeText(path, "%Y-%m-%d at %H:%M");
    // If both times read the same, the two searches below could not show which time stands where.
    // The hour taken off the project file keeps them apart.
    EXPECT_NE(newer, older);
    EXPECT_NE(text.find("auto-saved on " + newer), std::string::npos) << text;
    EXPECT_NE(text.find("saved file from " + older), std::string::npos) << text;

    // Save, even Save As onto the project, waits: the newer work would be buried.
    MakeEdit(3.0f);
    EXPECT_FALSE(SaveProjectAs(TestProject(), path));
    EXPECT_EQ(Toast(), kRecoveryChoiceFirstText);
    // Compared with the text read before the open, so even a rewrite with other content would
    // show.
    EXPECT_EQ(ReadFile(path), saved);
    // Nor does a timed auto-save write a backup that could push the offered one out.
    GetPreferences().autoSaveInterval = 0.0f;
    // With an interval of 0 the auto-save is due on the next step. Had it been written, the
    // offered backup would have moved from number 1 to number 2, which is where the check looks.
    StepTimedAutoSave(TestProject(), 1.0f);
    JoinAutoSaveThread();
    EXPECT_FALSE(fs::exists(BackupPath(path, 2)));
    MarkTestProjectSaved();

    ASSERT_TRUE(ClickButton(kKeepSavedFileLabel));
    EXPECT_FALSE(RecoveryChoicePending(GetProjectSession().recoveryOffer));
    Frame();
    EXPECT_FALSE(Question()->Active) << "asked once";
    // The same save that was refused above goes through now that the choice is made.
    EXPECT_TRUE(SaveProjectAs(TestProject(), path));
    EXPECT_TRUE(fs::exists(root_ + "/Reel/Backups/Reel.backup1-recovered.qxproj")) << "the newer work is kept aside";
}

TEST_F(RecoveryQuestionTest, RestoringBringsTheNewerWorkBack) {
    const std::string path = CrashedProject();
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(TestProject().model.events.size(), 1u);
    Frame();
    ASSERT_TRUE(ClickButton(kRestoreNewerWorkLabel));
    // The click only starts the restore; the backup is read on the worker like any other project.
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    EXPECT_EQ(GetProjectSession().projectPath, path);
    EXPECT_EQ(TestProject().model.events.size(), 2u);
    EXPECT_TRUE(ProjectModified());
    EXPECT_FALSE(RecoveryChoicePending(GetProjectSession().recoveryOffer));
    EXPECT_TRUE(SaveProjectAs(TestProject(), path)) << "the choice is made: saving keeps the restored work";
}

TEST_F(ProjectLifecycleTest, SaveKilledAfterRotatingOffersTheNewestBackupThere) {
    std::string path = SavedProject("Reel", 1);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    MakeEdit();
    ASSERT_TRUE(AutoSave(path));
    // Killed between rotating and moving the next backup in: number 1 is gone.
    RotateBackups(path, kBackupCount);
    // Rotation has moved the only backup from number 1 to number 2. The checks below depend on
    // this gap.
    ASSERT_FALSE(fs::exists(BackupPath(path, 1)));
    WriteFile(LockFilePath(path), LockOf(EndedProcessId()));
    ClearModel();
    MarkTestProjectSaved();

    ASSERT_TRUE(Open(path));
    // With number 1 missing, the search goes on to number 2 instead of concluding that there is no
    // backup.
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, root_ + "/Reel/Backups/Reel.backup2-recovered.qxproj");
}

TEST_F(ProjectLifecycleTest, OwnOrStaleLocksOpenQuietly) {
    std::string path = SavedProject("Reel", 1);
    // A lock with this process's own id is not another window's, so the plain message is expected
    // and no notice.
    WriteFile(LockFilePath(path), LockOf(getpid()));
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(Toast(), "Project opened");
    NewProject(TestProject());

    // Stale, but no backup newer than the project: nothing to offer.
    WriteFile(LockFilePath(path), LockOf(EndedProcessId()));
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(Toast(), "Project opened");
    EXPECT_TRUE(GetProjectSession().recoveryOffer.file.empty());
    EXPECT_EQ(ReadFile(LockFilePath(path)), LockOf(getpid()));
}

TEST_F(ProjectLifecycleTest, FailedSaveChangesNothing) {
    MakeEdit();
    // A plain file called F makes it impossible to create the folder F/X, whatever rights the test
    // runs with.
    WriteFile(root_ + "/F", "a file where the folder would go");
    EXPECT_FALSE(SaveProjectAs(TestProject(), root_ + "/F/X.qxproj"));
    EXPECT_EQ(Toast(), "Save failed");
    EXPECT_FLOAT_EQ(ToastSeconds(), 3.0f);
    // The session must not take over the new path or its lock before the file is written.
    // Otherwise the next save would go to a project that was never created.
    EXPECT_TRUE(GetProjectSession().projectPath.empty());
    EXPECT_TRUE(ProjectModified());
    EXPECT_TRUE(HeldLockPath().empty());
}

TEST_F(ProjectLifecycleTest, ASaveFailedOnAFullDiskSaysSo) {
    MakeEdit();
    WriteFile(root_ + "/F", "a file where the folder would go");
    // The save still fails because of the plain file; the free space decides only what the message
    // says. 3 << 20 bytes is reported as 3 MB free.
    SetDeliveryFreeSpaceQueryForTests([](const std::string&, uint64_t& available) {
        available = uint64_t(3) << 20;
        return true;
    });
    const bool saved = SaveProjectAs(TestProject(), root_ + "/F/X.qxproj");
    // The query is global and the fixture doesn't reset it, so it is taken out as soon as the save
    // has returned.
    SetDeliveryFreeSpaceQueryForTests(nullptr);
    EXPECT_FALSE(saved);
    EXPECT_EQ(Toast(), "Save failed - disk full (3 MB free)");
    EXPECT_TRUE(ProjectModified());
}

TEST_F(ProjectLifecycleTest, TrackLayoutResetKeepsTheModifiedFlag) {
    TestProject().model.trackLayout.busCount = 7;
    // Set before the reset, to show that resetting the layout doesn't clear it.
    MarkTestProjectChanged();
    ResetTrackLayout(TestProject());
    // Compared with a freshly constructed layout, so the test follows the default if that changes.
    EXPECT_EQ(TestProject().model.trackLayout.busCount, TrackLayout().busCount);
    EXPECT_TRUE(ProjectModified());
}

TEST_F(ProjectLifecycleTest, WindowCloseAutoSavesUnsavedWorkForTheNextStart) {
    MakeEdit();
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/Reel.qxproj"));
    std::string path = GetProjectSession().projectPath;
    MakeEdit(2.0f);
    CleanUpAtWindowClose(TestProject());
    EXPECT_TRUE(fs::exists(BackupPath(path, 1)));
    // The lock stays behind. Once this process has ended, the next open finds a lock without a
    // living owner and a newer backup, the same picture as after a crash, and offers the work.
    EXPECT_EQ(ReadFile(LockFilePath(path)), LockOf(getpid()));
}

TEST_F(ProjectLifecycleTest, OnlyARealOpenAwaitsItsFinish) {
    // Other work that happens to show the same text is no open.
    StartBusyWork(kOpeningProjectText, [] { GetBusyWork().done.store(true); }, false, -1.0f);
    EXPECT_FALSE(OpenAwaitingFinish());
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));

    std::string other = SavedProject("Other", 2);
    ClearModel();
    MarkTestProjectSaved();
    ASSERT_TRUE(RequestOpenProject(TestProject(), other));
    ASSERT_TRUE(Busy());
    // The status text may change while the open runs; the open is still pending.
    std::snprintf(GetBusyWork().busyText, sizeof GetBusyWork().busyText, "%s", "Reading pictures");
    // The text no longer matches the one an open starts with, so this holds only if the pending
    // open is tracked apart from what is displayed.
    EXPECT_TRUE(OpenAwaitingFinish());
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    EXPECT_FALSE(OpenAwaitingFinish());
}

TEST_F(ProjectLifecycleTest, WindowClosedDuringAnOpenWritesNothingForTheOldProject) {
    std::string other = SavedProject("Other", 2);
    MakeEdit();
    ASSERT_TRUE(SaveProjectAs(TestProject(), root_ + "/Reel.qxproj"));
    std::string path = GetProjectSession().projectPath;
    MakeEdit(2.0f);
    ASSERT_TRUE(RequestOpenProject(TestProject(), other));
    ContinuePendingProjectAction(TestProject());  // Discard
    ASSERT_TRUE(Busy());
    // Other is read into the model; the window closes before the finishing frame.
    ASSERT_TRUE(FramesUntil([] { return GetBusyWork().done.load(); }));
    // The model holds the events of Other while the session still names Reel, so a backup written
    // now would store the wrong events as Reel's. The lock goes too: its edit was discarded, and
    // there is nothing to offer at the next start.
    CleanUpAtWindowClose(TestProject());
    EXPECT_FALSE(fs::exists(BackupPath(path, 1)));
    EXPECT_FALSE(fs::exists(LockFilePath(path)));
}

TEST_F(ProjectLifecycleTest, CtrlSAlwaysSaysWhatItDid) {
    headless::CreateContext();  // the save lets go of the toolkit's keys
    int asked = 0;
    // An empty answer stands for a cancelled dialog. The counter shows that neither save below
    // asks for a name.
    GetSaveFileDialogHook() = [&asked](const std::string&, const std::string&, const std::string&) {
        ++asked;
        return std::string();
    };
    // An untitled project with nothing in it: nothing to save, and it says so.
    DispatchCommand(TestProject(), Command::Save);
    EXPECT_EQ(Toast(), "No changes to save");
    EXPECT_EQ(asked, 0);

    // A saved project without changes is written again and says so.
    const std::string path = SavedProject("Reel", 1);
    ASSERT_TRUE(Open(path));
    ASSERT_FALSE(ProjectModified());
    // Emptied so that the text checked next can only come from this command and not from the steps
    // before it.
    GetStatusToast() = StatusToast{};
    DispatchCommand(TestProject(), Command::Save);
    EXPECT_EQ(Toast(), "Project saved");
    EXPECT_EQ(asked, 0);
    // The hook refers to a local of this test, so it has to go before the test ends.
    GetSaveFileDialogHook() = nullptr;
    ImGui::DestroyContext();
}

// A build takes the layers of the events it rebuilds away before it makes
// new ones: a save in between would keep the events without their layers.
TEST_F(ProjectLifecycleTest, NoSaveIsWrittenWhileBusyWorkRewritesTheModel) {
    MakeEdit();
    ProjectModel& model = TestProject().model;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // A layer names its event by index, so this one belongs to the single event made above.
        model.blocks.emplace_back().eventIdx = 0;
        model.hasBlocks = true;
    }
    model.events[0].locked = true;
    const std::string path = root_ + "/Reel.qxproj";
    std::atomic<bool> release{false}, cleared{false};
    // Stands in for a build: it takes the layers out, reports that, waits for the test and puts
    // them back. It works on the test's locals by reference, so the test has to see it finish
    // before returning.
    StartBusyWork(kRebuildingText, [&] {
        std::vector<ResultBlock> kept;
        {
            // The mutex is held only for the swap and is free during the wait. A save that ignored
            // the busy work could then take it and write the event without its layer; with the
            // mutex held, the test would merely block.
            std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
            kept.swap(model.blocks);
        }
        cleared.store(true);
        // The wait is bounded, at 20000 rounds of 1 ms or somewhat over 20 s, so a failed check
        // can't leave the worker running forever.
        for (int i = 0; i < 20000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        model.blocks.swap(kept);
        // Set last, once the layers are back, because frames may finish the work from here on.
        GetBusyWork().done.store(true);
    }, false, -1.0f);
    ASSERT_TRUE(Busy());
    ASSERT_TRUE(FramesUntil([&] { return cleared.load(); }));

    EXPECT_FALSE(SaveProjectAs(TestProject(), path));
    EXPECT_EQ(Toast(), kSaveWaitsForBusyWorkText);
    // Puts the save question up by hand, to see that a refused save from there neither answers nor
    // closes it.
    GetProjectSession().confirmState = kConfirmSaveChanges;
    GetStatusToast() = StatusToast{};
    EXPECT_FALSE(SaveFromConfirmation(TestProject()));
    EXPECT_EQ(Toast(), kSaveWaitsForBusyWorkText) << "the refusal is what the user reads";
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges) << "the question stays up";
    EXPECT_FALSE(fs::exists(path)) << "nothing half-built reaches the disk";
    GetProjectSession().confirmState = kConfirmNone;

    release.store(true);
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    ASSERT_TRUE(SaveProjectAs(TestProject(), path));
    // Read into a model of its own, so the checks see what is on disk and not what is still in
    // memory.
    ProjectModel read;
    ASSERT_TRUE(ReadProjectFile(GetProjectSession().projectPath, read).ok);
    EXPECT_EQ(read.blocks.size(), 1u);
    EXPECT_TRUE(read.events[0].locked);
}

namespace {

// One window in a process of its own: it runs the step it is sent and
// answers 1 when everything the step checks held, else 0.
class WindowProcess {
public:
    // Forks on construction, so the child starts with a copy of all that the test has set up and
    // shares only the files with it afterwards. In the child the constructor never returns: it
    // answers steps until a read or write fails and then exits. If a pipe or the fork fails, the
    // process id is not positive and every step counts as failed.
    explicit WindowProcess(std::function<bool(char)> steps) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        for (char step; ::read(toChild_[0], &step, 1) == 1;) {
            char ok = 0;
            // An exception counts as a failed step. Let out, it would unwind into the copy of the
            // test framework that the child carries.
            try {
                ok = steps(step) ? 1 : 0;
            } catch (...) {
            }
            if (::write(fromChild_[1], &ok, 1) != 1) break;
        }
        ::_exit(0);
    }
    ~WindowProcess() {
        // The child holds a copy of the write end of its own pipe, so closing this side doesn't
        // end its read. The kill below does that, and the wait keeps it from staying behind as a
        // zombie.
        for (int fd : {toChild_[0], toChild_[1], fromChild_[0], fromChild_[1]}) ::close(fd);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A step that does not answer within 20 s fails.
    bool Run(char step) {
        char ok = 0;
        // A child that never started, one that stays silent for 20000 ms and a step whose checks
        // failed all end in the same false.
        if (pid_ <= 0 || ::write(toChild_[1], &step, 1) != 1) return false;
        pollfd answer{fromChild_[0], POLLIN, 0};
        return ::poll(&answer, 1, 20000) == 1 && ::read(fromChild_[0], &ok, 1) == 1 && ok == 1;
    }

private:
    pid_t pid_ = -1;
    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
};

// The shapes of the saved events in file order. A file that can't be read gives the single value
// -1, which keeps it apart from a readable project without events.
std::vector<int32_t> ShapesOnDisk(const std::string& path) {
    ProjectModel model;
    std::vector<int32_t> shapes;
    if (!ReadProjectFile(path, model).ok) return {-1};
    for (const SyncEvent& e : model.events) shapes.push_back(e.shape);
    return shapes;
}

// Adds an event whose shape serves as a mark, so that the file shows afterwards which window's
// work it holds.
void AddShape(int32_t shape, float time) {
    MakeEdit(time);
    TestProject().model.events.back().shape = shape;
}

}  // namespace

TEST_F(ProjectLifecycleTest, TwoWindowsOnOneProjectNeverSaveOverEachOther) {
    const std::string path = SavedProject("Shared", 1);
    // MakeEdit leaves the shape at its default, which is a Spot. The lists below all start with
    // this event.
    ASSERT_EQ(ShapesOnDisk(path), (std::vector<int32_t>{ShapeSpot}));
    const std::string elsewhere = root_ + "/Elsewhere.qxproj";
    // No worker of this process may hold a lock the windows' copies would inherit.
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    JoinAutoSaveThread();
    // Each window opens the project in its own process, as a second start with no path does.
    WindowProcess a([&](char step) {
        switch (step) {
        case 'o':
            return Open(path) && TestProject().model.events.size() == 1;
        case 's':  // a Bloom, saved over B's save: nothing is written, the confirmation asks
            AddShape(ShapeBloom, 5.0f);
            return !SaveProjectAs(TestProject(), path) && GetProjectSession().confirmState == kConfirmChangedOnDisk &&
                   Toast() == kChangedOnDiskText && ProjectModified();
        case 'c':  // cancelled, and asked again by the next save
            CloseConfirmation();
            return GetProjectSession().confirmState == kConfirmNone && !SaveProjectAs(TestProject(), path) &&
                   GetProjectSession().confirmState == kConfirmChangedOnDisk;
        case 'e':  // saved under another name
            // Answers the file dialog with a fixed path. The hook is set in the child's memory
            // only, so the test itself has nothing to reset.
            GetSaveFileDialogHook() = [&](const std::string&, const std::string&, const std::string&) {
                return elsewhere;
            };
            return SaveChangedProjectElsewhere(TestProject()) && GetProjectSession().confirmState == kConfirmNone &&
                   GetProjectSession().projectPath == root_ + "/Elsewhere/Elsewhere.qxproj" &&
                   !ProjectModified();
        }
        return false;
    });
    // Forked from the test process, not from the first window, so it too starts without an open
    // project.
    WindowProcess b([&](char step) {
        switch (step) {
        case 'o':
            return Open(path) && Toast() == "This project is already open in another Tessaloom window";
        case 's':  // a Spot, saved first: nothing changed on disk since B read it
            AddShape(ShapeSpot, 3.0f);
            return SaveProjectAs(TestProject(), path) && GetProjectSession().confirmState == kConfirmNone;
        case 'x':  // B's own file is as B wrote it: its next save goes through
            AddShape(ShapeSpot, 4.0f);
            return SaveProjectAs(TestProject(), path);
        }
        return false;
    });
    // The order makes the case: both windows read the same file, then B saves before A does, so
    // A's save meets a file that is no longer the one it read.
    ASSERT_TRUE(a.Run('o'));
    ASSERT_TRUE(b.Run('o'));
    ASSERT_TRUE(b.Run('s'));
    EXPECT_TRUE(a.Run('s'));
    EXPECT_EQ(ShapesOnDisk(path), (std::vector<int32_t>{ShapeSpot, ShapeSpot}));  // B's Spot stays
    EXPECT_TRUE(a.Run('c'));
    EXPECT_EQ(ShapesOnDisk(path), (std::vector<int32_t>{ShapeSpot, ShapeSpot}));
    EXPECT_TRUE(a.Run('e'));
    // A opened one Spot and added one Bloom. The refused saves in between neither dropped the
    // Bloom nor added it twice.
    EXPECT_EQ(ShapesOnDisk(root_ + "/Elsewhere/Elsewhere.qxproj"), (std::vector<int32_t>{ShapeSpot, ShapeBloom}));
    EXPECT_TRUE(b.Run('x'));
    // One Spot from the start and two from B. A's save under another name has left this file
    // alone.
    EXPECT_EQ(ShapesOnDisk(path), (std::vector<int32_t>{ShapeSpot, ShapeSpot, ShapeSpot}));
}

TEST_F(ProjectLifecycleTest, AChangedProjectFileIsOverwrittenOnlyWhenAsked) {
    const std::string path = SavedProject("Reel", 1);
    ASSERT_TRUE(Open(path));
    // The file as it is at the opening, with one event. Written back further down, it plays the
    // part of another window's save.
    const std::string theirs = ReadFile(path);

    // Touched without a change, or removed: no question.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    // Only the file's time has moved, by 5 s, and its content is what was read, so the save goes
    // through.
    AddShape(ShapeBloom, 2.0f);
    ASSERT_TRUE(SaveProjectAs(TestProject(), path));
    fs::remove(path);
    // With the file removed there is no other work to overwrite, so this save creates it again
    // without asking.
    AddShape(ShapeBloom, 3.0f);
    ASSERT_TRUE(SaveProjectAs(TestProject(), path));
    EXPECT_EQ(ShapesOnDisk(path).size(), 3u);

    // Another window wrote it: auto-save keeps its backup, the file stays theirs.
    WriteFile(path, theirs);
    // The disk now has the one event of the older text, while the model reaches four with this
    // one.
    AddShape(ShapeBloom, 4.0f);
    EXPECT_FALSE(SaveProjectAs(TestProject(), path));
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmChangedOnDisk);
    EXPECT_TRUE(AutoSave(path));
    EXPECT_EQ(ReadFile(path), theirs);
    // The held-back work is not lost meanwhile: the backup has all four events while the project
    // file still has the other version.
    EXPECT_EQ(ShapesOnDisk(BackupPath(path, 1)).size(), 4u);

    // Overwrite replaces it, and the next save needs no answer.
    EXPECT_TRUE(OverwriteChangedProject(TestProject()));
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmNone);
    EXPECT_EQ(ShapesOnDisk(path).size(), 4u);
    // The overwrite also renews what the program knows of the file, so a further edit is saved
    // without the question coming back.
    AddShape(ShapeBloom, 5.0f);
    EXPECT_TRUE(SaveProjectAs(TestProject(), path));
    EXPECT_FALSE(OverwriteChangedProject(TestProject()));  // nothing is held back
}

TEST_F(ProjectLifecycleTest, TheSaveChangesConfirmationGoesOnAfterAnOverwrite) {
    const std::string path = SavedProject("Reel", 1);
    ASSERT_TRUE(Open(path));
    const std::string theirs = ReadFile(path);
    // One extra line break leaves the same project in the file but makes its content differ from
    // what was read, which is enough for the question.
    WriteFile(path, theirs + "\n");
    AddShape(ShapeBloom, 2.0f);
    ASSERT_TRUE(RequestNewProject(TestProject()));
    ASSERT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
    // False because the save was held back. The second question takes the place of the first, and
    // the New waits behind it.
    EXPECT_FALSE(SaveFromConfirmation(TestProject()));
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmChangedOnDisk);
    EXPECT_EQ(Toast(), kChangedOnDiskText);
    EXPECT_EQ(GetProjectSession().projectPath, path);  // nothing dropped yet
    // Writes the file and then goes on with what the first question was asked for, so the project
    // is saved and replaced in one call.
    EXPECT_TRUE(OverwriteChangedProject(TestProject()));
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmNone);
    EXPECT_TRUE(GetProjectSession().projectPath.empty());  // the New went on
    // The event from the start and the added one: the overwrite was written before the New emptied
    // the model.
    EXPECT_EQ(ShapesOnDisk(path).size(), 2u);
}

// While a reload renders the project's layers on the worker, nothing that
// replaces or steps the project runs: it is refused, waits for the reload,
// or (quitting) joins it first.
class ReloadRunningTest : public ProjectLifecycleTest {
protected:
    // The number of events, and with one layer for each also the number of layers and of voices
    // expected after the reload.
    static constexpr int kEvents = 48;

    void TearDown() override {
        // The action may refer to locals of a test that has ended, so it is dropped before
        // anything else runs.
        GetQuitAction() = nullptr;
        GetShellState() = ShellState{};
        GetReconformState().reconformReady = false;
        ProjectLifecycleTest::TearDown();
    }
    // Fill events, each with a placeholder layer the reload renders as silence.
    static void LayeredProject(int events) {
        // Layer i belongs to event i and covers the same half second. The events are added to what
        // the model already holds, so a caller that counts on the total has to start from an empty
        // one.
        ProjectModel& model = TestProject().model;
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        for (int i = 0; i < events; ++i) {
            SyncEvent& e = model.events.emplace_back();
            e.shape = ShapeFill;
            e.time = static_cast<float>(i);
            e.duration = 0.5f;
            ResultBlock& layer = model.blocks.emplace_back();
            layer.eventIdx = i;
            layer.startTime = e.time;
            layer.duration = e.duration;
            layer.procMode = ProcFill;
            layer.isSketch = true;
        }
        model.hasBlocks = true;
    }
    // The project's reload, its worker started.
    static void StartReload() {
        RebuildCacheAsync(TestProject().model, TestProject().mixer, kLoadingAudioText, true);
        ASSERT_TRUE(Busy());
        // Waits for the worker's start, not its end, so that the tests act on a reload with a
        // thread behind it. The work itself is finished by frames that the caller runs later.
        ASSERT_TRUE(FramesUntil([] { return GetBusyWork().threadStarted; }));
    }
    // The times in order serve as a fingerprint of the event list: an undo, a redo or another
    // project would change it.
    static std::vector<float> EventTimes() {
        std::vector<float> times;
        for (const SyncEvent& e : TestProject().model.events) times.push_back(e.time);
        return times;
    }
};

TEST_F(ReloadRunningTest, WhatWouldReplaceOrStepTheProjectIsRefusedUntilTheReloadEnds) {
    headless::CreateContext();  // the commands go through the command table
    const std::string other = SavedProject("Other", 1);
    LayeredProject(kEvents);
    // Two steps, one undone: both an undo and a redo are there to take.
    for (float t : {100.0f, 101.0f}) {
        // The step is taken before the event is added, so undoing it leads back to the list
        // without that event.
        ASSERT_TRUE(BeginEdit(TestProject(), UndoStep::Take));
        TestProject().model.events.emplace_back().time = t;
    }
    ASSERT_TRUE(RunUndoCommand(TestProject(), Command::Undo));
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));  // the undo's own voice update
    const std::vector<float> before = EventTimes();
    // The 48 layered events and the edit at 100 s; the one at 101 s has been undone and waits as
    // the only redo step.
    ASSERT_EQ(before.size(), static_cast<size_t>(kEvents + 1));
    const size_t undoSteps = TestProject().history.undoStack.size();
    ASSERT_EQ(TestProject().history.redoStack.size(), 1u);

    StartReload();
    const std::string written = root_ + "/Returned.txt";
    WriteFile(written, "not a session");
    // Each row is one way to replace or step the project. Some are refused with a result, some are
    // commands that have to do nothing, and the two reconform rows have to stay waiting. The loop
    // then makes the same checks after each of them.
    const struct {
        const char* path;
        std::function<void()> run;
    } paths[] = {
        {"Open", [&] { EXPECT_FALSE(RequestOpenProject(TestProject(), other)); }},
        {"Open after the save question", [&] { EXPECT_FALSE(DoOpenProjectAtPath(TestProject(), other, "", false)); }},
        {"New", [] { DispatchCommand(TestProject(), Command::NewProject); }},
        {"Close", [] { DispatchCommand(TestProject(), Command::CloseProject); }},
        {"New after the save question", [] { ContinuePendingProjectAction(TestProject()); }},
        {"Undo", [] { DispatchCommand(TestProject(), Command::Undo); }},
        {"Redo", [] { DispatchCommand(TestProject(), Command::Redo); }},
        {"Reconform", [&] {
             // The path has to stay where it is: cleared, the request would be lost instead of
             // waiting for its turn.
             GetUIState().pendingReconformPath = written;
             StepWorkRequests(TestProject());
             EXPECT_EQ(GetUIState().pendingReconformPath, written) << "it starts once the reload has ended";
         }},
        {"Reconform apply", [] {
             // Acts as if a reconform had finished on its own. The flag must survive the step and
             // is then lowered by hand, so that nothing is applied later.
             GetReconformState().reconformReady = true;
             StepWorkRequests(TestProject());
             EXPECT_TRUE(GetReconformState().reconformReady.load()) << "applied once the reload has ended";
             GetReconformState().reconformReady = false;
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.path);
        // No frames are run between the rows, so the reload is not brought to its end while they
        // are checked.
        path.run();
        EXPECT_TRUE(Busy());
        EXPECT_STREQ(GetBusyWork().busyText, kLoadingAudioText) << "no other work took the slot";
        EXPECT_EQ(EventTimes(), before);
        EXPECT_EQ(TestProject().model.blocks.size(), static_cast<size_t>(kEvents));
        EXPECT_EQ(TestProject().history.undoStack.size(), undoSteps);
        EXPECT_EQ(TestProject().history.redoStack.size(), 1u);
        EXPECT_TRUE(GetProjectSession().projectPath.empty());
    }
    // Emptied before frames run again, or the waiting reconform would start on the file once the
    // reload has ended.
    GetUIState().pendingReconformPath.clear();

    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
    EXPECT_EQ(TestProject().mixer.voices.size(), static_cast<size_t>(kEvents)) << "the reload rendered every layer";
    EXPECT_EQ(EventTimes(), before);
    // The refused commands have not used up or cleared the redo step, so it can still be taken.
    EXPECT_TRUE(RunUndoCommand(TestProject(), Command::Redo)) << "the steps are still there";
    ImGui::DestroyContext();
}

// Quitting, with or without unsaved work, waits for the reload before the
// program goes on to end.
TEST_F(ReloadRunningTest, QuittingJoinsTheReloadFirst) {
    GetPlatformHooks().promptSaveChanges = nullptr;  // the title bar's own question asks
    for (const bool unsaved : {false, true}) {
        SCOPED_TRACE(unsaved ? "unsaved work, discarded" : "saved");
        LayeredProject(kEvents);
        if (unsaved)
            MarkTestProjectChanged();
        else
            MarkTestProjectSaved();
        StartReload();
        int quits = 0;
        bool reloadEnded = false;
        GetQuitAction() = [&] {
            ++quits;
            // Looked at inside the action, at the moment of quitting. A check after the call could
            // not tell whether the join came before or after it. A thread that is done and no
            // longer joinable has been joined.
            reloadEnded = GetBusyWork().done.load() && !GetBusyWork().worker.joinable();
        };
        GetShellState().closeRequested = true;
        // Without unsaved work this call goes all the way to the quit action. With it, the call
        // stops at the question and the answer below does the rest.
        StepQuitRequest(TestProject());
        if (unsaved) {
            ASSERT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
            EXPECT_EQ(quits, 0) << "the question comes first";
            ContinuePendingProjectAction(TestProject());  // Discard
        }
        EXPECT_EQ(quits, 1);
        EXPECT_TRUE(reloadEnded) << "the reload had ended and its thread was joined";
        // The action refers to this round's locals, so it must not last into the next round.
        GetQuitAction() = nullptr;
        // The reload has to be fully finished before the model is emptied and the next round
        // starts another one.
        ASSERT_TRUE(FramesUntil([] { return !Busy(); }));
        ClearModel();
    }
}

// An open refused while the reload runs leaves the project it would open as
// it found it: its lock stays, no backup is copied aside for an offer, and the
// open project's own restore question still waits.
TEST_F(ReloadRunningTest, ARefusedOpenLeavesTheLockAndTheRecoveryFilesAsTheyWere) {
    const std::string path = CrashedProject();
    // The lock names an ended process. An open that went ahead would put this process's id there,
    // and with that the sign of the crash would be gone.
    const std::string lock = ReadFile(LockFilePath(path));
    const std::string copy = root_ + "/Reel/Backups/Reel.backup1-recovered.qxproj";
    // An offer for another project whose question is still to be answered. Its three fields are
    // compared after each refusal, because an open that went ahead would replace them.
    RecoveryOffer offer;
    offer.file = root_ + "/Open/Backups/Open.backup1-recovered.qxproj";
    offer.projectPath = root_ + "/Open/Open.qxproj";
    offer.ask = true;
    GetProjectSession().recoveryOffer = offer;
    LayeredProject(kEvents);
    StartReload();
    // Forcing the open doesn't get it past the running reload: both rounds expect the same
    // refusal.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "plain");
        EXPECT_FALSE(DoOpenProjectAtPath(TestProject(), path, "", force));
        EXPECT_EQ(Toast(), "Busy - open the project again in a moment");
        EXPECT_EQ(ReadFile(LockFilePath(path)), lock);
        EXPECT_FALSE(fs::exists(copy));
        const RecoveryOffer& now = GetProjectSession().recoveryOffer;
        EXPECT_EQ(now.file, offer.file);
        EXPECT_EQ(now.projectPath, offer.projectPath);
        EXPECT_TRUE(now.ask);
    }
    ASSERT_TRUE(FramesUntil([] { return !Busy(); }));

    // Once the reload has ended the same open finds the crash and offers its work.
    ASSERT_TRUE(Open(path));
    EXPECT_EQ(GetProjectSession().recoveryOffer.file, copy);
    EXPECT_EQ(GetProjectSession().recoveryOffer.projectPath, path);
}

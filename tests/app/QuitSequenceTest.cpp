// The quit sequence with injected hooks: the export wait, the save-changes
// question asked once, and each of its answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/MainWindowHooks.h"
#include "app/ProjectCommands.h"
#include "app/QuitSequence.h"
#include "app/ShellState.h"
#include "platform/FileDialogHooks.h"
#include "platform/PlatformHooks.h"
#include "project/AutoSave.h"
#include "project/Prefs.h"
#include "project/ProjectLock.h"
#include "project/ProjectSession.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/timeline/TimelineState.h"
#include "tests/common/TestProject.h"

namespace {

// The exportRunning hook reads this when it is called, so a test can switch it on after SetUp. It
// outlives the fixture, which is why SetUp puts it back to false.
bool gExporting = false;

class QuitSequenceTest : public UserFolderEnv {
protected:
    std::vector<std::string> asked;     // the names the question asked about
    std::vector<std::string> dialogs;   // the save dialogs' titles
    // What the save dialog hook returns. It stays empty unless a test sets it, and an empty path
    // counts as a cancelled dialog.
    std::string dialogAnswer;
    int quits = 0;

    void SetUp() override {
        UserFolderEnv::SetUp();
        ResetAppStates();
        UseFakeClock(100.0);
        ClearModel();
        GetProjectSession() = ProjectSession{};
        GetTimelineState() = TimelineState{};
        GetPreferences() = Preferences{};
        GetShellState() = ShellState{};
        // An answer still stored from an earlier test would otherwise be waiting for the first
        // StepSaveChangesAnswer.
        GetSaveChangesAnswer().store(kSaveChangesNoAnswer);
        InstallProjectServices(TestProject());
        BusyWorkHooks busy;
        busy.exportRunning = [] { return gExporting; };
        SetBusyWorkHooks(busy);
        gExporting = false;
        // The hook only notes the name and returns without an answer, so the question stays open
        // until a test calls Answer().
        GetPlatformHooks().promptSaveChanges = [this](const std::string& name) { asked.push_back(name); };
        GetQuitAction() = [this] { ++quits; };
        GetSaveFileDialogHook() = [this](const std::string& title, const std::string&, const std::string&) {
            dialogs.push_back(title);
            return dialogAnswer;
        };
    }
    void TearDown() override {
        // The hooks set in SetUp that capture this must be gone before the fixture is destroyed,
        // or a later call would reach a dead object.
        GetPlatformHooks().promptSaveChanges = nullptr;
        GetQuitAction() = nullptr;
        GetSaveFileDialogHook() = nullptr;
        SetBusyWorkHooks({});
        // The thread is joined before the lock is released and the states are reset, so it cannot
        // still be using them.
        JoinAutoSaveThread();
        ReleaseProjectLock();
        ClearModel();
        ResetAppStates();
        GetProjectSession() = ProjectSession{};
        GetShellState() = ShellState{};
        GetAutoSaveHooks() = AutoSaveHooks{};
        UserFolderEnv::TearDown();
    }

    static void ClearModel() {
        ProjectModel& model = TestProject().model;
        model.events.clear();
        model.blocks.clear();
        model.scenes.clear();
    }
    static void MakeEdit() {
        TestProject().model.events.emplace_back().time = 1.0f;
        MarkTestProjectChanged();
    }
    // One frame's share: a close of the window when asked, then the sequence.
    static void Frame(bool close = false) {
        if (close) GetShellState().closeRequested = true;
        StepQuitRequest(TestProject());
        StepSaveChangesAnswer(TestProject());
    }
    // Stores the answer, then runs a frame without a new close. StepSaveChangesAnswer runs in that
    // same frame, so tests can check the outcome right after this call.
    static void Answer(int answer) {
        GetSaveChangesAnswer().store(answer);
        Frame();
    }
};

TEST_F(QuitSequenceTest, ClosingWithUnsavedWorkAsksOnce) {
    MakeEdit();
    Frame(true);
    // The second close arrives while the question is still open. It is used up without asking
    // again, so three frames leave one entry in asked.
    Frame(true);
    Frame();
    EXPECT_EQ(asked, std::vector<std::string>{"Untitled"});
    EXPECT_TRUE(GetUIState().saveQuestionOpen);
    EXPECT_FALSE(GetShellState().closeRequested);
    EXPECT_EQ(quits, 0);

    Answer(kSaveChangesCancel);
    EXPECT_FALSE(GetUIState().saveQuestionOpen);
    EXPECT_EQ(quits, 0);
    Frame(true);
    EXPECT_EQ(asked.size(), 2u) << "after an answer a new close asks again";
}

TEST_F(QuitSequenceTest, SaveWithTheDialogCancelledKeepsTheProgramOpen) {
    MakeEdit();
    Frame(true);
    // The project has no path yet, so Yes leads to the save dialog, which returns the empty
    // dialogAnswer. The quit is dropped along with the save: quitPending is false and the edit
    // still counts as unsaved.
    Answer(kSaveChangesYes);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Save Tessaloom Project"});
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(GetProjectSession().quitPending);
    EXPECT_TRUE(ProjectModified());
    EXPECT_TRUE(GetStatusToast().text.empty()) << "abandoned silently";
}

TEST_F(QuitSequenceTest, SaveThenQuit) {
    MakeEdit();
    dialogAnswer = root_ + "/Reel.qxproj";
    Frame(true);
    Answer(kSaveChangesYes);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(ProjectModified());
    EXPECT_TRUE(std::filesystem::exists(GetProjectSession().projectPath));
    EXPECT_FALSE(GetProjectSession().quitPending);
}

TEST_F(QuitSequenceTest, AFailedSaveKeepsTheWorkOpen) {
    MakeEdit();
    // F is a plain file, so no folder of that name can hold Reel.qxproj and the save has to fail,
    // whatever the user's permissions.
    WriteFile(root_ + "/F", "a file where the folder would go");
    GetProjectSession().projectPath = root_ + "/F/Reel.qxproj";
    Frame(true);
    EXPECT_EQ(asked, std::vector<std::string>{"Reel"});
    Answer(kSaveChangesYes);
    EXPECT_TRUE(dialogs.empty()) << "a named project saves where it is";
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(GetStatusToast().text, "Save failed - your work is still open. Try Save As to another location.");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 8.0f);
    EXPECT_FALSE(GetProjectSession().quitPending);
}

TEST_F(QuitSequenceTest, DiscardQuitsAndNothingUnsavedQuitsAtOnce) {
    MakeEdit();
    Frame(true);
    Answer(kSaveChangesNo);
    EXPECT_EQ(quits, 1);

    // With nothing unsaved, the next close quits in the same frame: quits goes from 1 to 2 while
    // asked stays at one entry.
    MarkTestProjectSaved();
    Frame(true);
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(asked.size(), 1u);
    GetQuitAction() = nullptr;
    Frame(true);
    EXPECT_EQ(quits, 2) << "without the quit hook nothing happens";
}

TEST_F(QuitSequenceTest, ARunningExportIsAwaited) {
    MakeEdit();
    // The edit is unsaved too, yet asked stays empty: the export wait comes before the save
    // question.
    gExporting = true;
    Frame(true);
    EXPECT_TRUE(GetUIState().quitAfterExport);
    EXPECT_EQ(GetStatusToast().text, "Finishing export - Tessaloom will close when it is done");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(quits, 0);
}

TEST_F(QuitSequenceTest, WithoutTheQuestionTheTitleBarPromptAsks) {
    MakeEdit();
    // With no platform prompt the sequence falls back to the session's confirmState and keeps the
    // quit in quitPending. ContinuePendingProjectAction then carries it out.
    GetPlatformHooks().promptSaveChanges = nullptr;
    Frame(true);
    EXPECT_EQ(GetProjectSession().confirmState, kConfirmSaveChanges);
    EXPECT_TRUE(GetProjectSession().quitPending);
    EXPECT_EQ(quits, 0);
    ContinuePendingProjectAction(TestProject());  // the prompt's Discard
    EXPECT_EQ(quits, 1);
}

TEST(QuitQuestionName, IsTheFileNameWithoutItsExtension) {
    EXPECT_EQ(ProjectNameForQuestion(""), "Untitled");
    EXPECT_EQ(ProjectNameForQuestion("/films/Reel 4/Reel 4.qxproj"), "Reel 4");
    // Only the last extension goes, so a dot inside the name survives.
    EXPECT_EQ(ProjectNameForQuestion("/films/cut.v2.qxproj"), "cut.v2");
}

}  // namespace

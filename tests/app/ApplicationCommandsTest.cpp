// The project-level and application commands through the dispatch, with
// injected dialog and open-path hooks.
#include <gtest/gtest.h>

#include <imgui.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "ui/AppState.h"
#include "app/ApplicationCommands.h"
#include "app/CommandInput.h"
#include "engine/AudioMixerState.h"
#include "platform/FileDialogHooks.h"
#include "platform/Images.h"
#include "platform/PlatformHooks.h"
#include "tests/library/TempDir.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineState.h"
#include "tests/common/TestProject.h"

namespace {

// Runs each command inside an open ImGui frame, with hooks that record what would have reached the
// desktop. The two references bind to the process-wide states; the resets assign new values into
// those same objects, so the references stay good throughout a test.
class ApplicationCommandsTest : public ::testing::Test {
protected:
    UIState& ui = GetUIState();
    TimelineState& timeline = GetTimelineState();
    std::vector<std::string> dialogs;   // "title|extensions" of each open dialog
    // What the dialog hook returns. Left empty, it acts as a dialog the user cancelled.
    std::string dialogAnswer;
    std::vector<std::string> opened;

    // The context has to exist before the frame can start, and the frame is opened last so that
    // the test body, and the ImGui clock it reads, run within it.
    void SetUp() override {
        ResetAppStates();
        headless::CreateContext();
        timeline = TimelineState{};
        GetOpenFileDialogHook() = [this](const std::string& title, const std::string& extensions) {
            dialogs.push_back(title + "|" + extensions);
            return dialogAnswer;
        };
        GetPlatformHooks().openPath = [this](const std::string& path) { opened.push_back(path); };
        ImGui::NewFrame();
    }
    void TearDown() override {
        // Closes the frame SetUp opened, which has to happen while the context still exists.
        ImGui::Render();
        ImGui::DestroyContext();
        // Both hooks captured this fixture; left installed, they would point at a destroyed object
        // in the next test.
        GetOpenFileDialogHook() = nullptr;
        GetPlatformHooks().openPath = nullptr;
        timeline = TimelineState{};
        ResetAppStates();
    }
};

TEST_F(ApplicationCommandsTest, TabCommandsShowTheirTabs) {
    // Export and Settings are each reached by two commands. About belongs to no tab, so it has to
    // leave the -1 in place.
    const struct {
        Command command;
        int tab;
    } cases[] = {{Command::EventsTab, TabEvents},     {Command::TraceTab, TabTrace},
                 {Command::LibraryTab, TabLibrary},   {Command::MixerTab, TabMixer},
                 {Command::ExportTab, TabExport},     {Command::ExportTabKey, TabExport},
                 {Command::SettingsTab, TabSettings}, {Command::SettingsTabKey, TabSettings},
                 {Command::ProjectTab, TabProject},   {Command::About, -1}};
    for (const auto& c : cases) {
        // No tab has this value, so the answer of the previous case cannot pass for this one's.
        ui.currentTab = -1;
        DispatchCommand(TestProject(), c.command);
        EXPECT_EQ(ui.currentTab, c.tab) << CommandName(c.command);
    }
}

TEST_F(ApplicationCommandsTest, MixerWithThePictureOutFlashesThePinnedMixer) {
    ui.currentTab = TabTrace;
    ui.pictureOut = true;
    DispatchCommand(TestProject(), Command::MixerTab);
    EXPECT_EQ(ui.currentTab, TabTrace);
    // ImGui's time moves only when a new frame begins, so the command and this line read the same
    // value and the tolerance can be tiny.
    EXPECT_NEAR(ui.mixerFlashUntil, ImGui::GetTime() + 0.3, 1e-9);
}

TEST_F(ApplicationCommandsTest, AboutTogglesAndTheLauncherOpens) {
    DispatchCommand(TestProject(), Command::About);
    EXPECT_TRUE(ui.aboutShown);
    DispatchCommand(TestProject(), Command::About);
    EXPECT_FALSE(ui.aboutShown);
    // Raised first so the test can see that the command lowers it as well as showing the launcher.
    ui.launcherDismissed = true;
    DispatchCommand(TestProject(), Command::Launcher);
    EXPECT_TRUE(ui.launcherShown);
    EXPECT_FALSE(ui.launcherDismissed);
}

TEST_F(ApplicationCommandsTest, FindSoundTwiceLeavesFindModeAndStopsThePreview) {
    // Starting away from Events shows that entering find mode also changes the tab.
    ui.currentTab = TabMixer;
    DispatchCommand(TestProject(), Command::FindSound);
    EXPECT_TRUE(ui.findMode);
    EXPECT_TRUE(ui.focusFindBox);
    EXPECT_TRUE(ui.materialPanelFocus);
    EXPECT_EQ(ui.currentTab, TabEvents);
    // A length above zero marks a preview as present; leaving find mode has to bring it back to 0.
    TestProject().mixer.previewLength.store(4800);
    DispatchCommand(TestProject(), Command::FindSound);
    EXPECT_FALSE(ui.findMode);
    EXPECT_FALSE(ui.materialPanelFocus);
    EXPECT_EQ(TestProject().mixer.previewLength.load(), 0);
}

TEST_F(ApplicationCommandsTest, ImportMarkersFillsTheTraceLists) {
    libtest::TempDir dir;
    dialogAnswer = dir.Write("spots.csv", "#,Name,Start\nM1,Door slam,1.5\nM2,Glass,4\n");
    // A filter chosen for the old list could hide the new markers, so a successful import is
    // expected to set it back to -1.
    timeline.traceSourceFilter = 1;
    DispatchCommand(TestProject(), Command::ImportMarkers);
    EXPECT_EQ(dialogs, std::vector<std::string>{"Import Markers|txt,rpp,csv"});
    ASSERT_EQ(timeline.importedMarkers.size(), 2u);
    for (const ImportedMarker& m : timeline.importedMarkers) EXPECT_EQ(m.include, 1);
    EXPECT_EQ(timeline.importedSource, dialogAnswer);
    EXPECT_EQ(timeline.traceSourceFilter, -1);
    EXPECT_TRUE(timeline.markersImported);
    EXPECT_EQ(ui.currentTab, TabTrace);
}

TEST_F(ApplicationCommandsTest, AFileWithoutMarkersStillShowsTheTraceTab) {
    libtest::TempDir dir;
    // A leftover marker, to show that importing an empty file clears the list although it brings
    // nothing new. The filter stays at 1, since only an import that found markers resets it.
    timeline.importedMarkers.emplace_back();
    timeline.traceSourceFilter = 1;
    ImportMarkersFrom(TestProject(), dir.Write("empty.txt", ""));
    EXPECT_TRUE(timeline.importedMarkers.empty());
    EXPECT_EQ(timeline.traceSourceFilter, 1);
    EXPECT_FALSE(timeline.markersImported);
    EXPECT_EQ(ui.currentTab, TabTrace);

    ui.currentTab = TabEvents;
    // The empty answer ends the command before any import, so unlike the empty file above it does
    // not switch to the Trace tab.
    dialogAnswer.clear();
    DispatchCommand(TestProject(), Command::ImportMarkers);
    EXPECT_EQ(ui.currentTab, TabEvents) << "a cancelled dialog changes nothing";
}

// A file that cannot be read, or rows left out, say so in the status line.
TEST_F(ApplicationCommandsTest, MarkerFilesThatCannotBeReadSaySo) {
    libtest::TempDir dir;
    struct Case {
        std::string path;
        const char* toast;
    };
    // The first file is never written, so reading fails outright. The second can be read but has
    // no header naming the columns. The third loses its nameless row and keeps Door, so one is
    // counted as skipped. The last is complete and has to stay silent.
    const Case cases[] = {
        {dir.File("gone.csv"), "Could not read markers from gone.csv"},
        {dir.Write("notes.csv", "just a line\r\nanother\r\n"),
         "Could not read markers from notes.csv: no Name and Start columns"},
        {dir.Write("spots.csv", "Name,Start\r\n,1.0\r\nDoor,2.0\r\n"), "1 marker without a name skipped"},
        {dir.Write("fine.csv", "Name,Start\nDoor,2.0\n"), ""},
    };
    for (const Case& c : cases) {
        // Without this the message of the case before would still be there when the last case
        // expects none.
        GetStatusToast().text.clear();
        ImportMarkersFrom(TestProject(), c.path);
        EXPECT_EQ(GetStatusToast().text, c.toast) << c.path;
        EXPECT_EQ(ui.currentTab, TabTrace);
    }
}

// The commands do no importing themselves: each stores the chosen path in the interface state for
// a later frame to pick up. The path is kept exactly as chosen, space included.
TEST_F(ApplicationCommandsTest, ImportsHandTheirPathsToTheFrame) {
    dialogAnswer = "/films/reel 2.aaf";
    DispatchCommand(TestProject(), Command::ImportSession);
    EXPECT_EQ(ui.pendingReconformPath, "/films/reel 2.aaf");
    dialogAnswer = "/films/reel 2.mov";
    DispatchCommand(TestProject(), Command::ImportVideo);
    EXPECT_EQ(ui.pendingUserVideo, "/films/reel 2.mov");
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Import AAF Session or Session Info|aaf,txt",
                                                 "Select a video file for reference|mp4,mov,m4v,avi,mkv,wmv,webm,mxf"}));
}

TEST_F(ApplicationCommandsTest, UserGuideAndLegalOpenThroughTheOpenPathHook) {
    const std::string guide = ProgramFolderUtf8() + "/Tessaloom User Guide.pdf";
    DispatchCommand(TestProject(), Command::UserGuide);
    EXPECT_TRUE(opened.empty()) << "no guide beside the program";
    // The guide is written into the program's real folder, so the test needs that folder to hold
    // none beforehand. It is removed again before the check, so a failed expectation leaves
    // nothing behind; the hook has only noted the path by then.
    libtest::WriteFile(guide, "%PDF-1.4\n");
    DispatchCommand(TestProject(), Command::UserGuide);
    std::filesystem::remove(guide);
    EXPECT_EQ(opened, std::vector<std::string>{guide});

    opened.clear();
    OpenLegalFolder();
    EXPECT_EQ(opened, std::vector<std::string>{ProgramFolderUtf8()}) << "no Legal folder: the program's";
    // Without a hook the call has to pass quietly, so the one path opened before remains the only
    // entry.
    GetPlatformHooks().openPath = nullptr;
    OpenLegalFolder();
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace

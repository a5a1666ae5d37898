/*
 * Checks what the file dialogs ask for and what they make of the answer, without opening a real
 * one. Two fixtures put shell scripts named after the dialog programs on PATH: one logs its
 * arguments, the other answers a chosen path. The fallback tests point PATH at an empty folder, so
 * the requests go to the inAppFileBrowser hook instead. PATH and the hook are process-wide, so
 * both must be put back before the next test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/FileDialogHooks.h"

TEST(FileDialogRulesTest, ExtensionListBecomesOnePattern) {
    // Whitespace around an entry is trimmed and empty entries are dropped, so " wav , ,aif" leaves
    // two patterns joined by a semicolon. A list with nothing in it gives an empty pattern.
    struct Case {
        const char* extensions;
        const char* pattern;
    } cases[] = {{" wav , ,aif", "*.wav;*.aif"}, {"wav", "*.wav"}, {"\twav\t,,\n", "*.wav"}, {" , ,", ""}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(FileDialogPattern(c.extensions), c.pattern) << c.extensions;
    // An entry is cut at 63 characters, so 70 come out as 63 after the "*.".
    EXPECT_EQ(FileDialogPattern(std::string(70, 'x')), "*." + std::string(63, 'x'));
}

TEST(FileDialogRulesTest, ExportProposesTheProjectStem) {
    // The name starts after the last slash or backslash and loses its last extension, so "Reel
    // 3.v2.qxproj" keeps ".v2". A leading dot is part of the name, and a dot in a folder name, as
    // in "take.2", cuts nothing.
    struct Case {
        const char* path;
        const char* name;
    } cases[] = {{"/films/Reel 3.v2.qxproj", "Reel 3.v2"}, {"C:\\films\\Reel 4.qxproj", "Reel 4"},
                 {"/films/.hidden", ".hidden"},           {"/films/take.2/notes", "notes"},
                 {"", "Untitled"},                        {"Reel", "Reel"}};
    for (const Case& c : cases) EXPECT_EQ(ExportNameProposal(c.path), c.name) << c.path;
}

namespace {

// A stand-in zenity on PATH that logs its arguments and answers a path.
class FakeZenityTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) / ("fake-zenity-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream script(dir / "zenity");
        // The script writes one argument per line and starts the log afresh on each run, so Args
        // shows the latest dialog alone. Quoting "$@" keeps an argument with spaces on a single
        // line.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << (dir / "args").string()
               << "\"\nprintf '/films/answer\\n'\n";
        // The script must be flushed and closed before it runs: Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        std::filesystem::permissions(dir / "zenity", std::filesystem::perms::owner_all);
        oldPath = getenv("PATH");
        // Put in front of the old PATH, so this zenity is found before an installed one.
        setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    std::string Args() const {
        std::ifstream in(dir / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path dir;
    std::string oldPath;
};

TEST_F(FakeZenityTest, DialogsPassTheirArgumentsAndTakeTheAnswer) {
    EXPECT_EQ(OpenFileDialog("Open picture", " mov , ,mp4"), "/films/answer");
    // The untidy list " mov , ,mp4" reaches zenity as one filter with its patterns separated by
    // spaces.
    EXPECT_EQ(Args(), "--file-selection\n--title\nOpen picture\n--file-filter=Files | *.mov *.mp4\n");
    EXPECT_EQ(SaveExportDialog("/films/Reel 3.v2.qxproj").path, "/films/answer");
    EXPECT_NE(Args().find("--filename\nReel 3.v2\n"), std::string::npos);
    EXPECT_EQ(Args().find("--confirm-overwrite"), std::string::npos) << "the Export tab asks before replacing";
    // The script answers without an extension, and the dialog call adds the one it was given.
    EXPECT_EQ(SaveAsDialog("Save As", "qxproj", "Reel 1"), "/films/answer.qxproj");
    EXPECT_NE(Args().find("--file-filter=Tessaloom Project | *.qxproj\n"), std::string::npos);
    EXPECT_EQ(PickFolderDialog(), "/films/answer");
    EXPECT_NE(Args().find("--directory\n"), std::string::npos);
}

// A stand-in dialog program, alone on PATH, answering the path in the file "answer".
class FakeDialogProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::path(::testing::TempDir()) / ("fake-dialog-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "bin");
        oldPath = getenv("PATH");
        // PATH is replaced, not extended, so an installed zenity or kdialog cannot answer in place
        // of the script.
        setenv("PATH", (dir / "bin").c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    void Install(const std::string& program, const std::filesystem::path& answer) {
        // Removes whatever the previous case installed, leaving a single program to be found.
        for (const char* other : {"zenity", "kdialog"}) std::filesystem::remove(dir / "bin" / other);
        std::ofstream(dir / "answer") << answer.string() << "\n";
        std::ofstream script(dir / "bin" / program);
        // Needs the full path to cat, since PATH holds nothing but the script folder.
        script << "#!/bin/sh\nexec /bin/cat \"" << (dir / "answer").string() << "\"\n";
        script.close();
        std::filesystem::permissions(dir / "bin" / program, std::filesystem::perms::owner_all);
    }
    std::filesystem::path dir;
    std::string oldPath;
};

// kdialog asks before it returns a file that exists (zenity is told not to):
// only then has the dialog asked the export's question.
TEST_F(FakeDialogProgramTest, OnlyKdialogAnsweringAnExistingFileHasAskedToReplace) {
    // One existing file and one existing folder; "Missing.aaf" is never created.
    std::ofstream(dir / "Reel.aaf") << "x";
    std::filesystem::create_directories(dir / "Reel");
    struct Case {
        const char* program;
        const char* answer;
        // True needs both conditions: kdialog gave the answer, and the answer is an existing file.
        // A missing path or a folder has no file to replace, and zenity has not asked.
        bool replaceConfirmed;
    } cases[] = {{"kdialog", "Reel.aaf", true},
                 {"kdialog", "Missing.aaf", false},
                 {"kdialog", "Reel", false},
                 {"zenity", "Reel.aaf", false}};
    for (const Case& c : cases) {
        Install(c.program, dir / c.answer);
        const ExportDestinationChoice choice = SaveExportDialog("/films/Reel.qxproj");
        EXPECT_EQ(choice.path, (dir / c.answer).string()) << c.program << " " << c.answer;
        EXPECT_EQ(choice.replaceConfirmed, c.replaceConfirmed) << c.program << " " << c.answer;
    }
}

TEST(FileDialogFallbackTest, WithoutDialogProgramsTheInAppBrowserAsks) {
    std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / ("no-dialogs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    std::string oldPath = getenv("PATH");
    setenv("PATH", empty.c_str(), 1);
    EXPECT_EQ(OpenFileDialog("Open picture", "mov"), "");  // no browser installed: as cancelled

    std::vector<FileBrowserRequest> asked;
    // The lambda holds a reference to the local vector, so the hook must be cleared before this
    // test returns.
    GetPlatformHooks().inAppFileBrowser = [&asked](const FileBrowserRequest& r) {
        asked.push_back(r);
        return std::string("/films/picked");
    };
    EXPECT_EQ(OpenFileDialog("Open picture", " mov , ,MP4"), "/films/picked");
    // An answer from the in-app browser gets the missing extension just as one from a dialog
    // program does.
    EXPECT_EQ(SaveAsDialog("Save As", "qxproj", "Reel 1"), "/films/picked.qxproj");
    const ExportDestinationChoice picked = SaveExportDialog("/films/Reel 3.v2.qxproj");
    EXPECT_EQ(picked.path, "/films/picked");
    EXPECT_FALSE(picked.replaceConfirmed) << "the in-app browser leaves the question to the tab";
    EXPECT_EQ(PickFolderDialog(), "/films/picked");
    GetPlatformHooks().inAppFileBrowser = nullptr;
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(empty);

    // Five dialogs were opened but four requests recorded, as the first came before the hook was
    // set. The assert also guards the indexing below.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0].title, "Open picture");
    EXPECT_EQ(asked[0].mode, FileBrowserMode::OpenFile);
    // The entries are trimmed but keep their case, so "MP4" stays upper case.
    EXPECT_EQ(asked[0].extensions, (std::vector<std::string>{"mov", "MP4"}));
    EXPECT_EQ(asked[1].mode, FileBrowserMode::SaveFile);
    EXPECT_EQ(asked[1].extensions, std::vector<std::string>{"qxproj"});
    EXPECT_EQ(asked[1].proposedName, "Reel 1");
    EXPECT_EQ(asked[2].title, "Export");
    EXPECT_EQ(asked[2].proposedName, "Reel 3.v2");
    // The export tells the browser that its caller will ask about replacing; Save As, checked
    // next, does not.
    EXPECT_TRUE(asked[2].callerAsksToReplace);
    EXPECT_FALSE(asked[1].callerAsksToReplace);
    EXPECT_EQ(asked[3].mode, FileBrowserMode::PickFolder);
    EXPECT_EQ(asked[3].title, "Select a folder containing audio files to scan");
}

// Without a folder of its own, the browser starts where the last answer was
// made; a cancelled dialog leaves that as it was.
TEST(FileDialogFallbackTest, TheInAppBrowserStartsWhereTheLastAnswerWasMade) {
    std::filesystem::path empty = std::filesystem::path(::testing::TempDir()) / ("no-dialogs-last-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    std::string oldPath = getenv("PATH");
    setenv("PATH", empty.c_str(), 1);
    std::vector<std::string> startedIn;
    // The hook captures this by reference, so changing it between calls changes the next answer.
    std::string answer = "/films/reel 2/Reel 2.aaf";
    GetPlatformHooks().inAppFileBrowser = [&](const FileBrowserRequest& r) {
        startedIn.push_back(r.folder);
        return answer;
    };
    SaveExportDialog("/films/Reel 2.qxproj");
    // An empty answer is how the hook reports a cancelled dialog.
    answer.clear();
    OpenFileDialog("Open picture", "mov");
    answer = "/Reel.qxproj";
    SaveAsDialog("Save As", "qxproj", "Reel");
    PickFolderDialog();
    GetPlatformHooks().inAppFileBrowser = nullptr;
    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::remove_all(empty);

    // Entry 0 is left unchecked, because it shows whatever folder was remembered before this test.
    ASSERT_EQ(startedIn.size(), 4u);
    EXPECT_EQ(startedIn[1], "/films/reel 2");
    EXPECT_EQ(startedIn[2], "/films/reel 2") << "a cancelled dialog moves nothing";
    // The folder of "/Reel.qxproj" is the root itself, not an empty string.
    EXPECT_EQ(startedIn[3], "/");
}

}  // namespace

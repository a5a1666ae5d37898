// An EDL dropped on the window while a picture is shown, through the frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MainWindowFixture.h"
#include "ui/AppState.h"
#include "app/CommandInput.h"
#include "app/CoreServices.h"
#include "app/DropTarget.h"
#include "app/UndoCommands.h"
#include "conform/PictureConform.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// The EDL each test starts with in the project. It differs from the dropped one, so comparing
// pictureEdl with either string tells whether the drop replaced it.
const char* const kEarlierEdl =
    "TITLE: REEL 1 V11\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "001  A001     V     C        01:00:00:00 01:00:04:00 01:00:00:00 01:00:04:00\r\n";

// Two numbered events of two seconds each, which follow on from 01:00:00:00 to 01:00:04:00. The
// line starting with an asterisk is a note to event 001 and not an event of its own, so the toast
// counts 2.
const char* const kDroppedEdl =
    "TITLE: REEL 1 V12\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "001  A001     V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
    "* FROM CLIP NAME: A001_C003\r\n"
    "002  B007     V     D    012 01:20:00:00 01:20:02:00 01:00:02:00 01:00:04:00\r\n";

class EdlDropTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        // TearDown tests the same flag, so it undoes only what was set up below this line.
        if (!fontsBuilt_) return;
        InstallCoreServices(TestProject(), nullptr);
        ClearUndoHistory(TestProject());
        PendingChangeListText().clear();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's folder.
        folder_ = fs::temp_directory_path() / ("tl_edl_drop_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
        ProjectModel& model = TestProject().model;
        model.fps = 24.0f;
        model.pictureEdl = kEarlierEdl;
        VideoPlayer& player = GetVideoPlayer();
        // The player is only marked as loaded. No movie is written at this path, so the tests need
        // no decodable picture.
        player.loaded = true;
        player.currentPath = (folder_ / "Reel 1 v11.mov").string();
    }
    void TearDown() override {
        if (fontsBuilt_) {
            ClearUndoHistory(TestProject());
            PendingChangeListText().clear();
            TestProject().model.pictureEdl.clear();
            RemoveCoreServices();
            fs::remove_all(folder_);
        }
        MainWindowFixture::TearDown();
    }
    // Binary mode keeps the \r\n line ends byte for byte, which the exact comparison with
    // kDroppedEdl needs. The temporary stream closes at the end of its statement, so the file is
    // complete before its path is handed out.
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    fs::path folder_;
};

TEST_F(EdlDropTest, ADroppedEdlIsKeptWithThePictureAndUndoBringsTheEarlierBack) {
    GetPendingDrops().changeDocuments.push_back(Write("Reel 1 v12.EDL", kDroppedEdl));
    Frames(2);
    EXPECT_EQ(GetStatusToast().text,
              "EDL kept with the picture (2 events) - the next picture update is checked against it");
    EXPECT_EQ(TestProject().model.pictureEdl, kDroppedEdl);
    EXPECT_TRUE(GetUIState().droppedEdlFiles.empty());

    DispatchCommand(TestProject(), Command::Undo);
    Frame();
    EXPECT_EQ(TestProject().model.pictureEdl, kEarlierEdl);
    EXPECT_EQ(GetVideoPlayer().currentPath, (folder_ / "Reel 1 v11.mov").string()) << "the picture stays";
}

TEST_F(EdlDropTest, ADroppedChangeListWaitsAndWithoutAPictureNothingIsKept) {
    GetPendingDrops().changeDocuments.push_back(
        Write("changes.txt", "CHANGE LIST\r\n1.  +1+00  INSERT  Sc 4  01:00:02:00\r\n"));
    Frames(2);
    EXPECT_EQ(GetStatusToast().text, "Change list kept (1 changes) - drop the new picture to update to it");
    EXPECT_FALSE(PendingChangeListText().empty());

    // From here the drop has to be refused, so pictureEdl must still hold the text that SetUp
    // stored.
    GetVideoPlayer().loaded = false;
    GetPendingDrops().changeDocuments.push_back(Write("Reel 1 v12.edl", kDroppedEdl));
    Frames(2);
    EXPECT_EQ(GetStatusToast().text, "An EDL belongs with a picture - load the picture first");
    EXPECT_EQ(TestProject().model.pictureEdl, kEarlierEdl);
}

} // namespace

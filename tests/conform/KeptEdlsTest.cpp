/*
 * Drops EDLs, change lists and unrelated text files on a project and checks where each ends up. An
 * EDL becomes the model's pictureEdl through an undoable edit, a change list waits in a
 * process-wide pending text outside the undo history, and a refused file leaves a toast and an
 * activity note. The tests write real files to a scratch folder, pass the path to
 * AttachEdlOrChangeList and read those places back. Player, pending text, toast and notes are
 * global, so the fixture resets them before and after each test.
 */
#include "conform/edl/KeptEdls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "conform/PictureConform.h"
#include "core/Activity.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "edits/ProjectContext.h"
#include "video/VideoPlayer.h"

#include "EdlTestFolder.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

// Event 003 repeats 002's timecodes on the audio track, so the toast has to count 2 events, not 3.
// The CRLF line ends matter too: the tests compare the kept text byte for byte.
const char* const kTwoEventEdl =
    "TITLE: CUT 4\r\n"
    "FCM: NON-DROP FRAME\r\n"
    "\r\n"
    "001  A001C003 V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\r\n"
    "* FROM CLIP NAME: A001C003_220101.MOV\r\n"
    "002  A002C001 V     C        01:10:00:00 01:10:03:00 01:00:02:00 01:00:05:00\r\n"
    "003  A002C001 A     C        01:10:00:00 01:10:03:00 01:00:02:00 01:00:05:00\r\n";

const char* const kOneEventEdl =
    "TITLE: CUT 3\n"
    "FCM: NON-DROP FRAME\n"
    "001  A001C003 V     C        01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\n";

// +1+08 is one foot and eight frames, 16 + 8 = 24 frames, which agrees with the one second between
// the two timecodes at 24 fps.
const char* const kOneChangeList =
    "CHANGE LIST   Cut 4 vs Cut 3\n"
    "\n"
    "1.   +1+08   INSERT   Sc 12 tk 3      01:00:02:00\n"
    "                                       01:00:03:00\n";

class KeptEdlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context_.refuseEdit = &RefuseEditWhileBusy;
        ClearUndoHistory(context_);
        model_.fps = 24.0f;
        VideoPlayer& player = GetVideoPlayer();
        player.loaded = true;
        // No such movie is written to the folder; attaching works without the picture being on
        // disk.
        player.currentPath = (folder_.Path() / "Cut 4.mov").string();
        PendingChangeListText().clear();
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
    }
    void TearDown() override {
        ClearUndoHistory(context_);
        GetVideoPlayer() = VideoPlayer{};
        PendingChangeListText().clear();
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
    }
    std::string Write(const std::string& name, const std::string& bytes) { return folder_.Write(name, bytes); }
    static const std::string& Toast() { return GetStatusToast().text; }

    EdlTestFolder folder_{"tl_kept_edls_"};
    ProjectContext context_;
    // Bound to context_.model, so it must stay declared after context_: members are initialised in
    // declaration order.
    ProjectModel& model_ = context_.model;
};

TEST_F(KeptEdlsTest, ADroppedEdlIsKeptAsAnUndoableEdit) {
    // Set directly, not through an edit, so it adds no undo step yet gives the second undo a
    // non-empty text to return to.
    model_.pictureEdl = kOneEventEdl;
    AttachEdlOrChangeList(context_, Write("Cut 4.edl", kTwoEventEdl));
    EXPECT_EQ(model_.pictureEdl, kTwoEventEdl);
    EXPECT_EQ(Toast(), "EDL kept with the picture (2 events) - the next picture update is checked against it");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_TRUE(HasUnsavedChanges(context_));

    AttachEdlOrChangeList(context_, Write("Cut 3.EDL", kOneEventEdl));
    EXPECT_EQ(Toast(), "EDL kept with the picture (1 event) - the next picture update is checked against it");
    UndoLastStep(context_);
    EXPECT_EQ(model_.pictureEdl, kTwoEventEdl);
    UndoLastStep(context_);
    EXPECT_EQ(model_.pictureEdl, kOneEventEdl);
    RedoLastStep(context_);
    EXPECT_EQ(model_.pictureEdl, kTwoEventEdl);
}

TEST_F(KeptEdlsTest, ADroppedChangeListWaitsForTheNextPicture) {
    const std::string before = model_.pictureEdl = kOneEventEdl;
    AttachEdlOrChangeList(context_, Write("changes.txt", kOneChangeList));
    EXPECT_EQ(PendingChangeListText(), kOneChangeList);
    EXPECT_EQ(Toast(), "Change list kept (1 changes) - drop the new picture to update to it");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_TRUE(GetActivityNotes().empty());
    EXPECT_EQ(model_.pictureEdl, before);
    EXPECT_TRUE(context_.history.undoStack.empty());
}

TEST_F(KeptEdlsTest, WithoutAPictureNothingIsKept) {
    // currentPath still holds a path here, so the refusal comes from the loaded flag.
    GetVideoPlayer().loaded = false;
    AttachEdlOrChangeList(context_, Write("Cut 4.edl", kTwoEventEdl));
    EXPECT_EQ(Toast(), "An EDL belongs with a picture - load the picture first");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 5.0f);
    AttachEdlOrChangeList(context_, Write("changes.txt", kOneChangeList));
    EXPECT_EQ(Toast(), "A change list belongs with a picture - load the picture first");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    EXPECT_TRUE(model_.pictureEdl.empty());
    EXPECT_TRUE(PendingChangeListText().empty());
    EXPECT_TRUE(context_.history.undoStack.empty());
    EXPECT_EQ(GetActivityNotes().size(), 2u);
}

TEST_F(KeptEdlsTest, FilesThatDoNotReadSayWhy) {
    struct Case {
        const char* name;
        const char* bytes;  // null: no file at all
        const char* toast;
    };
    // Missing and empty files share one message. notes.txt has no CHANGE LIST heading and ends at
    // the EDL complaint, quoted in brackets, while the lists with that heading get messages about
    // changes. list.txt names event 4 by the number on its line, though it is the first entry.
    const Case cases[] = {
        {"empty.edl", "", "empty.edl: can't be read"},
        {"gone.edl", nullptr, "gone.edl: can't be read"},
        {"notes.txt", "Reel 1 notes\nnothing here\n",
         "notes.txt: not an EDL or a change list (no picture events in this EDL)"},
        {"list.txt", "CHANGE LIST\n4. +0+08 INSERT Sc 4\n", "list.txt: event 4: no record timecode"},
        {"none.txt", "CHANGE LIST\nnothing changed\n", "none.txt: no changes in this list"},
    };
    for (const Case& c : cases) {
        const std::string path = c.bytes ? Write(c.name, c.bytes) : (folder_.Path() / c.name).string();
        AttachEdlOrChangeList(context_, path);
        EXPECT_EQ(Toast(), c.toast);
        EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f) << c.name;
    }
    EXPECT_TRUE(model_.pictureEdl.empty());
    EXPECT_TRUE(PendingChangeListText().empty());
    EXPECT_EQ(GetActivityNotes().size(), std::size(cases));
}

TEST_F(KeptEdlsTest, AProjectWithoutARateReadsAtTwentyFive) {
    // Frame 24 exists at 25 frames per second, not at 24.
    const std::string edl = "001  AX  V  C  00:00:00:24 00:00:01:24 00:00:00:24 00:00:01:24\n";
    AttachEdlOrChangeList(context_, Write("r.edl", edl));
    EXPECT_EQ(Toast(), "r.edl: not an EDL or a change list (no picture events in this EDL)");
    model_.fps = 0.0f;
    AttachEdlOrChangeList(context_, Write("r.edl", edl));
    EXPECT_EQ(model_.pictureEdl, edl);
    // 24.6 has to round to 25. Cut down to 24 it would refuse frame 24, as the first attach did.
    model_.fps = 24.6f;
    model_.pictureEdl.clear();
    AttachEdlOrChangeList(context_, Write("r.edl", edl));
    EXPECT_EQ(model_.pictureEdl, edl);
}

TEST_F(KeptEdlsTest, FilesBesideThePictureAreFoundUnderItsName) {
    const std::string picture = (folder_.Path() / "Cut 4.mov").string();
    EXPECT_EQ(FindEdlBeside(picture), "");
    EXPECT_EQ(FindChangeListBeside(picture), "");
    Write("Cut 4.Edl", kTwoEventEdl);
    EXPECT_EQ(FindEdlBeside(picture), (folder_.Path() / "Cut 4.Edl").string());
    const std::string edl = Write("Cut 4.edl", kTwoEventEdl);
    // Once a lower-case .edl is written, it is preferred to the .Edl found before.
    EXPECT_EQ(FindEdlBeside(picture), edl);
    EXPECT_EQ(FindEdlBeside((folder_.Path() / "Cut 4").string()), edl);

    Write("Cut 4.txt", "Shot notes for the colourist\n");
    EXPECT_EQ(FindChangeListBeside(picture), "");
    // On a file system that tells case apart, the shot notes in Cut 4.txt are still there, so the
    // search has to go on past a text file that does not read as a change list.
    Write("Cut 4.TXT", kOneChangeList);
    EXPECT_EQ(FindChangeListBeside(picture), kOneChangeList);
    Write("Cut 4.txt", kOneChangeList);
    EXPECT_EQ(FindChangeListBeside(picture), kOneChangeList);

    // Only the last extension goes, so .v2 stays part of the name.
    EXPECT_EQ(PathStemUtf8("/films/Reel 3.v2.edl"), "Reel 3.v2");
    EXPECT_EQ(PathStemUtf8("Reel 3"), "Reel 3");
}

} // namespace

// Applying a pending picture update: deferral, the backup, the undo step,
// the history, the toasts and the frame housekeeping.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "UpdateFixture.h"
#include "conform/NewCutMapping.h"
#include "conform/update/ApplyUpdate.h"
#include "conform/update/ChangeHistory.h"
#include "core/BusyWork.h"
#include "core/FileUtil.h"
#include "project/ProjectFile.h"
#include "tests/conform/CutFixtures.h"
#include "tests/library/TempDir.h"
#include "tests/common/TestProject.h"

namespace fs = std::filesystem;

namespace {

using namespace cutfixture;

constexpr const char* kOldPicture = "/pictures/reel1 v1.mov";
constexpr const char* kNewPicture = "/pictures/reel1 v2.mov";

// Puts a saved project in a temporary folder and replaces the project writer with one that records
// its calls. A test describes the update with Pending, applies it, and then reads the recorded
// backups, the model, the undo stack and the toast.
class ApplyUpdateTest : public PictureUpdateFixture {
protected:
    void SetUp() override {
        // The base goes first so that nothing it sets up can replace the hooks and events below.
        PictureUpdateFixture::SetUp();
        project_ = dir_.File("Spot FX.qxproj");
        PictureUpdateHooks hooks;
        // The hooks read project_ and writes_ when they are called, so a test can change either
        // after set-up. They hold this and must not be called once the fixture is gone.
        hooks.projectPath = [this] { return project_; };
        hooks.writeProject = [this](const std::string& target, const std::string& picture, float start) {
            // The call is recorded before the write, so an attempt that fails still counts. The
            // file's whole content is the picture path, which lets a test read back which version
            // a backup was made for.
            backups_.push_back({target, picture, start});
            return writes_ && WriteFileAtomically(target, picture);
        };
        SetPictureUpdateHooks(hooks);
        model_.events.resize(2);
        model_.events[0].time = 12.0f;
    }
    void TearDown() override {
        // The busy flag is shared beyond this fixture. Clearing it here keeps a test that stopped
        // early from deferring the updates of the next one.
        GetBusyWork().busy.store(false);
        PictureUpdateFixture::TearDown();
    }
    // Leaves the state found when the new picture has just been loaded and its update is still
    // waiting. The old start is 1.5 s; the new one is 2.0 s unless a test says otherwise.
    void Pending(int32_t kind, double newOffset = 2.0) {
        PictureUpdate& u = GetPictureUpdate();
        // Starting from a fresh value drops what an earlier call left behind, such as the deferred
        // flag.
        u = PictureUpdate{};
        u.pending = true;
        u.kind = kind;
        u.match = Cut(480, {Matched(0, 480, 0)});
        u.match.newFile = "reel1 v2.mov";
        // This single change point is the "1 change" that the toast reports.
        u.match.changePoints = {{24, 0, 0, 0}};
        u.oldPicturePath = kOldPicture;
        u.newPicturePath = kNewPicture;
        u.oldOffset = 1.5;
        u.newOffset = newOffset;
        u.keptEdlText = "TITLE: kept";
        u.edlNote = "the EDL agrees";
        // The new picture is already open, so the old path and start can only come from the
        // pending update. A test that needs no open picture must close it after this call.
        OpenPicture(kNewPicture, static_cast<float>(newOffset));
    }
    std::vector<std::string> BackupFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing Backups folder gives an empty list instead of an
        // exception.
        for (const auto& entry : fs::directory_iterator(dir_.path / "Backups", ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

    struct Backup {
        std::string target;
        std::string picture;
        float start;
    };
    libtest::TempDir dir_;
    std::string project_;
    bool writes_ = true;
    std::vector<Backup> backups_;
};

TEST_F(ApplyUpdateTest, ANewVersionIsBackedUpUndoableAndRecorded) {
    Pending(PictureUpdateMoves);
    // The second argument says whether the new picture could be loaded.
    ApplyPendingPictureUpdate(context_, true);
    EXPECT_FALSE(GetPictureUpdate().pending);
    ASSERT_EQ(backups_.size(), 1u);
    // The backup pairs the project with the picture it was made for, v1 at 1.5 s, although v2 is
    // the one open by now.
    EXPECT_EQ(backups_[0].picture, kOldPicture);
    EXPECT_FLOAT_EQ(backups_[0].start, 1.5f);
    const std::vector<std::string> files = BackupFiles();
    ASSERT_EQ(files.size(), 1u);
    // Finding the text at position 0 means the name starts with it. The time stamp differs from
    // run to run, so only the total length is compared with a sample name.
    EXPECT_EQ(files[0].rfind("Spot FX.pre-conform-", 0), 0u) << files[0];
    EXPECT_EQ(files[0].size(), std::string("Spot FX.pre-conform-20261102-1405.qxproj").size()) << files[0];

    ASSERT_EQ(context_.history.undoStack.size(), 1u);
    // The snapshot must date from before the update: it holds the old picture and an empty
    // history, while the model already has one entry.
    const UndoSnapshot& snap = context_.history.undoStack.back();
    EXPECT_TRUE(snap.pictureScope);
    EXPECT_EQ(snap.picturePath, kOldPicture);
    EXPECT_FLOAT_EQ(snap.pictureStart, 1.5f);
    EXPECT_TRUE(snap.conformHistory.empty());

    ASSERT_EQ(model_.conformHistory.size(), 1u);
    PictureConform::MatchResult m;
    double off = 0.0, oldOff = 0.0;
    ASSERT_TRUE(ReadConformHistoryEntry(model_.conformHistory[0], m, off, &oldOff));
    // 2.0 and 1.5 have exact binary values, so the offsets can be compared without a tolerance
    // after being read back from the entry.
    EXPECT_EQ(off, 2.0);
    EXPECT_EQ(oldOff, 1.5);
    EXPECT_EQ(model_.pictureEdl, "TITLE: kept");
    EXPECT_TRUE(HasUnsavedChanges(context_));
    EXPECT_TRUE(GetLastPictureUpdate().valid);
    // The second event sits at 0 s, before the old picture's start, so the move flags it.
    EXPECT_EQ(Toast(), "Picture updated - 1 change, 0:00 new, 1 to check - the EDL agrees");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
}

TEST_F(ApplyUpdateTest, AReplacementMovesNothingButUndoBringsTheOldPictureBack) {
    // Stands in for an earlier update, so that there are marks for the replacement to remove.
    WriteShotNotes(context_.model, Cut(10, {}), 0.0, 0.0, kNewPicture);
    Pending(PictureUpdateReplaces, 1.5);
    ApplyPendingPictureUpdate(context_, true);
    EXPECT_FLOAT_EQ(model_.events[0].time, 12.0f);
    EXPECT_EQ(backups_.size(), 1u);
    // A replacement gets a backup and an undo step but no history entry, because no events were
    // moved.
    EXPECT_TRUE(model_.conformHistory.empty());
    EXPECT_EQ(model_.pictureEdl, "TITLE: kept");
    EXPECT_FALSE(GetLastPictureUpdate().valid) << "an earlier update's marks go";
    EXPECT_EQ(Toast(), "This isn't a new version of the picture - it was replaced, nothing moved");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 8.0f);

    // Undo asks for the old picture at its old start, and the fixture records that request.
    UndoLastStep(context_);
    EXPECT_EQ(requestedPicture_, kOldPicture);
    EXPECT_FLOAT_EQ(requestedStart_, 1.5f);

    Pending(PictureUpdateUnchanged, 1.5);
    ApplyPendingPictureUpdate(context_, true);
    EXPECT_EQ(Toast(), "Picture updated - no changes");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 5.0f);
    // After a replacement, its undo and an unchanged update there is one step on the stack, not
    // two.
    EXPECT_EQ(context_.history.undoStack.size(), 1u);
}

TEST_F(ApplyUpdateTest, AReplacementOrUnchangedPictureTakesTheEarlierUpdatesNoteDown) {
    for (const int32_t kind : {PictureUpdateReplaces, PictureUpdateUnchanged}) {
        SCOPED_TRACE(kind);
        // Each round first applies a real update, so a note exists that the second update can take
        // down.
        Pending(PictureUpdateMoves);
        ApplyPendingPictureUpdate(context_, true);
        // The notes are brought up to date by this call, so it follows each update before they are
        // read.
        SyncConformActivity(context_);
        ASSERT_EQ(GetActivityNotes().size(), 1u);
        EXPECT_EQ(GetActivityNotes().front().key, "conform");

        Pending(kind);
        ApplyPendingPictureUpdate(context_, true);
        SyncConformActivity(context_);
        EXPECT_TRUE(GetActivityNotes().empty());
    }
}

TEST_F(ApplyUpdateTest, WhileBusyTheUpdateWaitsAndIsAppliedOnce) {
    Pending(PictureUpdateMoves);
    GetBusyWork().busy.store(true);
    // A deferred update stays pending and touches nothing: no backup is written and no history
    // entry is added. Polling applies it later, once the busy flag is off.
    ApplyPendingPictureUpdate(context_, true);
    EXPECT_TRUE(GetPictureUpdate().pending);
    EXPECT_TRUE(GetPictureUpdate().deferred);
    EXPECT_TRUE(backups_.empty());
    EXPECT_TRUE(model_.conformHistory.empty());
    PollPictureConform(context_, false);
    EXPECT_TRUE(GetPictureUpdate().pending) << "still busy";

    GetBusyWork().busy.store(false);
    PollPictureConform(context_, false);
    // The second poll finds nothing pending. If it applied the update again, there would be two
    // history entries and two backups.
    PollPictureConform(context_, false);
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_EQ(model_.conformHistory.size(), 1u);
    EXPECT_EQ(backups_.size(), 1u);
}

TEST_F(ApplyUpdateTest, AFailedLoadChangesNothingAndAsksForTheOldPictureOnlyWhenNoneIsOpen) {
    Pending(PictureUpdateMoves);
    // False stands for a failed load. The pending update is dropped, and backup, undo step and
    // history are all left out.
    ApplyPendingPictureUpdate(context_, false);
    EXPECT_FALSE(GetPictureUpdate().pending);
    EXPECT_EQ(Toast(), "reel1 v2.mov can't be played here - nothing changed");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 8.0f);
    EXPECT_TRUE(requestedPicture_.empty()) << "a picture is still open";
    EXPECT_TRUE(backups_.empty());
    EXPECT_TRUE(context_.history.undoStack.empty());
    EXPECT_TRUE(model_.conformHistory.empty());

    Pending(PictureUpdateMoves);
    // Has to come after Pending, which opens the new picture itself. With nothing open, the old
    // picture is asked for at its old start.
    OpenPicture("", 0.0f);
    ApplyPendingPictureUpdate(context_, false);
    EXPECT_EQ(requestedPicture_, kOldPicture);
    EXPECT_FLOAT_EQ(requestedStart_, 1.5f);

    // Empties the recorded request, so that a further one would be noticed.
    requestedPicture_.clear();
    ApplyPendingPictureUpdate(context_, false);
    EXPECT_TRUE(requestedPicture_.empty()) << "nothing pending, nothing done";
}

TEST_F(ApplyUpdateTest, TheHistoryKeepsTheThreeNewestEntries) {
    for (int i = 0; i < 4; ++i) {
        // The four updates carry the offsets 2, 3, 4 and 5. The first is pushed out, and 3, 4 and
        // 5 remain with the oldest in front.
        Pending(PictureUpdateMoves, 2.0 + i);
        ApplyPendingPictureUpdate(context_, true);
    }
    ASSERT_EQ(model_.conformHistory.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        PictureConform::MatchResult m;
        double off = 0.0;
        // The old offset is optional, and null leaves it out.
        ASSERT_TRUE(ReadConformHistoryEntry(model_.conformHistory[i], m, off, nullptr));
        EXPECT_EQ(off, 3.0 + i);
    }
}

TEST_F(ApplyUpdateTest, TwoBackupsInOneMinuteLeaveOneFile) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::time_t before = std::time(nullptr);
        BackupBeforeConform(kOldPicture, 1.0f);
        // The backup's name is only as fine as the minute, so this second one gets the same name
        // and replaces the first. The content read below is therefore the v0 path.
        BackupBeforeConform("/pictures/reel1 v0.mov", 1.0f);
        if (std::time(nullptr) / 60 != before / 60) continue;  // the minute turned in between
        const std::vector<std::string> files = BackupFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(libtest::ReadFile((dir_.path / "Backups" / files[0]).string()), "/pictures/reel1 v0.mov");
        return;
    }
    FAIL() << "the minute turned twice";
}

TEST_F(ApplyUpdateTest, NoBackupForANeverSavedProjectAndAFailedOneIsLoggedOnceByName) {
    // An empty project path means the project was never saved. There is then nothing to put a
    // backup beside, and the writer is not even called.
    project_.clear();
    BackupBeforeConform(kOldPicture, 1.0f);
    EXPECT_TRUE(backups_.empty());
    project_ = dir_.File("Spot FX.qxproj");
    // A file where the Backups folder belongs: the save writer fails and says so.
    ASSERT_TRUE(WriteFileAtomically(dir_.File("Backups"), "not a folder"));
    PictureUpdateHooks hooks;
    hooks.projectPath = [this] { return project_; };
    // Uses the real project writer in place of the recording one, because the failure message
    // under test is printed by the real save.
    hooks.writeProject = [this](const std::string& target, const std::string& picture, float start) {
        ProjectSaveInputs in;
        in.model = &model_;
        in.videoPath = &picture;
        in.videoStartTime = start;
        return WriteProjectFile(target, in);
    };
    SetPictureUpdateHooks(hooks);
    // Capturing starts before the update and ends before the checks, so the log holds what the
    // whole update printed.
    testing::internal::CaptureStdout();
    Pending(PictureUpdateMoves);
    ApplyPendingPictureUpdate(context_, true);
    const std::string log = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    // Counts how often the backup's name appears. Searching on from one past the last hit keeps
    // the loop moving; a second report of the same failure would make the count 2.
    for (size_t at = log.find("Spot FX.pre-conform-"); at != std::string::npos;
         at = log.find("Spot FX.pre-conform-", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("[Project] Could not replace "), std::string::npos) << log;
    EXPECT_EQ(model_.conformHistory.size(), 1u) << "the update goes on";
}

TEST_F(ApplyUpdateTest, TheToastNamesSplitScenesThePlacementAndWarnings) {
    // The scene count and the note are each joined with a dash and left out when zero or empty.
    // Warnings follow in brackets, one pair each, and a single scene gets the singular.
    struct Case {
        int32_t scenes;
        const char* note;
        std::vector<std::string> warnings;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "", {}, "S"},
        {1, "", {}, "S - 1 scene split by the cut"},
        {2, "", {}, "S - 2 scenes split by the cut"},
        {1, "placed by its timecode (01:00:00:00, +1.00 s)", {"w1", "w2"},
         "S - 1 scene split by the cut - placed by its timecode (01:00:00:00, +1.00 s) (w1) (w2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(PictureUpdateToastText("S", c.scenes, c.note, c.warnings), c.text);
}

TEST_F(ApplyUpdateTest, HousekeepingClearsTheFlagsOfEditedEventsEveryFifteenthFrame) {
    WriteShotNotes(context_.model, Cut(10, {}), 0.0, 0.0, kNewPicture);
    // The first event is flagged but has no signature yet, so housekeeping has to take one. The
    // second already has the signature of its present state, so a later edit can be told from it.
    model_.events[0].conformFlags = ConformRetimed;
    model_.events[1].conformFlags = ConformRemoved;
    model_.events[1].conformSig = ConformSignature(model_.events[1]);
    int frames = 0;
    // Where the fifteen-frame count stands at this point is not known. Stopping at the call that
    // takes the signature lines the test up with the sweep, so exactly 14 idle calls must follow
    // before the next one.
    while (model_.events[0].conformSig == 0 && frames < 15) {
        ConformFrameHousekeeping(context_, {});
        ++frames;
    }
    ASSERT_NE(model_.events[0].conformSig, 0u) << "the signature is taken within 15 frames";
    EXPECT_EQ(GetLastPictureUpdate().summary, "Picture updated - 0 changes, 0:00 new, 1 to check, 1 removed");
    // Moving the event makes its signature differ from the stored one, which marks it as edited by
    // hand.
    model_.events[1].time += 1.0f;
    for (int i = 0; i < 14; ++i) ConformFrameHousekeeping(context_, {});
    EXPECT_EQ(model_.events[1].conformFlags, ConformRemoved) << "not before the fifteenth frame";
    ConformFrameHousekeeping(context_, {});
    // An edited event loses both flag and signature, while the untouched first event keeps its
    // flag.
    EXPECT_EQ(model_.events[1].conformFlags, 0);
    EXPECT_EQ(model_.events[1].conformSig, 0u);
    EXPECT_EQ(model_.events[0].conformFlags, ConformRetimed);
    // The summary is counted again after the sweep, so the removed event no longer appears in it.
    EXPECT_EQ(GetLastPictureUpdate().summary, "Picture updated - 0 changes, 0:00 new, 1 to check");
}

}  // namespace

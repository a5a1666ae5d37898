/*
 * Drives export journals in one process on real files in a temporary folder. A writer journal
 * moves an earlier file to a set-aside name before the new one is written; rolling back undoes
 * that, while committing hands the records to the current run journal, or deletes the copies when
 * there is no run. The run's end then settles what it was handed: success drops the set-aside
 * copies, failure removes the new files and puts the earlier ones back. Scopes make a journal
 * current, and the tests compare file contents and folder listings afterwards.
 */
#include "delivery/ExportJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "library/TempDir.h"

namespace {

namespace fs = std::filesystem;

// What every delivery writer does per file: set the old one aside, write, record.
void WriteDelivered(ExportJournal& journal, const std::string& path, const std::string& bytes) {
    // This has to come before the write, or the new bytes would be the ones moved away. The result
    // is not looked at: a file that could not be moved is still overwritten, and the journal
    // remembers it as excluded.
    SetAsidePrevious(journal, path);
    libtest::WriteFile(path, bytes);
    journal.written.push_back(path);
}

// Folders are listed as well as files, so a leftover empty folder shows up. Directory iteration
// has no fixed order, hence the sort.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportJournal, ATakenSetAsideNameMovesTheOldFileToTheNextNumber) {
    libtest::TempDir dir;
    std::string mix = dir.Write("mix.wav", "old mix");
    dir.Write("mix.wav.qx-previous", "older mix");
    ExportJournal journal;
    SetAsidePrevious(journal, mix);
    ASSERT_EQ(journal.setAside.size(), 1u);
    EXPECT_EQ(journal.setAside[0].target, mix);
    EXPECT_EQ(journal.setAside[0].setAsidePath, mix + ".qx-previous1");
    EXPECT_FALSE(fs::exists(mix));
    EXPECT_EQ(libtest::ReadFile(mix + ".qx-previous1"), "old mix");
    EXPECT_EQ(libtest::ReadFile(mix + ".qx-previous"), "older mix");
    // Without this the destructor would roll back and move "old mix" to its first name.
    journal.done = true;  // leave the files for the checks above
}

TEST(ExportJournal, APathWrittenTwiceIsSetAsideOnceAndRollbackBringsTheFirstFileBack) {
    libtest::TempDir dir;
    std::string mix = dir.Write("mix.wav", "before the export");
    {
        ExportJournal journal;
        CurrentJournalScope scope(journal);
        WriteDelivered(journal, mix, "first take");
        // The second call finds the path already on record and moves nothing. Setting "first take"
        // aside too would leave the rollback two candidates for one name.
        WriteDelivered(journal, mix, "second take");
        ASSERT_EQ(journal.setAside.size(), 1u);
        EXPECT_EQ(journal.setAside[0].setAsidePath, mix + ".qx-previous");
        EXPECT_EQ(libtest::ReadFile(mix + ".qx-previous"), "before the export");
        EXPECT_EQ(libtest::ReadFile(mix), "second take");
    }  // destroyed without commit: rolled back
    EXPECT_EQ(libtest::ReadFile(mix), "before the export");
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"mix.wav"});
}

TEST(ExportJournal, ASuccessfulRunKeepsTheNewFilesAndLeavesNoSetAsideCopy) {
    libtest::TempDir dir;
    std::string mix = dir.Write("mix.wav", "old mix");
    // This takes the plain suffix, so the run's own copy goes to ".qx-previous1". Success deletes
    // the recorded path, not whatever carries the suffix.
    dir.Write("mix.wav.qx-previous", "a copy the user kept");
    {
        ExportJournal run(JournalRole::kRun);
        CurrentJournalScope runScope(run);
        ExportJournal writer;
        CurrentJournalScope writerScope(writer);
        // Run and writer journals are current side by side: the writer's scope does not hide the
        // run.
        EXPECT_EQ(CurrentRunJournal(), &run);
        EXPECT_EQ(CurrentWriterJournal(), &writer);
        WriteDelivered(writer, mix, "new mix");
        writer.Commit();
        // Commit moves the records over, so the old mix can still come back until the run itself
        // ends.
        EXPECT_TRUE(writer.setAside.empty());
        ASSERT_EQ(run.setAside.size(), 1u);
        EXPECT_EQ(run.written, std::vector<std::string>{mix});
        run.Finish(true);
        EXPECT_TRUE(run.done);
        EXPECT_TRUE(run.written.empty());
    }
    EXPECT_EQ(CurrentRunJournal(), nullptr);
    EXPECT_EQ(CurrentWriterJournal(), nullptr);
    EXPECT_EQ(libtest::ReadFile(mix), "new mix");
    // Only the copy this run made is gone.
    EXPECT_EQ(NamesIn(dir.path), (std::vector<std::string>{"mix.wav", "mix.wav.qx-previous"}));
    EXPECT_EQ(libtest::ReadFile(mix + ".qx-previous"), "a copy the user kept");
}

TEST(ExportJournal, ACancelledRunRemovesEveryFileAndPutsTheReplacedOnesBack) {
    libtest::TempDir dir;
    std::string mix = dir.Write("mix.wav", "old mix");
    std::string stem = dir.Write("stems/fx.wav", "old stem");
    std::string track = dir.Write("tracks/t1.wav", "old track");
    std::string tracksNew = dir.File("tracks/new");
    ExportJournal run(JournalRole::kRun);
    CurrentJournalScope runScope(run);
    {
        ExportJournal mixWriter;
        CurrentJournalScope scope(mixWriter);
        WriteDelivered(mixWriter, mix, "new mix");
        mixWriter.Commit();
    }
    {
        ExportJournal stems;
        CurrentJournalScope scope(stems);
        WriteDelivered(stems, stem, "new stem");
        WriteDelivered(stems, dir.File("stems/dialog.wav"), "new dialog stem");
        stems.Commit();
    }
    {
        ExportJournal tracks;
        CurrentJournalScope scope(tracks);
        fs::create_directories(tracksNew);
        // The folder has to be on record for the rollback to remove it; "stems" and "tracks" are
        // not, and stay.
        tracks.createdFolders.push_back(tracksNew);
        WriteDelivered(tracks, track, "new track");
        WriteDelivered(tracks, tracksNew + "/t2.wav", "new track 2");
        testing::internal::CaptureStdout();
        tracks.RollbackWavExport();
        // The two removed files are the new t1.wav and t2.wav; the one restored is the old t1.wav,
        // as t2.wav had no earlier version.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Export] Rollback: removed 2 files, restored 1 previous\n");
        EXPECT_TRUE(tracks.setAside.empty());
        tracks.RollbackWavExport();  // twice does no harm: nothing is left to restore
    }
    EXPECT_EQ(libtest::ReadFile(track), "old track");
    EXPECT_FALSE(fs::exists(tracksNew));
    // The run is told to leave the rolled-back paths alone, so its own end cannot remove the
    // restored t1.wav. The three files it does hold are the mix and the two stems.
    EXPECT_EQ(run.excluded, (std::set<std::string>{track, tracksNew + "/t2.wav"}));
    EXPECT_EQ(run.written.size(), 3u);

    run.Finish(false);
    EXPECT_EQ(libtest::ReadFile(mix), "old mix");
    EXPECT_EQ(libtest::ReadFile(stem), "old stem");
    EXPECT_EQ(NamesIn(dir.path), (std::vector<std::string>{"mix.wav", "stems", "stems/fx.wav", "tracks",
                                                            "tracks/t1.wav"}));
    run.Finish(true);  // ended once: the second end changes nothing
    EXPECT_EQ(libtest::ReadFile(mix), "old mix");
}

TEST(ExportJournal, AFileGivenUpGetsItsOlderCopyBackAndASuccessfulRunKeepsIt) {
    libtest::TempDir dir;
    const std::string session = dir.Write("Reel.ptx", "older session");
    const std::string aaf = dir.Write("Reel.aaf", "older aaf");
    {
        ExportJournal run(JournalRole::kRun);
        CurrentJournalScope runScope(run);
        ExportJournal writer;
        CurrentJournalScope writerScope(writer);
        WriteDelivered(writer, aaf, "new aaf");
        SetAsidePrevious(writer, session);
        libtest::WriteFile(session, "half a session");
        // The half-written file goes first, which frees the name for the older copy.
        fs::remove(session);
        EXPECT_TRUE(PutBackSetAside(writer, session));
        EXPECT_TRUE(PutBackSetAside(writer, (dir.path / "Never.ptx").string())) << "nothing was set aside";
        // Putting a copy back also drops its record. Commit then passes on just the aaf, and the
        // run's success has no session copy to delete.
        ASSERT_EQ(writer.setAside.size(), 1u);
        EXPECT_EQ(writer.setAside[0].target, aaf);
        writer.Commit();
        run.Finish(true);
    }
    EXPECT_EQ(libtest::ReadFile(session), "older session");
    EXPECT_EQ(libtest::ReadFile(aaf), "new aaf");
    EXPECT_EQ(NamesIn(dir.path), (std::vector<std::string>{"Reel.aaf", "Reel.ptx"}));
}

TEST(ExportJournal, ACopyThatCannotComeBackKeepsItsSetAsideName) {
    libtest::TempDir dir;
    const std::string session = dir.Write("Reel.ptx", "older session");
    ExportJournal journal;
    SetAsidePrevious(journal, session);
    // A folder with something in it now holds the session's name, so a file cannot be renamed onto
    // it.
    fs::create_directories(fs::path(session) / "in the way");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PutBackSetAside(journal, session));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Export] could not restore " + session), std::string::npos);
    // The record is dropped even though the move failed. Had it stayed, the Commit below would
    // delete the last copy of the older session.
    EXPECT_TRUE(journal.setAside.empty());
    journal.Commit();
    EXPECT_EQ(libtest::ReadFile(session + ".qx-previous"), "older session");
}

TEST(ExportJournal, AWriterCommittedOutsideARunDeletesTheSetAsideCopiesAtOnce) {
    libtest::TempDir dir;
    std::string bounce = dir.Write("bounce.wav", "old");
    ExportJournal writer;
    // With no run journal current, Commit has nobody to hand the copy to and deletes it right
    // away.
    WriteDelivered(writer, bounce, "new");
    ASSERT_TRUE(fs::exists(bounce + ".qx-previous"));
    writer.Commit();
    EXPECT_TRUE(writer.setAside.empty());
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"bounce.wav"});
    writer.RollbackWavExport();  // a committed journal does nothing on rollback
    EXPECT_EQ(libtest::ReadFile(bounce), "new");
}

TEST(ExportJournal, AFileThatCannotBeSetAsideIsOverwrittenAndNeverRemoved) {
    libtest::TempDir dir;
    std::string mix = dir.Write("mix.wav", "old");
    dir.Write("mix.wav.qx-previous", "x");
    // Together with the plain suffix this fills all names but the last: numbers 1 to 98 are taken
    // and 99 is free.
    for (int n = 1; n < kMaxSetAsideNumber; ++n) dir.Write("mix.wav.qx-previous" + std::to_string(n), "x");
    {
        ExportJournal last;  // the hundredth name is still taken
        SetAsidePrevious(last, mix);
        ASSERT_EQ(last.setAside.size(), 1u);
        EXPECT_EQ(last.setAside[0].setAsidePath, mix + ".qx-previous99");
        // The rollback gives mix.wav its old bytes back and frees number 99, which is then filled
        // so that the next attempt finds no name left.
        last.RollbackWavExport();
    }
    dir.Write("mix.wav.qx-previous99", "x");
    std::string other = dir.Write("other.wav", "old other");
    ExportJournal run(JournalRole::kRun);
    CurrentJournalScope runScope(run);
    {
        ExportJournal writer;
        CurrentJournalScope scope(writer);
        WriteDelivered(writer, mix, "new");
        WriteDelivered(writer, other, "new other");
        EXPECT_EQ(writer.excluded, std::set<std::string>{mix});
        ASSERT_EQ(writer.setAside.size(), 1u);
        writer.Commit();
    }
    EXPECT_EQ(run.written, std::vector<std::string>{other});  // the excluded path is not handed on
    // The old mix was overwritten with no copy kept, so removing the new one would lose both. The
    // excluded path therefore stays as written, while other.wav is restored as usual.
    run.Finish(false);
    EXPECT_EQ(libtest::ReadFile(mix), "new");
    EXPECT_EQ(libtest::ReadFile(other), "old other");
    EXPECT_EQ(libtest::ReadFile(mix + ".qx-previous99"), "x");
}

TEST(ExportJournal, NothingToSetAsideAndTheEndsOfUnfinishedJournals) {
    libtest::TempDir dir;
    std::string fresh = dir.File("fresh.wav");
    std::string kept = dir.Write("kept.wav", "old");
    {
        ExportJournal run(JournalRole::kRun);
        CurrentJournalScope runScope(run);
        ExportJournal writer;
        SetAsidePrevious(writer, "");
        // An empty path and a file that does not exist yet are neither set aside nor excluded, so
        // a later rollback may still remove the new file.
        SetAsidePrevious(writer, fresh);
        EXPECT_TRUE(writer.setAside.empty());
        EXPECT_TRUE(writer.excluded.empty());
        WriteDelivered(writer, kept, "new");
        // The writer was never made current, yet Commit finds the run, because it looks up the
        // current run journal. The run's destructor then counts as success, whereas an uncommitted
        // writer's rolls back.
        writer.Commit();
    }  // a run journal not ended is ended as succeeded
    EXPECT_EQ(NamesIn(dir.path), std::vector<std::string>{"kept.wav"});
    EXPECT_EQ(libtest::ReadFile(kept), "new");
}

TEST(ExportJournal, ANameTooLongToSetAsideIsOverwrittenAndKept) {
    libtest::TempDir dir;
    // The longest name the file system takes leaves no room for the set-aside suffix.
    std::string path = dir.Write(std::string(250, 'n') + ".wav", "old");
    ExportJournal run(JournalRole::kRun);
    CurrentJournalScope runScope(run);
    ExportJournal writer;
    CurrentJournalScope scope(writer);
    testing::internal::CaptureStdout();
    WriteDelivered(writer, path, "new");
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Export] could not set aside the existing "),
              std::string::npos);
    EXPECT_TRUE(writer.setAside.empty());
    EXPECT_EQ(writer.excluded, std::set<std::string>{path});
    // The path is in the written list too, but being excluded outweighs that and the rollback
    // leaves the file in place.
    writer.RollbackWavExport();
    EXPECT_EQ(libtest::ReadFile(path), "new");  // never both versions lost
}

} // namespace

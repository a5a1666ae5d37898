/*
 * Runs folder scans over small generated sound files and checks what they leave behind: the
 * finished library, the index and checkpoint files, the status and notice texts, and the counts of
 * reused and analysed files. ScanFixture holds the folders and the collection, builds a job, runs
 * it on the calling thread and hands over the result. The job's hooks run inside the scan, so a
 * test can cancel it, delete a folder or refuse a worker at a known moment. Scans within one test
 * share the collection and the index folder, so their order matters: a later scan finds the
 * records an earlier one stored. Two tests fill a LibraryScanState by hand instead, to reach the
 * worker and the checkpoint writer directly.
 */
#include "library/LibraryScan.h"

#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "tests/library/WavFixture.h"
#include "tests/core/HangGuard.h"
#include "library/AudioFileInfo.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryFile.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using libtest::TempDir;
using wavfixture::WavSpec;
using wavfixture::WriteWav;

namespace {

// Long enough for one analysis block.
constexpr int kFixtureFrames = 4096;

// The assertion inside returns from this helper alone, so a sound that could not be written marks
// the test as failed but the test goes on.
void WriteSound(const std::string& path, int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    WavSpec spec;
    spec.frames = kFixtureFrames;
    spec.format = format;
    ASSERT_TRUE(WriteWav(path, spec)) << path;
}

// A collection whose index files go to their own folder, and a job for a folder.
struct ScanFixture {
    // Members are destroyed in reverse order, so the collection goes before the two folders its
    // paths lead to.
    TempDir sounds;
    TempDir indexes;
    LibraryCollection collection;

    // This path decides where index and checkpoint files go, so it is set before a job can run.
    // One test clears it again to scan without either.
    ScanFixture() { collection.indexFolder = indexes.path.string(); }

    // Missing parents are created too, and a folder that is already there is no error, so "Kit"
    // can be followed by "Kit/Snares".
    std::string Folder(const std::string& name) {
        fs::create_directories(sounds.path / name);
        return (sounds.path / name).string();
    }

    // The job keeps a pointer to the fixture's collection, so the fixture has to outlive the scan.
    // The hardware thread count stays at its default here; tests that expect a certain number of
    // workers set it themselves.
    LibraryScanJob Job(const std::string& folder, const std::string& name) {
        LibraryScanJob job;
        job.collection = &collection;
        job.folder = folder;
        job.name = name;
        job.workerCount = kDefaultScanWorkers;
        return job;
    }

    // A one-worker job that is cancelled once this many files are done.
    LibraryScanJob StoppedJob(const std::string& folder, const std::string& name, int stopAfter) {
        LibraryScanJob job = Job(folder, name);
        // With a single worker no other thread can be in the middle of a file when the flag drops,
        // so the scan ends with exactly stopAfter files done.
        job.workerCount = 1;
        // Clearing the scanning flag is the cancel request. The hook captures the fixture by
        // pointer and runs after each file with the number completed so far.
        job.afterFile = [this, stopAfter](int completed) {
            if (completed == stopAfter) collection.scanning = false;
        };
        return job;
    }

    // Runs a scan on this thread, as the scan thread would.
    void Scan(LibraryScanJob job) {
        // The flag has to be up before the scan starts, since a lowered one means cancelled. The
        // counters are set to zero so that the expectations after a scan speak of that scan alone.
        collection.scanning = true;
        collection.scanReused = 0;
        collection.scanAnalysed = 0;
        ScanLibraryFolder(std::move(job));
        // The scan lowers the flag itself however it ends: finished, stopped or failed.
        EXPECT_FALSE(collection.scanning);
    }

    // Moves the one finished library out and empties the list, so that the check for exactly one
    // result holds again after the next scan. It returns a value, which rules out the ASSERT
    // macros here.
    SFXLibrary TakeFinished() {
        EXPECT_EQ(collection.finishedScans.size(), 1u);
        SFXLibrary lib = std::move(collection.finishedScans.front());
        collection.finishedScans.clear();
        return lib;
    }

    // The finished index of a library. Its checkpoint has the same path with ".scanning" added.
    std::string Index(const std::string& name) { return indexes.File(name + ".qxlib"); }
};

// The zero-padded numbers make byte order equal to creation order, so paths[2] is also the third
// file of a sorted library. This holds up to 1000 files.
std::vector<std::string> MakeSounds(const std::string& folder, int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "/s%03d.wav", i);
        paths.push_back(folder + name);
        WriteSound(paths.back());
    }
    return paths;
}

} // namespace

TEST(LibraryScan, AcceptsTheAudioExtensionsOnly) {
    for (const char* ext : {".wav", ".WAV", ".aif", ".AIFF", ".caf", ".w64", ".rf64", ".au", ".snd", ".raw", ".sd2",
                            ".paf", ".iff", ".svx"})
        EXPECT_TRUE(AudioExtensionAccepted(ext)) << ext;
    // Near misses: no dot, a longer extension that begins with an accepted one, a trailing space.
    // The whole text has to match, dot included, and only the letter case is free.
    for (const char* ext : {"", ".mp3", ".txt", "wav", ".wave", ".wav ", ".flac"})
        EXPECT_FALSE(AudioExtensionAccepted(ext)) << ext;
}

TEST(LibraryScan, WorkerCountFollowsFilesHardwareAndBound) {
    // The result is the smallest of bound, hardware threads and files, but at least 1. A bound of
    // 16 on 64 threads with 1000 files gives 16; a bound of 0 sets no limit, so 8 threads give 8;
    // no files still give 1.
    struct Case {
        int32_t bound;
        unsigned hw;
        size_t files;
        int expected;
    } cases[] = {{16, 8, 3, 3}, {16, 8, 1, 1}, {16, 64, 1000, 16}, {16, 8, 1000, 8},
                 {0, 8, 1000, 8}, {1, 8, 1000, 1}, {16, 16, 1000, 16}, {16, 8, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ScanWorkerCount(c.bound, c.hw, c.files), c.expected) << c.bound << " " << c.hw << " " << c.files;
}

TEST(LibraryScan, WorkersTakeAFewFilesAtATimeAndSingleFilesNearTheEnd) {
    // The expected claims fit the remaining files divided by twice the workers, rounded down and
    // held between 1 and 8. At 700 of 800 with 8 workers 100 are left, and 100 / 16 gives 6. A
    // position at or past the end claims 0; for 900 of 800 a plain size_t subtraction would wrap
    // to a huge number.
    struct Case {
        size_t next, count;
        int workers;
        size_t claim;
    } cases[] = {
        {0, 20000, 8, 8}, {0, 800, 8, 8},   {700, 800, 8, 6}, {780, 800, 8, 1}, {799, 800, 8, 1},
        {800, 800, 8, 0}, {900, 800, 8, 0}, {0, 10, 1, 5},    {0, 3, 8, 1},     {0, 100, 0, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanFilesToClaim(c.next, c.count, c.workers), c.claim) << c.next << " of " << c.count;
}

TEST(LibraryScan, IndexesEveryAudioFormatAndSortsByBytes) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Name");
    // This needs a file system that tells names apart by case. Elsewhere the two kicks and the two
    // takes would fall together and leave 5 files instead of 7.
    WriteSound(folder + "/KICK.WAV");
    WriteSound(folder + "/kick.wav");
    WriteSound(folder + "/take.wav");
    WriteSound(folder + "/Take.WAV");
    WriteSound(folder + "/pad.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    WriteSound(folder + "/hit.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16);
    fs::create_directories(folder + "/sub");
    WriteSound(folder + "/sub/long.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16);
    fx.sounds.Write("Name/notes.txt", "text");
    fx.sounds.Write("Name/song.mp3", "ID3");
    // For std::filesystem a name that is only ".wav" is a stem without an extension, so this file
    // is not counted.
    WriteSound(folder + "/.wav");
    // The link leads to a proper sound, yet it is passed over, so kick.wav is not indexed twice.
    fs::create_symlink(folder + "/kick.wav", folder + "/link.wav");

    fx.Scan(fx.Job(folder, "Name"));
    EXPECT_STREQ(fx.collection.statusText, "Done! 7 files indexed.");
    EXPECT_STREQ(fx.collection.noticeText, "");
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 7);
    EXPECT_FLOAT_EQ(fx.collection.scanProgress.load(), 1.0f);
    SFXLibrary lib = fx.TakeFinished();
    ASSERT_EQ(lib.files.size(), 7u);
    std::vector<std::string> names;
    for (const LibraryFile& f : lib.files) names.push_back(FileNameFromPath(f.path));
    // Capitals sort before small letters. The order is that of the whole path: long.w64 stands
    // between pad.aiff and take.wav because it lies in "sub".
    EXPECT_EQ(names, (std::vector<std::string>{"KICK.WAV", "Take.WAV", "hit.caf", "kick.wav", "pad.aiff",
                                               "long.w64", "take.wav"}));
    EXPECT_EQ(lib.name, "Name");
    EXPECT_GT(lib.scanned, 0);

    SFXLibrary stored;
    ASSERT_TRUE(ReadLibraryIndex(fx.Index("Name"), stored));
    EXPECT_EQ(stored.files.size(), 7u);
    EXPECT_EQ(stored.folder, folder);
    // Once the index is in place the checkpoint has to be gone.
    EXPECT_FALSE(fs::exists(fx.Index("Name") + ".scanning"));
}

TEST(LibraryScan, OneFileRunsOnTheScanThread) {
    ScanFixture fx;
    const std::string folder = fx.Folder("One");
    MakeSounds(folder, 1);
    LibraryScanJob job = fx.Job(folder, "One");
    // The hook notes which thread did the work. With one file there is one worker, and it runs on
    // the thread that called the scan.
    std::thread::id ranOn;
    job.afterFile = [&](int) { ranOn = std::this_thread::get_id(); };
    // ADD_FAILURE records the failure without returning, so the hook can still answer true and let
    // the scan run to its end.
    job.beforeWorkerStart = [](int) {
        ADD_FAILURE() << "no worker thread expected";
        return true;
    };
    fx.Scan(std::move(job));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_STREQ(fx.collection.statusText, "Done! 1 file indexed.");
}

TEST(LibraryScan, ThreeFilesOnEightThreadsStartThreeWorkers) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Three");
    MakeSounds(folder, 3);
    LibraryScanJob job = fx.Job(folder, "Three");
    // Fixed so that the result does not depend on the machine: of 8 threads and 3 files the
    // smaller number wins.
    job.hardwareThreads = 8;
    int started = 0;
    // Counts the call and answers true in one expression; false would refuse the worker.
    job.beforeWorkerStart = [&](int) { return ++started > 0; };
    fx.Scan(std::move(job));
    EXPECT_EQ(started, 3);
    EXPECT_EQ(fx.TakeFinished().files.size(), 3u);
}

TEST(LibraryScan, WalkFailuresAndEmptyFoldersChangeNothing) {
    ScanFixture fx;
    // The path is named but never created, so the walk fails at its root.
    fx.Scan(fx.Job(fx.sounds.File("Missing"), "Missing"));
    // The middle part is the system's own wording for a missing path.
    EXPECT_STREQ(fx.collection.noticeText, "Scan interrupted: No such file or directory - nothing was changed");
    EXPECT_STREQ(fx.collection.statusText, "Scan stopped.");
    EXPECT_TRUE(fx.collection.finishedScans.empty());

    const std::string folder = fx.Folder("Texts");
    fx.sounds.Write("Texts/readme.txt", "x");
    fx.sounds.Write("Texts/track.mp3", "x");
    fx.Scan(fx.Job(folder, "Texts"));
    EXPECT_STREQ(fx.collection.statusText, "No audio files found.");
    // The notice of the failed scan above has to be cleared: finding no audio is an answer, not an
    // interruption.
    EXPECT_STREQ(fx.collection.noticeText, "");
    EXPECT_TRUE(fx.collection.finishedScans.empty());
    EXPECT_FALSE(fs::exists(fx.Index("Texts")));
}

TEST(LibraryScan, SubfoldersThatVanishDuringTheWalkArePassedOver) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Moving");
    for (const char* sub : {"/a", "/b", "/b/deep", "/c"}) {
        fs::create_directories(folder + sub);
        MakeSounds(folder + sub, 1);
    }
    LibraryScanJob job = fx.Job(folder, "Moving");
    std::vector<std::string> entered;
    // The hook gets the full path just before a folder is entered, so "/b" is known to the walk
    // but gone when it is opened. Its subfolder "/b/deep" could only be found through it and must
    // never be entered.
    job.beforeFolder = [&](const std::string& sub) {
        entered.push_back(sub);
        if (sub == folder + "/b") fs::remove_all(sub);
    };
    fx.Scan(std::move(job));
    // Unlike a missing root, a missing subfolder does not interrupt the scan.
    EXPECT_STREQ(fx.collection.noticeText, "");
    const SFXLibrary lib = fx.TakeFinished();
    ASSERT_EQ(lib.files.size(), 2u);
    EXPECT_EQ(lib.files[0].path, folder + "/a/s000.wav");
    EXPECT_EQ(lib.files[1].path, folder + "/c/s000.wav");
    EXPECT_EQ(std::count(entered.begin(), entered.end(), folder + "/b/deep"), 0);
}

TEST(LibraryScan, UnreadableFilesAreNamedAndLeftOut) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Mixed");
    MakeSounds(folder, 8);
    fx.sounds.Write("Mixed/broken.wav", "RIFF not really");
    fx.sounds.Write("Mixed/empty.aif", "");
    // The bytes FF and FE occur in no UTF-8 text, so this name cannot be kept as it stands.
    fx.sounds.Write(std::string("Mixed/bad\xff\xfe.wav"), "x");
    fx.Scan(fx.Job(folder, "Mixed"));
    // The count is of what the library holds, beside the skipped files' note.
    EXPECT_STREQ(fx.collection.statusText, "Done! 8 files indexed.");
    EXPECT_EQ(fx.TakeFinished().files.size(), 8u);
    // Several workers may report in any order, so the names are compared without one. A multiset
    // still shows a name reported twice.
    std::multiset<std::string> unreadable(fx.collection.unreadableFiles.begin(),
                                          fx.collection.unreadableFiles.end());
    EXPECT_EQ(unreadable, (std::multiset<std::string>{"(unreadable file name)", "broken.wav", "empty.aif"}));
    // A WAV named in Latin-1 is a readable format: its reason names it, so it is not called unsupported.
    const auto& names = fx.collection.unreadableFiles;
    // Names and reasons are parallel lists, joined by position. A name that is not found gives
    // names.size(), which the length check stops when the lists are equally long.
    const size_t badName = std::find(names.begin(), names.end(), "(unreadable file name)") - names.begin();
    ASSERT_LT(badName, fx.collection.unreadableReasons.size());
    // Each byte that is not UTF-8 is shown as one replacement character, EF BF BD, so two bad
    // bytes give two of them.
    EXPECT_EQ(fx.collection.unreadableReasons[badName],
              "named " + folder + "/bad\xEF\xBF\xBD\xEF\xBF\xBD.wav, not in UTF-8 - rename it to index it");
}

TEST(LibraryScan, RescanReusesUnchangedRecords) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Kit");
    std::vector<std::string> paths = MakeSounds(folder, 5);
    fx.Scan(fx.Job(folder, "Kit"));
    fx.TakeFinished();

    // Nothing changed on disk, so the records all come from the index that the first scan wrote.
    fx.Scan(fx.Job(folder, "Kit"));
    EXPECT_EQ(fx.collection.scanReused.load(), 5);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 0);
    fx.TakeFinished();

    // Only the time stamp moves, the contents stay the same, and that alone makes the record
    // stale. Thirty seconds is far above the resolution of file times.
    fs::last_write_time(paths[2], fs::last_write_time(paths[2]) + std::chrono::seconds(30));
    fx.Scan(fx.Job(folder, "Kit"));
    EXPECT_EQ(fx.collection.scanReused.load(), 4);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 1);
    fx.TakeFinished();

    // The index is up to date again after the scan above, so the zero reuse below is due to the
    // flag alone.
    LibraryScanJob forced = fx.Job(folder, "Kit");
    forced.forceFullRescan = true;
    fx.Scan(std::move(forced));
    EXPECT_EQ(fx.collection.scanReused.load(), 0);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 5);
    fx.TakeFinished();
}

// Files are taken a few at a time, the changed ones among them identified
// together: every record carries its own file's identity, reused or not, and
// each file is counted once.
TEST(LibraryScan, ChangedFilesAmongUnchangedOnesGetTheirOwnIdentity) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Mixed");
    std::vector<std::string> paths = MakeSounds(folder, 13);
    fx.Scan(fx.Job(folder, "Mixed"));
    fx.TakeFinished();
    // Each changed file gets a length of its own, such as 4096 + 200 frames for number 2, so an
    // identity handed to the wrong file shows up. Number 12 is the last file.
    for (size_t changed : {2u, 9u, 12u}) {
        WavSpec spec;
        spec.frames = kFixtureFrames + 100 * static_cast<int>(changed);
        ASSERT_TRUE(WriteWav(paths[changed], spec));
        // A rewrite soon after the scan could land on the same time stamp, so the time is moved on
        // explicitly.
        fs::last_write_time(paths[changed], fs::last_write_time(paths[changed]) + std::chrono::seconds(30));
    }
    // The order matters: the pass with one worker analyses the 3 changed files, reuses 10 and
    // stores the result, so the pass with three workers finds all 13 current.
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        LibraryScanJob job = fx.Job(folder, "Mixed");
        job.workerCount = workers;
        fx.Scan(std::move(job));
        EXPECT_EQ(fx.collection.scanReused.load(), workers == 1 ? 10 : 13);
        EXPECT_EQ(fx.collection.scanAnalysed.load(), workers == 1 ? 3 : 0);
        const SFXLibrary lib = fx.TakeFinished();
        ASSERT_EQ(lib.files.size(), 13u);
        // The identity and size are computed again from the file on disk, independently of the
        // scan.
        for (const LibraryFile& f : lib.files) {
            FileId id = 0;
            uint64_t size = 0;
            ASSERT_TRUE(ComputeFileId(f.path, &id, &size));
            EXPECT_EQ(f.contentHash, id) << f.path;
            EXPECT_EQ(f.fileSize, size) << f.path;
        }
    }
}

TEST(LibraryScan, OlderSchemaReanalysesEverythingAndSaysSo) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Old");
    MakeSounds(folder, 3);
    fx.Scan(fx.Job(folder, "Old"));
    fx.TakeFinished();
    std::string text;
    ASSERT_TRUE(ReadWholeFile(fx.Index("Old"), &text));
    // Only the version mark is altered; the records stay valid. When the schema moves on, these
    // literals must follow: without "v11" in the text find gives npos and replace throws.
    text.replace(text.find("v11"), 3, "v10");
    libtest::WriteFile(fx.Index("Old"), text);

    testing::internal::CaptureStdout();
    fx.Scan(fx.Job(folder, "Old"));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Library] Old was written by schema v10 (current v11) - re-analysing every file.\n"),
              std::string::npos);
    // The sounds have not been touched, so the older schema is the only reason to analyse them
    // again.
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 3);
    EXPECT_EQ(fx.TakeFinished().schema, kLibraryIndexSchema);
}

TEST(LibraryScan, CancelledScanLeavesACheckpointTheNextScanResumes) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Big");
    MakeSounds(folder, 100);
    fx.Scan(fx.StoppedJob(folder, "Big", 40));
    EXPECT_STREQ(fx.collection.noticeText,
                 "Scan stopped after 40 of 100 files - library not added. Scan again to resume.");
    EXPECT_STREQ(fx.collection.statusText, "Scan stopped.");
    EXPECT_TRUE(fx.collection.finishedScans.empty());
    EXPECT_FALSE(fs::exists(fx.Index("Big")));
    const std::string checkpoint = fx.Index("Big") + ".scanning";
    SFXLibrary partial;
    // A checkpoint is a complete index file under another name and is read by the same function.
    ASSERT_TRUE(ReadLibraryIndex(checkpoint, partial));
    EXPECT_EQ(partial.files.size(), 40u);
    EXPECT_EQ(partial.folder, folder);

    // A forced rescan would ignore it; a plain one takes it up.
    fx.Scan(fx.Job(folder, "Big"));
    // The 40 files in the checkpoint are taken over and the other 60 analysed, which makes the
    // 100.
    EXPECT_EQ(fx.collection.scanReused.load(), 40);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 60);
    EXPECT_STREQ(fx.collection.statusText, "Done! 100 files indexed.");
    EXPECT_EQ(fx.TakeFinished().files.size(), 100u);
    EXPECT_FALSE(fs::exists(checkpoint));

    // Stopped again with an index in place: the index is kept.
    LibraryScanJob again = fx.StoppedJob(folder, "Big", 3);
    // Without this the 100 records of the finished index would be reused.
    again.forceFullRescan = true;
    fx.Scan(std::move(again));
    // The notice depends on whether an index exists: the first stop said that the library was not
    // added, this one that the old index is kept.
    EXPECT_STREQ(fx.collection.noticeText,
                 "Scan stopped after 3 of 100 files - previous index kept. Rescan to resume.");
    EXPECT_TRUE(fs::exists(fx.Index("Big")));
}

TEST(LibraryScan, ACheckpointOfAnotherFolderIsNotResumed) {
    ScanFixture fx;
    const std::string parent = fx.Folder("Kit");
    const std::string snares = fx.Folder("Kit/Snares");
    MakeSounds(snares, 4);
    // Index and checkpoint are named after the library alone, so both scans in this test use the
    // same checkpoint path. Only the folder stored inside tells them apart.
    fx.Scan(fx.StoppedJob(parent, "Kit", 2));
    ASSERT_TRUE(fs::exists(fx.Index("Kit") + ".scanning"));
    // The same library name now on the subfolder: the parent's checkpoint is not its own.
    fx.Scan(fx.Job(snares, "Kit"));
    // The checkpoint does hold 2 of these very files under the same paths, so without the
    // comparison of folders 2 would be reused.
    EXPECT_EQ(fx.collection.scanReused.load(), 0);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 4);
}

// Workers write a checkpoint once at least a minute has passed since the last one.
TEST(LibraryScan, WorkersWriteACheckpointOnceAMinute) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Slow");
    const std::vector<std::string> paths = MakeSounds(folder, 2);
    const std::string checkpoint = fx.Index("Slow") + ".scanning";
    for (int secondsAgo : {50, 61}) {
        SCOPED_TRACE(secondsAgo);
        // The state is filled by hand and the worker called directly, so the last checkpoint can
        // be placed in the past instead of waiting a minute.
        LibraryScanState state;
        state.collection = &fx.collection;
        state.folder = folder;
        state.name = "Slow";
        state.paths = paths;
        state.results.resize(paths.size());
        // One flag and one result per path, joined by position. The array form of make_unique
        // value-initialises the flags, so they start as false.
        state.done = std::make_unique<std::atomic<bool>[]>(paths.size());
        state.checkpointPath = checkpoint;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        state.lastCheckpointNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     now - std::chrono::seconds(secondsAgo)).count();
        size_t recordsAfterFirst = 0;
        // The first call removes whatever checkpoint is there, so a file found at the second call
        // was written in between and holds just the first record. Removing it again shows whether
        // the second file brings another one.
        state.afterFile = [&](int completed) {
            SFXLibrary written;
            if (completed == 2 && ReadLibraryIndex(checkpoint, written)) recordsAfterFirst = written.files.size();
            fs::remove(checkpoint);
        };
        // A lowered flag would make the worker stop as if cancelled.
        fx.collection.scanning = true;
        ScanLibraryWorker(state);
        // 61 seconds are past the minute and give one record; 50 are not and give none.
        EXPECT_EQ(recordsAfterFirst, secondsAgo > 60 ? 1u : 0u);
        EXPECT_FALSE(fs::exists(checkpoint));  // not again one file later
    }
}

TEST(LibraryScan, ForcedRescanIgnoresTheCheckpoint) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Forced");
    MakeSounds(folder, 6);
    // Leaves a checkpoint with 2 records and no index, so the checkpoint is the only thing the
    // forced scan could reuse.
    fx.Scan(fx.StoppedJob(folder, "Forced", 2));
    ASSERT_TRUE(fs::exists(fx.Index("Forced") + ".scanning"));
    LibraryScanJob forced = fx.Job(folder, "Forced");
    forced.forceFullRescan = true;
    fx.Scan(std::move(forced));
    EXPECT_EQ(fx.collection.scanReused.load(), 0);
    EXPECT_EQ(fx.collection.scanAnalysed.load(), 6);
    EXPECT_FALSE(fs::exists(fx.Index("Forced") + ".scanning"));
}

TEST(LibraryScan, AWorkerThatCannotStartEndsTheScanCleanly) {
    ScanFixture fx;
    const std::string folder = fx.Folder("NoThreads");
    MakeSounds(folder, 4);
    LibraryScanJob job = fx.Job(folder, "NoThreads");
    job.hardwareThreads = 8;
    // Refuses worker 1 and allows the others. Those may already be at work, and the scan still has
    // to end them and return.
    job.beforeWorkerStart = [](int worker) { return worker != 1; };
    fx.Scan(std::move(job));
    EXPECT_STREQ(fx.collection.noticeText,
                 "Scan interrupted: could not start a worker thread - nothing was changed");
    EXPECT_STREQ(fx.collection.statusText, "Scan stopped.");
    EXPECT_TRUE(fx.collection.finishedScans.empty());
    EXPECT_FALSE(fs::exists(fx.Index("NoThreads")));
}

TEST(LibraryScan, WithoutAnIndexFolderNothingIsWritten) {
    ScanFixture fx;
    // The library is still handed over in memory; only the index and the checkpoint are left out.
    fx.collection.indexFolder.clear();
    const std::string folder = fx.Folder("Loose");
    MakeSounds(folder, 2);
    fx.Scan(fx.Job(folder, "Loose"));
    EXPECT_EQ(fx.TakeFinished().files.size(), 2u);
    EXPECT_TRUE(fs::is_empty(fx.indexes.path));
}

TEST(LibraryScan, CheckpointKeepsDoneAndResumedRecords) {
    TempDir dir;
    LibraryCollection collection;
    LibraryScanState state;
    state.collection = &collection;
    state.folder = "/sfx/Kit";
    state.name = "Kit";
    // These files are not created: the checkpoint is built from the records in the state.
    state.paths = {"/sfx/Kit/a.wav", "/sfx/Kit/b.wav", "/sfx/Kit/c.wav", "/sfx/Kit/d.wav"};
    state.results.resize(4);
    state.done = std::make_unique<std::atomic<bool>[]>(4);
    const std::string checkpoint = dir.File("Kit.qxlib.scanning");

    // With no file done and none resumed there is nothing to write. That counts as success and
    // leaves no empty checkpoint.
    EXPECT_TRUE(WriteScanCheckpoint(state, checkpoint));
    EXPECT_FALSE(fs::exists(checkpoint));  // nothing to keep yet

    state.results[0].path = "/sfx/Kit/a.wav";
    // The record is filled before its flag is set, because the flag is what says that the record
    // may be read.
    state.done[0] = true;
    for (const char* p : {"/sfx/Kit/c.wav", "/sfx/Kit/d.wav"}) {
        LibraryFile stored;
        stored.path = p;
        state.storedRecords[p] = stored;
    }
    state.resumedPaths.insert("/sfx/Kit/c.wav");  // d comes from the index, not a checkpoint
    ASSERT_TRUE(WriteScanCheckpoint(state, checkpoint));
    SFXLibrary written;
    ASSERT_TRUE(ReadLibraryIndex(checkpoint, written));
    // File b has no record at all, and d is still kept by the index. The record of c came from the
    // earlier checkpoint and would be lost if this one, which takes its place, left it out.
    ASSERT_EQ(written.files.size(), 2u);
    EXPECT_EQ(written.files[0].path, "/sfx/Kit/a.wav");
    EXPECT_EQ(written.files[1].path, "/sfx/Kit/c.wav");
    EXPECT_EQ(written.folder, "/sfx/Kit");
    EXPECT_EQ(written.schema, kLibraryIndexSchema);
}

TEST(LibraryScan, AHangingRifxAndAFlacClaimingHoursEndAsNamedFailures) {
    ScanFixture fx;
    const std::string folder = fx.Folder("Hangs");
    MakeSounds(folder, 3);
    const std::string rifx = folder + "/hang.wav";
    libtest::WriteFile(rifx, hangguard::SpinningRifx());
    // A FLAC renamed .wav whose header claims 2^36 - 1 frames.
    const std::string flac = folder + "/claims.flac";
    ASSERT_TRUE(wavfixture::WriteSignal(flac, 1, 8000, 4096, [](int64_t i, int) { return i % 16 < 8 ? 0.3f : -0.3f; },
                                        {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    std::string bytes = libtest::ReadFile(flac);
    // In a FLAC header the frame total takes 36 bits: the low half of byte 21 and bytes 22 to 25.
    // The high half of byte 21 belongs to the sample size and has to stay. At 8000 Hz the claim
    // comes to more than 2300 hours.
    bytes[21] = char(bytes[21] | 0x0F);
    for (size_t i = 22; i < 26; ++i) bytes[i] = char(0xFF);
    libtest::WriteFile(folder + "/claims.wav", bytes);
    fs::remove(flac);

    // Each reader, then the whole scan, in a process of its own: a hang fails the test instead of stopping it.
    EXPECT_EQ(hangguard::RunWithinSeconds([&] { return GetAudioFileInfo(rifx, nullptr); }, 10), 0);
    EXPECT_EQ(hangguard::RunWithinSeconds([&] { LibraryFile r; return AnalyseLibraryFile(rifx, r, nullptr); }, 10), 0);
    EXPECT_EQ(hangguard::RunWithinSeconds(
                  [&] {
                      // What the scan changes in the other process does not reach this one, so the
                      // results are checked there and folded into a single bool.
                      fx.Scan(fx.Job(folder, "Hangs"));
                      const bool indexed = fx.TakeFinished().files.size() == 3;
                      const auto& names = fx.collection.unreadableFiles;
                      const auto& reasons = fx.collection.unreadableReasons;
                      if (names.size() != 2 || reasons.size() != 2) return false;
                      bool named = true;
                      for (size_t i = 0; i < 2; ++i) {
                          // The two failures may be listed in either order, so the expected reason
                          // is chosen by name.
                          const std::string expected = names[i] == "claims.wav" ? "damaged file (the header claims"
                                                                                : "damaged file (a chunk";
                          // rfind from position 0 asks whether the reason begins with the expected
                          // text, leaving the details after it free.
                          named = named && (names[i] == "claims.wav" || names[i] == "hang.wav") &&
                                  reasons[i].rfind(expected, 0) == 0;
                      }
                      return indexed && named;
                  },
                  20),
              1);
}

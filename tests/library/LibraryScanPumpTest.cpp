/*
 * Calls PumpLibraryScans by hand, as a frame loop would, and checks what each call takes in.
 * Folders pass from PendingLibraryFolders through StartQueuedLibraryScans, which starts one scan
 * and queues the rest. A finished scan waits in finishedScans until the pump moves it into
 * libraries, reports it in scanResults for that one frame and starts the next queued scan. Index
 * files and lookup tables follow in the background, so tests wait with PumpUntil or
 * WaitForLibraryTables. The pump's second argument is a time in seconds that tests choose freely.
 */
#include "library/LibraryScanPump.h"

#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "tests/library/WavFixture.h"
#include "core/TextUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using libtest::TempDir;

namespace {

constexpr int kFixtureFrames = 4096;

// Lengths differ so that every file has its own content id.
void WriteSound(const std::string& path, int extraFrames) {
    // MakeFolder passes the file's number, so s0 has 4096 frames and s1 has 4097. Files with the
    // same number in two folders have the same length.
    wavfixture::WavSpec spec;
    spec.frames = kFixtureFrames + extraFrames;
    ASSERT_TRUE(wavfixture::WriteWav(path, spec)) << path;
}

// With sounds at 0 the folder is still created, just empty. The path returned has no trailing
// separator.
std::string MakeFolder(const TempDir& dir, const std::string& name, int sounds) {
    const fs::path folder = dir.path / name;
    fs::create_directories(folder);
    for (int i = 0; i < sounds; ++i) WriteSound((folder / ("s" + std::to_string(i) + ".wav")).string(), i);
    return folder.string();
}

// Pumps (without the folder check) until done() holds or ten seconds pass.
bool PumpUntil(LibraryCollection& c, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // done() is asked straight after each pump because scanResults lasts only until the next
        // one. The short sleep gives the scan and table threads time to work between frames.
        PumpLibraryScans(c, 0.0);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A plain struct, so that a test can build a new one on each pass of a loop. PendingLibraryFolders
// is shared by the whole process and is emptied here so nothing left by another test gets scanned.
// The collection is declared last and therefore destroyed before the folders it refers to.
struct PumpFixture {
    TempDir sounds;
    TempDir indexes;
    LibraryCollection collection;
    PumpFixture() {
        collection.indexFolder = indexes.path.string();
        PendingLibraryFolders().clear();
    }
    std::string Index(const std::string& name) { return indexes.File(name + ".qxlib"); }
};

} // namespace

TEST(LibraryScanPump, RenameDuringTheScanKeepsTheNewName) {
    // Another case of the same letters is another file here, so it goes too.
    for (const char* renamed : {"Foley Kit", "foley"}) {
        PumpFixture fx;
        const std::string folder = MakeFolder(fx.sounds, "Foley", 2);
        SFXLibrary foley;
        foley.folder = folder;
        foley.name = "Foley";
        foley.previousNames = {"Older"};
        fx.collection.libraries.push_back(foley);
        ASSERT_TRUE(WriteLibraryIndex(foley, fx.Index("Foley")));

        StartLibraryScan(fx.collection, folder, true, -1, false);
        EXPECT_EQ(fx.collection.scanName, "Foley");
        // The scan began under the name "Foley", so once it ends its library can no longer be
        // found by that name. The result must still land in this entry and be reported under the
        // new name.
        fx.collection.libraries[0].name = renamed;
        ASSERT_TRUE(PumpUntil(fx.collection, [&] { return !fx.collection.scanResults.empty(); }));
        ASSERT_EQ(fx.collection.scanResults.size(), 1u);
        EXPECT_EQ(fx.collection.scanResults[0], (std::pair<std::string, int64_t>{renamed, 2}));
        WaitForLibraryTables(fx.collection);  // the index is rewritten off the frame

        ASSERT_EQ(fx.collection.libraries.size(), 1u);
        const SFXLibrary& lib = fx.collection.libraries[0];
        EXPECT_EQ(lib.name, renamed);
        EXPECT_EQ(lib.files.size(), 2u);
        EXPECT_EQ(lib.previousNames, std::vector<std::string>{"Older"});
        EXPECT_TRUE(fs::exists(fx.Index(renamed))) << renamed;
        // The index written before the scan must go, or two index files would describe the same
        // folder.
        EXPECT_FALSE(fs::exists(fx.Index("Foley"))) << renamed;
        EXPECT_TRUE(fx.collection.weightsStale);
    }
}

TEST(LibraryScanPump, TwoFinishedScansOfOneFolderBothReplaceIt) {
    PumpFixture fx;
    SFXLibrary old;
    old.folder = "/sfx/Hits";
    old.name = "Hits";
    old.enabled = false;
    old.groupBinding = 3;
    fx.collection.libraries.push_back(old);
    // Both results carry a trailing '/' that the library's folder lacks, yet they mean the same
    // folder. They are taken in order, so the library ends with the 3 files of the second, while
    // scanResults lists both, the first with 1 file.
    for (int files : {1, 3}) {
        SFXLibrary finished;
        finished.folder = "/sfx/Hits/";
        finished.name = "Hits";
        finished.files.resize(files);
        fx.collection.finishedScans.push_back(std::move(finished));
    }
    PumpLibraryScans(fx.collection, 0.0);
    ASSERT_EQ(fx.collection.libraries.size(), 1u);
    EXPECT_EQ(fx.collection.libraries[0].files.size(), 3u);
    // Rescans were started enabled and for any group: the user's settings stay.
    EXPECT_FALSE(fx.collection.libraries[0].enabled);
    EXPECT_EQ(fx.collection.libraries[0].groupBinding, 3);
    ASSERT_EQ(fx.collection.scanResults.size(), 2u);
    EXPECT_EQ(fx.collection.scanResults[0].second, 1);
    EXPECT_TRUE(fx.collection.finishedScans.empty());
    EXPECT_FALSE(fx.collection.keywordIndexStale);
}

TEST(LibraryScanPump, MissingFoldersAreFlaggedEveryFiveSeconds) {
    PumpFixture fx;
    const std::string folder = MakeFolder(fx.sounds, "Drive", 0);
    SFXLibrary lib;
    lib.folder = folder;
    lib.name = "Drive";
    fx.collection.libraries.push_back(lib);
    SFXLibrary palette;
    palette.name = "Palette";
    // A palette has no folder that could be missing, so the check has to clear this flag.
    palette.folderMissing = true;
    fx.collection.libraries.push_back(palette);

    PumpLibraryScans(fx.collection, 0.0);
    EXPECT_EQ(fx.collection.lastFolderCheck, 0.0);
    // The first check comes at the first time other than 0.0, without waiting five seconds.
    PumpLibraryScans(fx.collection, 1.0);
    EXPECT_EQ(fx.collection.lastFolderCheck, 1.0);
    fs::remove_all(folder);
    // Exactly five seconds after the check at 1.0 is not enough yet; 6.5 is. In the same way 11.0
    // is only 4.5 seconds after 6.5, so the folder's return is noticed at 12.0.
    PumpLibraryScans(fx.collection, 6.0);
    EXPECT_FALSE(fx.collection.libraries[0].folderMissing);
    PumpLibraryScans(fx.collection, 6.5);
    EXPECT_TRUE(fx.collection.libraries[0].folderMissing);
    EXPECT_FALSE(fx.collection.libraries[1].folderMissing);
    EXPECT_TRUE(fx.collection.identityUpdateStarted);

    fs::create_directories(folder);
    PumpLibraryScans(fx.collection, 11.0);
    EXPECT_TRUE(fx.collection.libraries[0].folderMissing);
    PumpLibraryScans(fx.collection, 12.0);
    EXPECT_FALSE(fx.collection.libraries[0].folderMissing);
}

TEST(LibraryScanPump, FilesWithoutIdsGetThemAndTheIndexIsRewritten) {
    PumpFixture fx;
    const std::string folder = MakeFolder(fx.sounds, "Old", 2);
    // An index with nothing but paths and names, so the records are read without ids.
    const std::string indexText = "# folder: " + folder + "\n" + folder + "/s0.wav\ts0\n" + folder + "/s1.wav\ts1\n";
    fx.indexes.Write("Old.qxlib", indexText);
    SFXLibrary old;
    ASSERT_TRUE(ReadLibraryIndex(fx.Index("Old"), old));
    old.name = "Old";
    ASSERT_EQ(old.files.size(), 2u);
    EXPECT_EQ(old.files[0].fileId, "");
    fx.collection.libraries.push_back(std::move(old));

    PumpLibraryScans(fx.collection, 1.0);
    EXPECT_FALSE(fx.collection.identityUpdateStarted);
    // The id update starts with the second folder check, not the first: 6.5 is more than five
    // seconds after 1.0.
    PumpLibraryScans(fx.collection, 6.5);
    EXPECT_TRUE(fx.collection.identityUpdateStarted);
    // Waits for the ids and also for the save list to empty, because the index is read back below.
    ASSERT_TRUE(PumpUntil(fx.collection, [&] {
        return !fx.collection.identityUpdateRunning && fx.collection.librariesToSave.empty();
    }));
    for (const LibraryFile& f : fx.collection.libraries[0].files) {
        EXPECT_EQ(f.fileId.size(), 16u);
        EXPECT_NE(f.contentHash, 0u);
    }
    SFXLibrary saved;
    ASSERT_TRUE(ReadLibraryIndex(fx.Index("Old"), saved));
    EXPECT_EQ(saved.schema, kLibraryIndexSchema);
    EXPECT_EQ(saved.files[1].fileId, fx.collection.libraries[0].files[1].fileId);
    // Found by id alone, as the path is left empty.
    EXPECT_EQ(fx.collection.libraries[0].FindFile(saved.files[1].fileId, ""), 1);

    // Started once per run only.
    fx.collection.libraries[0].files[0].fileId.clear();
    PumpLibraryScans(fx.collection, 20.0);
    EXPECT_FALSE(fx.collection.identityUpdateRunning);
}

TEST(LibraryScanPump, PendingAndDroppedFoldersAreScannedOneAfterAnother) {
    PumpFixture fx;
    const std::string a = MakeFolder(fx.sounds, "A", 2);
    const std::string b = MakeFolder(fx.sounds, "B", 1);
    const std::string c = MakeFolder(fx.sounds, "C", 3);
    const std::string d = MakeFolder(fx.sounds, "D", 1);
    const std::string known = MakeFolder(fx.sounds, "Known", 1);
    SFXLibrary knownLib;
    knownLib.folder = known;
    knownLib.name = "Known";
    fx.collection.libraries.push_back(knownLib);

    // Each entry is folder, enabled and group. A starts at once, Known is already a library, Gone
    // does not exist, and B has to wait, so the queue holds B alone.
    PendingLibraryFolders() = {{a, false, 4}, {known, true, -1}, {fx.sounds.File("Gone"), true, -1}, {b, false, 3}};
    StartQueuedLibraryScans(fx.collection);
    EXPECT_TRUE(PendingLibraryFolders().empty());
    ASSERT_EQ(fx.collection.scanQueue.size(), 1u);
    EXPECT_EQ(fx.collection.scanQueue[0].folder, b);
    EXPECT_EQ(fx.collection.scanQueueLabels, std::vector<std::string>{"B"});
    // Preferences saved now keep the folders on their way in, with their settings.
    const std::vector<PendingLibraryFolder> listed = LibraryFoldersWithSettings(fx.collection);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].folder, known);
    EXPECT_EQ(listed[1].folder, a);
    EXPECT_FALSE(listed[1].enabled);
    EXPECT_EQ(listed[1].groupBinding, 4);
    EXPECT_EQ(listed[2].folder, b);
    EXPECT_FALSE(listed[2].enabled);
    EXPECT_EQ(listed[2].groupBinding, 3);
    // Dropped while the scan runs, as the library tab queues them.
    for (const std::string& dropped : {c, d}) {
        // scanQueue and scanQueueLabels are matched by position, so an entry always goes into
        // both. The settings left out give an enabled library with group -1, as the checks on C
        // show.
        fx.collection.scanQueue.push_back(PendingLibraryFolder{dropped});
        fx.collection.scanQueueLabels.push_back(FileNameFromPath(dropped));
    }

    size_t results = 0;
    ASSERT_TRUE(PumpUntil(fx.collection, [&] {
        // Summed up frame by frame, since each pump replaces the results of the one before. The
        // four scans give 4; the five libraries include Known.
        results += fx.collection.scanResults.size();
        return fx.collection.libraries.size() == 5 && !fx.collection.scanning && fx.collection.scanQueue.empty();
    }));
    const auto& libs = fx.collection.libraries;
    EXPECT_EQ(libs[1].name, "A");
    EXPECT_FALSE(libs[1].enabled);
    EXPECT_EQ(libs[1].groupBinding, 4);
    // Queued behind A, B still gets the settings the preferences gave it.
    EXPECT_EQ(libs[2].name, "B");
    EXPECT_FALSE(libs[2].enabled);
    EXPECT_EQ(libs[2].groupBinding, 3);
    EXPECT_EQ(libs[3].name, "C");
    EXPECT_TRUE(libs[3].enabled);
    EXPECT_EQ(libs[3].groupBinding, -1);
    EXPECT_EQ(libs[3].files.size(), 3u);
    EXPECT_EQ(libs[4].name, "D");
    EXPECT_EQ(results, 4u);
    EXPECT_TRUE(fx.collection.scanQueueLabels.empty());
    EXPECT_STREQ(fx.collection.scanFolderLabel, "D");
    EXPECT_STREQ(fx.collection.statusText, "Done! 1 file indexed.");
}

TEST(LibraryScanPump, AStartWhileScanningIsIgnored) {
    PumpFixture fx;
    fx.collection.scanning = true;
    // The refused call must leave no trace: no thread and no scanName. The flag was set by hand,
    // with no scan behind it.
    StartLibraryScan(fx.collection, MakeFolder(fx.sounds, "X", 1), true, -1, false);
    EXPECT_FALSE(fx.collection.scanThread.joinable());
    EXPECT_EQ(fx.collection.scanName, "");
    fx.collection.scanning = false;
}

TEST(LibraryScanPump, ResultsAreThoseOfTheFrame) {
    PumpFixture fx;
    for (const char* folder : {"/sfx/One", "/sfx/Two"}) {
        SFXLibrary finished;
        finished.folder = folder;
        finished.name = FileNameFromPath(folder);
        finished.files.resize(2);
        {
            // Scan threads share this list. The inner scope frees the lock before the pump runs on
            // this same thread, as a std::mutex can't be locked twice by one thread.
            std::lock_guard<std::mutex> lock(fx.collection.finishedScansMutex);
            fx.collection.finishedScans.push_back(std::move(finished));
        }
        ASSERT_TRUE(PumpUntil(fx.collection, [&] { return !fx.collection.scanResults.empty(); }));
        ASSERT_EQ(fx.collection.scanResults.size(), 1u) << folder;
        EXPECT_EQ(fx.collection.scanResults[0].first, FileNameFromPath(folder));
    }
    // A frame in which no scan is taken in empties the list as well.
    PumpLibraryScans(fx.collection, 0.0);
    EXPECT_TRUE(fx.collection.scanResults.empty());
}

// The words and interpretations of a library taken in reach the keyword
// index and the interpretation map from the tables job, a few frames later.
TEST(LibraryScanPump, TablesFollowATakeIn) {
    PumpFixture fx;
    SFXLibrary old;
    old.folder = "/sfx/Doors";
    old.name = "Doors";
    old.files.resize(1);
    old.files[0].path = "/sfx/Doors/creak.wav";
    old.files[0].name = "creak";
    old.files[0].interpretation = 2;
    fx.collection.libraries.push_back(old);
    LoadLibraries(fx.collection);  // the index folder is empty: the list empties, the tables follow
    fx.collection.libraries.push_back(old);
    auto hasWord = [&](const char* word) {
        for (const KeywordIndexEntry& e : fx.collection.keywordIndex)
            if (e.key == word) return true;
        return false;
    };
    // A change that only marks the words stale is rebuilt too.
    fx.collection.keywordIndexStale = true;
    ASSERT_TRUE(PumpUntil(fx.collection, [&] { return hasWord("creak"); }));

    // Same folder, so this replaces the library instead of adding one. The copy keeps
    // interpretation 2 under a new path, which lets the test follow it from creak.wav to slam.wav.
    SFXLibrary finished = old;
    finished.files[0].path = "/sfx/Doors/slam.wav";
    finished.files[0].name = "slam";
    fx.collection.finishedScans.push_back(std::move(finished));
    ASSERT_TRUE(PumpUntil(fx.collection, [&] { return hasWord("slam"); }));
    EXPECT_FALSE(hasWord("creak"));
    EXPECT_EQ(InterpretationForPath("/sfx/Doors/slam.wav"), 2);
    // Back to 0: entries of files that are gone must leave the map, not just new ones be added.
    EXPECT_EQ(InterpretationForPath("/sfx/Doors/creak.wav"), 0);
    EXPECT_TRUE(fx.collection.tablesJob.retired.empty());
    ASSERT_EQ(fx.collection.libraries.size(), 1u);
    EXPECT_EQ(fx.collection.libraries[0].files[0].name, "slam");
    EXPECT_TRUE(HasFreshFindIndex(fx.collection.libraries[0]));  // find reads the new records' words
    // Nothing new: no job.
    PumpLibraryScans(fx.collection, 0.0);
    EXPECT_FALSE(fx.collection.tablesJob.thread.joinable());
}

TEST(LibraryScanPump, DroppedFoldersStartOneScanAndQueueTheRestOnce) {
    PumpFixture fx;
    const std::string a = MakeFolder(fx.sounds, "A", 1);
    const std::string b = MakeFolder(fx.sounds, "B", 1);
    const std::string c = MakeFolder(fx.sounds, "C", 1);
    const std::string known = MakeFolder(fx.sounds, "Sounds", 1);
    SFXLibrary lib;
    lib.folder = known;
    lib.name = "Sounds";
    fx.collection.libraries.push_back(lib);
    fx.collection.scanning = true;  // held: nothing may start behind the test's back
    // Stands in for the folder of the running scan, so that A counts as already being scanned.
    fx.collection.scanSettings.folder = a;
    // B comes twice and is queued once, without its '/'. The last entry names a folder that was
    // never created and adds nothing.
    PendingLibraryFolders() = {{b + "/"}, {c}, {known + "/"}, {b}, {a + "//"}, {fx.sounds.File("Line\nBreak")}};
    StartQueuedLibraryScans(fx.collection);
    // The same folder with a trailing '/', the running scan's and a queued one add nothing.
    ASSERT_EQ(fx.collection.scanQueue.size(), 2u);
    EXPECT_EQ(fx.collection.scanQueue[0].folder, b);
    EXPECT_EQ(fx.collection.scanQueue[1].folder, c);
    EXPECT_EQ(fx.collection.scanQueueLabels, (std::vector<std::string>{"B", "C"}));
    EXPECT_TRUE(PendingLibraryFolders().empty());
    fx.collection.scanning = false;
}

TEST(LibraryScanPump, ThreeFoldersDroppedWhileIdleScanInDropOrder) {
    PumpFixture fx;
    const std::string a = MakeFolder(fx.sounds, "A", 1);
    const std::string b = MakeFolder(fx.sounds, "B", 1);
    const std::string c = MakeFolder(fx.sounds, "C", 1);
    PendingLibraryFolders() = {{a}, {b}, {c}};
    StartQueuedLibraryScans(fx.collection);
    EXPECT_TRUE(fx.collection.scanning);
    // Read through a copy because the scan is still running. The scan texts are read directly only
    // in a test that has waited for the scans to end.
    EXPECT_EQ(CopyScanTexts(fx.collection).folderLabel, "A");
    EXPECT_EQ(fx.collection.scanQueueLabels, (std::vector<std::string>{"B", "C"}));
    ASSERT_TRUE(PumpUntil(fx.collection, [&] { return fx.collection.libraries.size() == 3 && !fx.collection.scanning; }));
    EXPECT_EQ(fx.collection.libraries[0].name, "A");
    EXPECT_EQ(fx.collection.libraries[1].name, "B");
    EXPECT_EQ(fx.collection.libraries[2].name, "C");
}

TEST(LibraryScanPump, RemovingAQueuedFolderKeepsTheOthersInOrder) {
    PumpFixture fx;
    for (const char* name : {"one", "two", "three"}) {
        fx.collection.scanQueue.push_back(PendingLibraryFolder{std::string("/snd/") + name});
        fx.collection.scanQueueLabels.push_back(name);
    }
    RemoveQueuedLibraryScan(fx.collection, 1);
    // Only two entries are left, so position 7 is out of range and must change nothing. The first
    // call has to drop "two" from both lists, or the labels would no longer fit their folders.
    RemoveQueuedLibraryScan(fx.collection, 7);
    ASSERT_EQ(fx.collection.scanQueue.size(), 2u);
    EXPECT_EQ(fx.collection.scanQueue[0].folder, "/snd/one");
    EXPECT_EQ(fx.collection.scanQueue[1].folder, "/snd/three");
    EXPECT_EQ(fx.collection.scanQueueLabels, (std::vector<std::string>{"one", "three"}));
}

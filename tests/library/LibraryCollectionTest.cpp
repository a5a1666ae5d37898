/*
 * Checks how a LibraryCollection is loaded, named and queried through free functions that read and
 * change its public fields. Tests that need index files point indexFolder at a TempDir; the others
 * work from memory alone. InterpretationForPath takes no collection, so it reads a map held
 * outside the object, and a test has to load or rebuild before asking it anything. A name counts
 * as used whether it comes from a loaded library, a running scan, a finished scan or an index on
 * disk.
 */
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"

#include "tests/library/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using libtest::TempDir;

namespace {

// The age is set after the write because writing would move the modification time back to now.
void Touch(const std::string& path, std::chrono::hours age) {
    libtest::WriteFile(path, "x");
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Builds a library with no file records; name checks and folder matching need only these two
// fields.
SFXLibrary Named(const std::string& name, const std::string& folder = "") {
    SFXLibrary lib;
    lib.name = name;
    lib.folder = folder;
    return lib;
}

} // namespace

// The "Stale" entry put in before the load must be gone afterwards, which shows that LoadLibraries
// replaces the list and does not append to it.
TEST(LibraryCollection, LoadKeepsIndexesAndCleansStaleCheckpoints) {
    TempDir dir;
    SFXLibrary drums;
    drums.folder = "/sfx/Drums";
    LibraryFile f;
    f.path = "/sfx/Drums/kick.wav";
    f.interpretation = 3;
    drums.files.push_back(f);
    ASSERT_TRUE(WriteLibraryIndex(drums, dir.File("Drums.qxlib")));
    // On a case-sensitive file system this is a second file beside Drums.qxlib, yet only one
    // library may load, because names that differ only by case count as the same.
    ASSERT_TRUE(WriteLibraryIndex(drums, dir.File("drums.QXLIB")));
    ASSERT_TRUE(WriteLibraryIndex(drums, dir.File("Bad\xff.qxlib")));  // not UTF-8: skipped
    // A checkpoint goes only if it is old and has no index beside it. Drums is 10 days old but its
    // index exists, so it stays; Gone is as old with no index, so it is deleted; Young has no
    // index either but at 3 days is kept.
    Touch(dir.File("Drums.qxlib.scanning"), std::chrono::hours(24 * 10));
    Touch(dir.File("Gone.qxlib.scanning"), std::chrono::hours(24 * 10));
    Touch(dir.File("Young.qxlib.scanning"), std::chrono::hours(24 * 3));
    Touch(dir.File(".qxlib.scanning"), std::chrono::hours(24 * 10));

    LibraryCollection c;
    c.indexFolder = dir.path.string();
    c.libraries.push_back(Named("Stale"));
    LoadLibraries(c);
    ASSERT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(c.libraries[0].name, "Drums");
    EXPECT_EQ(c.libraries[0].folder, "/sfx/Drums");
    EXPECT_TRUE(fs::exists(dir.File("Drums.qxlib.scanning")));
    EXPECT_FALSE(fs::exists(dir.File("Gone.qxlib.scanning")));
    EXPECT_TRUE(fs::exists(dir.File("Young.qxlib.scanning")));
    EXPECT_TRUE(fs::exists(dir.File(".qxlib.scanning")));  // stem too short to name a library
    EXPECT_TRUE(c.sourceIndexStale);
    EXPECT_TRUE(c.weightsStale);
    EXPECT_FALSE(c.keywordIndexStale);
    // No explicit rebuild is needed here: loading also fills the path map, and code 3 has come
    // back from the index on disk.
    EXPECT_EQ(InterpretationForPath("/sfx/Drums/kick.wav"), 3);
}

// With indexFolder left unset the old list is still cleared, and the name check has to cope
// without a folder to look in. The -1 means that no library is exempt from the check.
TEST(LibraryCollection, NoIndexFolderLoadsNothing) {
    LibraryCollection c;
    c.libraries.push_back(Named("Old"));
    LoadLibraries(c);
    EXPECT_TRUE(c.libraries.empty());
    EXPECT_FALSE(LibraryNameTaken(c, "Anything", -1));
}

TEST(LibraryCollection, NamesForFoldersAreStemsMadeUnique) {
    TempDir dir;
    LibraryCollection c;
    c.indexFolder = dir.path.string();
    // The trailing slash is dropped first, then the last part "Impacts.Vol2" is cut at its dot,
    // giving "Impacts".
    EXPECT_EQ(LibraryNameForFolder(c, "/sfx/Impacts.Vol2/"), "Impacts");
    c.libraries.push_back(Named("Impacts", "/other/Impacts"));
    // The same stem from a different folder is a clash, so a number is added, starting at 2.
    EXPECT_EQ(LibraryNameForFolder(c, "/sfx/Impacts.Vol2/"), "Impacts 2");
    c.libraries.push_back(Named("Hits", "/sfx/Impacts.Vol2"));
    // A folder that already has a library gets that library's name back, with no new stem or
    // number, so a rescan keeps the name. The doubled slash must not hide the match.
    EXPECT_EQ(LibraryNameForFolder(c, "/sfx/Impacts.Vol2//"), "Hits");
    {
        // Finished scans not yet in libraries count as well. The inner scope releases the mutex
        // before the next call, since a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(c.finishedScansMutex);
        c.finishedScans.push_back(Named("Fresh", "/sfx/New"));
    }
    EXPECT_EQ(LibraryNameForFolder(c, "/sfx/New/"), "Fresh");
    // The root has no last part to take a stem from, so a fixed name is used.
    EXPECT_EQ(LibraryNameForFolder(c, "/"), "Library");
}

TEST(LibraryCollection, NameTakenRules) {
    TempDir dir;
    LibraryCollection c;
    c.indexFolder = dir.path.string();
    c.libraries = {};
    c.libraries.push_back(Named("A"));
    c.libraries.push_back(Named("B"));
    c.libraries.push_back(Named("C"));
    c.libraries.push_back(Named("Drums"));
    EXPECT_TRUE(LibraryNameTaken(c, "drums", -1));
    // The last argument is an index into libraries to leave out; 3 is "Drums", so changing only
    // its case is allowed.
    EXPECT_FALSE(LibraryNameTaken(c, "DRUMS", 3));  // renaming library 3 to itself
    EXPECT_TRUE(LibraryNameTaken(c, "b", 3));
    c.scanName = "Scanning";
    // scanName counts only while scanning is true; a name left over from an ended scan blocks
    // nothing.
    EXPECT_FALSE(LibraryNameTaken(c, "scanning", -1));
    c.scanning = true;
    EXPECT_TRUE(LibraryNameTaken(c, "scanning", -1));
    c.scanning = false;
    // An empty file is enough to claim the name: the check goes by the file name and needs no
    // readable index.
    dir.Write("OnDisk.qxlib", "");
    EXPECT_TRUE(LibraryNameTaken(c, "OnDisk", -1));
    EXPECT_TRUE(LibraryNameTaken(c, "ondisk", -1));  // index names never differ only by case
    EXPECT_FALSE(LibraryNameTaken(c, "Elsewhere", -1));
    EXPECT_EQ(UniqueLibraryName(c, "OnDisk", -1), "OnDisk 2");
}

TEST(LibraryCollection, PaletteNamesFallBackToTheClock) {
    LibraryCollection c;
    // Outer spaces are trimmed, then "/" and "?" each become "_".
    EXPECT_EQ(PaletteLibraryName(c, "  my/pal?  "), "my_pal_");
    EXPECT_EQ(PaletteLibraryName(c, ""), "Palette");
    c.libraries.push_back(Named("Palette"));
    // Uses up "Palette" and "Palette 2" to "Palette 99", so the numbered names run out and the
    // fallback is reached.
    for (int n = 2; n <= 99; ++n)
        c.libraries.push_back(Named("Palette " + std::to_string(n)));
    std::string name = PaletteLibraryName(c, "");
    // "Palette " is 8 characters long, so this guarantees at least one character after it. Only
    // the shape of the suffix is tested, because its value changes with the time.
    ASSERT_GT(name.size(), 8u);
    EXPECT_EQ(name.substr(0, 8), "Palette ");
    std::string digits = name.substr(8);
    EXPECT_LE(digits.size(), 4u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}

TEST(LibraryCollection, InterpretationMapUsesFileCodeThenPaletteCode) {
    LibraryCollection c;
    SFXLibrary a = Named("A");
    LibraryFile f;
    f.path = "/a/plain.wav";
    a.files.push_back(f);
    f.path = "/a/own.wav";
    f.interpretation = 5;
    a.files.push_back(f);
    SFXLibrary pal = Named("Pal");
    pal.paletteInterpret = 7;
    f.path = "/a/plain2.wav";
    // The record f is reused, so the 5 set above would carry over without this reset and hide the
    // palette code.
    f.interpretation = 0;
    pal.files.push_back(f);
    f.path = "/a/own.wav";
    f.interpretation = 0;
    pal.files.push_back(f);  // a later library replaces the earlier entry
    c.libraries.push_back(std::move(a));
    c.libraries.push_back(std::move(pal));
    RebuildInterpretationMap(c);
    // Neither the file nor its library has a code, so the result is 0, the same as for an unknown
    // path.
    EXPECT_EQ(InterpretationForPath("/a/plain.wav"), 0);
    EXPECT_EQ(InterpretationForPath("/a/plain2.wav"), 7);
    EXPECT_EQ(InterpretationForPath("/a/own.wav"), 7);
    EXPECT_EQ(InterpretationForPath(""), 0);
}

// Folder comparison respects case, unlike library names, and a shared prefix such as "Drums" in
// "Drums2" is no match.
TEST(LibraryCollection, SameLibraryFolderIgnoresTrailingSeparatorsAndSlashKind) {
    EXPECT_TRUE(SameLibraryFolder("/sfx/Drums/", "/sfx/Drums"));
    EXPECT_TRUE(SameLibraryFolder("D:\\SFX\\Drums\\", "D:/SFX/Drums"));
    EXPECT_FALSE(SameLibraryFolder("/sfx/Drums", "/sfx/drums"));
    EXPECT_FALSE(SameLibraryFolder("/sfx/Drums", "/sfx/Drums2"));
}

TEST(LibraryCollection, InitLibrariesUsesTheApplicationDataFolder) {
    TempDir dir;
    const char* old = std::getenv("APPDATA");
    // The value is copied because setenv may invalidate the text getenv returned; afterwards old
    // serves only to tell whether the variable was set. The environment belongs to the whole
    // process, so it is put back before the checks.
    std::string saved = old ? old : "";
    ::setenv("APPDATA", dir.path.c_str(), 1);
    LibraryCollection c;
    InitLibraries(c);
    if (old)
        ::setenv("APPDATA", saved.c_str(), 1);
    else
        ::unsetenv("APPDATA");
    EXPECT_FALSE(c.indexFolder.empty());
    EXPECT_TRUE(fs::is_directory(c.indexFolder));
    EXPECT_TRUE(c.libraries.empty());
}

/*
 * Exercises the operations that edit libraries already held in a LibraryCollection, and the
 * rebasing of paths in a project. Libraries are built in memory by MakeLibrary; Add also writes
 * the matching index, so a test can read it back and compare disk with memory. Operations address
 * a library by its position in c.libraries, so the order of the Add calls matters. Stale flags are
 * cleared before an operation, so one found set afterwards comes from it.
 */
#include "library/LibraryManagement.h"

#include "core/ProjectModel.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using libtest::TempDir;

namespace {

// Only records are filled in, so the paths need not exist. folderMissing starts true so that a
// successful relink can be seen clearing it, and the description shows which library a copied
// record came from.
SFXLibrary MakeLibrary(const std::string& name, const std::string& folder, const std::vector<std::string>& paths) {
    SFXLibrary lib;
    lib.name = name;
    lib.folder = folder;
    lib.folderMissing = true;
    for (const std::string& p : paths) {
        LibraryFile f;
        f.path = p;
        f.description = "from " + name;
        lib.files.push_back(f);
    }
    return lib;
}

// Writes 9600 frames at 48000 Hz, which is 0.2 seconds, and hands the path back for use inside an
// expression. EXPECT is used because ASSERT needs a function returning void.
std::string Sine(const std::string& path) {
    EXPECT_TRUE(wavfixture::WriteSignal(path, 1, 48000, 9600,
                                     [](int64_t i, int) { return 0.5f * std::sin(0.05f * float(i)); }));
    return path;
}

class LibraryManagementTest : public ::testing::Test {
protected:
    void SetUp() override { c.indexFolder = index.path.string(); }
    // The library is added only if its index could be written. A failed ASSERT leaves just this
    // function, so the calling test would go on without the library. The name is read before the
    // move.
    void Add(SFXLibrary lib) {
        ASSERT_TRUE(WriteLibraryIndex(lib, IndexPathFor(c, lib.name)));
        c.libraries.push_back(std::move(lib));
    }
    bool IndexExists(const std::string& name) const { return fs::exists(index.File(name + ".qxlib")); }

    TempDir index;
    TempDir disk;
    LibraryCollection c;
};

// Five of ten is enough and four is not, which pins the limit at half. A refusal must leave
// folder, paths, flags and saved index alone, so the checks pick the old or new value by k.ok.
TEST_F(LibraryManagementTest, RelinkNeedsHalfOfTheFilesInTheNewFolder) {
    struct Case {
        int present;
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {10, true, "Relinked Foley: 10 of 10 files found"},
        {5, true, "Relinked Foley: 5 of 10 files found (5 still missing)"},
        {4, false, "Only 4 of 10 files found in NewFolder - library not relinked"},
        {0, false, "Only 0 of 10 files found in NewFolder - library not relinked"},
    };
    const std::string oldFolder = "/gone/SFX/Foley";
    const std::string newFolder = disk.File("NewFolder");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.present);
        c.libraries.clear();
        // Files of the case before would still count otherwise: the second case would find ten
        // files instead of five.
        fs::remove_all(newFolder);
        std::vector<std::string> paths;
        for (int i = 0; i < 10; ++i) {
            paths.push_back(oldFolder + "/steps/s" + std::to_string(i) + ".wav");
            if (i < k.present) disk.Write("NewFolder/steps/s" + std::to_string(i) + ".wav", "x");
        }
        Add(MakeLibrary("Foley", oldFolder, paths));
        c.sourceIndexStale = false;
        RefreshFindIndexes(c.libraries);

        RelinkResult r = RelinkLibrary(c, 0, newFolder, false);
        EXPECT_EQ(r.ok, k.ok);
        EXPECT_EQ(r.found, k.present);
        EXPECT_EQ(r.total, 10);
        EXPECT_EQ(r.message, k.message);
        const SFXLibrary& lib = c.libraries[0];
        EXPECT_EQ(lib.folder, k.ok ? newFolder : oldFolder);
        EXPECT_EQ(lib.folderMissing, !k.ok);
        EXPECT_EQ(c.sourceIndexStale, k.ok);
        EXPECT_EQ(HasFreshFindIndex(lib), !k.ok);  // new paths: find reads them until the index is rebuilt
        // s0 exists in each case that succeeds, s9 only when all ten do. With five present, the
        // library has the new folder while s5 to s9 keep their old paths.
        EXPECT_EQ(lib.files[0].path, k.ok ? newFolder + "/steps/s0.wav" : paths[0]);
        EXPECT_EQ(lib.files[9].path, k.present == 10 ? newFolder + "/steps/s9.wav" : paths[9]);  // not found: kept
        SFXLibrary saved;
        ASSERT_TRUE(ReadLibraryIndex(index.File("Foley.qxlib"), saved));
        EXPECT_EQ(saved.folder, lib.folder);
    }
}

TEST_F(LibraryManagementTest, RelinkTakesWholeFolderNamesAndDropsTrailingSeparators) {
    const std::string newFolder = disk.File("New");
    disk.Write("New/b.wav", "x");
    disk.Write("Newtra/a.wav", "x");  // where a bare prefix match would send /lib/SFXtra/a.wav
    c.indexFolder.clear();
    c.libraries.push_back(MakeLibrary("SFX", "/lib/SFX", {"/lib/SFX/b.wav", "/lib/SFXtra/a.wav"}));

    // One of two is exactly half, so this passes. Replacing the bare text /lib/SFX would turn the
    // second path into Newtra/a.wav, which exists, and the message would then say 2 of 2.
    RelinkResult r = RelinkLibrary(c, 0, newFolder + "/", false);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(c.libraries[0].folder, newFolder);
    EXPECT_EQ(c.libraries[0].files[0].path, newFolder + "/b.wav");
    EXPECT_EQ(c.libraries[0].files[1].path, "/lib/SFXtra/a.wav");
    EXPECT_EQ(r.message, "Relinked SFX: 1 of 2 files found (1 still missing)");

    const RelinkResult refused = RelinkLibrary(c, 0, disk.File("Other"), false);
    EXPECT_EQ(refused.message, "Only 0 of 2 files found in Other - library not relinked");
    // The last argument tells of a running export or build; it refuses even the folder accepted
    // above.
    const RelinkResult busy = RelinkLibrary(c, 0, newFolder, true);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.message, "Wait for the current export or build to finish, then relink");
    // Only one library exists, so position 1 is out of range and gives no message.
    EXPECT_EQ(RelinkLibrary(c, 1, newFolder, false).message, "");

    c.libraries.push_back(MakeLibrary("Empty", "/lib/Empty", {}));
    // Without files the half rule holds: 0 of 0 passes where 0 of 10 was refused.
    const RelinkResult empty = RelinkLibrary(c, 1, newFolder, false);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.message, "Relinked Empty: 0 of 0 files found");
}

TEST_F(LibraryManagementTest, RenameMovesTheIndexAndKeepsNamesUnique) {
    Add(MakeLibrary("Foley", "/sfx/foley", {"/sfx/foley/a.wav"}));
    Add(MakeLibrary("Rain", "/sfx/rain", {"/sfx/rain/r.wav"}));
    // Lies beside the index and has to take the new name along with it.
    libtest::WriteFile(index.File("Foley.qxlib.scanning"), "checkpoint");
    std::string message = "stale";

    // Case only: on Linux these are two files, so the old one must go.
    EXPECT_TRUE(RenameLibrary(c, 0, "foley", message));
    EXPECT_EQ(message, "");
    EXPECT_EQ(c.libraries[0].name, "foley");
    EXPECT_TRUE(IndexExists("foley"));
    EXPECT_FALSE(IndexExists("Foley"));
    EXPECT_TRUE(fs::exists(index.File("foley.qxlib.scanning")));
    EXPECT_EQ(c.libraries[0].previousNames, std::vector<std::string>{"Foley"});
    SFXLibrary renamed;
    ASSERT_TRUE(ReadLibraryIndex(index.File("foley.qxlib"), renamed));
    EXPECT_EQ(renamed.previousNames, std::vector<std::string>{"Foley"});  // the new index, not the old one moved

    // The library already has this name. The empty message tells "nothing to do" apart from a
    // failure.
    EXPECT_FALSE(RenameLibrary(c, 0, "foley", message));
    EXPECT_EQ(message, "");

    // Library 0 is now "foley", and "Foley" still collides with it, so case doesn't count when
    // looking for a taken name. The result is true because the library did get another name.
    EXPECT_TRUE(RenameLibrary(c, 1, "Foley", message));
    EXPECT_EQ(c.libraries[1].name, "Foley 2");
    EXPECT_EQ(message, "Renamed to \"Foley 2\" - \"Foley\" is already used");
    EXPECT_TRUE(IndexExists("Foley 2"));
    EXPECT_FALSE(IndexExists("Rain"));
    SFXLibrary saved;
    ASSERT_TRUE(ReadLibraryIndex(index.File("Foley 2.qxlib"), saved));
    EXPECT_EQ(saved.files.size(), 1u);

    EXPECT_FALSE(RenameLibrary(c, 1, " . ", message));
    EXPECT_EQ(message, "Library name not changed - name is empty or invalid");
    EXPECT_FALSE(RenameLibrary(c, 1, "Foley", message));  // numbered again, it is the name it has
    EXPECT_EQ(message, "");
    EXPECT_EQ(c.libraries[1].name, "Foley 2");
}

// The new name counts only once its index is written. When that fails, neither the name nor
// previousNames may change.
TEST_F(LibraryManagementTest, FailedRenameWriteKeepsTheOldName) {
    c.indexFolder = disk.Write("not-a-folder", "x");  // nothing can be written below a file
    c.libraries.push_back(MakeLibrary("Foley", "/sfx/foley", {}));
    std::string message;
    EXPECT_FALSE(RenameLibrary(c, 0, "Steps", message));
    EXPECT_EQ(message, "Couldn't save \"Steps\" - library keeps the name \"Foley\"");
    EXPECT_EQ(c.libraries[0].name, "Foley");
    EXPECT_TRUE(c.libraries[0].previousNames.empty());
}

TEST_F(LibraryManagementTest, DeletingTheOnlyLibraryLeavesNothing) {
    Add(MakeLibrary("Foley", "/sfx/foley", {"/sfx/foley/a.wav"}));
    // Has to go together with the index, since the folder must end up completely empty.
    libtest::WriteFile(index.File("Foley.qxlib.scanning"), "checkpoint");
    c.keywordIndexStale = false;

    DeleteLibrary(c, 0, true);  // refused while exporting
    EXPECT_EQ(c.libraries.size(), 1u);
    DeleteLibrary(c, 0, false);
    EXPECT_TRUE(c.libraries.empty());
    EXPECT_TRUE(c.keywordIndexStale);
    EXPECT_TRUE(fs::is_empty(index.path));
}

TEST_F(LibraryManagementTest, PaletteKeepsDistinctExistingFilesAndIsNamedAfterTheProject) {
    const std::string sound = Sine(disk.File("door.wav"));
    // One sound is listed twice and one path has no file, so three entries come down to one, which
    // is also the number returned. With no name given, the project file's name without its
    // extension is used.
    const std::vector<std::string> paths = {sound, disk.File("missing.wav"), sound};

    EXPECT_EQ(MakePaletteLibrary(c, paths, "/films/Reel 1.qxproj", ""), 1);
    ASSERT_EQ(c.libraries.size(), 1u);
    const SFXLibrary& palette = c.libraries[0];
    EXPECT_EQ(palette.name, "Reel 1 Palette");
    EXPECT_TRUE(palette.savedPalette);
    EXPECT_TRUE(palette.folder.empty());
    ASSERT_EQ(palette.files.size(), 1u);
    EXPECT_EQ(palette.files[0].path, sound);
    EXPECT_EQ(palette.files[0].channels, 1);  // analysed: no library had it
    EXPECT_TRUE(IndexExists("Reel 1 Palette"));
    EXPECT_FLOAT_EQ(c.paletteProgress.load(), -1.0f);

    EXPECT_EQ(MakePaletteLibrary(c, paths, "", ""), 1);
    EXPECT_EQ(c.libraries[1].name, "Palette");
    // Neither path leads to a file, so 0 is returned and no library called Kept is added.
    EXPECT_EQ(MakePaletteLibrary(c, {disk.File("missing.wav"), ""}, "", "Kept"), 0);
    EXPECT_EQ(c.libraries.size(), 2u);
}

// BuildPaletteLibrary only returns a library and can run on a worker; AddPaletteLibrary is the
// step that changes c.libraries. Until then the count stays at 1.
TEST_F(LibraryManagementTest, PaletteBuiltOffTheInterfaceThreadAppearsWhenTaken) {
    const std::string known = disk.Write("known.wav", "not audio, but a library has it");
    Add(MakeLibrary("Foley", disk.path.string(), {known}));
    // Set after Add wrote the index, so the weight checked below comes from the record in memory,
    // not from disk.
    c.libraries[0].files[0].weight = 0.8f;

    SFXLibrary built;
    std::thread worker([&] { built = BuildPaletteLibrary(c, {known}, "", "Picks"); });
    worker.join();
    EXPECT_EQ(c.libraries.size(), 1u);
    EXPECT_FLOAT_EQ(c.paletteProgress.load(), -1.0f);

    EXPECT_EQ(AddPaletteLibrary(c, std::move(built)), 1);
    ASSERT_EQ(c.libraries.size(), 2u);
    EXPECT_EQ(c.libraries[1].name, "Picks");
    EXPECT_EQ(c.libraries[1].files[0].description, "from Foley");  // the record is copied
    EXPECT_FLOAT_EQ(c.libraries[1].files[0].weight, 0.8f);
    EXPECT_TRUE(IndexExists("Picks"));
}

TEST_F(LibraryManagementTest, FileInterpretationIsSetWhereverTheFileIsListed) {
    Add(MakeLibrary("Foley", "/sfx/foley", {"/sfx/shared.wav", "/sfx/foley/a.wav"}));
    Add(MakeLibrary("Picks", "", {"/sfx/shared.wav"}));
    c.keywordIndexStale = c.sourceIndexStale = c.weightsStale = false;

    // Both libraries list this path, so one call has to update two records and two index files,
    // while a.wav keeps 0.
    EXPECT_TRUE(SetFileInterpretation(c, "/sfx/shared.wav", 3));
    // The lookup takes no collection, so the value is held outside the fixture and outlives it.
    // Setting 0 at the end of the test also clears it for later tests.
    EXPECT_EQ(InterpretationForPath("/sfx/shared.wav"), 3);
    EXPECT_EQ(c.libraries[1].files[0].interpretation, 3);
    EXPECT_EQ(c.libraries[0].files[1].interpretation, 0);
    EXPECT_TRUE(c.sourceIndexStale);
    EXPECT_TRUE(c.weightsStale);
    EXPECT_FALSE(c.keywordIndexStale);
    for (const char* name : {"Foley", "Picks"}) {
        SFXLibrary saved;
        ASSERT_TRUE(ReadLibraryIndex(index.File(std::string(name) + ".qxlib"), saved));
        EXPECT_EQ(saved.files[0].interpretation, 3) << name;
    }

    EXPECT_FALSE(SetFileInterpretation(c, "/sfx/shared.wav", 3));
    EXPECT_TRUE(SetFileInterpretation(c, "/sfx/shared.wav", 0));
    EXPECT_EQ(InterpretationForPath("/sfx/shared.wav"), 0);
}

TEST_F(LibraryManagementTest, RebasedPathsFollowOnlyWhereTheFileIsFound) {
    const std::string oldFolder = disk.File("Old");
    const std::string newFolder = disk.File("New");
    const std::string moved = Sine(disk.Write("New/sub/a.wav", ""));
    Sine(disk.Write("New/b.wav", ""));
    Sine(disk.Write("New/shape.wav", ""));
    ProjectModel model;
    ResultBlock layer;
    layer.uid = 1;
    layer.filepath = oldFolder + "/sub/a.wav";
    layer.alloyMid.filepath = oldFolder + "/b.wav";
    layer.alloyHigh.filepath = oldFolder + "/not-there.wav";
    // Shares its file name with New/b.wav but lies outside the old folder, so the name alone must
    // not match.
    layer.alloyEnv.filepath = "/elsewhere/b.wav";
    layer.scatterSources.push_back(ScatterSource{oldFolder + "/b.wav", "", ""});
    model.blocks.push_back(layer);
    model.events.resize(2);
    model.events[0].alloyShapeFile = oldFolder + "/shape.wav";
    // A second holder of the shared list, so the old list can still be read after the event has
    // let go of it.
    auto kept = std::make_shared<SyncEvent::LayerList>(1, layer);
    model.events[1].preAlloy = kept;

    // The trailing separators must not be doubled or lost: Old/sub/a.wav has to become
    // New/sub/a.wav.
    RebaseModelPaths(model, oldFolder + "/", newFolder + "/");
    const ResultBlock& now = model.blocks[0];
    EXPECT_EQ(now.filepath, moved);
    EXPECT_EQ(now.alloyMid.filepath, newFolder + "/b.wav");
    EXPECT_EQ(now.alloyHigh.filepath, oldFolder + "/not-there.wav");  // nothing to open there
    EXPECT_EQ(now.alloyEnv.filepath, "/elsewhere/b.wav");
    EXPECT_EQ(now.scatterSources[0].filepath, newFolder + "/b.wav");
    EXPECT_EQ(model.events[0].alloyShapeFile, newFolder + "/shape.wav");
    // The kept list is replaced by a rebased copy; the old list is left as it was.
    ASSERT_NE(model.events[1].preAlloy, kept);
    EXPECT_EQ((*model.events[1].preAlloy)[0].filepath, moved);
    EXPECT_EQ((*model.events[1].preAlloy)[0].scatterSources[0].filepath, newFolder + "/b.wav");
    EXPECT_EQ((*kept)[0].filepath, oldFolder + "/sub/a.wav");
}

}  // namespace

// What the library card's menu does to a library and the project around it.
#include "ui/library/LibraryActions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Activity.h"
#include "core/BusyWork.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibraryWorkers.h"
#include "tests/library/TempDir.h"
#include "tests/project/UserFolderEnv.h"
#include "ui/library/LibraryTabState.h"

using libtest::TempDir;

namespace {

// Removal saves the preferences: into the test's own folders.
class LibraryActionsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        // Other suites may leave a toast or notes behind.
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        Set("XDG_CONFIG_HOME", root_ + "/config");
        Set("XDG_DATA_HOME", root_ + "/data");
        c.indexFolder = index.path.string();
        LibraryUpkeepHooks hooks;
        // The hook holds a pointer to this fixture, so TearDown has to replace it before the test
        // object goes.
        hooks.requestAudioUpdate = [this] { ++audioUpdates; };
        SetLibraryUpkeepHooks(std::move(hooks));
    }
    void TearDown() override {
        SetLibraryUpkeepHooks(LibraryUpkeepHooks{});
        // Several tests pretend that long work is running; left in place, that would make later
        // suites refuse their actions.
        SetBusyWorkHooks(BusyWorkHooks{});
        GetStatusToast() = StatusToast{};
        GetActivityNotes().clear();
        UserFolderEnv::TearDown();
    }
    // Adds a library to the collection and writes its index to disk as well, so that tests can
    // compare what changed in memory with what was saved.
    SFXLibrary& Add(const std::string& name, const std::string& folder, const std::vector<std::string>& paths) {
        SFXLibrary lib;
        lib.name = name;
        lib.folder = folder;
        for (const std::string& p : paths) {
            LibraryFile f;
            f.path = p;
            // The name is the text between the last slash and the last dot: "Multi/Door.L.wav"
            // gives "Door.L". The path needs both characters.
            f.name = p.substr(p.rfind('/') + 1, p.rfind('.') - p.rfind('/') - 1);
            f.channels = 1;
            f.duration = 1.0f;
            f.sampleRate = 48000.0f;
            lib.files.push_back(f);
        }
        EXPECT_TRUE(WriteLibraryIndex(lib, IndexPathFor(c, name)));
        c.libraries.push_back(std::move(lib));
        return c.libraries.back();
    }
    // Reads the library back from its index file, so it shows what was written and not what the
    // collection holds.
    SFXLibrary Saved(const std::string& name) {
        SFXLibrary lib;
        EXPECT_TRUE(ReadLibraryIndex(IndexPathFor(c, name), lib));
        return lib;
    }

    // One folder for the index files and one for the libraries' audio.
    TempDir index, disk;
    LibraryCollection c;
    int audioUpdates = 0;
};

TEST_F(LibraryActionsTest, ChannelLayoutIsWrittenOnlyWhenItChanges) {
    const std::string file = disk.Write("Amb/a.wav", "x");
    Add("Amb", disk.File("Amb"), {file});
    EXPECT_FALSE(SetLibraryChannelLayout(c, 0, 0));  // Auto is ticked already
    EXPECT_EQ(audioUpdates, 0);
    // A real change has to reach four places: the library in memory, its index file, the map
    // looked up by file path and one request for an audio update.
    EXPECT_TRUE(SetLibraryChannelLayout(c, 0, 3));
    EXPECT_EQ(c.libraries[0].paletteInterpret, 3);
    EXPECT_EQ(Saved("Amb").paletteInterpret, 3);
    EXPECT_EQ(InterpretationForPath(file), 3);
    EXPECT_EQ(audioUpdates, 1);
    EXPECT_FALSE(SetLibraryChannelLayout(c, 0, 3));
    EXPECT_EQ(audioUpdates, 1);
    // Without an index folder the change stays in memory.
    c.indexFolder.clear();
    // The call still reports a change, but the index read after the folder is put back holds the
    // earlier 3.
    EXPECT_TRUE(SetLibraryChannelLayout(c, 0, 1));
    c.indexFolder = index.path.string();
    EXPECT_EQ(Saved("Amb").paletteInterpret, 3);
    // The map is process-wide: leave it empty.
    c.libraries.clear();
    // Rebuilding from a collection without libraries is what empties the map.
    RebuildInterpretationMap(c);
}

TEST_F(LibraryActionsTest, SeparateFilesClearsTheGroupsAndGroupingComesBack) {
    const std::string a = disk.File("Multi/Door.L.wav"), b = disk.File("Multi/Door.R.wav");
    Add("Multi", disk.File("Multi"), {a, b});
    ToggleLibraryGrouping(c, 0);  // off: every file stands alone
    EXPECT_TRUE(c.libraries[0].mmDisableGrouping);
    for (const LibraryFile& f : c.libraries[0].files) {
        // Group 0 and channel -1 mark a file that belongs to no group.
        EXPECT_EQ(f.groupId, 0u);
        EXPECT_EQ(f.groupChannel, -1);
    }
    EXPECT_TRUE(Saved("Multi").mmDisableGrouping);
    ToggleLibraryGrouping(c, 0);
    EXPECT_FALSE(c.libraries[0].mmDisableGrouping);
    EXPECT_FALSE(Saved("Multi").mmDisableGrouping);
    const auto& files = c.libraries[0].files;
    // Checked before the comparison, because two ungrouped files would also have equal ids, both
    // 0.
    EXPECT_NE(files[0].groupId, 0u);
    EXPECT_EQ(files[0].groupId, files[1].groupId);
}

TEST_F(LibraryActionsTest, RelinkMovesTheProjectsPathsAlong) {
    const std::string oldFolder = "/gone/Foley";
    const std::string moved = disk.Write("Foley/steps/s0.wav", "x");
    disk.Write("Foley/steps/s1.wav", "x");
    Add("Foley", oldFolder, {oldFolder + "/steps/s0.wav", oldFolder + "/steps/s1.wav"});
    c.libraries[0].folderMissing = true;
    ProjectModel model;
    model.blocks.resize(1);
    model.blocks[0].filepath = oldFolder + "/steps/s0.wav";
    // The new folder is given with a trailing slash, and the next check expects it stored without
    // one. The block's path keeps its part below the library folder, steps/s0.wav, and gets the
    // new folder in front.
    RelinkLibraryToFolder(c, 0, disk.File("Foley") + "/", &model);
    EXPECT_EQ(c.libraries[0].folder, disk.File("Foley"));
    EXPECT_EQ(model.blocks[0].filepath, moved);
    EXPECT_EQ(GetStatusToast().text, "Relinked Foley: 2 of 2 files found");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 8.0f);
    EXPECT_TRUE(GetActivityNotes().empty());
    // Refused while long work runs: toast and note, no path moves.
    c.libraries[0].folder = oldFolder;
    model.blocks[0].filepath = oldFolder + "/steps/s0.wav";
    // The first hook answers whether long work is running. Library folder and block path were set
    // back to the old ones above, so a relink that went ahead would show.
    SetBusyWorkHooks(BusyWorkHooks{[] { return true; }, nullptr, nullptr});
    RelinkLibraryToFolder(c, 0, disk.File("Foley"), &model);
    EXPECT_EQ(model.blocks[0].filepath, oldFolder + "/steps/s0.wav");
    EXPECT_FALSE(GetActivityNotes().empty());
}

TEST_F(LibraryActionsTest, RenameCommitsOnlyANewNonEmptyName) {
    Add("Rain", disk.File("Rain"), {});
    Add("Wind", disk.File("Wind"), {});
    ProjectModel model;
    model.events.resize(1);
    // The filter is a comma-separated list of library names in a fixed character array.
    std::snprintf(model.events[0].libFilter, sizeof(model.events[0].libFilter), "Rain,Wind");
    LibraryTabState st;
    // An empty or unchanged name still ends the renaming, with the index back at -1, but leaves
    // the library alone and shows no toast.
    for (const char* same : {"", "Rain"}) {
        BeginLibraryRename(st, c, 0);
        std::snprintf(st.renameText, sizeof(st.renameText), "%s", same);
        CommitLibraryRename(st, c, &model);
        EXPECT_EQ(st.renameIndex, -1);
        EXPECT_EQ(c.libraries[0].name, "Rain");
        EXPECT_TRUE(GetStatusToast().text.empty()) << same;
    }
    // A taken name gives a unique one: the filters follow the name the library took.
    BeginLibraryRename(st, c, 0);
    std::snprintf(st.renameText, sizeof(st.renameText), "Wind");
    CommitLibraryRename(st, c, &model);
    EXPECT_EQ(c.libraries[0].name, "Wind 2");
    // Only the entry that was "Rain" changes. The second "Wind" means the other library and must
    // stay, so the filter takes the final name and not the typed one.
    EXPECT_STREQ(model.events[0].libFilter, "Wind 2,Wind");
    EXPECT_FALSE(GetStatusToast().text.empty());
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 6.0f);
    BeginLibraryRename(st, c, 0);
    EXPECT_TRUE(st.renameFocusPending);
    std::snprintf(st.renameText, sizeof(st.renameText), "Storm");
    CommitLibraryRename(st, c, &model);
    EXPECT_EQ(c.libraries[0].name, "Storm");
    // "Wind 2" is replaced as a whole entry, and "Wind", with which it begins, is untouched.
    EXPECT_STREQ(model.events[0].libFilter, "Storm,Wind");
}

TEST_F(LibraryActionsTest, RemovalWaitsForLongWork) {
    Add("A", disk.File("A"), {});
    Add("B", disk.File("B"), {});
    LibraryTabState st;
    st.selection = {0, 1};
    SetBusyWorkHooks(BusyWorkHooks{[] { return true; }, nullptr, nullptr});
    RemoveLibraryFromTab(st, c, 0);
    // While work runs nothing is removed and the toast gives the reason.
    EXPECT_EQ(c.libraries.size(), 2u);
    EXPECT_EQ(GetStatusToast().text, kRemoveWhileBusyText);
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    SetBusyWorkHooks(BusyWorkHooks{});
    RemoveLibraryFromTab(st, c, 0);
    ASSERT_EQ(c.libraries.size(), 1u);
    EXPECT_EQ(c.libraries[0].name, "B");
    // The selection holds positions in the list. Removing library 0 drops its entry and moves B
    // from 1 to 0, so the selection follows B.
    EXPECT_EQ(st.selection, (std::set<int32_t>{0}));
}

}  // namespace

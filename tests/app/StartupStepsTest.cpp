/*
 * Runs the start-up steps in headless frames against a temporary home folder and checks which
 * frame does what. The first frame creates the settings folder, loads the library indexes and file
 * locations, and then reads the preferences. The third frame starts the queued library scan,
 * prunes the recent list and moves older presets in before listing them. Requests to save the
 * preferences are held back until they have been read. The results land in global state, so the
 * fixture clears it before and after each test.
 */
#include "app/StartupSteps.h"

#include "app/FrameServices.h"

#include "app/AppTestSupport.h"
#include "build/Recipes.h"
#include "core/FileIdentityHook.h"
#include "delivery/FoldRender.h"
#include "library/ChannelRoles.h"
#include "library/FileIdentityCache.h"
#include "library/FileLocations.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/MultiMonoGroups.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Runs headless frames of the start-up and library services.
void Frames(LibraryCollection& collection, int count) {
    for (int i = 0; i < count; ++i) {
        // Saving comes before the start-up step, so a request pending when the preferences are
        // read in one frame is written in the next.
        SavePrefsWhenRequested();
        StepStartupFrame(TestProject(), collection);
        StepAfterBusyWork(TestProject(), collection, 0.0);
        StepEngineUpkeep(TestProject(), 0.0f);
    }
}

// Owns the library collection that the hooks and the scan thread work on, and points the user
// folders below the test's root.
class StartupStepsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        // A Linux user without Windows variables: settings under XDG, documents under HOME.
        Unset("APPDATA");
        Unset("USERPROFILE");
        Unset("LOCALAPPDATA");
        Set("HOME", root_);
        Set("XDG_CONFIG_HOME", root_ + "/config");
        Set("XDG_DATA_HOME", root_ + "/data");
        ResetAppStates();
        Forget();
        // Installed after Forget, which would otherwise wipe the hooks again.
        InstallStartupHooks(TestProject(), &collection_);
    }
    void TearDown() override {
        // The flag is lowered and the thread joined before anything else, because the thread works
        // on the collection and destroying a joinable std::thread ends the process. Forget then
        // drops the hooks that were given the collection's address.
        collection_.scanning = false;
        if (collection_.scanThread.joinable()) collection_.scanThread.join();
        Forget();
        UserFolderEnv::TearDown();
    }
    // Resets the global state that these tests touch, except the file locations table and the fold
    // render, which their tests restore themselves.
    static void Forget() {
        GetUIState() = UIState{};
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        SetFileIdentityHooks(FileIdentityHooks{});
        PendingLibraryFolders().clear();
        SetChannelOrderFallback(0);
        SetMultichannelFolder("");
        GetProjectSession().recentProjects.clear();
        GetRecipeList().clear();
        GetChainList().clear();
        // Takes and discards a pending save request, so it cannot make the next test write
        // preferences.
        TakeSavePrefsRequest();
    }
    std::string Folder(const std::string& name) {
        std::string path = root_ + "/" + name;
        fs::create_directories(path);
        return path;
    }

    LibraryCollection collection_;
};

TEST_F(StartupStepsTest, LibraryStepCreatesTheUserFolderAndPointsTheCollectionAtIt) {
    const std::string appData = root_ + "/config/Tessaloom";
    // The folder must be absent first, or its presence later would prove nothing.
    ASSERT_FALSE(fs::exists(appData));
    Frames(collection_, 1);
    EXPECT_TRUE(fs::is_directory(appData));
    EXPECT_EQ(collection_.indexFolder, appData);
    EXPECT_TRUE(GetUIState().startupStepsA);
    EXPECT_FALSE(GetUIState().startupStepsB);
}

TEST_F(StartupStepsTest, LocationsStepFillsTheTableAndTheCacheInTheFirstFrame) {
    fs::create_directories(AppDataFolder());
    const std::string pinned = Folder("sfx") + "/pinned.wav";
    std::ofstream(pinned) << "pinned bytes";
    // A line has four fields separated by tabs: the ID, two fields left empty here, and the path.
    std::ofstream(FileLocationsPath()) << "0123456789abcdef\t\t\t" << pinned << "\n";
    // The table is global, so it is emptied to make sure that the entry found below was read from
    // the file.
    FileLocationsTable().clear();

    Frames(collection_, 1);
    ASSERT_EQ(FileLocationsTable().count("0123456789abcdef"), 1u);
    EXPECT_EQ(ResolveFileIdPath("0123456789abcdef"), pinned);
    FileLocationsTable().clear();
}

// In a libraryEx line the folder is followed by the enabled switch and the group binding, so
// "|0|5" gives a disabled library bound to group 5. The first folder has an index and takes its
// switches at once; the second has none and is queued for scanning.
TEST_F(StartupStepsTest, PreferencesReachTheLoadedLibrariesAndTheLibrarySwitches) {
    const std::string foley = Folder("sfx/Foley");
    const std::string fresh = Folder("sfx/Fresh");
    const std::string gone = root_ + "/projects/gone.qxproj";
    fs::create_directories(AppDataFolder());
    SFXLibrary lib;
    lib.name = "Foley";
    lib.folder = foley;
    ASSERT_TRUE(WriteLibraryIndex(lib, AppDataFolder() + "/Foley" + kLibraryIndexExtension));
    std::ofstream(PrefsFilePath()) << "libraryEx=" << foley << "|0|5\nlibraryEx=" << fresh
                                   << "|1|-1\nchannelOrderFallback=1\nrecentProject=" << gone << "\n";

    Frames(collection_, 1);
    // The index was loaded before the preferences were read, so the listed library took its switches.
    ASSERT_EQ(collection_.libraries.size(), 1u);
    EXPECT_FALSE(collection_.libraries[0].enabled);
    EXPECT_EQ(collection_.libraries[0].groupBinding, 5);
    ASSERT_EQ(PendingLibraryFolders().size(), 1u);
    EXPECT_EQ(PendingLibraryFolders()[0].folder, fresh);
    EXPECT_EQ(ChannelOrderFallback(), 1);
    EXPECT_EQ(MultichannelFolder(), root_ + "/Documents/Tessaloom/Multichannel");

    // The queued folder and the recent list wait for the third frame.
    Frames(collection_, 1);
    EXPECT_EQ(PendingLibraryFolders().size(), 1u);
    EXPECT_EQ(GetProjectSession().recentProjects.size(), 1u);
    EXPECT_FALSE(collection_.scanThread.joinable());

    Frames(collection_, 1);
    EXPECT_TRUE(GetUIState().startupStepsB);
    EXPECT_TRUE(PendingLibraryFolders().empty());
    // A thread stays joinable after its work ends until it is joined, so this holds even if the
    // small scan has already finished.
    EXPECT_TRUE(collection_.scanThread.joinable());
    EXPECT_STREQ(collection_.scanFolderLabel, "Fresh");
    // The only recent project points to a file that does not exist, so the third frame drops it
    // from the list and from the preferences file.
    EXPECT_TRUE(GetProjectSession().recentProjects.empty());
    EXPECT_EQ(ReadFile(PrefsFilePath()).find("recentProject="), std::string::npos);
}

// No frame is run: the hooks installed during set-up are enough. Identifying a path also records
// it, so the ID leads back to the path through both the hook and the cache.
TEST_F(StartupStepsTest, IdentityHooksResolveThroughTheCache) {
    const std::string path = Folder("sfx") + "/door.wav";
    std::ofstream(path) << "not really audio, but bytes to identify";
    FileRef ref = FileIdentityForPath(path);
    ASSERT_FALSE(ref.id.empty());
    EXPECT_EQ(ResolveFileIdPath(ref.id), path);
    FileRef known;
    ASSERT_TRUE(ResolveFileRef(GetFileIdentityCache(), ref.id, known));
    EXPECT_EQ(known.path, path);
}

TEST_F(StartupStepsTest, SaveRequestsWaitUntilThePreferencesAreRead) {
    fs::create_directories(AppDataFolder());
    std::ofstream(PrefsFilePath()) << "channelOrderFallback=1\n";
    // The request comes before the preferences are read, so the direct save must leave the file
    // byte for byte as it was.
    RequestSavePrefs();
    SavePrefsWhenRequested();
    EXPECT_EQ(ReadFile(PrefsFilePath()), "channelOrderFallback=1\n");

    // The first frame reads the preferences and the second carries out the waiting save. The
    // setting survives, and the file now holds more than that one line.
    Frames(collection_, 2);
    EXPECT_FALSE(TakeSavePrefsRequest());
    EXPECT_NE(ReadFile(PrefsFilePath()).find("channelOrderFallback=1"), std::string::npos);
    EXPECT_NE(ReadFile(PrefsFilePath()), "channelOrderFallback=1\n");
}

// After two frames the list is still empty. The third moves the files and then reads them, so the
// recipe's source path already lies in the new folder and the old folder is gone.
TEST_F(StartupStepsTest, OlderPresetsMoveInBeforeTheListsAreRead) {
    const std::string old = Folder("Library/Preferences/TessaloomPresets");
    std::ofstream(old + "/Old.qxrecipe") << R"({"name": "Old"})";
    std::ofstream(Folder("Library/Preferences/TessaloomGroupPresets") + "/Hits.qxchain") << R"({"name": "Hits"})";
    Frames(collection_, 2);
    EXPECT_TRUE(GetRecipeList().empty());
    Frames(collection_, 1);
    ASSERT_EQ(GetRecipeList().size(), 1u);
    EXPECT_EQ(GetRecipeList()[0].sourcePath, RecipesFolder() + "/Old.qxrecipe");
    ASSERT_EQ(GetChainList().size(), 1u);
    EXPECT_FALSE(fs::exists(old));
}

// The job is marked done but has no rendered result, so taking it counts as a failure. The job is
// released and its layout hash, 3, is kept as the failed one.
TEST_F(StartupStepsTest, AFinishedFoldRenderIsTakenEachFrame) {
    FoldRenderState& fold = GetFoldRender();
    fold.job = std::make_unique<FoldRenderJob>();
    fold.job->layoutHash = 3;
    fold.done = true;
    StepEngineUpkeep(TestProject(), 0.0f);
    EXPECT_EQ(fold.job, nullptr);
    EXPECT_TRUE(fold.failed);
    EXPECT_EQ(fold.failedHash, 3);
    // The fold render state is global and not covered by Forget, so it is put back by hand.
    fold.failed = false;
    fold.failedHash = -1;
    fold.done = false;
}

}  // namespace

/*
 * Checks which folder is chosen for settings, documents, logs and variations as environment
 * variables come and go. UserFolderEnv starts each test with the Windows variables and HOME set
 * and the XDG ones cleared, and a test then removes or adds some to reach a fallback. Some
 * functions just build a path while others also create the folder, and an empty string means that
 * no place was found.
 */
#include "project/ProjectSession.h"
#include "project/UserFolders.h"

#include "UserFolderEnv.h"

#include <filesystem>

namespace fs = std::filesystem;

class UserFoldersTest : public UserFolderEnv {
protected:
    void TearDown() override {
        // A test may set projectPath in the global session, which would redirect VariationsFolder
        // in later tests.
        GetProjectSession() = ProjectSession{};
        UserFolderEnv::TearDown();
    }
};

TEST_F(UserFoldersTest, WindowsVariablesWhenSet) {
    EXPECT_EQ(AppDataFolder(), root_ + "/roaming/Tessaloom");
    EXPECT_EQ(DocumentsFolder(), root_ + "/profile/Documents/Tessaloom");
    EXPECT_EQ(RecipesFolder(), root_ + "/profile/Documents/Tessaloom/Recipes");
    EXPECT_EQ(ChainsFolder(), root_ + "/profile/Documents/Tessaloom/Chains");
    EXPECT_FALSE(fs::exists(root_ + "/roaming/Tessaloom"));  // asking creates nothing

    // Unlike AppDataFolder, asking for the prefs file creates the folder that will hold it.
    EXPECT_EQ(PrefsFilePath(), root_ + "/roaming/Tessaloom/com.tessaloom.prefs");
    EXPECT_TRUE(fs::is_directory(root_ + "/roaming/Tessaloom"));

    EXPECT_EQ(LocalAppDataFolder("Logs"), root_ + "/local/Tessaloom/Logs");
    EXPECT_TRUE(fs::is_directory(root_ + "/local/Tessaloom/Logs"));
}

TEST_F(UserFoldersTest, ProfileWithoutAppDataHasNoPrefsFile) {
    Unset("APPDATA");
    // The folder is still derived from the profile, but the prefs path does not follow that
    // fallback and comes back empty.
    EXPECT_EQ(AppDataFolder(), root_ + "/profile/AppData/Roaming/Tessaloom");
    EXPECT_EQ(PrefsFilePath(), "");
}

TEST_F(UserFoldersTest, XdgFoldersWithoutWindowsVariables) {
    // With all three Windows variables gone, HOME decides, through .config and .local/share
    // because the XDG variables are unset.
    Unset("APPDATA");
    Unset("USERPROFILE");
    Unset("LOCALAPPDATA");
    EXPECT_EQ(AppDataFolder(), root_ + "/home/.config/Tessaloom");
    EXPECT_EQ(PrefsFilePath(), root_ + "/home/.config/Tessaloom/com.tessaloom.prefs");
    EXPECT_EQ(DocumentsFolder(), root_ + "/home/Documents/Tessaloom");
    EXPECT_EQ(LocalAppDataFolder("Crashes"), root_ + "/home/.local/share/Tessaloom/Crashes");

    // Absolute XDG values take priority over HOME.
    Set("XDG_CONFIG_HOME", root_ + "/cfg");
    Set("XDG_DATA_HOME", root_ + "/data");
    EXPECT_EQ(AppDataFolder(), root_ + "/cfg/Tessaloom");
    EXPECT_EQ(LocalAppDataFolder("Logs"), root_ + "/data/Tessaloom/Logs");
    EXPECT_TRUE(fs::is_directory(root_ + "/data/Tessaloom/Logs"));

    Set("XDG_CONFIG_HOME", "relative/cfg");  // ignored, as relative XDG values are
    EXPECT_EQ(AppDataFolder(), root_ + "/home/.config/Tessaloom");

    // With neither HOME nor an XDG value there is nothing to build a path from.
    Unset("HOME");
    Unset("XDG_CONFIG_HOME");
    EXPECT_EQ(AppDataFolder(), "");
    EXPECT_EQ(PrefsFilePath(), "");
}

TEST_F(UserFoldersTest, NoProfileLeavesDocumentsEmpty) {
    // HOME is still set but is not used for documents here, because APPDATA and LOCALAPPDATA
    // remain; the XDG test reaches HOME after removing those as well.
    Unset("USERPROFILE");
    EXPECT_EQ(DocumentsFolder(), "");
    EXPECT_EQ(RecipesFolder(), "");
    EXPECT_EQ(ChainsFolder(), "");
    EXPECT_EQ(VariationsFolder("Set A"), "");

    // A project with a path keeps its variations beside its own file, so no documents folder is
    // needed.
    GetProjectSession().projectPath = root_ + "/work/Reel 1/Reel 1.qxproj";
    EXPECT_EQ(VariationsFolder("Set A"), root_ + "/work/Reel 1/Variations/Set A");
    EXPECT_TRUE(fs::is_directory(root_ + "/work/Reel 1/Variations/Set A"));
}

TEST_F(UserFoldersTest, VariationsOfAnUntitledProjectGoToDocuments) {
    // No projectPath is set here, so the profile's documents folder is used, and the subfolder is
    // created on the way.
    std::string path = VariationsFolder("Doors");
    EXPECT_EQ(path, root_ + "/profile/Documents/Tessaloom/Variations/Doors");
    EXPECT_TRUE(fs::is_directory(path));
}

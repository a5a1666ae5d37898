/*
 * Checks that presets left in old folders under the home Library move to the current recipe and
 * chain folders. The tests fill the old folders, call PresetFolders, and compare file contents on
 * both sides; the last one drives MoveFolderContents directly. A file that already exists at the
 * target is never overwritten, and an old folder goes away only once it is empty.
 */
#include "build/PresetFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

class PresetFoldersTest : public UserFolderEnv {
protected:
    std::string Old(const std::string& sub) const { return root_ + "/home/Library/" + sub; }
    // Creates the folder first, so a test can name a path that does not exist yet, and returns the
    // file's full path.
    std::string Put(const std::string& folder, const std::string& name, const std::string& bytes = "x") const {
        fs::create_directories(folder);
        WriteFile(folder + "/" + name, bytes);
        return folder + "/" + name;
    }
    const std::string presets_ = "Preferences/TessaloomPresets";
    const std::string groups_ = "Preferences/TessaloomGroupPresets";
    const std::string previews_ = "Application Support/Tessaloom/RecipePreviews";
};

TEST_F(PresetFoldersTest, NothingMovesWithoutHomeOrDocumentsFolder) {
    const std::string old = Put(Old(presets_), "Door.qxrecipe");
    // The old folders lie under HOME, so without it there is nothing to move from.
    Unset("HOME");
    PresetFolders();
    EXPECT_TRUE(fs::exists(old));

    Set("HOME", root_ + "/home");
    Unset("USERPROFILE");  // with APPDATA set the documents folder is then empty
    ASSERT_EQ(DocumentsFolder(), "");
    PresetFolders();
    EXPECT_TRUE(fs::exists(old));
}

TEST_F(PresetFoldersTest, MovesWhatIsFreeAndKeepsWhatIsTaken) {
    const std::string recipes = RecipesFolder();
    // Door exists on both sides with different bytes, so the reads below tell which copy won.
    Put(recipes, "Door.qxrecipe", "new");
    Put(Old(presets_), "Door.qxrecipe", "old");
    Put(Old(presets_), "Wind.qxrecipe", "wind");
    Put(Old(groups_), "Storm.qxchain", "storm");
    Put(Old(previews_), "Rain.wav", "rain");
    Put(Old(previews_), "Loud.WAV", "loud");

    PresetFolders();
    EXPECT_EQ(ReadFile(recipes + "/Door.qxrecipe"), "new");
    EXPECT_EQ(ReadFile(Old(presets_) + "/Door.qxrecipe"), "old");  // the old folder survives
    EXPECT_EQ(ReadFile(recipes + "/Wind.qxrecipe"), "wind");
    EXPECT_EQ(ReadFile(ChainsFolder() + "/Storm.qxchain"), "storm");
    // Storm was the only file in there, so the emptied folder is removed too.
    EXPECT_FALSE(fs::exists(Old(groups_)));
    EXPECT_EQ(ReadFile(recipes + "/Rain_preview.wav"), "rain");
    EXPECT_TRUE(fs::exists(Old(previews_) + "/Loud.WAV"));  // the extension is compared exactly

    // The next run finds Rain_preview.wav taken and leaves the old Rain.wav; once that is deleted,
    // a further run removes the empty folder.
    fs::remove(Old(previews_) + "/Loud.WAV");
    Put(Old(previews_), "Rain.wav", "again");
    PresetFolders();
    EXPECT_EQ(ReadFile(recipes + "/Rain_preview.wav"), "rain");
    EXPECT_TRUE(fs::exists(Old(previews_) + "/Rain.wav"));
    fs::remove(Old(previews_) + "/Rain.wav");
    PresetFolders();
    EXPECT_FALSE(fs::exists(Old(previews_)));
}

TEST_F(PresetFoldersTest, MoveFolderContentsKeepsTheLastError) {
    std::error_code error;
    // An empty source name and a missing source are both no-ops: no error is set and the target is
    // not created.
    MoveFolderContents(error, "", root_ + "/to");
    MoveFolderContents(error, root_ + "/absent", root_ + "/to");
    EXPECT_FALSE(error);
    EXPECT_FALSE(fs::exists(root_ + "/to"));

    Put(root_ + "/from/folder", "inner.txt");
    Put(root_ + "/from", "file.txt");
    MoveFolderContents(error, root_ + "/from", root_ + "/to/deep");
    EXPECT_FALSE(error);
    EXPECT_TRUE(fs::exists(root_ + "/to/deep/folder/inner.txt"));
    EXPECT_TRUE(fs::exists(root_ + "/to/deep/file.txt"));
    EXPECT_FALSE(fs::exists(root_ + "/from"));

    // A target that cannot be created is reported.
    Put(root_ + "/from", "file.txt");
    // A plain file in the middle of the target path makes creating the folder fail, and the source
    // file must then stay where it is.
    WriteFile(root_ + "/blocker", "a file, not a folder");
    MoveFolderContents(error, root_ + "/from", root_ + "/blocker/to");
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::exists(root_ + "/from/file.txt"));
}

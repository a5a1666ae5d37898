#include "build/RecipePreview.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/FixedText.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

namespace {

EventPreset Named(const char* name) {
    EventPreset r;
    SetFixedText(r.name, name);
    return r;
}

}  // namespace

class RecipePreviewTest : public UserFolderEnv {
protected:
    void TearDown() override {
        RecipePreviewRunning() = false;
        GetRecipeList().clear();
        UserFolderEnv::TearDown();
    }
};

TEST_F(RecipePreviewTest, NameAndPath) {
    EXPECT_EQ(RecipePreviewName(Named("Door Slam #2")), "Door Slam 2");
    EXPECT_EQ(RecipePreviewName(Named("a_b-C 9")), "a_b-C 9");
    EXPECT_EQ(RecipePreviewName(Named("\xC3\xA9t\xC3\xA9")), "t");
    EXPECT_EQ(RecipePreviewName(Named("\xC3\xA9")), "recipe");

    EventPreset read = Named("Rain");
    read.sourcePath = "/elsewhere/Rain.qxrecipe";
    EXPECT_EQ(RecipePreviewPath(read), "/elsewhere/Rain_preview.wav");
    EXPECT_EQ(RecipePreviewPath(Named("Rain")), RecipesFolder() + "/Rain_preview.wav");

    // Without a recipe file and a Recipes folder there is no preview.
    Unset("USERPROFILE");
    Unset("HOME");
    EXPECT_EQ(RecipePreviewPath(Named("Rain")), "");
    DeleteRecipePreview(Named("Rain"));
}

TEST_F(RecipePreviewTest, OnlyStalePreviewsAndLeftoverTemporariesGo) {
    const std::string folder = RecipesFolder();
    fs::create_directories(folder + "/sub_preview.wav");
    for (const char* name : {"A_preview.wav", "B_preview.wav", "Other.wav", "A.qxrecipe", "B_preview.wav.tmp",
                             "notes.tmp"})
        WriteFile(folder + "/" + name, "x");

    RecipePreviewRunning() = true;
    RemoveStaleRecipePreviews({"A_preview"}, folder);
    EXPECT_FALSE(fs::exists(folder + "/B_preview.wav"));
    EXPECT_TRUE(fs::exists(folder + "/B_preview.wav.tmp"));  // a render may be writing it

    RecipePreviewRunning() = false;
    GetRecipeList() = {Named("A")};
    PruneRecipePreviews();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"A.qxrecipe", "A_preview.wav", "Other.wav", "notes.tmp",
                                              "sub_preview.wav"}));

    WriteFile(folder + "/A_preview.wav.tmp", "x");
    RecipePreviewRunning() = true;
    GetRecipeList().clear();
    PruneRecipePreviews();  // nothing while a render runs
    EXPECT_TRUE(fs::exists(folder + "/A_preview.wav"));
    EXPECT_TRUE(fs::exists(folder + "/A_preview.wav.tmp"));

    RecipePreviewRunning() = false;
    DeleteRecipePreview(Named("A"));
    EXPECT_FALSE(fs::exists(folder + "/A_preview.wav"));
    RemoveStaleRecipePreviews({}, folder + "/absent");
}

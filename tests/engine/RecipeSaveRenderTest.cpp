/*
 * Runs saving and previewing of a recipe together, with real files in a user folder made for the
 * test and a library of one generated sound. A start hands the work to a background thread, and
 * each test joins that thread before it looks for the preview file. One test changes the libraries
 * while a preview may be running; the other goes through SaveRecipe and the starter it calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "build/BuildMeasures.h"
#include "build/RecipePreview.h"
#include "build/RecipeSave.h"
#include "core/FixedText.h"
#include "engine/RecipePreviewRender.h"
#include "library/LibraryCollection.h"
#include "project/UserFolders.h"
#include "tests/library/WavFixture.h"
#include "tests/project/UserFolderEnv.h"

namespace fs = std::filesystem;

using RecipeSaveRenderTest = UserFolderEnv;

namespace {
// A library of one three-second door slam.
void AddDoorLibrary(LibraryCollection& collection, const std::string& sound) {
    // The sine starts at 0.5 and falls to about 37 % with each second, like a struck door. A
    // failed assertion returns from this helper only, not from the test that called it.
    ASSERT_TRUE(wavfixture::WriteSignal(sound, 1, 48000, 3 * 48000, [](int64_t frame, int) {
        return 0.5f * std::sin(static_cast<float>(frame) * 0.05f) * std::exp(-static_cast<float>(frame) / 48000.0f);
    }));
    SFXLibrary& library = collection.libraries.emplace_back();
    library.name = "Doors";
    LibraryFile& file = library.files.emplace_back();
    file.name = "slam";
    file.path = sound;
    // The entry is filled in by hand instead of by a scan, so its values have to agree with the
    // sound written above.
    file.weight = WeightOfLevel(0.5f);
    file.duration = 3.0f;
    file.sampleRate = 48000.0f;
    file.channels = 1;
    for (float& band : file.bands) band = 1.0f;
}
}  // namespace

TEST_F(RecipeSaveRenderTest, APreviewBuildsFromTheLibrariesAsTheyWereWhenItStarted) {
    LibraryCollection collection;
    AddDoorLibrary(collection, root_ + "/slam.wav");
    EventPreset recipe;
    SetFixedText(recipe.name, "Slam");
    recipe.shape = ShapeSpot;
    recipe.duration = 1.0f;
    recipe.weight.fill(0.5f);
    recipe.intensity.fill(0.8f);
    recipe.sourcePath = root_ + "/Slam.qxrecipe";
    // The start must take what it needs from the collection before it returns, since the next
    // lines change it with no lock while the thread may be working.
    StartRecipePreview(recipe, collection);
    // A finished scan taken in at once: the libraries are replaced under the preview.
    collection.libraries.clear();
    collection.keywordIndexStale = true;
    GetRecipePreviewThread().join();
    EXPECT_TRUE(fs::exists(RecipePreviewPath(recipe)));
    EXPECT_FALSE(RecipePreviewRunning().load());

    // Saving again while nothing renders starts a fresh thread.
    AddDoorLibrary(collection, root_ + "/slam2.wav");
    // The first preview has to go, or its file would satisfy the check below even if the second
    // start did nothing.
    fs::remove(RecipePreviewPath(recipe));
    StartRecipePreview(recipe, collection);
    GetRecipePreviewThread().join();
    EXPECT_TRUE(fs::exists(RecipePreviewPath(recipe)));
}

// The whole save: the recipe file under its name's stem, then, once the
// preview thread ends, the preview sound beside it.
TEST_F(RecipeSaveRenderTest, SavedRecipeGetsItsPreviewWhenTheThreadEnds) {
    LibraryCollection collection;
    AddDoorLibrary(collection, root_ + "/slam.wav");
    // The starter holds a reference to the local collection, so it has to be removed before this
    // test ends.
    SetRecipePreviewStarter([&collection](const EventPreset& p) { StartRecipePreview(p, collection); });

    EventPreset recipe;
    SetFixedText(recipe.name, "Door Slam #2");
    recipe.shape = ShapeSpot;
    recipe.duration = 1.0f;
    recipe.weight.fill(0.5f);
    recipe.intensity.fill(0.8f);
    ASSERT_TRUE(SaveRecipe(recipe));
    GetRecipePreviewThread().join();
    SetRecipePreviewStarter({});

    const std::string folder = RecipesFolder();
    // The number sign is dropped from the file name, and the preview takes the same stem with
    // _preview added.
    EXPECT_TRUE(fs::exists(folder + "/Door Slam 2.qxrecipe"));
    wavfixture::OpenSoundFile preview(folder + "/Door Slam 2_preview.wav");
    ASSERT_NE(preview.handle, nullptr);
    EXPECT_EQ(preview.info.channels, 1);
    EXPECT_EQ(preview.info.samplerate, 48000);
    EXPECT_FALSE(RecipePreviewRunning().load());
}

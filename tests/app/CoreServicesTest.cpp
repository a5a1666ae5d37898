#include "app/CoreServices.h"

#include <gtest/gtest.h>

#include "build/RecipeSave.h"
#include "core/FixedText.h"
#include "engine/RecipePreviewRender.h"
#include "library/LibraryCollection.h"
#include "tests/app/AppTestSupport.h"
#include "tests/project/UserFolderEnv.h"

using CoreServicesTest = UserFolderEnv;

TEST_F(CoreServicesTest, ASavedRecipeStartsItsPreviewWhenLibrariesAreThere) {
    LibraryCollection libraries;
    InstallCoreServices(&libraries);
    EventPreset recipe;
    SetFixedText(recipe.name, "Door");
    ASSERT_TRUE(SaveRecipe(recipe));
    std::thread& preview = GetRecipePreviewThread();
    ASSERT_TRUE(preview.joinable());
    preview.join();

    InstallCoreServices(nullptr);
    ASSERT_TRUE(SaveRecipe(recipe));
    EXPECT_FALSE(preview.joinable());
    RemoveCoreServices();
}

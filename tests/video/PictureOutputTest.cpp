#include "video/PictureOutput.h"

#include <gtest/gtest.h>

#include "project/Prefs.h"

TEST(PictureOutput, SecondaryDisplayNeedsAnotherDisplayAndTheEngine) {
    PictureOutput& output = GetPictureOutput();
    Preferences& prefs = GetPreferences();
    prefs.pictureEngineDisabled = false;
    output.displays = {{1, 1920, 1080, true}};
    EXPECT_FALSE(HasSecondaryDisplay());
    output.displays.push_back({2, 3840, 2160, false});
    EXPECT_TRUE(HasSecondaryDisplay());
    prefs.pictureEngineDisabled = true;
    EXPECT_FALSE(HasSecondaryDisplay());
    prefs.pictureEngineDisabled = false;
    output.displays.clear();
    EXPECT_FALSE(HasSecondaryDisplay());
}

/*
 * Writes small preference files into the fixture's user folder, loads them through the installed
 * hooks and checks that each value lands in the part of the program that owns it: theme, fonts,
 * audio output, routing, library list, mixer and project model. Two of the tests then save and
 * look for the expected lines in the text written back. The fixture resets the global preferences
 * and hooks around each test and ties them to the shared test project and its own library
 * collection. State the fixture doesn't reset has to be put back by the test that changed it.
 */
#include "ui/AppState.h"
#include "app/OutputRouting.h"
#include "app/PrefsHooks.h"
#include "app/Theme.h"
#include "build/RecipeTag.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/engine/FakeOutput.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

class PrefsHooksTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        Set("APPDATA", root_);
        // Starting from defaults keeps a key that a test's file leaves out from showing a value
        // loaded by an earlier test. The hooks are emptied before they are installed for the same
        // reason.
        GetPreferences() = Preferences{};
        GetPrefsHooks() = PrefsHooks{};
        InstallPrefsHooks(TestProject(), &libraries_);
    }
    void TearDown() override {
        // The output registered by a test belongs to a local that is gone by now, so the global
        // pointer must not outlive the test.
        SetAudioOutput(nullptr);
        SetChannelOrderFallback(0);
        PendingLibraryFolders().clear();
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        UserFolderEnv::TearDown();
    }
    LibraryCollection libraries_;
};

TEST_F(PrefsHooksTest, LoadingReachesThemeFontsDeviceAndRouting) {
    enginetest::FakeOutput fake(enginetest::FakeDevices({{"Built-in", 2}, {"Speakers", 2}}));
    AudioOutput& out = fake.out;
    SetAudioOutput(&out);
    // Three values are not taken as written: theme 9 ends up as 6, a buffer of 1000 frames as
    // 1024, and the API wasapi as alsa.
    std::ofstream(PrefsFilePath()) << "theme=9\nfontSizeAuto=0\nfontSizePreset=0\naudioApi=wasapi\n"
                                      "audioDevice=Speakers\naudioBufferFrames=1000\nchmap.Speakers|2=1,0\nchannelOrderFallback=1\n";
    LoadPrefs();
    EXPECT_EQ(CurrentTheme(), 6);
    EXPECT_EQ(ChannelOrderFallback(), 1);
    EXPECT_TRUE(RecipeEmbedEnabled());
    EXPECT_EQ(CurrentFontPreset(), 0);
    EXPECT_EQ(out.CurrentDeviceName(), "Speakers");
    EXPECT_EQ(out.requestedBufferFrames, 1024);
    EXPECT_EQ(GetPreferences().audioApi, "alsa");
    // The map 1,0 swaps the first two entries. The third is not in the map and keeps its own
    // index, 2.
    EXPECT_EQ(ActiveOutputRouting(TestProject())[0], 1);
    EXPECT_EQ(ActiveOutputRouting(TestProject())[1], 0);
    EXPECT_EQ(ActiveOutputRouting(TestProject())[2], 2);
}

TEST_F(PrefsHooksTest, WithoutAThemeLineThePaletteStaysAndTheAutomaticPresetWins) {
    // Copies taken before the load, since the getters are read again afterwards for the
    // comparison.
    ThemePalette palette = GetThemePalette();
    DerivedColors derived = GetDerivedColors();
    uint32_t generation = ThemeGeneration();
    std::ofstream(PrefsFilePath()) << "fontSizePreset=2\nboldFonts=0\n";
    LoadPrefs();
    EXPECT_EQ(std::memcmp(&GetThemePalette(), &palette, sizeof palette), 0);
    EXPECT_EQ(std::memcmp(&GetDerivedColors(), &derived, sizeof derived), 0);
    // Applying the same colours again would not show in the byte comparison, so the generation is
    // compared too.
    EXPECT_EQ(ThemeGeneration(), generation);
    EXPECT_FALSE(GetFontSet().boldFonts);
    EXPECT_EQ(CurrentFontPreset(), kMediumFontPreset);  // "fontSizeAuto" is on by default
    // The fixture doesn't reset the font set, so the flag is put back by hand.
    GetFontSet().boldFonts = true;
}

TEST_F(PrefsHooksTest, ConfidentialDeliveriesCarryNoRecipe) {
    std::ofstream(PrefsFilePath()) << "confidentialDelivery=1\n";
    LoadPrefs();
    EXPECT_FALSE(RecipeEmbedEnabled());
    // The event list is not empty here, so the empty tag comes from the switch and not from having
    // nothing to embed.
    EXPECT_EQ(EmbedRecipeTag({SyncEvent{}}), "");
    // The switch is global and outside the fixture's reset; left off, it would reach the tests
    // that follow.
    SetRecipeEmbedEnabled(true);
}

TEST_F(PrefsHooksTest, LibraryLinesReachTheCollectionAndTheScanQueue) {
    libraries_.libraries.resize(2);
    libraries_.libraries[0].folder = "/sfx/Foley";
    libraries_.libraries[1].name = "Palette";  // no folder
    // The first line finds its library by folder, so 0 switches it off and 7 becomes its group
    // binding. No library has the folder /sfx/New, so the second line waits in the scan queue with
    // binding 2.
    std::ofstream(PrefsFilePath()) << "libraryEx=/sfx/Foley|0|7\nlibraryEx=/sfx/New|1|2\n";
    LoadPrefs();
    EXPECT_FALSE(libraries_.libraries[0].enabled);
    EXPECT_EQ(libraries_.libraries[0].groupBinding, 7);
    ASSERT_EQ(PendingLibraryFolders().size(), 1u);
    EXPECT_EQ(PendingLibraryFolders()[0].folder, "/sfx/New");
    EXPECT_EQ(PendingLibraryFolders()[0].groupBinding, 2);

    SavePrefs();
    std::ifstream in(PrefsFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line breaks on both sides make this match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("\nlibraryEx=/sfx/Foley|0|7\n"), std::string::npos);
    EXPECT_EQ(text.find("Palette"), std::string::npos);
    // Still waiting for its scan (its drive may not be mounted): kept as read.
    EXPECT_NE(text.find("\nlibraryEx=/sfx/New|1|2\n"), std::string::npos);
}

TEST_F(PrefsHooksTest, ProjectRowsReachTheirOwnersAndAreCollectedBack) {
    ProjectModel& model = TestProject().model;
    AudioMixerState& mixer = TestProject().mixer;
    ReverbParams& reverb = mixer.reverb;
    // Default-constructed copies, used at the end to put the shared project back.
    const ProjectModel modelBefore;
    const ReverbParams reverbBefore;
    std::ofstream(PrefsFilePath()) << "scaleType=5\nscaleRoot=3\nmaxEventDuration=12.5\nreverseProb=40\n"
                                      "reverbSize=0.8\nreverbEnabled=0\nreverbMacro=0.25\nreverbSend2=0.9\n"
                                      "monitorGain=0.5\npreviewTrimDb=-6\n";
    LoadPrefs();
    // None of these three has a line in the file, yet all are on once the preferences are loaded.
    EXPECT_TRUE(mixer.streamVoices && mixer.analysisPlacement && mixer.measureAndRelease);
    EXPECT_FLOAT_EQ(mixer.monitorGain, 0.5f);
    EXPECT_FLOAT_EQ(mixer.previewTrimDb, -6.0f);
    EXPECT_EQ(model.scaleType, 5);
    EXPECT_EQ(model.scaleRoot, 3);
    EXPECT_FLOAT_EQ(model.maxEventDuration, 12.5f);
    EXPECT_EQ(model.reverseProb, 40);
    EXPECT_FLOAT_EQ(reverb.size, 0.8f);
    EXPECT_FALSE(reverb.enabled);
    EXPECT_FLOAT_EQ(reverb.macro, 0.25f);
    EXPECT_FLOAT_EQ(reverb.groupSends[2], 0.9f);

    // Changed by their owners (an opened project, the mixer panel): the save writes what is in use.
    model.scaleType = 7;
    // This row had no line in the file that was read, so finding it after the save shows that the
    // values are collected from the model.
    model.pitchShiftProb = 15;
    reverb.decay = 0.125f;
    mixer.monitorGain = 0.25f;
    SavePrefs();
    std::ifstream in(PrefsFilePath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Rows have their own number of decimals: the gain 0.25 is written as 0.2500, the size 0.8 as
    // 0.800 and the trim -6 as -6.00.
    for (const char* line : {"\nscaleType=7\n", "\nscaleRoot=3\n", "\npitchShiftProb=15\n", "\nreverbDecay=0.125\n",
                             "\nreverbSize=0.800\n", "\nreverbEnabled=0\n", "\nmaxEventDuration=12.5\n",
                             "\nmonitorGain=0.2500\n", "\npreviewTrimDb=-6.00\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    // The test project lives on after this test, so every row loaded or changed above is put back
    // here.
    model.maxEventDuration = modelBefore.maxEventDuration;
    model.scaleType = modelBefore.scaleType;
    model.scaleRoot = modelBefore.scaleRoot;
    model.pitchShiftProb = modelBefore.pitchShiftProb;
    model.reverseProb = modelBefore.reverseProb;
    reverb = reverbBefore;
    mixer.monitorGain = 1.0f;
    mixer.previewTrimDb = 0.0f;
    mixer.streamVoices = mixer.analysisPlacement = mixer.measureAndRelease = false;
}

#include "app/OutputRouting.h"
#include "app/PrefsHooks.h"
#include "app/Theme.h"
#include "engine/AudioOutput.h"
#include "library/ChannelRoles.h"
#include "library/LibraryCollection.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/project/UserFolderEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

class PrefsHooksTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        Set("APPDATA", root_);
        GetPreferences() = Preferences{};
        GetPrefsHooks() = PrefsHooks{};
        InstallPrefsHooks(&libraries_);
    }
    void TearDown() override {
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
    AudioOutput out;
    out.hasBackend = true;
    out.apiKind = kDefaultAudioApi;
    out.devices = {{1, "Built-in", 2}, {2, "Speakers", 2}};
    out.deviceIndex = 0;
    out.deviceId = 1;
    SetAudioOutput(&out);
    std::ofstream(PrefsFilePath()) << "theme=9\nfontSizeAuto=0\nfontSizePreset=0\naudioApi=wasapi\n"
                                      "audioDevice=Speakers\naudioBufferFrames=1000\nchmap.Speakers|2=1,0\nchannelOrderFallback=1\n";
    LoadPrefs();
    EXPECT_EQ(CurrentTheme(), 6);
    EXPECT_EQ(ChannelOrderFallback(), 1);
    EXPECT_EQ(CurrentFontPreset(), 0);
    EXPECT_EQ(out.CurrentDeviceName(), "Speakers");
    EXPECT_EQ(out.requestedBufferFrames, 1024);
    EXPECT_EQ(GetPreferences().audioApi, "alsa");
    EXPECT_EQ(ActiveOutputRouting()[0], 1);
    EXPECT_EQ(ActiveOutputRouting()[1], 0);
    EXPECT_EQ(ActiveOutputRouting()[2], 2);
}

TEST_F(PrefsHooksTest, LibraryLinesReachTheCollectionAndTheScanQueue) {
    libraries_.libraries.resize(2);
    libraries_.libraries[0].folder = "/sfx/Foley";
    libraries_.libraries[1].name = "Palette";  // no folder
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
    EXPECT_NE(text.find("\nlibraryEx=/sfx/Foley|0|7\n"), std::string::npos);
    EXPECT_EQ(text.find("Palette"), std::string::npos);
    // Not scanned yet, but its settings are kept for when it is.
    EXPECT_NE(text.find("\nlibraryEx=/sfx/New|1|2\n"), std::string::npos);
}

#include "app/OutputRouting.h"
#include "app/PrefsHooks.h"
#include "app/Theme.h"
#include "engine/AudioOutput.h"
#include "library/ChannelRoles.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

class PrefsHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tl-prefs-hooks-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        const char* old = std::getenv("APPDATA");
        if (old) oldAppData_ = old;
        hadAppData_ = old != nullptr;
        setenv("APPDATA", root_.c_str(), 1);
        GetPreferences() = Preferences{};
        GetPrefsHooks() = PrefsHooks{};
        InstallPrefsHooks();
    }
    void TearDown() override {
        SetAudioOutput(nullptr);
        SetChannelOrderFallback(0);
        GetPrefsHooks() = PrefsHooks{};
        GetPreferences() = Preferences{};
        if (hadAppData_)
            setenv("APPDATA", oldAppData_.c_str(), 1);
        else
            unsetenv("APPDATA");
        std::filesystem::remove_all(root_);
    }
    std::string root_, oldAppData_;
    bool hadAppData_ = false;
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

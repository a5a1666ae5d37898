#pragma once
// The Audio settings' tests: fresh preferences saved into a temporary
// folder, an output holder on the fake back-end and the engine's monitor
// state put back afterwards.
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/engine/FakeOutput.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/common/TestProject.h"

#include <string>

class AudioSettingsTest : public UserFolderEnv {
protected:
    void SetUp() override {
        UserFolderEnv::SetUp();
        Set("APPDATA", root_);
        GetPreferences() = Preferences{};
        ResetMonitorState();
    }
    void TearDown() override {
        SetAudioOutput(nullptr);
        GetAudioDriverHooks() = AudioDriverHooks{};
        ResetMonitorState();
        GetPreferences() = Preferences{};
        UserFolderEnv::TearDown();
    }
    static void ResetMonitorState() {
        AudioMixerState& mixer = TestProject().mixer;
        mixer.monitorLayout = 0;
        mixer.monitorBinaural = false;
        mixer.monitorChannels.store(0);
        mixer.testToneChannel = -1;
        for (int i = 0; i < kMonitorBuses; ++i) mixer.activeRouting[i] = i;
    }
    static void Use(AudioOutput& out) { SetAudioOutput(&out); }
    static std::string SavedPrefs() { return ReadFile(PrefsFilePath()); }
};

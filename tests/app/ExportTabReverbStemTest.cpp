// The Export tab's button in headless frames, stems with the wet stem ticked
// and the project's reverb on: the run delivers a reverb stem that carries
// the voices' sends.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ExportButtonFixture.h"
#include "MainWindowFixture.h"
#include "delivery/WavExport.h"
#include "engine/AudioMixerState.h"
#include "ui/export/ExportStart.h"
#include "tests/common/TestProject.h"

namespace {

namespace fs = std::filesystem;

// A second of a steady tone with a strong send, from the project's start.
CachedAudio SendingTone(int32_t rate) {
    CachedAudio voice;
    voice.length = rate;
    voice.duration = 1.0f;
    voice.placedStart = 0.0f;
    voice.reverbSend = 0.8f;
    for (int32_t i = 0; i < voice.length; ++i) voice.samplesLeft.push_back(0.5f * float(std::sin(0.05 * i)));
    return voice;
}

class ExportTabReverbStemTest : public ExportButtonFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped()) return;
        SetUpOneLayerExport("export-reverb-stem");
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices = {SendingTone(GetPreferences().projectSampleRate)};
        savedReverbOn = mixer.reverb.enabled;
        mixer.reverb.enabled = true;
        Preferences& prefs = GetPreferences();
        savedPrefs = prefs;
        prefs.exportFormatAAF = false;
        prefs.exportSessionREAPER = false;
        prefs.exportSessionPTX = false;
        prefs.exportFormatWAV = true;
        prefs.exportWavMixdown = false;
        prefs.exportWavStems = true;
        prefs.exportWavTracks = prefs.exportWavClips = false;
        prefs.exportReverbStem = true;
        prefs.confidentialDelivery = false;
        prefs.embedPrintToken = false;
    }
    void TearDown() override {
        TearDownOneLayerExport();
        SetWavTargetBody(kWavTargetStems, nullptr);
        AudioMixerState& mixer = TestProject().mixer;
        mixer.voices.clear();
        mixer.reverb.enabled = savedReverbOn;
        GetPreferences() = savedPrefs;
        MainWindowFixture::TearDown();
        SetInterfaceClock(nullptr);
    }

    bool savedReverbOn = true;
    Preferences savedPrefs;
};

TEST_F(ExportTabReverbStemTest, StemsWithTheWetStemDeliverAnAudibleReverbStem) {
    // The stems body itself is not part of this check: a stand-in that writes nothing lets the run keep the stem.
    SetWavTargetBody(kWavTargetStems, [](WavTargetRun&) { return 0; });
    PressExport();
    ASSERT_TRUE(FramesUntilEnded());
    const std::string path = (dir / "Reel - Reverb.wav").string();
    ASSERT_TRUE(fs::is_regular_file(path));
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    double energy = 0.0;
    for (float s : samples) energy += double(s) * s;
    EXPECT_GT(energy, 1e-3);
}

}  // namespace

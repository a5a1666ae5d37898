/*
 * Checks the one-line status text FormatAvStatus builds from the mixer it is given plus global
 * state: the registered output, the video player, the preferences and the underrun counter. The
 * tests set that state directly and compare the start of the line or single fields. TearDown puts
 * the shared state back, since the tests use the same project and player.
 */
#include "app/AvStatus.h"

#include "audio_device/RtApi.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "tests/engine/FakeOutput.h"
#include "video/VideoPlayer.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

namespace {

class AvStatusTest : public ::testing::Test {
protected:
    void TearDown() override {
        SetAudioOutput(nullptr);
        GetVideoPlayer() = VideoPlayer{};
        TestProject().mixer.playing = false;
        TestProject().mixer.playPosition = 0;
        GetPreferences() = Preferences{};
    }
    // Returns the text after the first "key=" up to the next space or closing bracket, so "buf=256
    // lat=" gives "256" for buf. An absent key gives "<missing>", which fails a comparison with a
    // readable value.
    static std::string Field(const std::string& text, const std::string& key) {
        size_t at = text.find(key + "=");
        if (at == std::string::npos) return "<missing>";
        at += key.size() + 1;
        return text.substr(at, text.find_first_of(" ]", at) - at);
    }
};

TEST_F(AvStatusTest, WithoutABackEndTheLineSaysNone) {
    AudioOutput out;
    SetAudioOutput(&out);
    const std::string text = FormatAvStatus(TestProject().mixer);
    EXPECT_EQ(text.rfind("av[proj=48000 dev=48000 hw=0 buf=0 lat=0.0ms api=none bal=+0.0 picSnd=n/a] xrun=", 0), 0u)
        << text;
    EXPECT_NE(text.find(") ui[fps="), std::string::npos) << text;
    SetAudioOutput(nullptr);
    EXPECT_EQ(Field(FormatAvStatus(TestProject().mixer), "api"), "none");
}

TEST_F(AvStatusTest, ShowsTheOpenStreamAndHowFarThePictureLeads) {
    enginetest::FakeOutput fake(enginetest::FakeDevices({{"system", 2}}), false);
    fake.fakes.apis[kAudioApiJack] = enginetest::FakeDevices({{"system", 2}});
    fake.fakes.configure = [](rt::audio::fake::FakeRtApi& api) { api.latency = 480; };
    AudioOutput& out = fake.out;
    ASSERT_TRUE(out.SelectApi(kAudioApiJack));
    ASSERT_TRUE(out.OpenDefaultDevice(48000));
    SetAudioOutput(&out);
    // The engine took in 1003 frames and the output gave out 1000, hence a balance of +3.0 below.
    out.engineFramesIn = 1003;
    out.outputFramesOut = 1000;
    std::string text = FormatAvStatus(TestProject().mixer);
    EXPECT_EQ(Field(text, "api"), "Jack");
    EXPECT_EQ(Field(text, "buf"), "256");  // the size the server chose
    EXPECT_EQ(Field(text, "lat"), "10.0ms");  // the reported 480 frames
    EXPECT_EQ(Field(text, "bal"), "+3.0");
    EXPECT_EQ(Field(text, "picSnd"), "n/a");

    // 2 s into playback, picture at 2.1 s, 20 ms offset and 10 ms latency:
    // the sound heard is from 1.97 s, so the picture leads by 130 ms.
    AudioMixerState& engine = TestProject().mixer;
    engine.sampleRate = 48000;
    engine.playPosition = 96000;
    engine.playing = true;
    GetVideoPlayer().loaded = true;
    GetVideoPlayer().startTime = 2.0f;
    GetVideoPlayer().position = 0.1;
    GetPreferences().avSyncOffsetMs = 20.0f;
    const int64_t before = rt::audio::audioUnderrunCount.load();
    // The bracketed xrun figure counts from the previous call, so this call sets the baseline. The
    // counter is process-wide, which is why the expected total starts from its earlier value.
    FormatAvStatus(TestProject().mixer);
    rt::audio::audioUnderrunCount += 2;
    text = FormatAvStatus(TestProject().mixer);
    EXPECT_EQ(Field(text, "picSnd"), "+130ms");
    EXPECT_NE(text.find(" xrun=" + std::to_string(before + 2) + "(+2) "), std::string::npos) << text;
}

}  // namespace

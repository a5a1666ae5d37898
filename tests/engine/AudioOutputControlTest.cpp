// Output-device control: the Jack rescan, buffer-size changes, and the Jack
// back-end on a fake driver host under the hooks start-up installs.
#include "audio_device/RtApiAsio.h"
#include "engine/AudioOutput.h"
#include "tests/audio_device/FakeAsioHost.h"
#include "tests/engine/FakeOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using enginetest::FakeDevices;
using enginetest::FakeOutput;
using rt::audio::fake::FakeAsioHost;
using rt::audio::fake::FakeRtApi;
using rt::audio::fake::kFakeFaultCode;

namespace {

// The number is the faked fault code as the message prints it, so a test expecting this text has
// to throw kFakeFaultCode.
const std::string kJackCrash = "The Jack driver crashed (0xC0000005) - Jack is off until Tessaloom restarts";

class AudioOutputControlTest : public ::testing::Test {
protected:
    // The hooks are process-wide; TearDown puts back an empty set so that other tests do not run
    // with them.
    void SetUp() override { InstallAudioDriverHooks(); }
    void TearDown() override { GetAudioDriverHooks() = AudioDriverHooks{}; }
};

// Two Jack drivers on the fake back-end; the holder plays through the second.
struct JackOutput : FakeOutput {
    std::atomic<bool> playing{true};
    JackOutput() : FakeOutput(FakeDevices({{"Speakers", 2}})) {
        // Listed before the switch, because the fake back-end gets its devices when it is made.
        fakes.apis[kAudioApiJack] = FakeDevices({{"Card", 2}, {"Desk", 2}});
        out.playingFlag = &playing;
        EXPECT_TRUE(out.SwitchApi(kAudioApiJack));
        // The second driver is chosen because it is not the default. Reopening by name can then be
        // told apart from falling back to the default.
        out.SwitchDevice(1);
        EXPECT_EQ(out.CurrentDeviceName(), "Desk");
    }
};

TEST_F(AudioOutputControlTest, ARescanReopensTheDriverByNameOrSaysWhy) {
    JackOutput jack;
    AudioOutput& out = jack.out;
    FakeRtApi* api = jack.Fake();
    bool pausedDuringOpen = false;
    api->onCall = [&](const std::string& op) {
        // Samples the playing flag at the moment of the open: a rescan pauses playback around it
        // and must restore the flag afterwards.
        if (op == "probeDeviceOpen") pausedDuringOpen = !jack.playing.load();
    };
    const int opens = api->opens;
    const int probes = api->probes;
    out.RescanAsio();
    // Exactly one open, so the rescan neither retries nor opens the default on the way.
    EXPECT_EQ(api->opens, opens + 1);
    EXPECT_GT(api->probes, probes);
    EXPECT_EQ(out.CurrentDeviceName(), "Desk");
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "");
    EXPECT_TRUE(pausedDuringOpen);
    EXPECT_TRUE(jack.playing.load());

    // A non-empty text makes the fake refuse each open until it is cleared.
    api->failOpenText = "busy";
    out.RescanAsio();
    EXPECT_EQ(out.message, "Could not reopen \"Desk\" after the rescan");
    EXPECT_FALSE(out.streamOpen);
    // A refused reopen still gives playback its flag back, in contrast to the crash in the next
    // test.
    EXPECT_TRUE(jack.playing.load());

    // The driver left the list: the default takes over.
    api->failOpenText.clear();
    api->removeDevice("Desk");
    out.message.clear();
    out.RescanAsio();
    EXPECT_EQ(out.CurrentDeviceName(), "Card");
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "");

    // A driver that stays is found by name even when another is the default.
    api->devices[0].info.isDefaultOutput = false;
    // "Desk" returns as the new default while "Card" is in use, so a rescan that simply took the
    // default would end up on "Desk".
    api->addDevice(rt::audio::fake::MakeFakeDevice("Desk", 2, 0, true));
    out.RescanAsio();
    EXPECT_EQ(out.CurrentDeviceName(), "Card");
    EXPECT_EQ(out.message, "");

    // Gone, and the default does not open either.
    api->removeDevice("Card");
    api->failOpenText = "busy";
    out.RescanAsio();
    // With the named driver gone the message cannot name it, so the text differs from that of a
    // failed reopen.
    EXPECT_EQ(out.message, "No Jack driver could be opened");
    EXPECT_FALSE(out.streamOpen);
}

TEST_F(AudioOutputControlTest, ARescanWhoseCloseFaultsLeavesPlaybackStopped) {
    JackOutput jack;
    AudioOutput& out = jack.out;
    jack.Fake()->onCall = [](const std::string& op) {
        // The fault strikes while the old stream is being closed, before the rescan gets to list
        // or open anything.
        if (op == "stopStream") throw rt::audio::DriverFault(kFakeFaultCode);
    };
    testing::internal::CaptureStdout();
    out.RescanAsio();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Audio] " + kJackCrash + "\n");
    EXPECT_EQ(out.message, kJackCrash);
    // The back-end is dropped after the fault, so no later call goes into a driver in an unknown
    // state. Playback stays paused because there is nothing left to play through.
    EXPECT_FALSE(out.backend);
    EXPECT_FALSE(out.streamOpen);
    EXPECT_TRUE(out.jackCrashed);
    EXPECT_FALSE(jack.playing.load());
}

TEST_F(AudioOutputControlTest, AFailedSwitchKeepsAPendingCrashReport) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}, {"Desk", 2}}));
    fake.fakes.apis[kAudioApiJack] = FakeDevices({{"system", 2}});
    fake.fakes.configure = [](FakeRtApi& api) {
        // Throws while the Jack back-end is being set up, so the switch fails before a device can
        // be opened.
        if (api.kind == kAudioApiJack) throw rt::audio::DriverFault(kFakeFaultCode);
    };
    AudioOutput& out = fake.out;
    out.SwitchDevice(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
    testing::internal::GetCapturedStdout();
    // Going back to ALSA succeeds, yet that success must not wipe the report of the crash.
    EXPECT_EQ(out.message, kJackCrash);
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    // The way back opens the default device of the old back-end, not "Desk", which was in use
    // before the switch.
    EXPECT_EQ(out.CurrentDeviceName(), "Speakers");
    EXPECT_TRUE(out.streamOpen);
}

TEST_F(AudioOutputControlTest, ARescanOffJackOnlyListsDevicesAgain) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    FakeRtApi* api = fake.Fake();
    api->addDevice(rt::audio::fake::MakeFakeDevice("Headphones", 2));
    const int opens = api->opens;
    out.RescanAsio();
    // Off Jack the stream is left running: the list grows to two entries without another open.
    EXPECT_EQ(api->opens, opens);
    EXPECT_EQ(out.devices.size(), 2u);
    EXPECT_TRUE(out.streamOpen);
}

TEST_F(AudioOutputControlTest, ARefusedBufferSizeReopensTheOldOne) {
    std::atomic<bool> playing{true};
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    out.playingFlag = &playing;
    FakeRtApi* api = fake.Fake();
    ASSERT_EQ(out.streamBufferRequest, 512);
    api->onCall = [&](const std::string& op) {
        // Decides before each open whether to refuse it, so 1024 fails while the reopen at 512
        // goes through.
        if (op == "probeDeviceOpen") api->failOpenText = out.requestedBufferFrames == 1024 ? "refused" : "";
    };
    int opens = api->opens;
    // Sizes snap to a supported one: 500 becomes 512, already in use, so no reopen and no gap in
    // the sound.
    out.SetBufferSize(500);  // snaps to the size in effect
    EXPECT_EQ(api->opens, opens);
    out.SetBufferSize(1000);
    // Two opens: the refused one at 1024, which 1000 snaps to, and the reopen at 512.
    EXPECT_EQ(api->opens, opens + 2);
    EXPECT_EQ(out.message, "The audio device refused this buffer size");
    EXPECT_EQ(out.requestedBufferFrames, 512);
    EXPECT_EQ(out.streamBufferRequest, 512);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_TRUE(playing.load());
    out.message.clear();
    out.SetBufferSize(200);
    // 200 snaps to 256, which the fake accepts, so the new size takes effect without a message.
    EXPECT_EQ(out.streamBufferRequest, 256);
    EXPECT_EQ(out.message, "");
}

// ALSA on the fake back-end, Jack as the real back-end on a fake driver.
struct JackOnFakeHost {
    // Shared with each Jack back-end made below, so the fake driver and its counters outlast any
    // one of them.
    std::shared_ptr<FakeAsioHost> host = std::make_shared<FakeAsioHost>();
    std::shared_ptr<rt::audio::RtApiAsio> jack;  // the last made
    std::shared_ptr<FakeRtApi> alsa;
    AudioOutput out;
    std::atomic<bool> playing{true};

    JackOnFakeHost() {
        // The factory is process-wide and captures this object, so the destructor has to take it
        // out again.
        rt::audio::SetBackendFactory([this](rt::audio::ApiKind api) -> std::shared_ptr<rt::audio::RtApi> {
            if (api == kAudioApiAlsa) {
                alsa = std::make_shared<FakeRtApi>(api);
                alsa->devices = FakeDevices({{"Speakers", 2}});
                return alsa;
            }
            if (api != kAudioApiJack) return nullptr;
            jack = std::make_shared<rt::audio::RtApiAsio>(host);
            return jack;
        });
        out.playingFlag = &playing;
        out.renderStereo = [](float* left, float* right, int frames) {
            for (int i = 0; i < frames; ++i) {
                // Constant levels of opposite sign make the channels distinguishable and turn any
                // fade into a simple factor.
                left[i] = 0.125f;
                right[i] = -0.125f;
            }
        };
    }
    // The driver's thread: switches halves every millisecond, so stops drain.
    void startDriver() {
        pumping = true;
        driver = std::thread([this] {
            // The half alternates 0, 1, 0, 1 as a double-buffered driver would. A stop that waits
            // for its buffers to drain needs these calls to finish.
            for (int half = 0; pumping; half ^= 1) {
                host->bufferSwitch(half);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stopDriver() {
        pumping = false;
        // The check lets this run twice, once in a test and again in the destructor, or without a
        // thread having been started.
        if (driver.joinable()) driver.join();
    }
    std::atomic<bool> pumping{false};
    std::thread driver;

    ~JackOnFakeHost() {
        // The thread calls into the host, so it must be joined before the back-end is closed and
        // the members go away.
        stopDriver();
        // A crashed back-end is never closed by the holder; the driver's
        // one-stream state is process-wide, so the test closes it.
        if (jack && jack->stream.state != rt::audio::Closed) jack->closeStream();
        rt::audio::SetBackendFactory({});
    }
};

TEST_F(AudioOutputControlTest, JackOnAFakeDriverPlaysResetsAndSurvivesACrash) {
    JackOnFakeHost f;
    AudioOutput& out = f.out;
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    ASSERT_TRUE(out.OpenDefaultDevice(48000));
    ASSERT_TRUE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.CurrentDeviceName(), "JACK");
    // No size is requested on Jack; the driver's own 256 frames are used.
    EXPECT_EQ(out.streamBufferRequest, 0);
    EXPECT_EQ(out.bufferFrames, 256);
    EXPECT_EQ(out.hardwareRate, 48000);
    EXPECT_EQ(out.message, "");
    // Called by hand before the driver thread starts, so exactly one buffer has been rendered when
    // the samples are read.
    ASSERT_TRUE(f.host->bufferSwitch(0));
    // The new stream's first frames fade in from silence.
    const float fade = 100.0f / float(out.startFadeFrames);
    // The fade is linear, so frame 100 stands at 100 / startFadeFrames of the full level on both
    // channels.
    EXPECT_FLOAT_EQ(f.host->sample<float>(0, 0, 100), 0.125f * fade);
    EXPECT_FLOAT_EQ(f.host->sample<float>(1, 0, 100), -0.125f * fade);

    // A reset request reopens quietly, once.
    f.startDriver();
    const size_t creates = f.host->createRequests.size();
    // The message itself reopens nothing: the device check does that later, outside the driver's
    // callback.
    f.host->message(rt::audio::kAsioResetRequest);
    enginetest::RunDeviceCheck(out);
    EXPECT_EQ(f.host->createRequests.size(), creates + 1);
    // The first check used up the request, so a second one must not create buffers again.
    enginetest::RunDeviceCheck(out);
    EXPECT_EQ(f.host->createRequests.size(), creates + 1);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "");

    // A fault in the buffer switch: silence at once, then the device check
    // reports it, stops the driver and moves to ALSA.
    f.host->switchFault = rt::audio::fake::Fault::Throw;
    uint32_t code = 0;
    while (!rt::audio::QueryAsioCrash(&code)) std::this_thread::yield();
    // The driver thread is joined so that the next buffer switch is the sole one and its half can
    // be inspected undisturbed.
    f.stopDriver();
    f.host->bufferSwitch(0);
    // After the fault the half is filled with silence, so old samples are not repeated until the
    // device check runs.
    EXPECT_TRUE(f.host->halfIsSilent(0, 0));
    const int stops = f.host->stops;
    testing::internal::CaptureStdout();
    enginetest::RunDeviceCheck(out);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.message, "The Jack audio callback crashed (0xC0000005) - Jack is off until Tessaloom restarts");
    // The crashed driver is stopped once, not again by the move to ALSA.
    EXPECT_EQ(f.host->stops, stops + 1);
    EXPECT_TRUE(out.jackCrashed);
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    ASSERT_TRUE(out.streamOpen);

    // Jack stays refused; ALSA plays on untouched.
    const int opens = f.alsa->opens;
    EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.message, "Jack is off until Tessaloom restarts - a Jack driver crashed earlier");
    // The refusal comes before the current stream is touched, so ALSA is not reopened.
    EXPECT_EQ(f.alsa->opens, opens);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_TRUE(f.playing.load());
    EXPECT_EQ(f.alsa->stream.state, rt::audio::Running);
}

TEST_F(AudioOutputControlTest, TheHooksReachTheLoadedDriver) {
    JackOnFakeHost f;
    const AudioDriverHooks& hooks = GetAudioDriverHooks();
    // Without a loaded driver the rate hook answers 0 and the panel hook false, so both may be
    // called at any time.
    EXPECT_EQ(hooks.AsioDriverSampleRate(), 0);  // nothing loaded
    EXPECT_FALSE(hooks.OpenAsioControlPanel());
    ASSERT_TRUE(f.out.SelectApi(kAudioApiJack));
    ASSERT_TRUE(f.out.OpenDefaultDevice(48000));
    f.host->drivers[0].rate = 44100.4;
    // The driver reports a fractional rate, and 44100.4 comes back as the whole number 44100.
    EXPECT_EQ(hooks.AsioDriverSampleRate(), 44100);
    f.host->hasPanel = true;
    EXPECT_TRUE(hooks.OpenAsioControlPanel());
    uint32_t code = 0;
    EXPECT_FALSE(hooks.QueryAsioCrash(&code));
    // Reporting a crash through the hook both records it, so the query turns true, and stops the
    // running driver.
    hooks.OnAsioDriverCrash(f.out, 1, "unused");
    EXPECT_TRUE(hooks.QueryAsioCrash(&code));
    EXPECT_FALSE(f.host->running);
    // A call that returns normally gives true. One that throws gives false and the exception goes
    // no further; since a runtime_error carries no driver code, the unknown-fault code is
    // reported.
    EXPECT_TRUE(hooks.GuardedDriverCall([](void*) {}, nullptr, &code));
    EXPECT_FALSE(hooks.GuardedDriverCall([](void*) { throw std::runtime_error("x"); }, nullptr, &code));
    EXPECT_EQ(code, rt::audio::kUnknownDriverFault);
}

}  // namespace

/*
 * Drives AudioOutput through listing, opening, switching, losing and crashing devices, with fake
 * back-ends in place of hardware. Most tests build a FakeOutput, change its device lists or hook
 * its driver calls, run a device check, and then read the message and stream state left in `out`.
 * Driver faults are played as C++ exceptions, which the fixture's guard turns into a failed call
 * with a code. The driver hooks and the back-end factory are shared by the whole process, so
 * whatever a test installs there has to be taken out again before the next one runs.
 */
#include "engine/AudioOutput.h"

#include "audio_device/JackServerWatch.h"
#include "audio_device/RtApiAlsa.h"
#include "engine/AudioOutputPrefs.h"
#include "project/Prefs.h"
#include "tests/engine/FakeOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

using enginetest::FakeDevices;
using enginetest::FakeOutput;
using rt::audio::fake::FakeDevice;
using rt::audio::fake::FakeRtApi;
using rt::audio::fake::MakeFakeDevice;

namespace {

// The expected messages below spell this value out as (0xC0000005), so the constant and those
// texts have to change together.
constexpr uint32_t kAccessViolation = 0xC0000005;

// Stands for the shell's guard: a call that throws has "crashed".
bool ThrowingCallCrashes(DriverCall fn, void* context, uint32_t* code) {
    // The exception ends here: the output sees a false return and a code, just as it would for a
    // driver fault caught by the guard, and no C++ exception passes through its own code.
    try {
        fn(context);
        return true;
    } catch (...) {
        // A caller that has no use for the code may pass null.
        if (code) *code = kAccessViolation;
        return false;
    }
}

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override { GetAudioDriverHooks().GuardedDriverCall = ThrowingCallCrashes; }
    // Replaces the whole set and not just the guard, so that Jack hooks installed inside a test do
    // not answer in the next one.
    void TearDown() override { GetAudioDriverHooks() = AudioDriverHooks{}; }
};

std::vector<std::string> Names(const AudioOutput& out) {
    std::vector<std::string> names;
    for (const AudioDeviceEntry& d : out.devices) names.push_back(d.name);
    return names;
}

// A number must be free in the whole list, not just among the names before it. In the second case
// the repeated "Speakers" skips 2, because "Speakers 2" is listed further down, and becomes
// "Speakers 3". Numbers just given out count as well, so three "A" end as "A", "A 2", "A 3".
TEST(AudioOutputNamesTest, RepeatedNamesGetTheNextFreeNumber) {
    struct Case {
        std::vector<std::string> listed, shown;
    };
    const Case cases[] = {
        {{"Speakers", "Speakers"}, {"Speakers", "Speakers 2"}},
        {{"Speakers", "Speakers", "Speakers 2"}, {"Speakers", "Speakers 3", "Speakers 2"}},
        {{"A", "B", "A", "A"}, {"A", "B", "A 2", "A 3"}},
        {{"", ""}, {"", " 2"}},
        {{"A 2", "A", "A"}, {"A 2", "A", "A 3"}},
    };
    for (const Case& c : cases) {
        std::vector<AudioDeviceEntry> devices;
        for (const std::string& n : c.listed) devices.push_back({0, n, 2, false});
        MakeDeviceNamesUnique(devices);
        std::vector<std::string> shown;
        for (const AudioDeviceEntry& d : devices) shown.push_back(d.name);
        EXPECT_EQ(shown, c.shown);
    }
}

// The table is indexed by the API number. The numbers 0, 10 and -1 have no API to name and must
// still give a printable string.
TEST(AudioOutputNamesTest, QuotedNamesAndApiNames) {
    EXPECT_EQ(QuotedDeviceName("Speakers"), "\"Speakers\"");
    EXPECT_EQ(QuotedDeviceName(""), "the audio device");
    const char* names[] = {"Unknown", "CoreAudio", "ALSA", "Jack", "Pulse", "OpenSoundSystem",
                           "ASIO", "WASAPI", "DirectSound", "Dummy", "Unknown"};
    for (int api = 0; api <= 10; ++api) EXPECT_STREQ(AudioApiDisplayName(api), names[api]) << api;
    EXPECT_STREQ(AudioApiDisplayName(-1), "Unknown");
}

TEST(AudioOutputNamesTest, StreamRateIsListedElsePreferredElseLast) {
    struct Case {
        std::vector<uint32_t> rates;
        uint32_t preferred;
        int requested, chosen;
    };
    // The requested rate wins over the preferred one when the device lists it. A preferred rate of
    // 0 means there is none, so the third case takes the last listed rate, 88200. With an empty
    // list the request is returned unchanged.
    const Case cases[] = {
        {{44100, 48000, 96000}, 96000, 48000, 48000},
        {{44100, 96000}, 96000, 48000, 96000},
        {{44100, 88200}, 0, 48000, 88200},
        {{}, 0, 48000, 48000},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseStreamRate(c.rates, c.preferred, c.requested), c.chosen);
}

TEST_F(AudioOutputTest, TheDefaultDeviceOpensAtTheProjectRate) {
    std::vector<FakeDevice> devices = FakeDevices({{"Speakers", 2}, {"Speakers", 2}, {"Mono", 1}, {"Desk", 8}});
    devices[1].key = "hw:1";
    // The default is moved to the last device, so that opening it cannot be mistaken for simply
    // opening the first one in the list.
    devices[3].info.isDefaultOutput = true;
    devices[0].info.isDefaultOutput = false;
    devices[3].info.sampleRates = {44100, 96000};
    devices[3].info.preferredSampleRate = 0;
    FakeOutput fake(devices);
    AudioOutput& out = fake.out;
    // The one-channel device is left out, so positions in `out.devices` do not match the fake's
    // own list: "Desk" is at 3 there and at 2 here.
    EXPECT_EQ(Names(out), (std::vector<std::string>{"Speakers", "Speakers 2", "Desk"}));
    EXPECT_TRUE(out.devices[2].isDefault);
    EXPECT_FALSE(out.devices[0].isDefault);
    EXPECT_EQ(out.CurrentDeviceName(), "Desk");
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    EXPECT_EQ(out.requestedRate, 48000);
    EXPECT_EQ(out.streamRate, 96000);  // not listed at 48 kHz, no preferred rate: the last
    EXPECT_EQ(out.streamChannels, 2);
    EXPECT_EQ(out.bufferFrames, 512);
    EXPECT_EQ(out.streamBufferRequest, 512);
    // The 10 ms are counted at the stream's rate, 96000 / 100 = 960 frames, and not at the
    // project's 48 kHz, which would give 480.
    EXPECT_EQ(out.latencyFrames, 512 + 960);  // the buffer and 10 ms
    EXPECT_EQ(out.hardwareRate, 0);
    EXPECT_EQ(out.message, "");
    FakeRtApi* api = fake.Fake();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->stream.state, rt::audio::Running);
    // The ratio 48000 / 96000 = 0.5 counts as 1, which gives 4096 + 7 frames. Two device buffers
    // would need just 1024 + 7, so the engine block decides the size.
    EXPECT_EQ(out.convLeft.size(), 4103u);  // sized for 48 kHz into 96 kHz

    out.Close();
    EXPECT_FALSE(out.backend);
    EXPECT_TRUE(out.devices.empty());
    EXPECT_FALSE(out.streamOpen);
}

TEST_F(AudioOutputTest, WantedChannelsFallBackToStereo) {
    struct Case {
        uint32_t deviceChannels;
        bool sixFails;
        int opened, opens;
    };
    // A refused six-channel open is followed by a second one in stereo. The two-channel device
    // expects a single open, so six channels must not even be tried there. In the last case both
    // attempts are refused and no stream is left.
    for (const Case c : {Case{8, true, 2, 2}, Case{8, false, 6, 1}, Case{2, false, 2, 1}, Case{8, true, 0, 2}}) {
        SCOPED_TRACE(c.deviceChannels);
        FakeOutput fake(FakeDevices({{"Desk", c.deviceChannels}}));
        AudioOutput& out = fake.out;
        FakeRtApi* api = fake.Fake();
        // FakeOutput has already opened its first stream by now, so this counts just the opens
        // made by the call under test.
        int opens = 0;
        api->onCall = [&](const std::string& op) {
            if (op != "probeDeviceOpen") return;
            ++opens;
            // The hook runs as the open begins, so the text set here decides that same attempt.
            // With `opened` at 0 the stereo attempt is refused as well as the first.
            api->failOpenText = c.sixFails && (opens == 1 || c.opened == 0) ? "refused" : "";
        };
        out.wantedChannels = 6;
        ASSERT_EQ(out.OpenStreamGuarded(out.deviceId, 48000), c.opened > 0);
        EXPECT_EQ(out.streamOpen, c.opened > 0);
        if (c.opened == 0) continue;
        EXPECT_EQ(out.streamChannels, c.opened);
        EXPECT_EQ(opens, c.opens);
        EXPECT_EQ(api->stream.userChannels[0], static_cast<uint32_t>(c.opened));
    }
}

TEST_F(AudioOutputTest, ACrashCreatingJackLeavesNoBackEndAndIsReportedOnce) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    fake.fakes.apis[kAudioApiJack] = FakeDevices({{"system", 2}});
    // Throws while the Jack back-end is being made, before there is any stream, so the crash has
    // to be handled without a back-end to close.
    fake.fakes.configure = [](FakeRtApi& api) {
        if (api.kind == kAudioApiJack) throw std::runtime_error("driver fault");
    };
    AudioOutput& out = fake.out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(out.SelectApi(kAudioApiJack));
    const std::string log = testing::internal::GetCapturedStdout();
    const std::string text = "The Jack driver crashed (0xC0000005) - Jack is off until Tessaloom restarts";
    EXPECT_EQ(out.message, text);
    // The captured output is compared whole, so a second report of the same crash would fail here.
    EXPECT_EQ(log, "[Audio] " + text + "\n");
    EXPECT_FALSE(out.backend);
    EXPECT_TRUE(out.jackCrashed);
    EXPECT_TRUE(out.crashReported);
    EXPECT_EQ(out.apiKind, kAudioApiNone);

    // Jack stays refused; the device check moves to ALSA's default.
    fake.fakes.configure = nullptr;
    EXPECT_FALSE(out.SelectApi(kAudioApiJack));
    EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.message, "Jack is off until Tessaloom restarts - a Jack driver crashed earlier");
    // The refused switch has overwritten the crash text. It is put back to show that a successful
    // recovery on ALSA leaves it standing, so the user still learns why the output changed.
    out.message = text;
    enginetest::RunDeviceCheck(out);
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, text);
    EXPECT_EQ(out.crashRecoveries, 1);
}

TEST_F(AudioOutputTest, ALossIsReopenedOnAWorkerWhileTheInterfaceLeavesTheOutputAlone) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    // Registered so that GetAudioOutput has something to hand out; the test then watches it turn
    // null while the worker owns the output.
    SetAudioOutput(&out);
    // The worker is held inside the lost stream's close until the test lets it go.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> go = release.get_future().share();
    std::atomic<bool> hold{true};
    // The exchange lets just the first close block. Later closes, the second loss included, pass
    // straight through; setting the `entered` promise a second time would throw.
    fake.Fake()->onCall = [&](const std::string& op) {
        if (op != "closeStream" || !hold.exchange(false)) return;
        entered.set_value();
        // The wait is bounded, so a test that fails before the release still comes to an end.
        go.wait_for(std::chrono::seconds(60));
    };
    std::future<void> closing = entered.get_future();

    // With false the device stays in the list, so the reopen can find it again under the same
    // name.
    fake.Fake()->disconnect(false);
    out.HandleDeviceLoss();
    EXPECT_TRUE(out.deviceCheckRunning.load()) << "the check waited for the reopen";
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(GetAudioOutput(), nullptr) << "the interface must not read the output while it reopens";
    // A wait of 0 is a plain poll. It must report the check as unfinished, since the worker is
    // still held in the close.
    EXPECT_FALSE(out.SettleDeviceCheck(0));
    out.HandleDeviceLoss();  // a check meanwhile starts no second reopen
    release.set_value();
    // Settling is what gives the output back: after it returns true the interface can get hold of
    // `out` again, and the stream fields may be read here.
    ASSERT_TRUE(out.SettleDeviceCheck(kDeviceCheckWaitMs));
    EXPECT_EQ(GetAudioOutput(), &out);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "Audio output restarted on \"Speakers\"");

    // The next loss is handled the same way.
    out.message.clear();
    fake.Fake()->disconnect(false);
    enginetest::RunDeviceCheck(out);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "Audio output restarted on \"Speakers\"");
    // `out` ends with this test, so the registered pointer must not outlive it.
    SetAudioOutput(nullptr);
}

TEST_F(AudioOutputTest, FourCrashesEndInSilenceUntilRestart) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    out.renderStereo = [](float*, float*, int) {};
    bool crash = false;
    // Back-ends made later, by the recoveries, get their hook here. The one that FakeOutput
    // already made needs the same hook set on it directly.
    fake.fakes.configure = [&](FakeRtApi& api) {
        api.onCall = [&](const std::string& op) {
            if (crash && op == "startStream") throw std::runtime_error("driver fault");
        };
    };
    fake.Fake()->onCall = [&](const std::string& op) {
        if (crash && op == "startStream") throw std::runtime_error("driver fault");
    };
    const std::string text = "The audio driver crashed (0xC0000005)";
    testing::internal::CaptureStdout();
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        crash = true;
        // The rate flips between 44100 and 48000, so each round asks for a real change and
        // restarts the stream, which is where the fake crashes.
        out.SetSampleRate(out.requestedRate == 44100 ? 48000 : 44100);
        EXPECT_FALSE(out.backend);
        EXPECT_TRUE(out.crashReported);
        EXPECT_EQ(out.message, text);
        // Cleared before the check, so that the recovery's own start succeeds and a round stands
        // for one crash only.
        crash = false;
        // The number of back-ends made so far tells a recovery from giving up: rounds 1 to 3 make
        // exactly one more, round 4 makes none.
        const size_t made = fake.fakes.created.size();
        enginetest::RunDeviceCheck(out);
        if (round < 4) {
            EXPECT_EQ(fake.fakes.created.size(), made + 1);
            EXPECT_TRUE(out.streamOpen);
            EXPECT_EQ(out.message, text);
        } else {
            EXPECT_EQ(fake.fakes.created.size(), made);
            EXPECT_FALSE(out.backend);
            EXPECT_EQ(out.message, text + " - audio is off until Tessaloom restarts");
        }
        EXPECT_FALSE(out.crashReported);
        out.message.clear();
    }
    // Zero makes the watch due at once. Without it a missing back-end might just mean that it was
    // not yet time to look.
    out.nextWatchTime = 0;
    enginetest::RunDeviceCheck(out);  // the watch has given up too
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(out.backend);
    // The fourth crash is counted too, although no back-end was made for it.
    EXPECT_EQ(out.crashRecoveries, 4);
}

TEST_F(AudioOutputTest, ARecoveryThatFindsNoDeviceSaysSo) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    testing::internal::CaptureStdout();
    fake.Fake()->onCall = [](const std::string& op) {
        if (op == "startStream") throw std::runtime_error("driver fault");
    };
    out.SetSampleRate(44100);
    // The existing back-end has its own devices; this empties the list that the recovery's new
    // ALSA back-end will be given.
    fake.fakes.apis[kAudioApiAlsa].clear();
    enginetest::RunDeviceCheck(out);
    testing::internal::GetCapturedStdout();
    // The crash text is kept and the outcome is added to it, so one message tells both.
    EXPECT_EQ(out.message, "The audio driver crashed (0xC0000005) - and no audio device could be reopened");
    EXPECT_FALSE(out.backend);
}

TEST_F(AudioOutputTest, LostDevicesAreReplacedAndTold) {
    struct Case {
        const char* name;
        bool unplug;
        bool second;  // another device to fall back on
        const char* message;
    };
    // The unplug flag decides whether the lost device is still listed. If it is, it is reopened
    // even though another one exists. An unnamed device is spoken of without quotes, as
    // QuotedDeviceName gives it.
    const Case cases[] = {
        {"Speakers", true, true, "\"Speakers\" is gone - now playing through \"Headphones\""},
        {"Speakers", false, true, "Audio output restarted on \"Speakers\""},
        {"Speakers", true, false, "\"Speakers\" was lost - no output device to switch to"},
        {"", true, false, "the audio device was lost - no output device to switch to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<FakeDevice> devices = {MakeFakeDevice(c.name, 2, 0, true)};
        if (c.second) devices.push_back(MakeFakeDevice("Headphones", 2));
        FakeOutput fake(devices);
        AudioOutput& out = fake.out;
        enginetest::RunDeviceCheck(out);  // healthy: nothing happens
        EXPECT_EQ(out.message, "");
        fake.Fake()->disconnect(c.unplug);
        enginetest::RunDeviceCheck(out);
        EXPECT_EQ(out.message, c.message);
        // The back-end stays even when no device is left to open, which lets the later watch look
        // for devices on it again.
        EXPECT_TRUE(out.backend);
        EXPECT_EQ(out.streamOpen, c.second);
    }
}

TEST_F(AudioOutputTest, TheWatchReopensOnceAnOutputComesBack) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    AudioOutput& out = fake.out;
    out.renderStereo = [](float*, float*, int) {};
    fake.Fake()->disconnect(true);
    enginetest::RunDeviceCheck(out);
    out.message.clear();
    // Makes the next look due now. This look finds nothing and also sets the time of the following
    // one, which is why the check right after the device is added still opens nothing.
    out.nextWatchTime = 0;
    enginetest::RunDeviceCheck(out);  // still nothing there
    EXPECT_FALSE(out.streamOpen);
    fake.Fake()->addDevice(MakeFakeDevice("Speakers", 2, 0, true));
    enginetest::RunDeviceCheck(out);  // within 5 s of the last look
    EXPECT_FALSE(out.streamOpen);
    out.nextWatchTime = 0;
    enginetest::RunDeviceCheck(out);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "Audio output restarted on \"Speakers\"");

    // With no back-end at all the watch makes one.
    out.Close();
    out.message.clear();
    // The time is not reset again between the two checks below, so the check made while `closing`
    // is set must leave the look due for the next.
    out.nextWatchTime = 0;
    out.closing = true;
    enginetest::RunDeviceCheck(out);
    EXPECT_FALSE(out.backend);
    out.closing = false;
    enginetest::RunDeviceCheck(out);
    EXPECT_TRUE(out.streamOpen);
    EXPECT_EQ(out.message, "Audio output found - now playing through \"Speakers\"");
}

TEST_F(AudioOutputTest, AFailedSwitchStaysOnThePreviousDevice) {
    std::atomic<bool> playing{true};
    FakeOutput fake(FakeDevices({{"Speakers", 2}, {"Busy", 2}}));
    AudioOutput& out = fake.out;
    out.playingFlag = &playing;
    FakeRtApi* api = fake.Fake();
    const uint32_t speakers = out.deviceId;
    bool sawStopped = false;
    api->onCall = [&](const std::string& op) {
        // The fake's count stands at 1, from FakeOutput's own open, when "Busy" is tried, so that
        // attempt is refused. The return to "Speakers" and the later switch come at other counts
        // and go through.
        if (op == "probeDeviceOpen") api->failOpenText = api->opens == 1 ? "busy" : "";
        // Latches a moment at which playback was off during a driver call. The flag is back on
        // once SwitchDevice returns, so it can be caught only from inside the switch.
        sawStopped = sawStopped || !playing.load();
    };
    out.SwitchDevice(1);
    EXPECT_EQ(out.message, "Could not open \"Busy\" - staying on the previous device");
    EXPECT_EQ(out.deviceId, speakers);
    EXPECT_EQ(out.CurrentDeviceName(), "Speakers");
    EXPECT_TRUE(out.streamOpen);
    EXPECT_TRUE(sawStopped);
    EXPECT_TRUE(playing.load());

    out.message.clear();
    out.SwitchDevice(1);  // the device opens now
    EXPECT_EQ(out.CurrentDeviceName(), "Busy");
    EXPECT_EQ(out.message, "");
}

// These live outside the test because the hook functions take no context through which a test
// could hand them its state.
bool gResetRequested = false;
bool gCallbackCrashed = false;
int gServerRate = 0;
// Reading the request also clears it, so one reset leads to one reopen and not to another at each
// later check.
bool TakeReset() { return std::exchange(gResetRequested, false); }
bool CallbackCrashed(uint32_t* code) {
    if (gCallbackCrashed) *code = kAccessViolation;
    return gCallbackCrashed;
}
int ServerRate() { return gServerRate; }

TEST_F(AudioOutputTest, JackResetsReopenQuietlyAndCallbackCrashesRecover) {
    gResetRequested = gCallbackCrashed = false;  // as a repeated run finds them
    gServerRate = 0;
    AudioDriverHooks& hooks = GetAudioDriverHooks();
    // Despite Asio in their names, these hooks are what the output asks while it runs on Jack.
    hooks.TakeAsioResetRequest = TakeReset;
    hooks.QueryAsioCrash = CallbackCrashed;
    hooks.AsioDriverSampleRate = ServerRate;
    FakeOutput fake(FakeDevices({{"Speakers", 2}}));
    fake.fakes.apis[kAudioApiJack] = FakeDevices({{"system", 2}});
    AudioOutput& out = fake.out;
    ASSERT_TRUE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.streamBufferRequest, 0);  // the server decides
    EXPECT_EQ(out.hardwareRate, 48000);     // no server rate: the stream's

    out.SetBufferSize(128);  // the server decides: nothing reopens
    const int opens = fake.Fake()->opens;
    gResetRequested = true;
    enginetest::RunDeviceCheck(out);
    // Exactly one reopen and no message: a reset asked for by the driver is not a loss the user
    // has to hear about.
    EXPECT_EQ(fake.Fake()->opens, opens + 1);
    EXPECT_EQ(out.message, "");
    EXPECT_TRUE(out.streamOpen);

    // The server's clock now differs from the 48000 Hz asked for. The open still succeeds, but it
    // records the server's rate and warns that playback will be off speed.
    gServerRate = 44100;
    ASSERT_TRUE(out.OpenStreamGuarded(out.deviceId, 48000));
    EXPECT_EQ(out.hardwareRate, 44100);
    EXPECT_EQ(out.message,
              "The Jack driver is clocked at 44100 Hz, not 48000 Hz - playback will be off speed. Check its clock "
              "source in Driver Settings.");

    // This crash happened outside a guarded call, so no call fails; the device check learns of it
    // by asking the hook. From there it goes as a crash in a call does: Jack is barred and ALSA's
    // default opens.
    gCallbackCrashed = true;
    testing::internal::CaptureStdout();
    enginetest::RunDeviceCheck(out);
    testing::internal::GetCapturedStdout();
    gCallbackCrashed = false;
    EXPECT_TRUE(out.jackCrashed);
    EXPECT_EQ(out.apiKind, kAudioApiAlsa);
    EXPECT_EQ(out.message, "The Jack audio callback crashed (0xC0000005) - Jack is off until Tessaloom restarts");
    EXPECT_EQ(out.crashRecoveries, 1);
}

TEST_F(AudioOutputTest, AFailedApiSwitchFallsBackOrSaysWhy) {
    FakeOutput fake(FakeDevices({{"Speakers", 2}, {"Desk", 2}}));
    fake.fakes.apis[kAudioApiJack] = {};  // Jack runs but offers no output
    AudioOutput& out = fake.out;
    out.SwitchDevice(1);
    ASSERT_EQ(out.CurrentDeviceName(), "Desk");
    // A fresh listing must keep the chosen device and not fall back to the default.
    out.RefreshDevices();
    EXPECT_EQ(out.CurrentDeviceName(), "Desk");
    // A size of 100 is not taken as given: the stream is asked for 128 frames.
    out.SetBufferSize(100);
    EXPECT_EQ(out.streamBufferRequest, 128);
    EXPECT_TRUE(out.SwitchApi(kAudioApiAlsa));  // already there: untouched
    EXPECT_EQ(out.CurrentDeviceName(), "Desk");
    EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.message, "No usable output on Jack - staying on ALSA");
    EXPECT_EQ(out.CurrentDeviceName(), "Speakers");  // the default, not the device before
    // With the back-end closed there is nothing to stay on, so the failed switch below gives the
    // shorter message and leaves no back-end, where the one above named ALSA.
    out.Close();
    EXPECT_FALSE(out.OpenStreamGuarded(out.deviceId, 48000));
    EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
    EXPECT_EQ(out.message, "Could not open any output on Jack");
    EXPECT_FALSE(out.backend);
}

TEST_F(AudioOutputTest, AStoppedDeviceThatStaysIsReopenedEvenWhenNotTheDefault) {
    std::vector<FakeDevice> devices = FakeDevices({{"Desk", 2}, {"Speakers", 2}});
    devices[0].info.isDefaultOutput = false;
    devices[1].info.isDefaultOutput = true;
    FakeOutput fake(devices);
    AudioOutput& out = fake.out;
    out.SwitchDevice(0);
    ASSERT_EQ(out.CurrentDeviceName(), "Desk");
    // The stream's state is left at running, so the check has to act on the flag itself. It must
    // come back on "Desk" although "Speakers" is the default.
    fake.Fake()->stream.deviceDisconnected = true;  // still running, but flagged
    enginetest::RunDeviceCheck(out);
    EXPECT_EQ(out.message, "Audio output restarted on \"Desk\"");
    EXPECT_EQ(out.CurrentDeviceName(), "Desk");

    // Jack without the hooks installed: the check just looks at the stream.
    fake.fakes.apis[kAudioApiJack] = FakeDevices({{"system", 2}});
    ASSERT_TRUE(out.SwitchApi(kAudioApiJack));
    out.message.clear();
    enginetest::RunDeviceCheck(out);
    EXPECT_EQ(out.message, "");
    EXPECT_TRUE(out.streamOpen);
}

// A card whose every wait finds it removed.
struct VanishingPcm : rt::audio::AlsaPcm {
    // A plain float stereo format, so that opening the card succeeds and the failure comes from
    // the wait, while playing.
    rt::audio::AlsaPcmConfig configuration{48000, rt::audio::Float32, 2, 2048};
    const rt::audio::AlsaPcmConfig& config() const override { return configuration; }
    int prepare() override { return 0; }
    rt::audio::AlsaWait wait(uint32_t, int* error) override {
        *error = -ENODEV;
        // With -ENODEV set, this is how the card's removal reaches the back-end; the test below
        // waits for the stream to stop because of it.
        return rt::audio::AlsaWait::Failed;
    }
    int padding(uint32_t* frames) override {
        *frames = 0;
        return 0;
    }
    int write(const void*, uint32_t frames) override { return int(frames); }
    int read(void*, uint32_t) override { return -EINVAL; }
    uint32_t latencyFrames() override { return 0; }
};

// ALSA as a machine without a card shows it: the null device alone, or
// with a card about to be removed.
struct NullOnlyPlatform : rt::audio::AlsaPlatform {
    bool withCard = false;
    std::vector<rt::audio::AlsaEndpoint> listEndpoints() override {
        std::vector<rt::audio::AlsaEndpoint> list = {
            {"null", "Discard all samples (playback) or generate zero samples (capture)", true, true}};
        // The flag is read at each listing, so clearing it takes the card away from a back-end
        // that is already running.
        if (withCard) list.push_back({"card", "Card", true, false});
        return list;
    }
    // Answers alike for any endpoint, the null device included, so that device cannot be ruled out
    // for want of a usable format.
    bool describe(const std::string&, bool, rt::audio::AlsaPcmConfig* config) override {
        *config = {48000, rt::audio::Float32, 32, 2048};
        return true;
    }
    std::shared_ptr<rt::audio::AlsaPcm> open(const std::string& key, bool, uint32_t, uint32_t, std::string*) override {
        if (key == "card") return std::make_shared<VanishingPcm>();
        return nullptr;
    }
};

TEST_F(AudioOutputTest, TheNullDeviceAloneIsNoUsableOutput) {
    auto platform = std::make_shared<NullOnlyPlatform>();
    // A null back-end means the API is not available, which leaves ALSA as the one choice.
    rt::audio::SetBackendFactory([platform](rt::audio::ApiKind api) -> std::shared_ptr<rt::audio::RtApi> {
        if (api != kAudioApiAlsa) return nullptr;
        auto alsa = std::make_shared<rt::audio::RtApiAlsa>(platform);
        alsa->installErrorCallback([](rt::audio::ErrorType, const std::string&) {});
        return alsa;
    });
    AudioOutput out;
    out.Open([](float*, float*, int) {}, nullptr, 48000, [](float*, int, int) {});
    EXPECT_FALSE(out.streamOpen);
    EXPECT_TRUE(out.noUsableOutput);
    EXPECT_EQ(out.message, "No usable audio output");
    // The null device is still shown in the list; it is just not opened or counted as an output.
    EXPECT_EQ(Names(out), std::vector<std::string>{"Discard all samples (playback) or generate zero samples (capture)"});
    out.Close();

    // A card removed while playing leaves only the null device: said the same way.
    platform->withCard = true;
    out.message.clear();
    ASSERT_TRUE(out.SelectApi(kAudioApiAlsa));
    ASSERT_TRUE(out.OpenDefaultDevice(48000));
    EXPECT_EQ(out.CurrentDeviceName(), "Card");
    // The card has to be off the list before the check runs, or the check could reopen it as a
    // device that merely stopped.
    platform->withCard = false;
    rt::audio::RtApi* api = out.Api();
    // The stream stops on its own some time after it starts, so this polls up to 2000 times, a
    // millisecond or more apart, before the check looks for the loss.
    for (int i = 0; i < 2000 && api->stream.state != rt::audio::Stopped; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    enginetest::RunDeviceCheck(out);
    EXPECT_FALSE(out.streamOpen);
    EXPECT_EQ(out.message, "No usable audio output");
    out.Close();
    rt::audio::SetBackendFactory({});
}

// A first start, with no output saved: a Jack server that answers is taken,
// else ALSA's default device. ALSA's null device alone is no output, and
// what is stored is only an output in use, so the next start is a first one
// again and never the null device's.
TEST_F(AudioOutputTest, AFirstStartTakesJackWhenAServerAnswersElseAlsasDefault) {
    // The hook below captures nothing, so it can reach the case's answer only through a variable
    // with static storage.
    static std::atomic<bool> jackAnswers{false};
    struct Case {
        bool jack, alsaCard;
        int api;
        const char* device;  // empty: none open
        const char* storedApi;
    };
    // Jack is taken whenever its server answers, even with a card present. With neither, the
    // output remains on ALSA with nothing open, and both stored names stay empty.
    const Case cases[] = {{true, true, kAudioApiJack, "JACK", "jack"},
                          {true, false, kAudioApiJack, "JACK", "jack"},
                          {false, true, kAudioApiAlsa, "Card", "alsa"},
                          {false, false, kAudioApiAlsa, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Jack " << c.jack << ", card " << c.alsaCard);
        auto platform = std::make_shared<NullOnlyPlatform>();
        const std::vector<FakeDevice> card = FakeDevices({{"Card", 2}, {"Other", 2}});
        const std::vector<FakeDevice> jack = FakeDevices({{"JACK", 2}});
        // Captures the case and the device lists by reference, so the factory must be cleared
        // before this pass of the loop ends.
        rt::audio::SetBackendFactory([&](rt::audio::ApiKind api) -> std::shared_ptr<rt::audio::RtApi> {
            if (api == kAudioApiJack && c.jack) {
                auto fake = std::make_shared<FakeRtApi>(api);
                fake->devices = jack;
                return fake;
            }
            if (api != kAudioApiAlsa) return nullptr;
            if (c.alsaCard) {
                auto fake = std::make_shared<FakeRtApi>(api);
                fake->devices = card;
                return fake;
            }
            auto alsa = std::make_shared<rt::audio::RtApiAlsa>(platform);
            alsa->installErrorCallback([](rt::audio::ErrorType, const std::string&) {});
            return alsa;
        });
        jackAnswers = c.jack;
        GetAudioDriverHooks().JackServerAnswers = [] { return jackAnswers.load(); };
        {
            // The inner block destroys the output before the factory and the hooks it uses are
            // reset.
            AudioOutput out;
            out.Open([](float*, float*, int) {}, nullptr, 48000, [](float*, int, int) {});
            // Default preferences hold no saved output, which is what makes this a first start.
            Preferences prefs;
            ApplyAudioPrefs(prefs, &out, {});
            const bool opened = *c.device != '\0';
            EXPECT_EQ(out.apiKind, c.api);
            EXPECT_EQ(out.streamOpen, opened);
            EXPECT_FALSE(out.standingIn);
            if (opened) {
                EXPECT_EQ(out.CurrentDeviceName(), c.device);
            }
            EXPECT_EQ(out.message, opened ? "" : kNoUsableOutput);
            EXPECT_EQ(prefs.audioApi, c.storedApi);
            EXPECT_EQ(prefs.audioDevice, c.device);
            out.Close();
        }
        rt::audio::SetBackendFactory({});
        GetAudioDriverHooks() = AudioDriverHooks{};
        // The reset above also dropped the guard that the fixture installed, so it is put back for
        // the next case.
        GetAudioDriverHooks().GuardedDriverCall = ThrowingCallCrashes;
    }
}

// A server whose socket is made is asked often while it starts; one that
// made it and never answers is asked again only at the look's own pace, so
// a server that failed to start wakes the idle program no more than one
// that is away.
TEST_F(AudioOutputTest, AServerThatMadeItsSocketAndNeverAnswersIsAskedOftenOnlyForAWhile) {
    static std::atomic<int> asked{0};
    asked = 0;
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    // The process number keeps test runs at the same time from sharing a socket file, and keeps a
    // real server's name out of the way.
    const std::string name = "tessaloom-look-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    GetAudioDriverHooks().JackServerAnswers = [] {
        ++asked;
        return false;
    };
    const std::string socket = std::string(rt::audio::kJackServerFolder) + "/" + rt::audio::JackServerSocketName(name);
    {
        AudioOutput out;
        // An hour, far longer than the test runs, so a question after the first can come only from
        // the socket being noticed.
        out.jackLookIntervalMs = 3'600'000;  // only the socket brings another question
        EXPECT_FALSE(out.LookForJackServer());
        // Polls for at most about 30 seconds, since the questions are not asked in step with this
        // thread.
        const auto waitFor = [](int atLeast) {
            for (int i = 0; i < 3000 && asked.load() < atLeast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return asked.load() >= atLeast;
        };
        ASSERT_TRUE(waitFor(1));
        // An ordinary empty file is enough: what has to be noticed is that something exists at the
        // socket's path, while the hook keeps answering no.
        std::FILE* made = std::fopen(socket.c_str(), "w");
        ASSERT_TRUE(made);
        std::fclose(made);
        // The first question came before the file existed, so reaching three shows repeated asking
        // and not a single look at the new socket.
        ASSERT_TRUE(waitFor(3)) << "the socket was not noticed";
        // The quick questions end: a second passes without one.
        bool settled = false;
        // Up to 30 windows of one second each; the first window in which the count does not move
        // shows that the quick questions have ended.
        for (int i = 0; i < 30 && !settled; ++i) {
            const int before = asked.load();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            settled = asked.load() == before;
        }
        EXPECT_TRUE(settled) << "still asked after " << asked.load() << " questions";
        EXPECT_FALSE(out.JackServerAnswered());
        // Ends the look before the socket file and the environment variable it depends on are
        // changed back.
        out.EndJackLook(true);
    }
    std::remove(socket.c_str());
    if (previous)
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else
        unsetenv("JACK_DEFAULT_SERVER");
}

TEST_F(AudioOutputTest, TheLatencyIsTheBackEndsFigureWhenItGivesOne) {
    // False leaves the output unopened, so the latency can be set up before the back-end is made.
    FakeOutput fake(FakeDevices({{"Speakers", 2}}), false);
    fake.fakes.configure = [](FakeRtApi& api) { api.latency = 2560; };
    ASSERT_TRUE(fake.out.SelectApi(kAudioApiAlsa));
    ASSERT_TRUE(fake.out.OpenDefaultDevice(48000));
    // The back-end's own figure is used as it stands. The estimate for a 512-frame buffer at 48
    // kHz would be 512 + 480 = 992.
    EXPECT_EQ(fake.out.latencyFrames, 2560);
}

}  // namespace

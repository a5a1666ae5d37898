// The Audio settings' actions on the fake device back-end: what each choice
// opens, what the engine's monitor state becomes and what is saved.
#include "app/AudioSettings.h"
#include "app/OutputRouting.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "project/Prefs.h"
#include "project/UserFolders.h"
#include "tests/app/AudioSettingsFixture.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

using enginetest::FakeDevices;
using enginetest::FakeOutput;

TEST(AudioSettingsRulesTest, FormatRowsNeedTheirOutputsHeadphonesNone) {
    struct Case {
        int channels;
        bool enabled[4];  // Stereo, 5.1, 7.1.4, Headphones
    };
    // The rows need 2, 6 and 12 outputs, and headphones need no minimum. Five outputs are one
    // short of 5.1, so that case matches the one with two; six enable 5.1 but not 7.1.4.
    const Case cases[] = {{2, {true, false, false, true}},
                          {5, {true, false, false, true}},
                          {6, {true, true, false, true}},
                          {12, {true, true, true, true}}};
    for (const Case& c : cases)
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(MonitorFormatEnabled(kMonitorFormatChoices[row], c.channels), c.enabled[row])
                << c.channels << " " << row;

    struct Preview {
        int layout;
        bool binaural;
        const char* label;
    };
    // Binaural decides the label whatever the layout is, and a layout number without a format of
    // its own, such as 4, reads as Stereo.
    const Preview previews[] = {{0, false, "Stereo"}, {1, false, "5.1"}, {2, false, "7.1.4"},
                                {2, true, "Headphones (binaural)"}, {0, true, "Headphones (binaural)"},
                                {4, false, "Stereo"}};
    for (const Preview& p : previews) EXPECT_STREQ(MonitorFormatPreview(p.layout, p.binaural), p.label) << p.layout;

    AudioOutput none;
    EXPECT_EQ(FormatDeviceChannels(nullptr), 2);
    none.devices = {{1, "Six", 6, true}};
    // The index is a position in the list, not the device's own number: the only entry sits at 0,
    // so 1 points past the end and the answer falls back to 2 channels.
    none.deviceIndex = 1;  // no device is current
    EXPECT_EQ(FormatDeviceChannels(&none), 2);
    none.deviceIndex = 0;
    EXPECT_EQ(FormatDeviceChannels(&none), 6);
}

TEST(AudioSettingsRulesTest, RoleLabelsAndGridRoles) {
    // The table is shifted by one so that role -1 can be tested: role 0 reads entry 1, "L". The
    // "?" at either end covers the numbers just outside the valid roles 0 to 11.
    const char* labels[] = {"?", "L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr", "?"};
    for (int role = -1; role <= 12; ++role) EXPECT_STREQ(ChannelRoleName(role), labels[role + 1]) << role;
    EXPECT_EQ(RoutingRoles(0, false), (std::vector<int32_t>{0, 1}));
    // Headphones have only a left and a right to route, so binaural overrides the twelve roles of
    // layout 2.
    EXPECT_EQ(RoutingRoles(2, true), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(RoutingRoles(1, false), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(RoutingRoles(2, false).size(), 12u);
}

TEST(AudioSettingsRulesTest, BufferLabelsAndDeviceWarnings) {
    // The time is frames divided by rate: 256 / 48000 is 5.33 ms, and 32 / 44100 is 0.73 ms, each
    // rounded to one decimal.
    EXPECT_EQ(BufferSizeLabel(256, 48000), "256  (5.3 ms)");
    EXPECT_EQ(BufferSizeLabel(2048, 0), "2048  (42.7 ms)");  // no rate yet: 48 kHz
    EXPECT_EQ(BufferSizeLabel(32, 44100), "32  (0.7 ms)");

    struct Case {
        int api, open, request, hardware;
        std::vector<std::string> warnings;
    };
    // A zero means nothing to compare yet: no open size, no requested size or no known hardware
    // rate, and none of them may warn. When both size and rate differ, the size warning comes
    // first. Jack gets no size warning, and its rate warning has a wording of its own.
    const Case cases[] = {
        {kAudioApiAlsa, 512, 512, 48000, {}},
        {kAudioApiAlsa, 0, 512, 0, {}},
        {kAudioApiAlsa, 256, 0, 0, {}},
        {kAudioApiAlsa, 1024, 512, 0, {"device is using 1024 samples, not 512"}},
        {kAudioApiJack, 1024, 512, 0, {}},  // the server sets the size
        {kAudioApiAlsa, 512, 512, 44100, {"device is at 44100 Hz - the system is resampling"}},
        {kAudioApiJack, 512, 512, 44100, {"driver is clocked at 44100 Hz - playback is off speed"}},
        {kAudioApiAlsa, 256, 512, 96000,
         {"device is using 256 samples, not 512", "device is at 96000 Hz - the system is resampling"}},
    };
    for (const Case& c : cases) {
        AudioOutput out;
        out.apiKind = c.api;
        out.bufferFrames = c.open;
        out.streamBufferRequest = c.request;
        out.hardwareRate = c.hardware;
        // The hardware rate of each case is compared with this one, so 48000 is silent while 44100
        // and 96000 warn.
        out.streamRate = 48000;
        EXPECT_EQ(DeviceWarnings(out), c.warnings) << c.api << " " << c.open << " " << c.hardware;
    }

    // Only the null device listed: said until a stream opens.
    AudioOutput out;
    out.apiKind = kAudioApiAlsa;
    out.noUsableOutput = true;
    EXPECT_EQ(DeviceWarnings(out), std::vector<std::string>{"No usable audio output"});
    out.streamOpen = true;
    EXPECT_TRUE(DeviceWarnings(out).empty());
}

TEST_F(AudioSettingsTest, StereoOnSixOutputsOpensEveryChannelWithAnLAndRGrid) {
    FakeOutput fake(FakeDevices({{"Six", 6}}));
    Use(fake.out);
    // Choosing a format reopens the stream; playback that was running has to be running still
    // afterwards.
    std::atomic<bool> playing{true};
    fake.out.playingFlag = &playing;
    // Tone and layout start away from the values the choice should leave, so the checks below
    // cannot pass by default.
    TestProject().mixer.testToneChannel = 3;
    TestProject().mixer.monitorLayout = 1;

    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[0]);
    EXPECT_EQ(fake.out.wantedChannels, 6);
    EXPECT_EQ(fake.out.streamChannels, 6);
    EXPECT_TRUE(playing.load());
    const AudioMixerState& mixer = TestProject().mixer;
    EXPECT_EQ(mixer.testToneChannel, -1);  // a format choice silences the test tone
    EXPECT_EQ(mixer.monitorLayout, 0);
    EXPECT_EQ(RoutingRoles(mixer.monitorLayout, mixer.monitorBinaural), (std::vector<int32_t>{0, 1}));
    // The line end in the searched text keeps a longer number that starts with 0 from matching.
    EXPECT_NE(SavedPrefs().find("monitorLayout=0\n"), std::string::npos);
    EXPECT_NE(SavedPrefs().find("monitorBinaural=0\n"), std::string::npos);
}

TEST_F(AudioSettingsTest, SurroundIsKeptOnlyWhenTheStreamOpensMoreThanTwoChannels) {
    struct Case {
        int deviceChannels;
        int openedChannels;  // what the device really opens
        int row;
        int layout;
        int wanted;
    };
    // On twelve outputs 5.1 asks for 6 channels and 7.1.4 for 12. The last device lists six, so
    // 5.1 may be chosen and 6 are asked for, but only two open: the layout falls back to 0, and
    // that is also what gets saved.
    const Case cases[] = {{12, 12, 1, 1, 6}, {12, 12, 2, 2, 12}, {6, 2, 1, 0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        FakeOutput fake(FakeDevices({{"Surround", static_cast<uint32_t>(c.deviceChannels)}}));
        Use(fake.out);
        fake.Fake()->deviceList[0].outputChannels = c.openedChannels;  // listed before, opened now
        ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[c.row]);
        EXPECT_EQ(fake.out.wantedChannels, c.wanted);
        EXPECT_EQ(TestProject().mixer.monitorLayout, c.layout);
        EXPECT_FALSE(TestProject().mixer.monitorBinaural);
        EXPECT_EQ(GetPreferences().monitorLayout, c.layout);
        EXPECT_NE(SavedPrefs().find("monitorLayout=" + std::to_string(c.layout) + "\n"), std::string::npos);
    }
}

TEST_F(AudioSettingsTest, HeadphonesBuildTheFoldAndReopenOnEveryChannel) {
    FakeOutput fake(FakeDevices({{"Eight", 8}}));
    Use(fake.out);
    // Counted from here because the fixture's own setup may already have opened the stream; the
    // choice itself should open it exactly once.
    const int opens = fake.Fake()->opens;
    TestProject().mixer.monitorChannels.store(0);

    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[3]);
    const AudioMixerState& mixer = TestProject().mixer;
    // The fold starts from the full twelve-channel layout whatever the device has, so the engine
    // mixes 12 channels while the stream asks for the device's 8.
    EXPECT_EQ(mixer.monitorChannels.load(), 12);
    EXPECT_EQ(mixer.monitorChain.activeChannels, 12);
    EXPECT_TRUE(mixer.monitorBinaural);
    EXPECT_EQ(mixer.monitorLayout, 2);
    EXPECT_EQ(fake.out.wantedChannels, 8);
    EXPECT_EQ(fake.Fake()->opens, opens + 1);
    EXPECT_NE(SavedPrefs().find("monitorLayout=2\nmonitorBinaural=1\n"), std::string::npos);

    // A failed reopen is reported but does not undo the choice: the monitor has left binaural all
    // the same.
    fake.Fake()->failOpenText = "busy";
    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[0]);
    EXPECT_EQ(fake.out.message, "Could not reopen the audio device for this monitor format");
    EXPECT_FALSE(TestProject().mixer.monitorBinaural);
}

TEST_F(AudioSettingsTest, ApiDeviceAndBufferChoicesAreStoredAndSaved) {
    FakeOutput fake(FakeDevices({{"Built-in", 2}, {"Second", 2}}));
    fake.fakes.apis[kAudioApiJack] = FakeDevices({{"JACK", 2}});
    Use(fake.out);
    // Stored under device name and channel count before the device is chosen, with left and right
    // swapped so that it differs from the plain order.
    GetPreferences().outputRouting["Second|2"] = {1, 0};

    // Switching the interface also settles on a device of its list, so both names are stored and
    // saved together.
    ChooseAudioApi(TestProject(), kAudioApiJack);
    EXPECT_EQ(fake.out.apiKind, kAudioApiJack);
    EXPECT_EQ(GetPreferences().audioApi, "jack");
    EXPECT_EQ(GetPreferences().audioDevice, "JACK");
    EXPECT_NE(SavedPrefs().find("audioApi=jack\naudioDevice=JACK\n"), std::string::npos);

    ChooseAudioApi(TestProject(), kAudioApiCoreAudio);  // none here: the switch stays on Jack
    EXPECT_EQ(GetPreferences().audioApi, "jack");
    ChooseAudioApi(TestProject(), kAudioApiAlsa);
    EXPECT_EQ(GetPreferences().audioApi, "alsa");

    TestProject().mixer.testToneChannel = 7;
    ChooseAudioDevice(TestProject(), 1);
    EXPECT_EQ(TestProject().mixer.testToneChannel, -1) << "a tone left on would silence the new device";
    EXPECT_EQ(GetPreferences().audioDevice, "Second");
    EXPECT_EQ(ActiveOutputRouting(TestProject())[0], 1);  // the device's own routing comes back
    EXPECT_NE(SavedPrefs().find("audioDevice=Second\n"), std::string::npos);

    // 100 is not taken as it stands: it becomes 128, and the adjusted number is what reaches the
    // request, the open stream, the preferences and the saved file.
    ChooseBufferSize(100);
    EXPECT_EQ(fake.out.requestedBufferFrames, 128);
    EXPECT_EQ(fake.out.streamBufferRequest, 128);
    EXPECT_EQ(GetPreferences().audioBufferFrames, 128);
    EXPECT_NE(SavedPrefs().find("audioBufferFrames=128\n"), std::string::npos);

    const int opens = fake.Fake()->opens;
    ChooseBufferSize(128);  // already in effect: stored and saved, nothing reopens
    EXPECT_EQ(fake.Fake()->opens, opens);
}

TEST_F(AudioSettingsTest, RoutingEditsMoveTheToneAndAreKeyedByChannelCount) {
    FakeOutput fake(FakeDevices({{"Eight", 8}}));
    Use(fake.out);
    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[0]);
    ASSERT_EQ(fake.out.streamChannels, 8);
    AudioMixerState& mixer = TestProject().mixer;

    // The tone is kept as an output number, not a role, so the role is first translated through
    // the routing; here role 0 still goes to output 0.
    ToggleTestTone(TestProject(), RoutedOutput(TestProject(), 0, 8));
    EXPECT_EQ(mixer.testToneChannel, 0);
    RouteRoleToOutput(TestProject(), 0, 5, 8);
    EXPECT_EQ(mixer.activeRouting[0], 5);
    EXPECT_EQ(mixer.testToneChannel, 5);  // the tone follows its role
    // The tone sits on output 5, which belongs to role 0, so moving role 1 leaves it alone.
    RouteRoleToOutput(TestProject(), 1, 6, 8);
    EXPECT_EQ(mixer.testToneChannel, 5);
    // The count of 2 stores just the first two roles, giving 5,6 for the key of this device at
    // eight channels.
    StoreRoutingMap(TestProject(), OutputRoutingKey("Eight", 8), 2);
    EXPECT_EQ(GetPreferences().outputRouting["Eight|8"], (std::vector<int>{5, 6}));
    EXPECT_NE(SavedPrefs().find("chmap.Eight|8=5,6\n"), std::string::npos);

    // Only outputs 0 to 7 are open, so 9 cannot be shown and role 2 falls back to its own number.
    // The lookup leaves the stored entry alone, and 0 for role 3 is valid and kept.
    mixer.activeRouting[2] = 9;  // not an open channel: shown on its own
    EXPECT_EQ(RoutedOutput(TestProject(), 2, 8), 2);
    mixer.activeRouting[3] = 0;
    EXPECT_EQ(RoutedOutput(TestProject(), 3, 8), 0);
    EXPECT_EQ(RoutedOutput(TestProject(), 0, 8), 5);

    ResetRoutingMap(TestProject());
    for (int i = 0; i < kRoutingChannels; ++i) EXPECT_EQ(mixer.activeRouting[i], i);
    EXPECT_EQ(mixer.testToneChannel, 5);  // the tone stays on its output
    // Toggling the output that already carries the tone turns it off; another output would have
    // moved it there.
    ToggleTestTone(TestProject(), 5);
    EXPECT_EQ(mixer.testToneChannel, -1);

    // The same device opened with six channels has a routing of its own.
    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[1]);
    EXPECT_EQ(fake.out.streamChannels, 6);
    // Nothing is stored for this device at six channels, so role 0 is back on output 0 and does
    // not inherit the 5 of the eight-channel routing.
    EXPECT_EQ(mixer.activeRouting[0], 0);
    ChooseMonitorFormat(TestProject(), kMonitorFormatChoices[0]);
    EXPECT_EQ(mixer.activeRouting[0], 5);
    // Only two roles were stored, so the others come back in plain order: role 2 gets 2, not the 9
    // set by hand above.
    EXPECT_EQ(mixer.activeRouting[2], 2);
}

TEST_F(AudioSettingsTest, JackPanelTexts) {
    FakeOutput fake(FakeDevices({{"JACK", 2}}));
    Use(fake.out);
    OpenJackDriverPanel();  // no panel hook: nothing to open
    EXPECT_EQ(fake.out.message, "");
    AudioDriverHooks& hooks = GetAudioDriverHooks();
    // Static so that the hook below, a lambda without captures, can read it while the test changes
    // it between calls.
    static bool shows;
    shows = false;  // each run of the test starts without a panel
    hooks.OpenAsioControlPanel = [] { return shows; };

    OpenJackDriverPanel();
    EXPECT_EQ(fake.out.message, "This Jack driver has no control panel");

    shows = true;
    // Counted just before the call, since a panel that was shown has to lead to exactly one
    // reopening and no message.
    const int opens = fake.Fake()->opens;
    fake.out.message.clear();
    OpenJackDriverPanel();
    EXPECT_EQ(fake.Fake()->opens, opens + 1);  // the panel may have changed the buffer or rate
    EXPECT_EQ(fake.out.message, "");
    // The panel still shows, but the reopening after it fails, which leaves the stream closed for
    // the next call.
    fake.Fake()->failOpenText = "gone";
    OpenJackDriverPanel();
    EXPECT_EQ(fake.out.message, "The Jack device did not reopen after its settings changed");
    OpenJackDriverPanel();  // the stream stayed closed
    EXPECT_EQ(fake.out.message, "The Jack driver's panel is only available while its device is open");
    // Both lines are needed to go on: the failure is lifted, then the stream is opened by hand,
    // because the panel call refuses to work on a closed one.
    fake.Fake()->failOpenText.clear();
    ASSERT_TRUE(fake.out.OpenStreamGuarded(fake.out.deviceId, fake.out.requestedRate));

    // Returning false with a code set is how the guard reports a driver call that crashed.
    hooks.GuardedDriverCall = [](DriverCall, void*, uint32_t* code) {
        *code = 0xC0000005;
        return false;
    };
    fake.out.apiKind = kAudioApiJack;
    OpenJackDriverPanel();
    EXPECT_TRUE(fake.out.crashReported);
    // The back-end is dropped after the crash so that nothing calls into the broken driver again;
    // the next panel request then gets the same message as a closed device.
    EXPECT_EQ(fake.out.backend, nullptr);
    EXPECT_EQ(fake.out.message.rfind("The Jack driver crashed", 0), 0u);

    fake.out.message.clear();
    OpenJackDriverPanel();  // no back-end left
    EXPECT_EQ(fake.out.message, "The Jack driver's panel is only available while its device is open");
}

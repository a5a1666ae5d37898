// The output holder's device check against a real Jack server (jackd's dummy
// driver) that goes away under a playing stream and comes back.
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"

#include "audio_device/AsioHost.h"
#include "core/FrameRequests.h"
#include "tests/audio_device/JackServer.h"
#include "tests/engine/JackOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the device check as the interface does until `done`, for at most
// `limit`, and counts the checks that left a reopen running on the worker;
// the output is only looked at while no reopen runs.
template <class Pred>
bool CheckUntil(AudioOutput& out, std::chrono::seconds limit, Pred done, int* offThread = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (!out.deviceCheckRunning.load() && done()) return true;
        out.HandleDeviceLoss();
        if (offThread && out.deviceCheckRunning.load()) ++*offThread;
        std::this_thread::sleep_for(100ms);
    }
    return out.SettleDeviceCheck(kDeviceCheckWaitMs) && done();
}

TEST(AudioOutputJackTest, PeriodChangesAndAServerThatComesBackReopenWithoutFreezingTheInterface) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    {
        AudioOutput out;
        ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
        EXPECT_EQ(out.CurrentDeviceName(), "JACK");
        EXPECT_TRUE(out.streamOpen);

        // A new period reopens quietly at it.
        jack_client_t* other = jacktest::OpenTestClient("resizer");
        ASSERT_TRUE(other);
        ASSERT_EQ(jack_set_buffer_size(other, 4 * jacktest::kServerPeriod), 0);
        jack_client_close(other);
        int offThread = 0;
        EXPECT_TRUE(CheckUntil(
            out, 10s, [&] { return out.bufferFrames == int(4 * jacktest::kServerPeriod); }, &offThread));
        EXPECT_TRUE(out.streamOpen);
        EXPECT_EQ(out.message, "");
        EXPECT_GT(offThread, 0) << "the reopen ran on the interface thread";

        server.stop();
        ASSERT_TRUE(CheckUntil(out, 10s, [&] { return !out.message.empty(); }));
        EXPECT_EQ(out.message, "\"JACK\" was lost - no output device to switch to");
        EXPECT_FALSE(out.streamOpen);
        out.message.clear();

        ASSERT_TRUE(server.start());
        std::string told;
        int messages = 0;
        offThread = 0;
        EXPECT_TRUE(CheckUntil(
            out, 20s,
            [&] {
                if (!out.message.empty()) {
                    told = out.message;
                    ++messages;
                    out.message.clear();
                }
                return out.streamOpen;
            },
            &offThread));
        EXPECT_GT(offThread, 0) << "the reopen ran on the interface thread";
        EXPECT_EQ(out.CurrentDeviceName(), "JACK");
        EXPECT_EQ(told, "Audio output restarted on \"JACK\"");
        EXPECT_EQ(messages, 1);
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

}  // namespace

namespace {

// Records what reaches two input ports of a client of its own, connected to
// the output holder's ports: the loudest sample and how many lie above a bound.
struct PortRecorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    float bound = 1.0f;
    std::atomic<float> loudest{0.0f};
    std::atomic<int64_t> above{0};
    std::atomic<int64_t> frames{0};

    bool open(float limit) {
        bound = limit;
        client = jacktest::OpenTestClient("recorder");
        if (!client) return false;
        ports[0] = jack_port_register(client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        ports[1] = jack_port_register(client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(
            client,
            [](jack_nframes_t n, void* arg) {
                auto* self = static_cast<PortRecorder*>(arg);
                float peak = self->loudest.load();
                int64_t over = 0;
                for (jack_port_t* port : self->ports) {
                    const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, n));
                    for (jack_nframes_t i = 0; i < n; ++i) {
                        const float a = std::fabs(samples[i]);
                        if (!(a <= self->bound)) ++over;  // NaN counts too
                        peak = std::max(peak, a);
                    }
                }
                self->loudest = peak;
                self->above += over;
                self->frames += n;
                return 0;
            },
            this);
        if (!ports[0] || !ports[1] || jack_activate(client) != 0) return false;
        for (int c = 0; c < 2; ++c) {
            const std::string ours = "Tessaloom:out_" + std::to_string(c + 1);
            if (jack_connect(client, ours.c_str(), jack_port_name(ports[c])) != 0) return false;
        }
        return true;
    }
    void reset() {
        loudest = 0.0f;
        above = 0;
        frames = 0;
    }
    ~PortRecorder() {
        if (client) jack_client_close(client);
    }
};

// An engine at rate with `voices` sine voices of `seconds` each, one after the other.
std::unique_ptr<AudioMixerState> SineEngine(int rate, float level, int voices, int seconds) {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(rate, 0);
    for (int v = 0; v < voices; ++v) {
        CachedAudio voice;
        voice.samplesLeft.resize(static_cast<size_t>(seconds) * static_cast<size_t>(rate));
        for (size_t i = 0; i < voice.samplesLeft.size(); ++i)
            voice.samplesLeft[i] = level * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
        voice.length = static_cast<int64_t>(seconds) * rate;
        voice.duration = static_cast<float>(seconds);
        voice.placedStart = static_cast<double>(seconds) * v;
        engine->voices.push_back(std::move(voice));
    }
    engine->voiceCount = voices;
    engine->voicesReady = true;
    return engine;
}

// Gives the holder the engine's renders and opens Jack's default device.
bool OpenOnJack(AudioOutput& out, AudioMixerState& mix, int rate) {
    out.engineAtRest = [&mix] { return mix.AtRest(); };
    out.Open([&mix](float* l, float* r, int n) { mix.RenderStereo(l, r, n); }, &mix.playing, rate, {});
    return out.SelectApi(kAudioApiJack) && out.OpenDefaultDevice(rate);
}

template <class Pred> bool WaitFor(std::chrono::milliseconds limit, Pred done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

// A server killed under a playing engine and started again: the plays after
// its return put out the project's sound and nothing louder.
TEST(AudioOutputJackTest, AfterTheServerIsKilledAndRestartedPlaysStayAtTheSourcesLevel) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    constexpr int kRate = 48000;
    constexpr float kLevel = 0.25f;
    // Two voices one after the other, as a spot and a fill.
    auto engine = SineEngine(kRate, kLevel, 2, 2);
    AudioMixerState& mix = *engine;
    {
        AudioOutput out;
        ASSERT_TRUE(OpenOnJack(out, mix, kRate)) << out.message;
        auto play = [&] {
            mix.pendingSeek = 0;
            mix.playing = true;
            out.WakeStream();
        };

        // A clean play sets the level the later ones may reach.
        float level = 0.0f;
        {
            // Gone before the server is: libjack cannot close a client of a killed one.
            PortRecorder before;
            ASSERT_TRUE(before.open(1.0f));
            play();
            ASSERT_TRUE(WaitFor(8s, [&] { return before.frames.load() > 4 * kRate; }));
            mix.playing = false;
            level = before.loudest.load();
            EXPECT_GT(level, 0.5f * kLevel);
            EXPECT_EQ(before.above.load(), 0) << "loudest " << level;
        }
        const float bound = 1.02f * level;
        std::this_thread::sleep_for(200ms);
        play();
        std::this_thread::sleep_for(500ms);

        // Started again at once, before the device check has looked: the
        // old client must never reach the new server. The program lets go of
        // it by itself straight away; a client the test opened before that
        // would have libjack free it under the program.
        const int64_t letGo = rt::audio::JackClientsLetGoAfterShutdown();
        server.kill9();
        ASSERT_TRUE(WaitFor(2s, [&] { return rt::audio::JackClientsLetGoAfterShutdown() > letGo; }));
        ASSERT_TRUE(server.start());
        CheckUntil(out, 3s, [] { return false; });  // the server's reset request is taken
        ASSERT_TRUE(CheckUntil(out, 30s, [&] { return out.streamOpen; })) << out.message;
        mix.playing = false;

        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            PortRecorder after;
            ASSERT_TRUE(after.open(bound));
            play();
            ASSERT_TRUE(WaitFor(8s, [&] { return after.frames.load() > 4 * kRate; }));
            mix.playing = false;
            EXPECT_GT(after.loudest.load(), 0.5f * kLevel);
            EXPECT_EQ(after.above.load(), 0) << "loudest " << after.loudest.load();
            std::this_thread::sleep_for(200ms);
        }
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

// The lines a text holds that contain `part`.
int LinesWith(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(AudioOutputJackTest, AServerDownForSeveralChecksIsLoggedOnceAndItsReturnOnce) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    {
        AudioOutput out;
        ASSERT_TRUE(enginetest::OpenSilentJackOutput(out));
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        server.kill9();
        // Three of the watch's 5 s looks for the server while it is away.
        CheckUntil(out, 16s, [] { return false; });
        const bool restarted = server.start();
        const bool reopened = CheckUntil(out, 20s, [&] { return out.streamOpen; });
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_TRUE(restarted);
        EXPECT_TRUE(reopened);
        EXPECT_EQ(LinesWith(log, "[Audio] \"JACK\" was lost - no output device to switch to\n"), 1) << log;
        EXPECT_EQ(LinesWith(log, "[Audio] Audio output restarted on \"JACK\"\n"), 1) << log;
        // Every line is a report of its own, none repeated, no blank ones.
        std::vector<std::string> lines;
        for (size_t from = 0, end; (end = log.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(log.substr(from, end - from));
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].empty()) << log;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[i]), 1) << lines[i];
        }
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

TEST(AudioOutputJackTest, AWedgedServerLeavesTheOutputWithANoteWithinTheDeadline) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    {
        AudioOutput out;
        out.renderStereo = [](float* l, float* r, int n) {
            std::fill_n(l, n, 0.0f);
            std::fill_n(r, n, 0.0f);
        };
        server.pause();
        // The note is the deadline's: a wait on the server would not return.
        EXPECT_FALSE(out.SwitchApi(kAudioApiJack));
        EXPECT_EQ(out.message, std::string(kJackUnanswered) + " - no audio output");
        EXPECT_FALSE(out.streamOpen);
        server.resume();
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

// The server stopped and started again while the transport plays on, at its
// period and rate or at others: once its ports are back the project sounds
// again without another press of Play, through the rate converter when the
// server's rate is not the project's. A transport that stopped meanwhile is
// told.
TEST(AudioOutputJackTest, AServerBackUnderAPlayingTransportSoundsAgain) {
    struct Case {
        uint32_t period, rate;
        bool stopsMeanwhile;
        const char* note;
    };
    constexpr uint32_t kPeriod = jacktest::kServerPeriod, kSameRate = jacktest::kServerRate;
    const Case cases[] = {{kPeriod, kSameRate, false, " - playback goes on"},
                          {4 * kPeriod, kSameRate, false, " - playback goes on"},
                          {kPeriod, 44100, false, " - playback goes on"},
                          {kPeriod, kSameRate, true, " - playback stopped while it was away"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "back at a period of " << c.period << " and " << c.rate << " Hz"
                                        << (c.stopsMeanwhile ? ", stopped" : ""));
        jacktest::JackServer server;
        if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
        InstallAudioDriverHooks();
        constexpr int kRate = 48000;
        constexpr float kLevel = 0.25f;
        constexpr int kSeconds = 60;
        auto engine = SineEngine(kRate, kLevel, 1, kSeconds);
        AudioMixerState& mix = *engine;
        {
            AudioOutput out;
            ASSERT_TRUE(OpenOnJack(out, mix, kRate)) << out.message;
            mix.pendingSeek = 0;
            mix.playing = true;
            out.WakeStream();
            std::this_thread::sleep_for(500ms);

            server.stop();
            ASSERT_TRUE(CheckUntil(out, 30s, [&] { return !out.streamOpen && !out.message.empty(); }));
            EXPECT_EQ(out.message,
                      "\"JACK\" was lost - no output device to switch to - playback goes on without sound until an "
                      "output returns");
            out.message.clear();
            if (c.stopsMeanwhile) mix.playing = false;  // as the transport does at the project's end
            server.period = c.period;
            server.sampleRate = c.rate;
            ASSERT_TRUE(server.start());
            ASSERT_TRUE(CheckUntil(out, 30s, [&] { return out.streamOpen; })) << out.message;
            EXPECT_EQ(out.message, std::string("Audio output restarted on \"JACK\"") + c.note);
            EXPECT_EQ(out.bufferFrames, int(c.period));
            EXPECT_EQ(out.streamRate, int(c.rate));
            EXPECT_EQ(mix.playing.load(), !c.stopsMeanwhile);
            if (!c.stopsMeanwhile) {
                PortRecorder after;
                ASSERT_TRUE(after.open(1.0f));
                for (int i = 0; i < 40 && after.frames.load() < 2 * kRate; ++i) {
                    out.WakeStream();  // as every interface frame does while the engine wants sound
                    std::this_thread::sleep_for(100ms);
                }
                EXPECT_GT(after.frames.load(), int64_t(c.rate));
                EXPECT_GT(after.loudest.load(), 0.5f * kLevel) << "the ports are back and silent";
            }
            mix.playing = false;
            out.Close();
        }
        GetAudioDriverHooks() = AudioDriverHooks{};
    }
}

// A server started again is found by its socket the moment it is made and
// asked at once: the output is taken back on the interface's next frame,
// which the look asks for, while the look's own timer and the device
// check's turn never come.
TEST(AudioOutputJackTest, AServerStartedAgainIsTakenBackAsSoonAsItAnswers) {
    jacktest::JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    InstallAudioDriverHooks();
    constexpr int kRate = 48000;
    constexpr float kLevel = 0.25f;
    auto engine = SineEngine(kRate, kLevel, 1, 60);
    AudioMixerState& mix = *engine;
    {
        AudioOutput out;
        out.jackLookIntervalMs = 3'600'000;
        ASSERT_TRUE(OpenOnJack(out, mix, kRate)) << out.message;
        mix.pendingSeek = 0;
        mix.playing = true;
        out.WakeStream();

        server.stop();
        ASSERT_TRUE(CheckUntil(out, 10s, [&] { return !out.streamOpen && !out.message.empty(); }));
        out.message.clear();
        ASSERT_TRUE(out.jackProbe.valid()) << "the loss did not start a look for the server";
        std::this_thread::sleep_for(300ms);  // its first question is answered by nobody
        EXPECT_FALSE(out.JackServerAnswered());
        TakeCrossThreadRedraw();

        ASSERT_TRUE(server.start());
        // Nothing but the look's answer runs the check from here on.
        ASSERT_TRUE(WaitFor(20s, [&] { return out.JackServerAnswered(); }));
        EXPECT_TRUE(TakeCrossThreadRedraw()) << "an idle interface would not draw the frame that takes it";
        out.HandleDeviceLoss();
        ASSERT_TRUE(out.SettleDeviceCheck(kDeviceCheckWaitMs));
        EXPECT_TRUE(out.streamOpen);
        EXPECT_FALSE(out.JackServerAnswered());
        EXPECT_EQ(out.message, "Audio output restarted on \"JACK\" - playback goes on");
        PortRecorder after;
        ASSERT_TRUE(after.open(1.0f));
        EXPECT_TRUE(WaitFor(10s, [&] { return after.loudest.load() > 0.5f * kLevel; }));
        mix.playing = false;
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
}

// links: tl_app tl_platform_window
// The Jack output after its server went away, against a server of the
// bench's own (jackd's dummy driver, private name, started and stopped by its
// pid), with the output's device check run by the frame upkeep as the
// interface runs it. Three figures:
// - return: an idle window (a frame a second, or one at once when another
//   thread asks for it, both taken from a 100 ms wait) with the transport
//   playing a sine; from the server answering again (a client of the
//   bench's own opens) to the first sound at a recorder on the program's
//   ports, five rounds with the server away 1 to 5 s. Target: every round
//   within 2 s. Beside it, how long the server itself took to answer.
// - wake-ups while the output waits for a server that stays away: the
//   process's context switches a second over 20 s with the idle window's
//   frames, beside the same 20 s with the look the output had before (a
//   client open every 5 s, handed to a thread of its own). Target: no more
//   than that reference, within the 5 % two runs of it differ by.
// - the longest frame upkeep through a period change, a loss and a return,
//   frames at full rate, each running the device check. Target: under 50 ms
//   (three frames at 60 Hz), the reopens being handed to a worker.
// Run alone: out/bench/bench_JackReturnBench (skipped without jackd).
#ifndef TL_JACKD
#define TL_JACKD "/usr/bin/jackd"
#endif

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameUpkeep.h"
#include "audio_device/RtApiAsio.h"
#include "bench/BenchTiming.h"
#include "core/FrameRequests.h"
#include "core/StatusToast.h"
#include "engine/AudioMixerState.h"
#include "edits/ProjectContext.h"
#include "engine/AudioOutput.h"
#include "project/Prefs.h"
#include "tests/audio_device/JackServer.h"

namespace {

using namespace std::chrono_literals;
using bench::Clock;

constexpr int kRate = 48000;
constexpr float kLevel = 0.25f;
constexpr int kSineSeconds = 600;
constexpr int kRounds = 5;
constexpr double kReturnLimitSeconds = 2.0;
constexpr double kFrameLimitMs = 50.0;
constexpr auto kIdleWait = 100ms;  // the frame loop's wait for input while idle
constexpr auto kIdleFrame = 1s;    // an idle window's frame
constexpr auto kFullRateFrame = 16ms;
constexpr auto kWakeMeasure = 20s;
constexpr auto kOldLookInterval = 5s;
// How far two 20 s counts of the same idle window differ.
constexpr double kWakeNoise = 0.05;

// The project the frames run for: an empty one, the sound comes from the
// bench's own mixer.
ProjectContext& BenchProject() {
    static ProjectContext project;
    return project;
}

// A voice of a sine for the whole run.
std::unique_ptr<AudioMixerState> SineEngine() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, 0);
    CachedAudio voice;
    voice.samplesLeft.resize(static_cast<size_t>(kSineSeconds) * kRate);
    for (size_t i = 0; i < voice.samplesLeft.size(); ++i)
        voice.samplesLeft[i] = kLevel * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    voice.length = static_cast<int64_t>(kSineSeconds) * kRate;
    voice.duration = static_cast<float>(kSineSeconds);
    engine->voices.push_back(std::move(voice));
    engine->voiceCount = 1;
    engine->voicesReady = true;
    return engine;
}

// A client of the bench's own whose input ports follow the program's output
// ports once they appear, and which notes when sound first reaches them.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* ports[2] = {nullptr, nullptr};
    std::atomic<bool> heard{false};
    Clock::time_point heardAt{};

    bool open() {
        client = jacktest::OpenTestClient("bench-recorder");
        if (!client) return false;
        for (int c = 0; c < 2; ++c)
            ports[c] = jack_port_register(client, ("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0);
        jack_set_process_callback(
            client,
            [](jack_nframes_t n, void* arg) {
                auto* self = static_cast<Recorder*>(arg);
                if (self->heard.load()) return 0;
                const auto* samples = static_cast<const float*>(jack_port_get_buffer(self->ports[0], n));
                for (jack_nframes_t i = 0; i < n; ++i) {
                    if (std::fabs(samples[i]) < 0.5f * kLevel) continue;
                    self->heardAt = Clock::now();
                    self->heard.store(true);
                    break;
                }
                return 0;
            },
            this);
        return ports[0] && ports[1] && jack_activate(client) == 0;
    }
    // Connects to the program's ports; false while they are not there.
    bool follow() {
        for (int c = 0; c < 2; ++c) {
            const std::string ours = "Tessaloom:out_" + std::to_string(c + 1);
            if (!jack_port_by_name(client, ours.c_str())) return false;
            const int result = jack_connect(client, ours.c_str(), jack_port_name(ports[c]));
            if (result != 0 && result != EEXIST) return false;
        }
        return true;
    }
    ~Recorder() {
        if (client) jack_client_close(client);
    }
};

// The interface of an idle window: a frame a second, or at once when asked
// for, seen after each 100 ms wait.
struct IdleInterface {
    Clock::time_point lastFrame = Clock::now();
    void pass() {
        std::this_thread::sleep_for(kIdleWait);
        const auto now = Clock::now();
        if (!TakeCrossThreadRedraw() && now - lastFrame < kIdleFrame) return;
        StepFrameUpkeep(BenchProject(), std::chrono::duration<float>(now - lastFrame).count());
        GetStatusToast().text.clear();
        lastFrame = now;
    }
};

int64_t ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs the idle interface until `done`, for at most `limit`.
template <class Pred> bool IdleUntil(IdleInterface& ui, std::chrono::seconds limit, Pred done) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        ui.pass();
    }
    return true;
}

struct ReturnFigures {
    std::vector<double> seconds;       // server answering to sound
    std::vector<double> serverAnswer;  // server spawned to answering
    bool allBack = true;
};

ReturnFigures MeasureReturns(jacktest::JackServer& server, AudioOutput& out) {
    ReturnFigures f;
    IdleInterface ui;
    for (int round = 0; round < kRounds; ++round) {
        server.stop();
        const bool lost = IdleUntil(ui, 15s, [&] { return GetAudioOutput() && !out.streamOpen; });
        const auto away = Clock::now() + std::chrono::seconds(1 + round);
        IdleUntil(ui, 10s, [&] { return Clock::now() >= away; });
        const auto spawned = Clock::now();
        if (!lost || !server.start()) {
            f.allBack = false;
            break;
        }
        const auto answered = Clock::now();
        Recorder recorder;
        if (!recorder.open()) {
            f.allBack = false;
            break;
        }
        bool followed = false;
        // The recorder follows the ports on a thread of its own, as a patchbay would.
        std::thread follower([&] {
            const auto end = Clock::now() + 30s;
            while (!(followed = recorder.follow()) && Clock::now() < end) std::this_thread::sleep_for(5ms);
        });
        const bool heard = IdleUntil(ui, 30s, [&] { return recorder.heard.load(); });
        follower.join();
        f.allBack = f.allBack && heard && followed;
        f.serverAnswer.push_back(bench::Seconds(spawned, answered));
        f.seconds.push_back(heard ? bench::Seconds(answered, recorder.heardAt) : 1e9);
        std::printf("  round %d: away %d s, server answered after %.2f s, sound back %.2f s after that\n", round + 1,
                    1 + round, f.serverAnswer.back(), f.seconds.back());
    }
    return f;
}

// Context switches a second while the server stays away, with the output's
// look (reference = false) or with the old look in its place.
double WakesWhileAway(AudioOutput& out, bool reference) {
    IdleInterface ui;
    AudioDriverHooks& hooks = GetAudioDriverHooks();
    const auto answers = hooks.JackServerAnswers;
    if (reference) {
        out.EndJackLook(true);
        hooks.JackServerAnswers = nullptr;
    }
    std::future<bool> oldLook;
    auto next = Clock::now();
    const int64_t before = ContextSwitches();
    const auto began = Clock::now();
    while (Clock::now() - began < kWakeMeasure) {
        ui.pass();
        if (!reference || Clock::now() < next) continue;
        // What the watch did before: a client open every 5 s, on a thread of its own.
        if (oldLook.valid()) oldLook.get();
        oldLook = std::async(std::launch::async, answers);
        next = Clock::now() + kOldLookInterval;
    }
    if (oldLook.valid()) oldLook.get();
    const double seconds = bench::Seconds(began, Clock::now());
    const double wakes = static_cast<double>(ContextSwitches() - before) / seconds;
    hooks.JackServerAnswers = answers;
    return wakes;
}

// The longest frame upkeep through a period change, a loss and a return;
// negative when one of them did not happen.
double LongestFrameMs(jacktest::JackServer& server, AudioOutput& out) {
    double longest = 0.0;
    auto framesUntil = [&](std::chrono::seconds limit, auto done) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const auto began = Clock::now();
            StepFrameUpkeep(BenchProject(), kDeviceCheckSeconds);
            longest = std::max(longest, bench::Seconds(began, Clock::now()) * 1000.0);
            GetStatusToast().text.clear();
            if (GetAudioOutput() && done()) return true;
            std::this_thread::sleep_for(kFullRateFrame);
        }
        return false;
    };
    const int period = out.bufferFrames;
    jack_client_t* other = jacktest::OpenTestClient("bench-resizer");
    if (!other || jack_set_buffer_size(other, static_cast<jack_nframes_t>(2 * period)) != 0) return -1.0;
    jack_client_close(other);
    if (!framesUntil(10s, [&] { return out.streamOpen && out.bufferFrames == 2 * period; })) return -1.0;
    server.stop();
    if (!framesUntil(15s, [&] { return !out.streamOpen; })) return -1.0;
    if (!server.start()) return -1.0;
    if (!framesUntil(30s, [&] { return out.streamOpen; })) return -1.0;
    return longest;
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::Verdicts verdicts("JackReturnBench");
    jacktest::JackServer server;
    server.name = "tessaloom-return-" + std::to_string(getpid());
    if (!server.start()) {
        std::printf("jackd is not installed or did not start: nothing measured\n");
        verdicts.Print();
        return 0;
    }
    GetPreferences().autoSaveEnabled = false;
    InstallAudioDriverHooks();
    auto engine = SineEngine();
    AudioMixerState& mix = *engine;
    {
        AudioOutput out;
        out.engineAtRest = [&mix] { return mix.AtRest(); };
        out.Open([&mix](float* l, float* r, int n) { mix.RenderStereo(l, r, n); }, &mix.playing, kRate, {});
        if (!out.SwitchApi(kAudioApiJack)) {
            std::printf("the output did not open on the bench's Jack server: %s\n", out.message.c_str());
            return 1;
        }
        SetAudioOutput(&out);
        mix.pendingSeek = 0;
        mix.playing = true;

        std::printf("return of a Jack server under a playing transport, idle window:\n");
        const ReturnFigures r = MeasureReturns(server, out);
        const double worst = r.seconds.empty() ? 1e9 : *std::max_element(r.seconds.begin(), r.seconds.end());
        const double serverMedian = r.serverAnswer.empty() ? 0.0 : bench::Median(r.serverAnswer);
        const bool returnMet =
            r.allBack && static_cast<int>(r.seconds.size()) == kRounds && worst <= kReturnLimitSeconds;
        std::printf("sound back after the server answers: worst %.2f s of %d rounds (target %.1f s); the server "
                    "itself took %.2f s (median) to answer%s\n",
                    worst, kRounds, kReturnLimitSeconds, serverMedian, r.allBack ? "" : "; a round never came back");
        verdicts.Add("return", returnMet);

        // The server goes for good: the output waits for it.
        server.stop();
        IdleInterface ui;
        IdleUntil(ui, 15s, [&] { return GetAudioOutput() && !out.streamOpen; });
        const double wakes = WakesWhileAway(out, false);
        const double reference = WakesWhileAway(out, true);
        std::printf("wake-ups while the output waits for the server: %.1f a second; with the look as it was (a "
                    "client open every 5 s): %.1f a second\n",
                    wakes, reference);
        verdicts.Add("wakes", wakes <= reference * (1.0 + kWakeNoise));

        if (!server.start() || !IdleUntil(ui, 30s, [&] { return GetAudioOutput() && out.streamOpen; })) {
            std::printf("the server did not come back for the frame figures\n");
            verdicts.Add("frame", false);
        } else {
            const double longest = LongestFrameMs(server, out);
            if (longest < 0.0)
                std::printf("the period change, loss or return did not happen\n");
            else
                std::printf("longest frame upkeep through a period change, a loss and a return: %.1f ms (target "
                            "under %.0f ms)\n",
                            longest, kFrameLimitMs);
            verdicts.Add("frame", longest >= 0.0 && longest < kFrameLimitMs);
        }
        mix.playing = false;
        SetAudioOutput(nullptr);
        out.closing = true;
        out.Close();
    }
    GetAudioDriverHooks() = AudioDriverHooks{};
    verdicts.Print();
    return 0;
}

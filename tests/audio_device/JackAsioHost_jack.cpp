// The Jack back-end against a real server: jackd's dummy driver, started
// under a name of this process's own so parallel runs never meet.
#include "audio_device/RtApiAsio.h"
#include "audio_device/RtAudio.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace rt::audio {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kServerRate = 48000;
constexpr uint32_t kServerPeriod = 256;

void UseServer(const std::string& name) { setenv("JACK_DEFAULT_SERVER", name.c_str(), 1); }

jack_client_t* OpenTestClient(const char* name) {
    jack_status_t status{};
    return jack_client_open(name, JackNoStartServer, &status);
}

// A dummy-driver server for one test; skipped when jackd is not installed.
class JackServer {
public:
    JackServer() : name("tessaloom-test-" + std::to_string(getpid())) {}
    ~JackServer() { stop(); }

    bool start() {
        if (access(TL_JACKD, X_OK) != 0) return false;
        const std::string rate = std::to_string(kServerRate);
        const std::string period = std::to_string(kServerPeriod);
        std::vector<std::string> args = {TL_JACKD, "-r", "-n", name, "-d", "dummy", "-r", rate, "-p", period};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, TL_JACKD, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        UseServer(name);
        for (int i = 0; i < 100; ++i) {
            if (jack_client_t* c = OpenTestClient("ready")) {
                jack_client_close(c);
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }

    std::string name;
    pid_t pid = -1;
};

TEST(JackAsioHostTest, WithoutAServerNoDriverIsListed) {
    UseServer("tessaloom-absent-" + std::to_string(getpid()));
    RtApiAsio api;
    EXPECT_TRUE(api.listDeviceNames().empty());
    StreamParameters out;
    out.deviceId = kFirstDeviceId;
    out.nChannels = 2;
    uint32_t frames = 0;
    std::string reported;
    api.installErrorCallback([&](ErrorType, const std::string& text) { reported = text; });
    EXPECT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames, {}), InvalidParameter);
    EXPECT_EQ(reported, "RtApi::openStream: output device ID is invalid.");
    // The front end's choice moves on to ALSA.
    RtAudio chosen(kAudioApiNone, [](ErrorType, const std::string&) {});
    ASSERT_TRUE(chosen.backend());
    EXPECT_EQ(chosen.backend()->apiKind(), kAudioApiAlsa);
}

// Reads what reaches one input port of a second client.
struct Listener {
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::atomic<float> last{0.0f};
    std::atomic<int> cycles{0};

    bool open() {
        client = OpenTestClient("listener");
        if (!client) return false;
        port = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(
            client,
            [](jack_nframes_t n, void* arg) {
                auto* self = static_cast<Listener*>(arg);
                self->last = static_cast<float*>(jack_port_get_buffer(self->port, n))[n - 1];
                ++self->cycles;
                return 0;
            },
            this);
        return port && jack_activate(client) == 0;
    }
    ~Listener() {
        if (client) jack_client_close(client);
    }
};

bool WaitForResetRequest() {
    for (int i = 0; i < 400; ++i) {
        if (TakeAsioResetRequest()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(JackAsioHostTest, PlaysThroughADummyServer) {
    JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    RtApiAsio api;
    ASSERT_EQ(api.listDeviceNames(), std::vector<std::string>{"JACK"});
    const DeviceInfo info = api.getDeviceInfo(api.listDeviceIds().front());
    EXPECT_EQ(info.outputChannels, 2u);
    EXPECT_EQ(info.sampleRates, std::vector<uint32_t>{kServerRate});
    EXPECT_EQ(info.preferredSampleRate, kServerRate);
    EXPECT_EQ(info.nativeFormats, Float32);

    StreamParameters out;
    out.deviceId = info.id;
    out.nChannels = 2;
    uint32_t frames = 0;
    std::atomic<int> calls{0};
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames,
                             [&](void* output, void*, uint32_t n, double, uint32_t, void*) {
                                 auto* samples = static_cast<float*>(output);
                                 for (uint32_t i = 0; i < 2 * n; ++i) samples[i] = 0.25f;
                                 ++calls;
                                 return CallbackContinue;
                             }),
              NoError);
    EXPECT_EQ(frames, kServerPeriod);
    EXPECT_GE(api.stream.latencyFrames[Output], kServerPeriod);
    EXPECT_EQ(AsioDriverSampleRate(), static_cast<int>(kServerRate));
    ASSERT_EQ(api.startStream(), NoError);

    Listener listener;
    ASSERT_TRUE(listener.open());
    const char** ports = jack_get_ports(listener.client, "out_1$", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    ASSERT_TRUE(ports && ports[0]);
    ASSERT_EQ(jack_connect(listener.client, ports[0], jack_port_name(listener.port)), 0);
    jack_free(ports);
    for (int i = 0; i < 400 && listener.last.load() != 0.25f; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(listener.last.load(), 0.25f);
    EXPECT_GT(calls.load(), 0);
    EXPECT_GT(api.streamPosition(), 0.0);

    // A new period asks the engine to reopen.
    EXPECT_FALSE(TakeAsioResetRequest());
    ASSERT_EQ(jack_set_buffer_size(listener.client, 2 * kServerPeriod), 0);
    EXPECT_TRUE(WaitForResetRequest());
    api.closeStream();
    uint32_t reopened = 0;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &reopened,
                             [](void*, void*, uint32_t, double, uint32_t, void*) { return CallbackContinue; }),
              NoError);
    EXPECT_EQ(reopened, 2 * kServerPeriod);
    ASSERT_EQ(api.startStream(), NoError);

    // The stop drains within its bound; then the server goes away under an
    // open stream, which raises the reset request and closes cleanly.
    const auto stopStart = std::chrono::steady_clock::now();
    EXPECT_EQ(api.stopStream(), NoError);
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 1s);
    ASSERT_EQ(api.startStream(), NoError);
    server.stop();
    EXPECT_TRUE(WaitForResetRequest());
    api.closeStream();
    EXPECT_EQ(api.stream.state, Closed);
}

}  // namespace
}  // namespace rt::audio

// The Jack back-end against a real server: jackd's dummy driver.
#include "audio_device/RtApiAsio.h"
#include "audio_device/RtAudio.h"
#include "audio_device/StreamThreadNames.h"
#include "tests/audio_device/JackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <dirent.h>
#include <pthread.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rt::audio {
namespace {

using namespace std::chrono_literals;
using jacktest::JackServer;
using jacktest::kServerPeriod;
using jacktest::kServerRate;
using jacktest::OpenTestClient;
using jacktest::UseServer;

// A test's server, crashed or not, leaves other servers' files and jack's
// registry as it found them, and none of its own.
TEST(JackAsioHostTest, ATestServerTouchesOnlyWhatItMade) {
    const std::string decoy = "/dev/shm/jack-tessaloom-decoy-" + std::to_string(getpid());
    FILE* file = std::fopen(decoy.c_str(), "w");
    if (file == nullptr) GTEST_SKIP() << "no /dev/shm";
    std::fclose(file);
    {
        JackServer server;
        const bool started = server.start();
        if (started) server.kill9();
    }
    std::string semaphores;
    {
        JackServer again;  // the same name: the crashed one's slot was freed, so this starts too
        semaphores = again.semaphorePrefix();
        if (again.start()) {
            // A client still open when its server ends leaves the server's semaphore for it behind.
            jack_client_t* client = OpenTestClient("left-open");
            again.stop();
            if (client != nullptr) jack_client_close(client);
        }
    }
    EXPECT_EQ(access(decoy.c_str(), F_OK), 0) << "another's file was removed";
    std::remove(decoy.c_str());
    std::vector<std::string> left;
    if (DIR* dir = opendir("/dev/shm")) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name).compare(0, semaphores.size(), semaphores) == 0) left.push_back(entry->d_name);
        closedir(dir);
    }
    EXPECT_TRUE(left.empty()) << "the server's semaphores stayed, " << left.size() << " of them";
}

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
    char threadName[16] = {};
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames,
                             [&](void* output, void*, uint32_t n, double, uint32_t, void*) {
                                 auto* samples = static_cast<float*>(output);
                                 for (uint32_t i = 0; i < 2 * n; ++i) samples[i] = 0.25f;
                                 if (calls.load() == 0) pthread_getname_np(pthread_self(), threadName, sizeof threadName);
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
    // The callback runs on libjack's thread, named so listings tell it apart.
    EXPECT_STREQ(threadName, kJackProcessThreadName);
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

    // The stop drains rather than abandoning the thread; then the server goes
    // away under an open stream, which raises the reset request and closes
    // cleanly.
    EXPECT_EQ(api.stopStream(), NoError);
    EXPECT_EQ(api.stream.state, Stopped);
    EXPECT_FALSE(api.threadAbandoned);
    ASSERT_EQ(api.startStream(), NoError);
    server.stop();
    EXPECT_TRUE(WaitForResetRequest());
    api.closeStream();
    EXPECT_EQ(api.stream.state, Closed);
}

// Reports of one back-end, kept for the test to read.
struct Reports {
    std::mutex lock;
    std::vector<std::string> texts;
    void install(RtApi& api) {
        api.installErrorCallback([this](ErrorType, const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            texts.push_back(text);
        });
    }
    std::string last() {
        std::lock_guard<std::mutex> guard(lock);
        return texts.empty() ? std::string() : texts.back();
    }
};

template <class Pred> bool WaitUntil(Pred pred) {
    for (int i = 0; i < 1000 && !pred(); ++i) std::this_thread::sleep_for(5ms);
    return pred();
}

// A running server and a back-end on it whose reports are kept; `out` asks
// for the server's first two playback ports.
struct JackStreamTest : ::testing::Test {
    JackServer server;
    std::unique_ptr<RtApiAsio> api;
    Reports reports;
    StreamParameters out;

    void SetUp() override {
        if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
        api = std::make_unique<RtApiAsio>();
        reports.install(*api);
        ASSERT_EQ(api->listDeviceNames(), std::vector<std::string>{"JACK"});
        out.deviceId = api->listDeviceIds().front();
        out.nChannels = 2;
    }
    void TearDown() override { api.reset(); }
};

TEST_F(JackStreamTest, AHungCallbackIsAbandonedAtTheStopAndTheStreamReopens) {
    RtApiAsio& api = *this->api;
    std::mutex lock;
    std::condition_variable released;
    std::atomic<bool> hang{false}, hung{false};
    std::atomic<int> calls{0};
    auto callback = [&](void*, void*, uint32_t, double, uint32_t, void*) {
        ++calls;
        if (hang) {
            hung = true;
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [&] { return !hang.load(); });
        }
        return CallbackContinue;
    };
    uint32_t frames = 0;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames, callback), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    ASSERT_TRUE(WaitUntil([&] { return calls > 3; }));
    hang = true;
    ASSERT_TRUE(WaitUntil([&] { return hung.load(); }));

    // The process lives through the stop; the stream is refused until closed.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(api.stopStream(), ThreadError);
    const auto took = std::chrono::steady_clock::now() - began;
    // It waits out the stop's deadline, and no longer than many times that.
    EXPECT_GE(took, std::chrono::milliseconds(kAsioStopWaitMs) - 100ms);
    EXPECT_LT(took, 20s);
    EXPECT_EQ(reports.last(), "RtApiAsio::stopStream: the stream thread did not exit within 2 s and was abandoned.");
    EXPECT_EQ(api.stream.state, Stopped);
    EXPECT_EQ(api.startStream(), InvalidUse);
    EXPECT_EQ(reports.last(),
              "RtApiAsio::startStream(): the previous stream thread was abandoned; close and reopen the stream.");
    api.closeStream();
    {
        std::lock_guard<std::mutex> guard(lock);
        hang = false;
    }
    released.notify_all();

    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames, callback), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    const int before = calls;
    EXPECT_TRUE(WaitUntil([&] { return calls > before + 3; }));
    EXPECT_EQ(api.stopStream(), NoError);
    api.closeStream();
}

TEST_F(JackStreamTest, AStopGoesOnAtOnceWhenTheServerNoLongerSwitchesBuffers) {
    RtApiAsio& api = *this->api;
    std::atomic<int> calls{0};
    auto count = [&](void*, void*, uint32_t, double, uint32_t, void*) {
        ++calls;
        return CallbackContinue;
    };
    // With a deadline far off, a stop that waited for switches that never
    // come would take it whole: one that goes on at once ends long before.
    api.stopWaitMs = 60000;
    auto timedStop = [&] {
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(api.stopStream(), NoError) << reports.last();
        return std::chrono::steady_clock::now() - began;
    };

    // A new period: the buffers no longer fit and the server's calls go silent.
    uint32_t frames = 0;
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames, count), NoError);
    ASSERT_EQ(api.startStream(), NoError);
    ASSERT_TRUE(WaitUntil([&] { return calls > 3; }));
    jack_client_t* other = OpenTestClient("resizer");
    ASSERT_TRUE(other);
    ASSERT_EQ(jack_set_buffer_size(other, 4 * kServerPeriod), 0);
    jack_client_close(other);
    EXPECT_TRUE(WaitForResetRequest());
    EXPECT_LT(timedStop(), 30s);
    api.closeStream();

    // The server goes away under a running stream.
    ASSERT_EQ(api.openStream(&out, nullptr, Float32, kServerRate, &frames, count), NoError);
    EXPECT_EQ(frames, 4 * kServerPeriod);
    ASSERT_EQ(api.startStream(), NoError);
    const int before = calls;
    ASSERT_TRUE(WaitUntil([&] { return calls > before + 3; }));
    server.stop();
    EXPECT_TRUE(WaitForResetRequest());
    EXPECT_LT(timedStop(), 30s);
    api.closeStream();
}

// What the notification test's callbacks saw; they are plain functions.
std::atomic<bool> gNotified{false};
std::atomic<bool> gDisposed{false};
std::atomic<bool> gCalledAfterDispose{false};

int32_t SlowResetMessage(int32_t selector, int32_t, void*, double*) {
    if (selector != kAsioResetRequest) return 0;
    gNotified = true;
    std::this_thread::sleep_for(300ms);
    if (gDisposed) gCalledAfterDispose = true;
    return 1;
}

TEST(JackAsioHostTest, NoNotificationRunsOnceTheBuffersAreDisposed) {
    JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    gNotified = gDisposed = gCalledAfterDispose = false;
    std::shared_ptr<AsioHost> host = MakeJackAsioHost();
    ASSERT_EQ(host->asioGetNumDev(), 1);
    ASSERT_TRUE(host->loadDriver("JACK"));
    ASSERT_EQ(host->ASIOInit(), ASE_OK);
    int32_t minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(host->ASIOGetBufferSize(&minSize, &maxSize, &preferred, &granularity), ASE_OK);
    AsioBufferInfo infos[2] = {{false, 0, {}}, {false, 1, {}}};
    AsioCallbacks callbacks;
    callbacks.bufferSwitch = [](int32_t, bool) {};
    callbacks.asioMessage = &SlowResetMessage;
    ASSERT_EQ(host->ASIOCreateBuffers(infos, 2, preferred, &callbacks), ASE_OK);
    ASSERT_EQ(host->ASIOStart(), ASE_OK);

    // The server's end reaches the client's notification thread, whose
    // message is still running while the buffers go.
    std::thread stopper([&] { server.stop(); });
    EXPECT_TRUE(WaitUntil([] { return gNotified.load(); }));
    host->ASIODisposeBuffers();
    gDisposed = true;
    stopper.join();
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(gCalledAfterDispose);
    host->ASIOExit();
    host->removeCurrentDriver();
}

TEST(JackAsioHostTest, AServerThatTakesConnectionsButNeverAnswersIsGivenUpAtTheDeadline) {
    JackServer server;
    if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(MakeJackAsioHost()->asioGetNumDev(), 1);
    EXPECT_FALSE(JackOpenTimedOut());

    server.pause();
    auto began = Clock::now();
    EXPECT_EQ(MakeJackAsioHost()->asioGetNumDev(), 0);
    const auto took = Clock::now() - began;
    EXPECT_GE(took, std::chrono::milliseconds(kJackOpenDeadlineMs) - 50ms);
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(JackOpenTimedOut());
    // While that open still waits on the server, the next one does not queue
    // behind it nor wait a deadline of its own: with one far off, it answers
    // long before.
    struct LongDeadline {
        LongDeadline() { SetJackOpenDeadline(60000); }
        ~LongDeadline() { SetJackOpenDeadline(kJackOpenDeadlineMs); }
    } longDeadline;
    began = Clock::now();
    std::shared_ptr<AsioHost> host = MakeJackAsioHost();
    ASSERT_TRUE(host->loadDriver("JACK"));
    EXPECT_EQ(host->ASIOInit(), ASE_NotPresent);
    EXPECT_LT(Clock::now() - began, 30s);
    EXPECT_TRUE(JackOpenTimedOut());

    // Once the server runs again the waiting open ends and the next one succeeds.
    server.resume();
    EXPECT_TRUE(WaitUntil([] { return MakeJackAsioHost()->asioGetNumDev() == 1; }));
    EXPECT_FALSE(JackOpenTimedOut());
}

// Whether the server holds a client of that name; asked through a client of
// the test's own.
bool ServerHasClient(const char* name) {
    jack_client_t* probe = OpenTestClient("census");
    if (probe == nullptr) return false;
    char* uuid = jack_get_uuid_for_client_name(probe, name);
    const bool found = uuid != nullptr;
    if (uuid != nullptr) jack_free(uuid);
    jack_client_close(probe);
    return found;
}

// The open of a wedged server runs without the host's lock: a stop, an exit
// and a close meanwhile return before it. Whether the server answers within
// the open's deadline or only after it, the client the open gets is let go,
// and the server is left holding none of the program's.
TEST(JackAsioHostTest, AStopAndCloseGoAheadWhileAnOpenWaitsAndTheLateClientIsLetGo) {
    for (const bool answersInTime : {true, false}) {
        SCOPED_TRACE(answersInTime ? "answered within the deadline" : "answered after it");
        JackServer server;
        if (!server.start()) GTEST_SKIP() << "jackd is not installed or did not start";
        std::shared_ptr<AsioHost> host = MakeJackAsioHost();
        ASSERT_TRUE(host->loadDriver("JACK"));
        server.pause();
        std::atomic<bool> opening{false}, opened{false};
        AsioError result = ASE_OK;
        std::thread opener([&] {
            opening = true;
            result = host->ASIOInit();
            opened = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return opening.load(); }));
        std::this_thread::sleep_for(100ms);  // into the open's wait
        host->ASIOStop();
        host->ASIODisposeBuffers();
        host->ASIOExit();
        host->removeCurrentDriver();
        EXPECT_FALSE(opened.load()) << "a call waited behind the open";
        if (answersInTime) server.resume();
        opener.join();
        EXPECT_EQ(JackOpenTimedOut(), !answersInTime);
        EXPECT_EQ(result, ASE_NotPresent);
        int32_t inputs = 0, outputs = 0;
        EXPECT_EQ(host->ASIOGetChannels(&inputs, &outputs), ASE_NotPresent) << "the late open kept its client";
        if (!answersInTime) server.resume();
        // The next open waits for no earlier one, and the late client is gone.
        EXPECT_TRUE(WaitUntil([] { return MakeJackAsioHost()->asioGetNumDev() == 1; }));
        EXPECT_TRUE(WaitUntil([] { return !ServerHasClient("Tessaloom"); })) << "the late open's client stayed open";
    }
}

}  // namespace
}  // namespace rt::audio

// The driver host over a Jack client. The one driver, "JACK", is listed
// while a server answers; the server is never started from here. Its rate
// and period are the server's; the process callback runs the host's buffer
// switch on alternating halves and copies the finished half to the ports.
#include "audio_device/AsioHost.h"
#include "audio_device/StreamThreadNames.h"
#include "audio_device/Uncancellable.h"
#include "core/ThreadGuards.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace rt::audio {

namespace {

constexpr const char* kDriverName = "JACK";
constexpr const char* kClientName = "Tessaloom";

// libjack writes every failed connection to standard error; a machine
// without a server would print it on every device probe.
void SilenceJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
    });
}

// One client open handed to a thread of its own; the caller waits for it
// until the deadline and then leaves it to finish alone.
struct PendingOpen {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;
    jack_client_t* client = nullptr;
};

// An abandoned open still waits on the server: no other starts meanwhile.
std::atomic<bool> openStuck{false};
std::atomic<bool> openTimedOut{false};
std::atomic<int> openDeadlineMs{kJackOpenDeadlineMs};
// Clients whose server went away and that are still open, and those let go.
std::atomic<int> goneClientsOpen{0};
std::atomic<int64_t> goneClientsLetGo{0};
// The longest an open waits for those to close; a close that never comes
// (its thread did not start) is made by the host's next call.
constexpr int kGoneClientWaitMs = 1000;

// A server that accepts the connection and never answers (stopped, wedged)
// would hold the caller in jack_client_open for good.
jack_client_t* OpenClient() {
    SilenceJackMessages();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGoneClientWaitMs);
    while (goneClientsOpen.load() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (openStuck.load()) {
        openTimedOut = true;
        return nullptr;
    }
    auto pending = std::make_shared<PendingOpen>();
    try {
        std::thread([pending] {
            jack_status_t status{};
            jack_client_t* client = jack_client_open(kClientName, JackNoStartServer, &status);
            std::unique_lock<std::mutex> guard(pending->lock);
            if (pending->abandoned) {
                guard.unlock();
                if (client) jack_client_close(client);
                openStuck = false;
                return;
            }
            pending->client = client;
            pending->done = true;
            pending->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    std::unique_lock<std::mutex> guard(pending->lock);
    if (!pending->finished.wait_for(guard, std::chrono::milliseconds(openDeadlineMs.load()),
                                    [&] { return pending->done; })) {
        pending->abandoned = true;
        openStuck = true;  // before the opener can see the abandon and clear it
        openTimedOut = true;
        return nullptr;
    }
    openTimedOut = false;
    return pending->client;
}

// A thread of this process, by its kernel id, ends within the limit.
constexpr int kThreadEndWaitMs = 1000;
void WaitForThreadEnd(pid_t thread) {
    const std::string entry = "/proc/self/task/" + std::to_string(thread);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadEndWaitMs);
    while (access(entry.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The physical ports of one direction, in the server's order.
std::vector<std::string> PhysicalPorts(jack_client_t* client, unsigned long direction) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | direction);
    if (!ports) return names;
    for (const char** p = ports; *p; ++p) names.emplace_back(*p);
    jack_free(ports);
    return names;
}

class JackAsioHost : public AsioHost, public std::enable_shared_from_this<JackAsioHost> {
public:
    ~JackAsioHost() override {
        Hold hold(clientLock);
        closeClient();
    }

    int32_t asioGetNumDev() override {
        {
            Hold hold(clientLock);
            if (client && serverGone) closeClient();
            if (client) return 1;
        }
        // Probed without the lock: a stop or close never waits behind an open.
        jack_client_t* probe = OpenClient();
        if (!probe) return 0;
        jack_client_close(probe);
        return 1;
    }

    AsioError asioGetDriverName(int32_t index, char* name) override {
        if (index != 0) return ASE_InvalidParameter;
        std::strncpy(name, kDriverName, kAsioDriverNameBytes - 1);
        name[kAsioDriverNameBytes - 1] = '\0';
        return ASE_OK;
    }

    bool loadDriver(const std::string& name) override {
        loaded = name == kDriverName;
        return loaded;
    }

    void removeCurrentDriver() override {
        Hold hold(clientLock);
        closeClient();
        loaded = false;
    }

    AsioError ASIOInit() override {
        {
            Hold hold(clientLock);
            if (!loaded) return ASE_NotPresent;
            if (client && serverGone) closeClient();
            if (client) return ASE_OK;
        }
        // The open may take its whole deadline: it runs without the lock, so
        // a stop or close meanwhile goes ahead, and the client is kept only
        // when the driver is still wanted and no other open won.
        jack_client_t* opened = OpenClient();
        if (!opened) return ASE_NotPresent;
        bool another = false;
        {
            Hold hold(clientLock);
            if (loaded && !client) return TakeClient(opened);
            another = loaded;
        }
        jack_client_close(opened);
        return another ? ASE_OK : ASE_NotPresent;
    }

    // Makes the opened client the host's; the caller holds the lock.
    AsioError TakeClient(jack_client_t* opened) {
        client = opened;
        serverGone = false;
        shutdownThread = 0;
        playbackPorts = PhysicalPorts(client, JackPortIsInput);
        capturePorts = PhysicalPorts(client, JackPortIsOutput);
        jack_set_process_callback(client, &JackAsioHost::Process, this);
        jack_set_buffer_size_callback(client, &JackAsioHost::BufferSizeChanged, this);
        jack_set_sample_rate_callback(client, &JackAsioHost::SampleRateChanged, this);
        jack_set_xrun_callback(client, &JackAsioHost::Xrun, this);
        jack_on_shutdown(client, &JackAsioHost::Shutdown, this);
        return ASE_OK;
    }

    AsioError ASIOExit() override {
        Hold hold(clientLock);
        closeClient();
        return ASE_OK;
    }

    AsioError ASIOGetChannels(int32_t* inputs, int32_t* outputs) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        *inputs = static_cast<int32_t>(capturePorts.size());
        *outputs = static_cast<int32_t>(playbackPorts.size());
        return ASE_OK;
    }

    AsioError ASIOCanSampleRate(double rate) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        return rate == serverRate() ? ASE_OK : ASE_NoClock;
    }

    AsioError ASIOGetSampleRate(double* rate) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        *rate = serverRate();
        return ASE_OK;
    }

    AsioError ASIOSetSampleRate(double rate) override { return ASIOCanSampleRate(rate); }

    AsioError ASIOGetChannelInfo(int32_t channel, bool isInput, AsioSampleType* type) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        const size_t count = isInput ? capturePorts.size() : playbackPorts.size();
        if (channel < 0 || static_cast<size_t>(channel) >= count) return ASE_InvalidParameter;
        *type = kAsioFloat32LSB;
        return ASE_OK;
    }

    AsioError ASIOGetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                int32_t* granularity) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        *minSize = *maxSize = *preferredSize = static_cast<int32_t>(jack_get_buffer_size(client));
        *granularity = 0;
        return ASE_OK;
    }

    AsioError ASIOCreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames,
                                const AsioCallbacks* callbacks) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        if (!callbacks || count < 0 || frames != static_cast<int32_t>(jack_get_buffer_size(client)))
            return ASE_InvalidMode;
        disposeBuffers();
        storage.assign(size_t(count) * 2 * size_t(frames), 0.0f);
        for (int32_t i = 0; i < count; ++i) {
            AsioBufferInfo& info = infos[i];
            const std::vector<std::string>& physical = info.isInput ? capturePorts : playbackPorts;
            if (info.channelNum < 0 || static_cast<size_t>(info.channelNum) >= physical.size()) {
                disposeBuffers();
                return ASE_InvalidParameter;
            }
            const std::string portName = (info.isInput ? "in_" : "out_") + std::to_string(info.channelNum + 1);
            jack_port_t* port = jack_port_register(client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                   info.isInput ? JackPortIsInput : JackPortIsOutput, 0);
            if (!port) {
                disposeBuffers();
                return ASE_HWMalfunction;
            }
            Channel channel{port, info.isInput, info.channelNum, {}};
            for (int h = 0; h < 2; ++h) {
                channel.halves[h] = storage.data() + (size_t(i) * 2 + h) * size_t(frames);
                info.buffers[h] = channel.halves[h];
            }
            channels.push_back(channel);
        }
        {
            std::lock_guard<std::mutex> lock(notifyLock);
            switches = *callbacks;
            bufferFrames = frames;
        }
        nextHalf = 0;
        return ASE_OK;
    }

    AsioError ASIODisposeBuffers() override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        disposeBuffers();
        return ASE_OK;
    }

    AsioError ASIOGetLatencies(int32_t* input, int32_t* output) override {
        Hold hold(clientLock);
        if (!client) return ASE_NotPresent;
        const auto period = static_cast<int32_t>(jack_get_buffer_size(client));
        *output = period + portLatency(playbackPorts, JackPlaybackLatency);
        *input = period + portLatency(capturePorts, JackCaptureLatency);
        return ASE_OK;
    }

    AsioError ASIOStart() override {
        Hold hold(clientLock);
        if (!client || bufferFrames == 0) return ASE_NotPresent;
        if (running) return ASE_OK;
        std::fill(storage.begin(), storage.end(), 0.0f);
        if (jack_activate(client) != 0) return ASE_HWMalfunction;
        running = true;
        for (const Channel& c : channels) {
            const char* ours = jack_port_name(c.port);
            if (c.isInput)
                jack_connect(client, capturePorts[c.channel].c_str(), ours);
            else
                jack_connect(client, ours, playbackPorts[c.channel].c_str());
        }
        return ASE_OK;
    }

    // Deactivating returns once the process callback has finished its cycle.
    AsioError ASIOStop() override {
        Hold hold(clientLock);
        if (!client) {
            // A client that went with its server has stopped already.
            running = false;
            return serverGone ? ASE_OK : ASE_NotPresent;
        }
        if (!running) return ASE_OK;
        running = false;
        if (serverGone) return ASE_OK;  // nothing left to deactivate
        return jack_deactivate(client) == 0 ? ASE_OK : ASE_HWMalfunction;
    }

    // Called on the process thread, where the client may be closing: the
    // ports are copied at the end of every cycle anyway.
    AsioError ASIOOutputReady() override { return ASE_OK; }

    // Jack's settings belong to its server's own tools.
    AsioError ASIOControlPanel() override { return ASE_NotPresent; }

private:
    struct Channel {
        jack_port_t* port = nullptr;
        bool isInput = false;
        int32_t channel = 0;
        float* halves[2] = {nullptr, nullptr};
    };

    double serverRate() const { return static_cast<double>(jack_get_sample_rate(client)); }

    int32_t portLatency(const std::vector<std::string>& ports, jack_latency_callback_mode_t mode) const {
        if (ports.empty()) return 0;
        jack_port_t* port = jack_port_by_name(client, ports.front().c_str());
        if (!port) return 0;
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, mode, &range);
        return static_cast<int32_t>(range.max);
    }

    void disposeBuffers() {
        if (running) ASIOStop();
        {
            // Waits out a notification under way: none runs once this returns.
            std::lock_guard<std::mutex> lock(notifyLock);
            bufferFrames = 0;
            switches = AsioCallbacks{};
        }
        // The ports of a client whose server is gone went with it.
        if (client && !serverGone)
            for (const Channel& c : channels) jack_port_unregister(client, c.port);
        channels.clear();
        storage.clear();
    }

    void closeClient() {
        if (!client) return;
        disposeBuffers();
        // Closing cancels libjack's threads of the client wherever they are.
        // After a shutdown the thread that told it still handles the server's
        // last notifications, some of them under libjack's own lock, which a
        // cancel there would leave held for every later open and close: it
        // ends by itself once the server's socket is closed, so it is let end.
        if (const pid_t told = shutdownThread.exchange(0); told != 0 && serverGone) WaitForThreadEnd(told);
        jack_client_close(client);
        client = nullptr;
        if (goneAndOpen.exchange(false)) {
            goneClientsOpen.fetch_sub(1);
            goneClientsLetGo.fetch_add(1);
        }
        playbackPorts.clear();
        capturePorts.clear();
    }

    // Runs on the server's notification thread.
    void message(int32_t selector) {
        std::lock_guard<std::mutex> lock(notifyLock);
        if (bufferFrames > 0 && switches.asioMessage) switches.asioMessage(selector, 0, nullptr, nullptr);
    }

    static int Process(jack_nframes_t frames, void* arg) {
        // libjack's other threads stay unnamed: only this one wakes every period.
        static thread_local bool named = false;
        if (!named) {
            named = true;
            NameCurrentThread(kJackProcessThreadName);
        }
        auto* self = static_cast<JackAsioHost*>(arg);
        if (static_cast<int32_t>(frames) != self->bufferFrames || !self->switches.bufferSwitch) {
            // A period the buffers were not made for: silence until the reopen.
            for (const Channel& c : self->channels)
                if (!c.isInput) std::memset(jack_port_get_buffer(c.port, frames), 0, frames * sizeof(float));
            return 0;
        }
        const int half = self->nextHalf;
        self->nextHalf ^= 1;
        const size_t bytes = frames * sizeof(float);
        for (const Channel& c : self->channels)
            if (c.isInput) std::memcpy(c.halves[half], jack_port_get_buffer(c.port, frames), bytes);
        self->switches.bufferSwitch(half, true);
        for (const Channel& c : self->channels)
            if (!c.isInput) std::memcpy(jack_port_get_buffer(c.port, frames), c.halves[half], bytes);
        return 0;
    }

    // The notifications run on libjack's notification thread, which a client
    // close (from any thread) cancels; each runs whole.
    static int BufferSizeChanged(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackAsioHost*>(arg);
        RunUncancellable([&] {
            if (self->bufferFrames > 0 && static_cast<int32_t>(frames) != self->bufferFrames)
                self->message(kAsioResetRequest);
        });
        return 0;
    }

    static int SampleRateChanged(jack_nframes_t rate, void* arg) {
        auto* self = static_cast<JackAsioHost*>(arg);
        RunUncancellable([&] {
            std::lock_guard<std::mutex> lock(self->notifyLock);
            if (self->bufferFrames > 0 && self->switches.sampleRateDidChange) self->switches.sampleRateDidChange(rate);
        });
        return 0;
    }

    static int Xrun(void* arg) {
        RunUncancellable([&] { static_cast<JackAsioHost*>(arg)->message(kAsioResyncRequest); });
        return 0;
    }

    // A server that went away is let go of at once, off libjack's thread (its
    // own callback may not close the client): any later call on the client,
    // closing included, would reach a new server started under the same name,
    // and the process's libjack state of the old server, kept while one of
    // its clients is open, would be taken for the new one's. That close
    // cancels the thread this runs on, so the closing thread is started whole.
    static void Shutdown(void* arg) {
        auto* self = static_cast<JackAsioHost*>(arg);
        RunUncancellable([self] {
            self->shutdownThread = gettid();
            if (!self->goneAndOpen.exchange(true)) goneClientsOpen.fetch_add(1);
            self->serverGone = true;
            self->message(kAsioResetRequest);
            try {
                std::thread([weak = self->weak_from_this()] {
                    if (std::shared_ptr<JackAsioHost> host = weak.lock()) {
                        Hold hold(host->clientLock);
                        if (host->serverGone) host->closeClient();
                    }
                }).detach();
            } catch (const std::system_error&) {
                // The next call on the interface's side closes it.
            }
        });
    }

    using Hold = std::lock_guard<std::recursive_mutex>;
    // Around every use of the client: the shutdown's closing thread may take
    // it away under the interface's calls.
    std::recursive_mutex clientLock;
    jack_client_t* client = nullptr;
    bool loaded = false;
    bool running = false;
    std::atomic<bool> serverGone{false};
    std::atomic<pid_t> shutdownThread{0};  // the thread the shutdown was told on, until the close
    std::atomic<bool> goneAndOpen{false};  // counted in goneClientsOpen
    std::vector<std::string> playbackPorts;
    std::vector<std::string> capturePorts;
    std::vector<Channel> channels;
    std::vector<float> storage;  // both halves of every channel
    // Around switches and bufferFrames as the notification thread reads them;
    // the process callback reads them only while the client is active.
    std::mutex notifyLock;
    AsioCallbacks switches;
    std::atomic<int32_t> bufferFrames{0};
    int nextHalf = 0;  // the process thread's own
};

}  // namespace

std::shared_ptr<AsioHost> MakeJackAsioHost() { return std::make_shared<JackAsioHost>(); }

bool JackOpenTimedOut() { return openTimedOut.load(); }

void SetJackOpenDeadline(int milliseconds) { openDeadlineMs = milliseconds; }

int64_t JackClientsLetGoAfterShutdown() { return goneClientsLetGo.load(); }

}  // namespace rt::audio

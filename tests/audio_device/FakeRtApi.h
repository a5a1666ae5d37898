#pragma once
// A back-end without hardware for the device layer's tests and the engine's:
// the test sets the devices it shows, how opens, starts and stops turn out,
// drives callbacks one buffer at a time and pulls a device away.
#include "audio_device/RtAudio.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace rt::audio::fake {

// One call of an API's error callback, as the tests collect them.
struct Report {
    ErrorType type;
    std::string text;
};

// A device as the platform would show it; `key` is what re-probes match.
struct FakeDevice {
    std::string key;
    DeviceInfo info;  // id is handed out by the probe
    bool probeFails = false;  // the probe cannot describe it and skips it
};

inline FakeDevice MakeFakeDevice(const std::string& name, uint32_t outputs, uint32_t inputs = 0,
                                 bool isDefaultOutput = false) {
    FakeDevice d;
    d.key = name;
    d.info.name = name;
    d.info.outputChannels = outputs;
    d.info.inputChannels = inputs;
    d.info.duplexChannels = outputs && inputs ? std::min(outputs, inputs) : 0;
    d.info.isDefaultOutput = isDefaultOutput;
    d.info.sampleRates = {44100, 48000, 96000};
    d.info.preferredSampleRate = 48000;
    d.info.nativeFormats = Float32;
    return d;
}

class FakeRtApi : public RtApi {
public:
    explicit FakeRtApi(ApiKind kind = kAudioApiAlsa) : kind(kind) {}
    ~FakeRtApi() override {
        if (stream.state != Closed) closeStream();
    }

    // --- Steering ---
    ApiKind kind;
    std::vector<FakeDevice> devices;  // read by the next probe
    SampleFormat deviceFormat = Float32;
    bool deviceInterleaved = true;
    uint32_t defaultBufferFrames = 256;  // taken when 0 frames are asked for
    uint32_t forcedBufferFrames = 0;     // when set, granted whatever was asked
    uint32_t deviceBufferCount = 2;
    uint32_t latency = 0;                // frames, per direction opened
    std::string failOpenText;            // when set, opens fail with this text
    int failOpenMode = -1;               // the direction that fails; -1 both
    ErrorType startResult = NoError;     // forced results of the stream calls
    ErrorType stopResult = NoError;
    ErrorType abortResult = NoError;
    // Called with the operation's name on entry to every operation; a test
    // throws from it to stand for a driver crashing inside that call.
    std::function<void(const std::string& operation)> onCall;

    // --- Counters ---
    int probes = 0, opens = 0, starts = 0, stops = 0, aborts = 0, closes = 0, callbacks = 0;
    std::atomic<int> wakes{0};  // wakeStream calls

    FakeDevice& addDevice(FakeDevice device) {
        devices.push_back(std::move(device));
        return devices.back();
    }
    void removeDevice(const std::string& key) {
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [&](const FakeDevice& d) { return d.key == key; }),
                      devices.end());
    }

    // The device goes away under a running stream: the stream stops, flags
    // the loss and reports it; with `unplug` the next probe misses it too.
    void disconnect(bool unplug = true) {
        if (unplug) {
            for (const DeviceInfo& info : deviceList)
                if (info.id == stream.deviceId[Output] || info.id == stream.deviceId[Input])
                    removeDevice(keyOf(info.id));
        }
        stream.deviceDisconnected = true;
        if (stream.state != Closed) stream.state = Stopped;
        errorText = "FakeRtApi: the device was removed.";
        reportError(DeviceDisconnect);
    }

    // One buffer of a running stream: the callback fills the user buffer,
    // which is converted into the device buffer. Returns the callback's
    // result, or -1 when the stream does not run.
    int pump(uint32_t status = 0) {
        if (stream.state != Running) return -1;
        ++callbacks;
        if (stream.needsConversion[Input])
            convertSamples(stream.userBuffer[Input].get(), stream.deviceBuffer.get(), stream.conversion[Input]);
        int result = stream.callback.callback(stream.userBuffer[Output].get(), stream.userBuffer[Input].get(),
                                              stream.bufferFrames, streamPosition(), status,
                                              stream.callback.userData);
        if (stream.needsConversion[Output])
            convertSamples(stream.deviceBuffer.get(), stream.userBuffer[Output].get(), stream.conversion[Output]);
        stream.streamTime += double(stream.bufferFrames) / double(stream.sampleRate);
        if (result == CallbackStop || result == CallbackAbort) stream.state = Stopped;
        return result;
    }

    // What the device would play after the last pump.
    const char* played() const {
        return stream.needsConversion[Output] ? stream.deviceBuffer.get() : stream.userBuffer[Output].get();
    }

    // --- RtApi ---
    ApiKind apiKind() const override { return kind; }

    uint32_t getDefaultOutputDevice() override {
        call("getDefaultOutputDevice");
        return RtApi::getDefaultOutputDevice();
    }

    void probeDevices() override {
        call("probeDevices");
        ++probes;
        std::vector<std::string> keys;
        for (const FakeDevice& d : devices) keys.push_back(d.key);
        updateDeviceList(keys, [this](const std::string& key, DeviceInfo& info) {
            const FakeDevice* d = find(key);
            if (!d || d->probeFails) return false;
            info = d->info;
            return true;
        });
        // The platform's default flags are taken afresh by every probe.
        for (size_t i = 0; i < deviceList.size(); ++i) {
            const FakeDevice* d = find(deviceKeys[i]);
            deviceList[i].isDefaultOutput = d->info.isDefaultOutput;
            deviceList[i].isDefaultInput = d->info.isDefaultInput;
        }
    }

    bool probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                         uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                         StreamOptions* options) override {
        call("probeDeviceOpen");
        ++opens;
        const DeviceInfo* info = nullptr;
        for (const DeviceInfo& d : deviceList)
            if (d.id == deviceId) info = &d;
        if (!failOpenText.empty() && (failOpenMode < 0 || failOpenMode == mode)) {
            errorText = failOpenText;
            return false;
        }
        const uint32_t deviceChannels = mode == Output ? info->outputChannels : info->inputChannels;
        if (channels + firstChannel > deviceChannels) {
            errorText = "FakeRtApi::probeDeviceOpen: the device has too few channels.";
            return false;
        }
        if (std::find(info->sampleRates.begin(), info->sampleRates.end(), sampleRate) == info->sampleRates.end()) {
            errorText = "FakeRtApi::probeDeviceOpen: the device does not take this sample rate.";
            return false;
        }
        uint32_t frames = forcedBufferFrames ? forcedBufferFrames
                                             : (bufferFrames && *bufferFrames ? *bufferFrames : defaultBufferFrames);
        if (bufferFrames) *bufferFrames = frames;

        StreamRecord& s = stream;
        s.deviceId[mode] = deviceId;
        s.mode = (mode == Input && s.mode == Output) ? Duplex : mode;
        s.sampleRate = sampleRate;
        s.bufferFrames = frames;
        s.bufferCount = deviceBufferCount;
        s.userInterleaved = !(options && (options->flags & NonInterleaved));
        s.deviceInterleaved[mode] = deviceInterleaved;
        s.userChannels[mode] = channels;
        s.deviceChannels[mode] = deviceChannels;
        s.channelOffset[mode] = firstChannel;
        s.latencyFrames[mode] = latency;
        s.userFormat = format;
        s.deviceFormat[mode] = deviceFormat;
        s.needsConversion[mode] = format != deviceFormat || channels != deviceChannels ||
                                  s.userInterleaved != deviceInterleaved || firstChannel > 0;
        s.userBuffer[mode] = std::make_unique<char[]>(size_t(frames) * channels * formatBytes(format));
        if (s.needsConversion[mode]) {
            size_t bytes = size_t(frames) * deviceChannels * formatBytes(deviceFormat);
            if (bytes > deviceBufferBytes) {
                s.deviceBuffer = std::make_unique<char[]>(bytes);
                deviceBufferBytes = bytes;
            }
            planConversion(mode, firstChannel);
        }
        s.state = Stopped;
        return true;
    }

    ErrorType startStream() override {
        call("startStream");
        ++starts;
        if (startResult != NoError) return fail("FakeRtApi::startStream: the device refused to start.", startResult);
        if (stream.state != Stopped) return fail("FakeRtApi::startStream: the stream is not stopped.", Warning);
        stream.state = Running;
        return NoError;
    }

    ErrorType stopStream() override {
        call("stopStream");
        ++stops;
        if (stopResult != NoError) return fail("FakeRtApi::stopStream: the device refused to stop.", stopResult);
        if (stream.state != Running && stream.state != Stopping)
            return fail("FakeRtApi::stopStream: the stream is not running.", Warning);
        stream.state = Stopped;
        return NoError;
    }

    ErrorType abortStream() override {
        call("abortStream");
        ++aborts;
        if (abortResult != NoError) return fail("FakeRtApi::abortStream: the device refused to stop.", abortResult);
        if (stream.state != Running) return fail("FakeRtApi::abortStream: the stream is not running.", Warning);
        stream.state = Stopped;
        return NoError;
    }

    void wakeStream() override { ++wakes; }

    void closeStream() override {
        call("closeStream");
        ++closes;
        if (stream.state == Closed) {
            fail("FakeRtApi::closeStream: no open stream to close.", Warning);
            return;
        }
        clearStreamRecord();
        deviceBufferBytes = 0;
    }

private:
    size_t deviceBufferBytes = 0;

    void call(const char* operation) {
        if (onCall) onCall(operation);
    }
    ErrorType fail(const char* text, ErrorType type) {
        errorText = text;
        return reportError(type);
    }
    const FakeDevice* find(const std::string& key) const {
        for (const FakeDevice& d : devices)
            if (d.key == key) return &d;
        return nullptr;
    }
    std::string keyOf(uint32_t id) const {
        for (size_t i = 0; i < deviceList.size(); ++i)
            if (deviceList[i].id == id) return deviceKeys[i];
        return {};
    }
};

// Installs a back-end factory that makes fakes for the APIs listed in `apis`
// (with those devices) and nothing for the others; restores the built-in
// back-ends when it goes.
struct ScopedFakeBackends {
    std::map<ApiKind, std::vector<FakeDevice>> apis;
    std::function<void(FakeRtApi&)> configure;  // applied to every new fake
    std::vector<ApiKind> created;                // API of each fake made, in order
    std::weak_ptr<FakeRtApi> last;

    ScopedFakeBackends() {
        SetBackendFactory([this](ApiKind api) -> std::shared_ptr<RtApi> {
            auto it = apis.find(api);
            if (it == apis.end()) return nullptr;
            auto backend = std::make_shared<FakeRtApi>(api);
            backend->devices = it->second;
            if (configure) configure(*backend);
            created.push_back(api);
            last = backend;
            return backend;
        });
    }
    ~ScopedFakeBackends() { SetBackendFactory({}); }
    ScopedFakeBackends(const ScopedFakeBackends&) = delete;
    ScopedFakeBackends& operator=(const ScopedFakeBackends&) = delete;
};

// The fake behind a front end made while ScopedFakeBackends was installed.
inline FakeRtApi* AsFake(const RtAudio& audio) { return dynamic_cast<FakeRtApi*>(audio.backend()); }

}  // namespace rt::audio::fake

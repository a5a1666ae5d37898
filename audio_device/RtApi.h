#pragma once
// The device layer's back-end interface: the shared types, the base class with
// its device list, stream record, checked stream opening and error reporting,
// and the sample conversion between the caller's format and the device's.
// Everything but the calls into the platform's audio interfaces lives here, so
// a fake back-end exercises all of it.
#include "audio_device/ApiKind.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace rt::audio {

// One bit per format; a device's native formats may hold several.
using SampleFormat = uint32_t;
inline constexpr SampleFormat Int8 = 1;
inline constexpr SampleFormat Int16 = 2;
inline constexpr SampleFormat Int24 = 4;  // low three bytes of a 4-byte slot
inline constexpr SampleFormat Int32 = 8;
inline constexpr SampleFormat Float32 = 16;
inline constexpr SampleFormat Float64 = 32;

// StreamOptions::flags bits; others are ignored.
inline constexpr uint32_t NonInterleaved = 1;
inline constexpr uint32_t ScheduleRealtime = 8;

// Status bits passed to the stream callback.
inline constexpr uint32_t InputOverflow = 1;
inline constexpr uint32_t OutputUnderflow = 2;

// Stream callback results.
inline constexpr int CallbackContinue = 0;
inline constexpr int CallbackStop = 1;
inline constexpr int CallbackAbort = 2;
// Go on: this block was silent and nothing will sound until the owner calls
// wakeStream. A back-end may then stop feeding the device after a while of
// such blocks; others treat it as CallbackContinue.
inline constexpr int CallbackResting = 3;

enum ErrorType : int32_t {
    NoError = 0,
    Warning = 1,
    DeviceDisconnect = 5,
    MemoryError = 6,
    InvalidParameter = 7,
    InvalidUse = 8,
    DriverError = 9,
    SystemError = 10,
    ThreadError = 11,
};

enum StreamState : int32_t { Stopped = 0, Stopping = 1, Running = 2, Closed = -50 };

// Direction indexes follow the mode values: 0 playback, 1 capture.
enum StreamMode : int32_t { Output = 0, Input = 1, Duplex = 2, Uninitialized = -75 };

inline constexpr uint32_t kUnusedDeviceId = 11111;

// The rates a back-end may offer, ascending.
inline constexpr uint32_t kStandardSampleRates[] = {4000,  5512,  8000,  9600,  11025, 16000,  22050,
                                                    32000, 44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr uint32_t kFirstDeviceId = 129;

struct DeviceInfo {
    uint32_t id = 0;
    std::string name;
    uint32_t outputChannels = 0;
    uint32_t inputChannels = 0;
    uint32_t duplexChannels = 0;
    bool isDefaultOutput = false;
    bool isDefaultInput = false;
    std::vector<uint32_t> sampleRates;  // ascending
    uint32_t preferredSampleRate = 0;
    SampleFormat nativeFormats = 0;
};

struct StreamParameters {
    uint32_t deviceId = 0;
    uint32_t nChannels = 0;
    uint32_t firstChannel = 0;
};

struct StreamOptions {
    uint32_t flags = 0;
    uint32_t bufferCount = 0;  // written back by a successful open
    std::string streamName;
    int32_t priority = 0;
};

// (output buffer, input buffer, frames, stream time in seconds, status bits,
// user data) -> 0 go on, 1 stop, 2 abort.
using AudioStreamCallback = std::function<int(void*, void*, uint32_t, double, uint32_t, void*)>;
using DeviceErrorCallback = std::function<void(ErrorType, const std::string&)>;

// Counts the times a running device ran dry; every back-end adds to it and
// the engine's status line reads it.
extern std::atomic<int64_t> audioUnderrunCount;

class RtApi {
public:
    struct ConversionPlan {
        int32_t channels = 0;
        int32_t inStride = 0;   // samples from one frame to the next
        int32_t outStride = 0;
        SampleFormat inFormat = 0;
        SampleFormat outFormat = 0;
        std::vector<int32_t> inOffsets;  // in samples, per converted channel
        std::vector<int32_t> outOffsets;
    };

    struct CallbackRecord {
        RtApi* owner = nullptr;
        std::thread thread;  // the back-end's stream or stop thread
        AudioStreamCallback callback;
        void* userData = nullptr;  // not owned
        int32_t priority = 0;
    };

    // The owner reads state, mode, sampleRate, bufferFrames, latencyFrames and
    // deviceDisconnected, and never writes the record.
    struct StreamRecord {
        uint32_t deviceId[2] = {kUnusedDeviceId, kUnusedDeviceId};
        void* apiHandle = nullptr;  // the back-end's own
        StreamMode mode = Uninitialized;
        std::atomic<StreamState> state{Closed};
        std::unique_ptr<char[]> userBuffer[2];
        std::unique_ptr<char[]> deviceBuffer;  // scratch in the device's format
        bool needsConversion[2] = {false, false};
        bool userInterleaved = true;
        bool deviceInterleaved[2] = {true, true};
        bool byteSwap[2] = {false, false};
        uint32_t sampleRate = 0;
        uint32_t bufferFrames = 0;
        uint32_t bufferCount = 0;
        uint32_t userChannels[2] = {0, 0};
        uint32_t deviceChannels[2] = {0, 0};
        uint32_t channelOffset[2] = {0, 0};
        uint32_t latencyFrames[2] = {0, 0};
        SampleFormat userFormat = 0;
        SampleFormat deviceFormat[2] = {0, 0};
        std::mutex streamLock;
        CallbackRecord callback;
        ConversionPlan conversion[2];
        // Advanced by the stream thread, read and set from others.
        std::atomic<double> streamTime{0.0};
        // Set by a back-end when the device went away or its driver asked for
        // a reset; the owner's device check reopens on it.
        std::atomic<bool> deviceDisconnected{false};
    };

    RtApi();
    virtual ~RtApi();
    RtApi(const RtApi&) = delete;
    RtApi& operator=(const RtApi&) = delete;

    virtual ApiKind apiKind() const = 0;
    virtual uint32_t getDefaultInputDevice();
    virtual uint32_t getDefaultOutputDevice();
    virtual void closeStream() {}
    virtual ErrorType startStream() = 0;
    virtual ErrorType stopStream() = 0;
    virtual ErrorType abortStream() = 0;
    // Ends a rest the callback asked for, at once; never blocks, and is
    // called from the thread that starts and stops the stream.
    virtual void wakeStream() {}

    double streamPosition() const { return stream.streamTime; }
    // Negative positions are ignored.
    void setStreamPosition(double seconds);

    std::vector<uint32_t> listDeviceIds();
    std::vector<std::string> listDeviceNames();
    DeviceInfo getDeviceInfo(uint32_t deviceId);

    // Checks the request in a fixed order, then opens output before input
    // through probeDeviceOpen. On success the stream is Stopped, *bufferFrames
    // holds the back-end's frames per callback and options->bufferCount its
    // device buffers.
    ErrorType openStream(const StreamParameters* outputParameters, const StreamParameters* inputParameters,
                         SampleFormat format, uint32_t sampleRate, uint32_t* bufferFrames,
                         AudioStreamCallback callback, void* userData = nullptr,
                         StreamOptions* options = nullptr);

    uint32_t formatBytes(SampleFormat format);
    // Reports errorText as it stands.
    ErrorType reportError(ErrorType type);
    // Sets the error text and type, then reports them. The error lock keeps a
    // stream thread's report from tearing or overwriting one half-way.
    ErrorType report(ErrorType type, const std::string& text);
    void setError(ErrorType type, const std::string& text);
    std::string lastErrorText();
    void installErrorCallback(DeviceErrorCallback callback) { errorCallback = std::move(callback); }
    // Resets the record without freeing anything a back-end still has to
    // release: buffers go with it, the platform handle is only forgotten.
    void clearStreamRecord();

    // Fills stream.conversion[direction] from the record's formats, channel
    // counts, layouts and bufferFrames.
    void planConversion(StreamMode direction, uint32_t firstChannel);
    // Moves bufferFrames frames from source to target through the plan.
    void convertSamples(char* target, const char* source, const ConversionPlan& plan);
    static void swapSampleBytes(char* buffer, uint32_t samples, SampleFormat format);

    std::ostringstream errorStream;
    std::mutex errorLock;  // around errorText and errorType
    std::string errorText;
    ErrorType errorType = NoError;
    DeviceErrorCallback errorCallback;
    std::vector<DeviceInfo> deviceList;
    uint32_t nextDeviceId = kFirstDeviceId;
    StreamRecord stream;
    // The back-end's own key of each deviceList entry (endpoint, card or
    // port name), by which a re-probe recognises devices that stayed.
    std::vector<std::string> deviceKeys;

    // Rebuilds deviceList from the platform.
    virtual void probeDevices() {}
    // Opens one direction into the stream record: buffer size, device format,
    // user and device buffers and the conversion plan. False with errorText
    // set on failure, leaving no stream open.
    virtual bool probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                                 uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                                 StreamOptions* options) {
        return false;
    }

    // For probeDevices: makes deviceList the devices of one probe, given by
    // key in probe order. Devices that stayed keep their entry and id; new
    // ones are described by `describe` (false skips the device) and get the
    // next id; vanished ones are dropped. Ids are never reused.
    void updateDeviceList(const std::vector<std::string>& keys,
                          const std::function<bool(const std::string& key, DeviceInfo& info)>& describe);

private:
    bool hasDevice(uint32_t deviceId) const;
};

// Bytes of one sample (Int24 takes a 4-byte slot); 0 for an unknown format.
uint32_t SampleFormatBytes(SampleFormat format);

// Converts `frames` frames through a plan; for back-ends whose stream thread
// keeps its own buffers.
void ConvertSampleFrames(char* target, const char* source, const RtApi::ConversionPlan& plan, uint32_t frames);

// Reports one error text: to the callback when there is one, else to
// standard error, which the process keeps in its session log.
void EmitDeviceError(const DeviceErrorCallback& callback, ErrorType type, const std::string& text);

}  // namespace rt::audio

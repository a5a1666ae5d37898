#pragma once
// The Jack back-end, written against an ASIO-shaped driver host: the
// driver's halves are filled by the buffer switch on the driver's thread.
// It survives faulty drivers: a fault in the buffer switch raises a crash
// flag and silences the stream, reset requests and rate changes only raise
// a flag the engine takes and answers by reopening, and a stop waits at most
// 2 s for the drain: at once past it when the driver is not switching
// buffers, and a switch that never returns is abandoned like ALSA's thread.
#include "audio_device/AsioHost.h"
#include "audio_device/RtApi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace rt::audio {

// The stream record's apiHandle.
struct AsioHandle {
    // 0 normal; 1 the callback asked to stop; 2 and up the outputs get
    // silence; above 3 the stream stops.
    std::atomic<int32_t> drainCounter{0};
    std::atomic<bool> internalDrain{false};  // asked for by the callback, not by stopStream
    std::vector<AsioBufferInfo> bufferInfos;  // output channels first, then input
    // The stop event: a manual-reset flag a stop waits on, which the
    // driver's thread sets without taking a lock.
    std::atomic<bool> stopSet{false};
    std::counting_semaphore<> stopSignal{0};

    void setStop();
    void resetStop();
    // True when set within the time.
    bool waitStop(int milliseconds);
};

// The longest a stop waits for the drain before it abandons a hung switch.
inline constexpr int kAsioStopWaitMs = 2000;

class RtApiAsio : public RtApi {
public:
    explicit RtApiAsio(std::shared_ptr<AsioHost> host = MakeJackAsioHost());
    ~RtApiAsio() override;

    ApiKind apiKind() const override { return kAudioApiJack; }
    void probeDevices() override;
    bool probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                         uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                         StreamOptions* options) override;
    ErrorType startStream() override;
    ErrorType stopStream() override;
    ErrorType abortStream() override;
    void closeStream() override;

    // Describes the driver named by info.name; false skips it.
    bool probeDeviceInfo(DeviceInfo& info);
    // The work of one buffer switch on half 0 or 1.
    bool callbackEvent(int32_t bufferIndex);

    std::shared_ptr<AsioHost> host;
    // Counted and flagged by the driver's thread around every buffer switch,
    // so a stop tells a hung switch from a driver that stopped switching.
    std::atomic<uint64_t> switchesEntered{0};
    std::atomic<bool> inSwitch{false};
    // A switch hung through a stop; the stream only closes from here.
    bool threadAbandoned = false;
    int stopWaitMs = kAsioStopWaitMs;

private:
    AsioHandle* handle() const { return static_cast<AsioHandle*>(stream.apiHandle); }
    // Undoes a failed open of one direction and leaves the text for the caller.
    bool failOpen(const std::string& text, bool buffersCreated);
    // Waits for the drain's silent halves; false when a switch hung past the limit.
    bool waitForDrain(AsioHandle& h);
    void releaseStream();
    // The thread that stops the stream when the callback asks for it is
    // started with the stream: the driver's thread only signals it, and
    // neither starts a thread nor waits.
    void startStopThread();
    void requestStop();
    void joinStopThread();
    std::mutex stopThreadLock;  // around stream.callback.thread
    std::atomic<int> stopWatch{0};  // 0 idle, 1 a stop asked for, 2 leave
};

// The layer's format of a driver sample type; 0 when not supported (the
// three-byte types among them).
SampleFormat AsioSampleFormat(AsioSampleType type);
bool AsioTypeIsBigEndian(AsioSampleType type);
std::string AsioErrorText(AsioError code);
// The buffer size a driver with these limits grants a request.
uint32_t ChooseAsioBufferSize(uint32_t request, int32_t minSize, int32_t maxSize, int32_t preferredSize,
                              int32_t granularity);

// The driver's callbacks.
void asioBufferSwitch(int32_t index, bool processNow);
void asioSampleRateChanged(double rate);
int32_t asioMessage(int32_t selector, int32_t value, void* message, double* opt);

// For the engine's driver hooks.
void AsioStopDriver();
void RaiseAsioDriverCrashed();
bool QueryAsioCrash(uint32_t* code);
bool TakeAsioResetRequest();
bool AsioResetPending();
int AsioDriverSampleRate();
bool OpenAsioControlPanel();
// Opens and closes a client of its own: true while a Jack server answers.
bool JackServerAnswers();

}  // namespace rt::audio

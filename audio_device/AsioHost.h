#pragma once
// The driver host interface the Jack back-end is written against: the calls
// of an ASIO host, one driver loaded at a time, which calls back once per
// buffer half. On Linux the one driver is the Jack client; tests answer the
// same calls with a fake driver.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace rt::audio {

using AsioError = int32_t;
inline constexpr AsioError ASE_OK = 0;
inline constexpr AsioError ASE_NotPresent = -1000;
inline constexpr AsioError ASE_HWMalfunction = -999;
inline constexpr AsioError ASE_InvalidParameter = -998;
inline constexpr AsioError ASE_InvalidMode = -997;
inline constexpr AsioError ASE_SPNotAdvancing = -996;
inline constexpr AsioError ASE_NoClock = -995;
inline constexpr AsioError ASE_NoMemory = -994;

// Driver sample types: the LSB types are the MSB ones plus 16.
using AsioSampleType = int32_t;
inline constexpr AsioSampleType kAsioInt16MSB = 0;
inline constexpr AsioSampleType kAsioInt24MSB = 1;
inline constexpr AsioSampleType kAsioInt32MSB = 2;
inline constexpr AsioSampleType kAsioFloat32MSB = 3;
inline constexpr AsioSampleType kAsioFloat64MSB = 4;
inline constexpr AsioSampleType kAsioInt16LSB = 16;
inline constexpr AsioSampleType kAsioInt24LSB = 17;
inline constexpr AsioSampleType kAsioInt32LSB = 18;
inline constexpr AsioSampleType kAsioFloat32LSB = 19;
inline constexpr AsioSampleType kAsioFloat64LSB = 20;

// Message selectors a driver sends the host.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;

inline constexpr int kAsioDriverNameBytes = 32;

// One channel's buffer: both halves are the driver's, filled in at creation.
struct AsioBufferInfo {
    bool isInput = false;
    int32_t channelNum = 0;
    void* buffers[2] = {nullptr, nullptr};
};

struct AsioCallbacks {
    void (*bufferSwitch)(int32_t index, bool processNow) = nullptr;
    void (*sampleRateDidChange)(double rate) = nullptr;
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt) = nullptr;
};

// What a driver call throws when the driver itself faulted; the output
// holder's guard turns it into a crash report with this code.
struct DriverFault : std::runtime_error {
    explicit DriverFault(uint32_t faultCode) : std::runtime_error("driver fault"), code(faultCode) {}
    uint32_t code;
};

// The code of a fault that carries none (any other exception).
inline constexpr uint32_t kUnknownDriverFault = 0xE0000001;

// Runs fn(context); true when it returned, false with the fault's code
// stored through `code` (when not null) when a fault escaped it. Faults the
// host layer cannot report (a signal inside a driver) are not caught.
bool GuardedDriverCall(void (*fn)(void*), void* context, uint32_t* code);

class AsioHost {
public:
    virtual ~AsioHost() = default;

    // The driver list.
    virtual int32_t asioGetNumDev() = 0;
    // Writes a terminated name of at most kAsioDriverNameBytes bytes.
    virtual AsioError asioGetDriverName(int32_t index, char* name) = 0;
    virtual bool loadDriver(const std::string& name) = 0;
    virtual void removeCurrentDriver() = 0;

    // The loaded driver.
    virtual AsioError ASIOInit() = 0;
    virtual AsioError ASIOExit() = 0;
    virtual AsioError ASIOGetChannels(int32_t* inputs, int32_t* outputs) = 0;
    virtual AsioError ASIOCanSampleRate(double rate) = 0;
    virtual AsioError ASIOGetSampleRate(double* rate) = 0;
    virtual AsioError ASIOSetSampleRate(double rate) = 0;
    virtual AsioError ASIOGetChannelInfo(int32_t channel, bool isInput, AsioSampleType* type) = 0;
    // granularity -1 means powers of two, 0 only the sizes min to max as given.
    virtual AsioError ASIOGetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                        int32_t* granularity) = 0;
    virtual AsioError ASIOCreateBuffers(AsioBufferInfo* infos, int32_t count, int32_t frames,
                                        const AsioCallbacks* callbacks) = 0;
    virtual AsioError ASIODisposeBuffers() = 0;
    virtual AsioError ASIOGetLatencies(int32_t* input, int32_t* output) = 0;
    virtual AsioError ASIOStart() = 0;
    // Returns once the driver has stopped calling the buffer switch.
    virtual AsioError ASIOStop() = 0;
    virtual AsioError ASIOOutputReady() = 0;
    virtual AsioError ASIOControlPanel() = 0;
};

// The host over the Jack server: one driver, "JACK", listed while a server
// answers (none is ever started).
std::shared_ptr<AsioHost> MakeJackAsioHost();

// The longest a Jack client open may take; a server that has not answered
// by then counts as absent.
inline constexpr int kJackOpenDeadlineMs = 2000;
// Sets that deadline for the opens from now on.
void SetJackOpenDeadline(int milliseconds);
// True when the last client open gave up on a server that did not answer in
// time (or one such open still waits on it).
bool JackOpenTimedOut();
// Counts the clients let go after their server went away. libjack, opening a
// client while one of a gone server is still open, closes and frees that one
// itself, so every open here waits for these.
int64_t JackClientsLetGoAfterShutdown();

}  // namespace rt::audio

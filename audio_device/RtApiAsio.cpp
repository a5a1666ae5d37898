/*
 * Plays and records through one ASIO driver, reached over an AsioHost. Opening loads the driver,
 * settles rate, format and buffer size, and has it make two halves per channel; a duplex stream
 * opens its output first, then its input on the same driver. After the start the driver sets the
 * pace: a buffer switch runs callbackEvent, which calls the user callback, fills the output half
 * and reads the input half. The driver's callbacks carry no context, so they find the stream
 * through process-wide variables, and a second stream is refused. A drain counter lets silence
 * play out before a stop, and a parked thread does the stopping when the user callback asks for
 * it.
 */
#include "audio_device/RtApiAsio.h"

#include "core/FrameRequests.h"

#include <cxxabi.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace rt::audio {

namespace {

// A drain with no buffer switch for this long (and at least four periods)
// is not coming: the driver stopped calling.
constexpr int kIdleSwitchMs = 50;
constexpr int kIdleSwitchPeriods = 4;
constexpr int32_t kHostEngineVersion = 2;
// Drains before the stream stops: two halves of silence, then the stop.
constexpr int32_t kSilentDrain = 2;
// Last counter value that still plays silence. A stop from outside sets the counter to 2: one
// switch plays silence and makes it 3, the next does the same and makes it 4, and the one after
// sees 4 > 3 and signals the end.
constexpr int32_t kDrainDone = 3;
// The selectors a driver may ask about and be told they are known here.
constexpr int32_t kSupportedSelectors[] = {kAsioEngineVersion,    kAsioResetRequest,     kAsioResyncRequest,
                                           kAsioLatenciesChanged, kAsioSupportsTimeInfo, 8,
                                           10};

// One driver and one stream per process.
bool asioStreamOpen = false;
// The open stream's record, or null. Atomic because the driver's own thread reads it while open
// and close write it.
std::atomic<RtApi::CallbackRecord*> asioCallbackRecord{nullptr};
// Raised by the driver's resync message and consumed by the next user callback, which gets it as
// one underflow or overflow status.
std::atomic<bool> asioResyncPending{false};
std::atomic<bool> asioResetRequested{false};
// While set, callbackEvent plays silence and no longer calls the user callback. Only the next open
// clears it, so stopping and restarting the stream does not bring the sound back.
std::atomic<bool> asioDriverCrashed{false};
// Stored before asioDriverCrashed is raised in the buffer switch, so a reader that sees the flag
// finds the matching code.
std::atomic<uint32_t> asioCrashCode{0};
// Static, because the driver is given its address in ASIOCreateBuffers and calls through it long
// after the open has returned.
AsioCallbacks asioCallbacks;
// The host whose driver the open stream loaded; the engine's hooks reach it.
std::shared_ptr<AsioHost> asioLoadedHost;

std::string Text(AsioError code) { return AsioErrorText(code); }

// The interface takes a reset request on its next frame, which it is asked
// for: an idle one would come up to a second later.
void RaiseResetRequest() {
    asioResetRequested.exchange(true);
    RequestRedrawFromAnyThread();
}

}  // namespace

// True when fn came back normally. A DriverFault yields its own code and any other exception
// kUnknownDriverFault; code may be null, and is left untouched on success. The forced-unwind
// handler has to stand before the catch-all, which would otherwise swallow a thread cancellation.
bool GuardedDriverCall(void (*fn)(void*), void* context, uint32_t* code) {
    try {
        fn(context);
        return true;
    } catch (abi::__forced_unwind&) {
        throw;  // a cancelled thread must finish unwinding
    } catch (const DriverFault& fault) {
        if (code) *code = fault.code;
    } catch (...) {
        if (code) *code = kUnknownDriverFault;
    }
    return false;
}

// Both byte orders map to the same format; AsioTypeIsBigEndian tells them apart, and callbackEvent
// swaps the bytes. 0 means unsupported and makes the open fail.
SampleFormat AsioSampleFormat(AsioSampleType type) {
    switch (type) {
        case kAsioInt16MSB:
        case kAsioInt16LSB: return Int16;
        case kAsioInt32MSB:
        case kAsioInt32LSB: return Int32;
        case kAsioFloat32MSB:
        case kAsioFloat32LSB: return Float32;
        case kAsioFloat64MSB:
        case kAsioFloat64LSB: return Float64;
        // The three-byte types would not fit the layer's four-byte Int24 slot.
        default: return 0;
    }
}

// A range test on the type's number, so it depends on the big-endian types lying together between
// these two constants.
bool AsioTypeIsBigEndian(AsioSampleType type) { return type >= kAsioInt16MSB && type <= kAsioFloat64MSB; }

std::string AsioErrorText(AsioError code) {
    switch (code) {
        case ASE_NotPresent: return "Hardware input or output is not present or available.";
        case ASE_HWMalfunction: return "Hardware is malfunctioning.";
        case ASE_InvalidParameter: return "Invalid input parameter.";
        case ASE_InvalidMode: return "Invalid mode.";
        case ASE_SPNotAdvancing: return "Sample position not advancing.";
        case ASE_NoClock: return "Sample clock or rate cannot be determined or is not present.";
        case ASE_NoMemory: return "Not enough memory to complete the request.";
        default: return "Unknown error.";
    }
}

// Picks the buffer size in frames from the driver's limits; a request of 0 means the preferred
// size. Granularity -1 allows powers of two, a positive one rounds up to a multiple, and 0 leaves
// the clamped size as it is. With limits 64 to 2048 and granularity -1, a request of 300 is 44
// away from 256 and 212 away from 512, so 256 wins.
uint32_t ChooseAsioBufferSize(uint32_t request, int32_t minSize, int32_t maxSize, int32_t preferredSize,
                              int32_t granularity) {
    int64_t size = request == 0 ? preferredSize : static_cast<int64_t>(request);
    // std::clamp is undefined when its upper bound lies below the lower one; the inner max rules
    // that out for a driver reporting a maximum under its minimum. The 64-bit type holds any
    // 32-bit request without a change of sign.
    size = std::clamp<int64_t>(size, minSize, std::max(minSize, maxSize));
    if (granularity == -1) {
        // bit_width minus one is the exponent of the largest power of two not above the value: 100
        // gives 6, hence 64. Raising the limits to at least 1 keeps the exponent from becoming -1,
        // which could not be shifted by.
        const int low = std::bit_width(static_cast<uint32_t>(std::max(minSize, 1))) - 1;
        const int high = std::bit_width(static_cast<uint32_t>(std::max(maxSize, 1))) - 1;
        int64_t best = int64_t(1) << low;
        for (int i = low + 1; i <= high; ++i) {
            const int64_t candidate = int64_t(1) << i;
            // Strictly nearer, so a tie keeps the smaller size: 384 lies 128 from both 256 and 512
            // and gives 256.
            if (std::llabs(candidate - size) < std::llabs(best - size)) best = candidate;
        }
        // The first candidate can lie under the minimum. With limits 100 to 120 the only power
        // tried is 64, and the clamp lifts it to 100.
        size = std::clamp<int64_t>(best, minSize, std::max(minSize, maxSize));
    } else if (granularity > 0) {
        // Rounds up: size 100 with granularity 64 gives 163 / 64 = 2, so 128.
        size = (size + granularity - 1) / granularity * granularity;
    }
    return static_cast<uint32_t>(std::max<int64_t>(size, 0));
}

// Only the first call after a reset releases the semaphore, so repeated stops leave no surplus
// tokens behind.
void AsioHandle::setStop() {
    if (!stopSet.exchange(true)) stopSignal.release();
}

// Clears the flag and swallows any token left from the last run, which would otherwise end the
// next drain's wait at once. startStream calls this before the state is Running, when
// callbackEvent returns too early to set the stop again.
void AsioHandle::resetStop() {
    stopSet = false;
    while (stopSignal.try_acquire()) {
    }
}

// Waits like a manual-reset event: true as soon as the stop is set, and it stays set until
// resetStop.
bool AsioHandle::waitStop(int milliseconds) {
    if (stopSet.load()) return true;
    // The flag is read again after a time-out because setStop raises it before it releases the
    // token, and another waiter may be holding the token for a moment.
    if (!stopSignal.try_acquire_for(std::chrono::milliseconds(milliseconds))) return stopSet.load();
    stopSignal.release();  // it stays set for any other waiter
    return true;
}

RtApiAsio::RtApiAsio(std::shared_ptr<AsioHost> driverHost) : host(std::move(driverHost)) {
    // The process has one current driver. With a stream open it belongs to that stream, so it is
    // unloaded only when there is none.
    if (asioStreamOpen)
        report(Warning, "RtApiAsio(): Another RtAudio ASIO stream is open, functionality may be limited.");
    else
        host->removeCurrentDriver();
}

RtApiAsio::~RtApiAsio() {
    if (stream.state != Closed) closeStream();
    // closeStream has joined already and this then finds nothing to do. It matters because
    // destroying a std::thread that is still joinable ends the process.
    joinStopThread();
}

void RtApiAsio::probeDevices() {
    // Probing loads and unloads each driver in turn, which would pull the open stream's driver
    // from under it.
    if (asioStreamOpen) {
        report(Warning, "RtApiAsio::probeDevices: Another RtAudio ASIO stream is open, cannot probe devices.");
        return;
    }
    const int32_t count = host->asioGetNumDev();
    if (count <= 0) {
        deviceList.clear();
        deviceKeys.clear();
        return;
    }
    std::vector<std::string> names;
    for (int32_t i = 0; i < count; ++i) {
        char name[kAsioDriverNameBytes] = {};
        const AsioError result = host->asioGetDriverName(i, name);
        if (result != ASE_OK) {
            report(Warning, "RtApiAsio::probeDevices: unable to get driver name (" + Text(result) + ").");
            // A driver whose name cannot be read is left out and the others are still listed.
            continue;
        }
        // strnlen bounds the name to the array even if the host filled it without a terminator.
        names.emplace_back(name, strnlen(name, sizeof name));
    }
    updateDeviceList(names, [this](const std::string& name, DeviceInfo& info) {
        info.name = name;
        return probeDeviceInfo(info);
    });
    if (!deviceList.empty()) {
        getDefaultInputDevice();
        getDefaultOutputDevice();
    }
}

// Loads the driver named in info.name, which the caller must have set, asks for its channels,
// rates and format, and unloads it again. Every way out leaves no driver loaded, so the next probe
// or open starts clean.
bool RtApiAsio::probeDeviceInfo(DeviceInfo& info) {
    const std::string& name = info.name;
    if (!host->loadDriver(name)) {
        report(Warning, "RtApiAsio::probeDeviceInfo: unable to load driver (" + name + ").");
        return false;
    }
    AsioError result = host->ASIOInit();
    if (result != ASE_OK) {
        host->removeCurrentDriver();
        report(Warning, "RtApiAsio::probeDeviceInfo: error (" + Text(result) + ") initializing driver (" + name + ").");
        return false;
    }
    // Undoes load and init and returns false, so a failed query can leave in one statement. It
    // captures result by reference and therefore reports the error of the latest call.
    auto release = [&](const std::string& what) {
        host->ASIOExit();
        host->removeCurrentDriver();
        report(Warning, "RtApiAsio::probeDeviceInfo: error (" + Text(result) + ") " + what + " (" + name + ").");
        return false;
    };
    int32_t inputs = 0;
    int32_t outputs = 0;
    result = host->ASIOGetChannels(&inputs, &outputs);
    if (result != ASE_OK) return release("getting channel count");
    info.outputChannels = static_cast<uint32_t>(std::max(outputs, 0));
    info.inputChannels = static_cast<uint32_t>(std::max(inputs, 0));
    info.duplexChannels =
        info.outputChannels > 0 && info.inputChannels > 0 ? std::min(info.outputChannels, info.inputChannels) : 0;

    // The highest accepted rate up to 48 kHz, else the lowest above it.
    constexpr uint32_t kPreferredCeiling = 48000;
    info.sampleRates.clear();
    info.preferredSampleRate = 0;
    for (uint32_t rate : kStandardSampleRates) {
        if (host->ASIOCanSampleRate(rate) != ASE_OK) continue;
        info.sampleRates.push_back(rate);
        // The single pass gives this result for a rate table in ascending order. If 44100, 48000
        // and 96000 are accepted, the choice moves from 44100 to 48000 and stays; if only 88200
        // and 96000 are, the first one taken, 88200, stays.
        if (info.preferredSampleRate == 0 || (rate <= kPreferredCeiling && rate > info.preferredSampleRate))
            info.preferredSampleRate = rate;
    }

    AsioSampleType type = 0;
    // The first channel speaks for the whole device: an input when there is one, otherwise an
    // output.
    result = host->ASIOGetChannelInfo(0, inputs > 0, &type);
    if (result != ASE_OK) return release("getting driver channel info");
    info.nativeFormats = AsioSampleFormat(type);

    host->ASIOExit();
    host->removeCurrentDriver();
    return true;
}

// Unwinds a failed first open, for use once ASIOInit has succeeded. asioStreamOpen needs no reset
// here because the open sets it only as its last step.
bool RtApiAsio::failOpen(const std::string& text, bool buffersCreated) {
    if (buffersCreated) host->ASIODisposeBuffers();
    host->ASIOExit();
    host->removeCurrentDriver();
    asioCallbackRecord = nullptr;
    delete handle();
    clearStreamRecord();
    setError(SystemError, text);
    return false;
}

// Opens one direction. A duplex stream takes two calls, Output and then Input, and the second adds
// its channels to the driver and handle of the first. On return *bufferFrames holds the size the
// driver really uses.
bool RtApiAsio::probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                                uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                                StreamOptions* options) {
    const bool duplexInput = mode == Input && stream.mode == Output;
    auto refuse = [this](const std::string& text) {
        setError(SystemError, text);
        return false;
    };
    if (duplexInput && stream.deviceId[Output] != deviceId)
        return refuse("RtApiAsio::probeDeviceOpen: an ASIO duplex stream must use the same device for input and "
                      "output!");
    std::string name;
    for (const DeviceInfo& info : deviceList)
        if (info.id == deviceId) name = info.name;
    if (name.empty()) return refuse("RtApiAsio::probeDeviceOpen: device ID is invalid!");

    // The duplex input finds its driver loaded and asioStreamOpen already true from its own
    // output, so both the check and the load are for the first direction only.
    if (!duplexInput) {
        if (asioStreamOpen)
            return refuse("RtApiAsio::probeDeviceOpen: Another RtAudio ASIO stream is open, cannot open more than "
                          "one at a time.");
        if (!host->loadDriver(name)) return refuse("RtApiAsio::probeDeviceOpen: unable to load driver (" + name + ").");
        const AsioError result = host->ASIOInit();
        if (result != ASE_OK) {
            host->removeCurrentDriver();
            return refuse("RtApiAsio::probeDeviceOpen: error (" + Text(result) + ") initializing driver (" + name +
                          ").");
        }
    }
    // A failed duplex input leaves the output for the caller's close.
    bool buffersCreated = false;
    // Failures up to here have cleaned up for themselves. From now on the driver is initialised,
    // so a first open has to go through failOpen.
    auto fail = [&](const std::string& text) {
        return duplexInput ? refuse(text) : failOpen(text, buffersCreated);
    };
    const std::string driver = "RtApiAsio::probeDeviceOpen: driver (" + name + ")";

    int32_t inputs = 0;
    int32_t outputs = 0;
    AsioError result = host->ASIOGetChannels(&inputs, &outputs);
    if (result != ASE_OK)
        return fail("RtApiAsio::probeDeviceOpen: error (" + Text(result) + ") getting channel count (" + name + ").");
    const int64_t available = mode == Input ? inputs : outputs;
    // Added in 64 bits so that a huge offset cannot wrap round and pass. On 8 channels, 2 from
    // offset 6 fit, and 2 from offset 7 do not.
    if (int64_t(channels) + firstChannel > available)
        return fail(driver + " does not support requested channel count (" + std::to_string(channels) +
                    ") + offset (" + std::to_string(firstChannel) + ").");
    stream.deviceChannels[mode] = stream.userChannels[mode] = channels;
    stream.channelOffset[mode] = firstChannel;

    const std::string rateText = std::to_string(sampleRate);
    if (host->ASIOCanSampleRate(sampleRate) != ASE_OK)
        return fail(driver + " does not support requested sample rate (" + rateText + ").");
    double current = 0.0;
    if (host->ASIOGetSampleRate(&current) != ASE_OK) return fail(driver + " error getting sample rate.");
    if (current != sampleRate && host->ASIOSetSampleRate(sampleRate) != ASE_OK)
        return fail(driver + " error setting sample rate (" + rateText + ").");

    AsioSampleType type = 0;
    result = host->ASIOGetChannelInfo(0, mode == Input, &type);
    if (result != ASE_OK) return fail(driver + " error (" + Text(result) + ") getting data format.");
    stream.userFormat = format;
    stream.deviceFormat[mode] = AsioSampleFormat(type);
    stream.byteSwap[mode] = AsioTypeIsBigEndian(type);
    if (stream.deviceFormat[mode] == 0) return fail(driver + " data format not supported by RtAudio.");

    int32_t minSize = 0, maxSize = 0, preferredSize = 0, granularity = 0;
    // Both directions are served by the same buffer switch, so a duplex input takes over the
    // output's size and the caller's request counts only for the first direction.
    result = host->ASIOGetBufferSize(&minSize, &maxSize, &preferredSize, &granularity);
    if (result != ASE_OK) return fail(driver + " error (" + Text(result) + ") getting buffer size.");
    *bufferFrames = duplexInput ? stream.bufferFrames
                                : ChooseAsioBufferSize(*bufferFrames, minSize, maxSize, preferredSize, granularity);
    stream.bufferFrames = *bufferFrames;
    stream.bufferCount = 2;
    stream.userInterleaved = !(options && (options->flags & NonInterleaved));
    stream.deviceInterleaved[mode] = false;  // one block per channel

    // A duplex input reuses the handle its output made. The allocation does not throw, so the null
    // check below is what catches a lack of memory.
    if (!stream.apiHandle) stream.apiHandle = new (std::nothrow) AsioHandle;
    AsioHandle* h = handle();
    if (!h) return fail("RtApiAsio::probeDeviceOpen: error allocating AsioHandle memory.");

    // The driver makes its buffers as one set, so the output's set is given up and made again
    // together with the inputs.
    if (duplexInput) host->ASIODisposeBuffers();
    h->bufferInfos.clear();
    // Outputs go first, then inputs. callbackEvent relies on this order: input j is entry
    // deviceChannels[Output] + j.
    for (uint32_t i = 0; i < stream.deviceChannels[Output]; ++i)
        h->bufferInfos.push_back({false, static_cast<int32_t>(i + stream.channelOffset[Output]), {}});
    for (uint32_t i = 0; i < stream.deviceChannels[Input]; ++i)
        h->bufferInfos.push_back({true, static_cast<int32_t>(i + stream.channelOffset[Input]), {}});

    stream.sampleRate = sampleRate;
    stream.deviceId[mode] = deviceId;
    stream.mode = duplexInput ? Duplex : mode;
    stream.callback.owner = this;
    // Published before ASIOCreateBuffers hands out the callbacks, so a driver that calls back
    // while making its buffers already finds the stream.
    asioCallbackRecord = &stream.callback;
    asioResetRequested.exchange(false);
    asioDriverCrashed.exchange(false);
    asioCallbacks = {asioBufferSwitch, asioSampleRateChanged, asioMessage};

    const auto infoCount = static_cast<int32_t>(h->bufferInfos.size());
    result = host->ASIOCreateBuffers(h->bufferInfos.data(), infoCount, static_cast<int32_t>(stream.bufferFrames),
                                     &asioCallbacks);
    if (result != ASE_OK) {
        // Some drivers take only the size they prefer.
        *bufferFrames = stream.bufferFrames = static_cast<uint32_t>(preferredSize);
        result = host->ASIOCreateBuffers(h->bufferInfos.data(), infoCount, preferredSize, &asioCallbacks);
        if (result != ASE_OK) return fail(driver + " error (" + Text(result) + ") creating buffers.");
    }
    buffersCreated = true;
    stream.state = Stopped;

    // Interleaving makes no difference with a single channel, so a mono stream in the device's
    // format is passed through without conversion.
    stream.needsConversion[mode] =
        stream.deviceFormat[mode] != stream.userFormat || (stream.userInterleaved && stream.userChannels[mode] > 1);

    const size_t userBytes = size_t(stream.userChannels[mode]) * formatBytes(stream.userFormat) * stream.bufferFrames;
    stream.userBuffer[mode].reset(new (std::nothrow) char[userBytes]());
    if (!stream.userBuffer[mode]) return fail("RtApiAsio::probeDeviceOpen: error allocating user buffer memory.");
    if (stream.needsConversion[mode]) {
        const size_t frameBytes = size_t(stream.deviceChannels[mode]) * formatBytes(stream.deviceFormat[mode]);
        const size_t outputFrameBytes =
            size_t(stream.deviceChannels[Output]) * SampleFormatBytes(stream.deviceFormat[Output]);
        // Both directions share one device buffer, and it must fit the larger frame. Output of 2
        // channels at 2 bytes needs 4 bytes a frame; an input of 4 channels at 4 bytes needs 16,
        // so the buffer is replaced. Sharing works because callbackEvent has copied the output to
        // the driver before it reads the input.
        const bool keep = duplexInput && stream.deviceBuffer && outputFrameBytes >= frameBytes;
        if (!keep) {
            stream.deviceBuffer.reset(new (std::nothrow) char[frameBytes * stream.bufferFrames]());
            if (!stream.deviceBuffer)
                return fail("RtApiAsio::probeDeviceOpen: error allocating device buffer memory.");
        }
    }

    int32_t inputLatency = 0;
    int32_t outputLatency = 0;
    result = host->ASIOGetLatencies(&inputLatency, &outputLatency);
    // The stream can run without known latencies, so this is only a warning and the open goes on.
    if (result != ASE_OK) {
        report(Warning, driver + " error (" + Text(result) + ") getting latency.");
    } else {
        stream.latencyFrames[Output] = static_cast<uint32_t>(std::max(outputLatency, 0));
        stream.latencyFrames[Input] = static_cast<uint32_t>(std::max(inputLatency, 0));
    }

    // The channel offset is already in the driver's channel numbers.
    if (stream.needsConversion[mode]) planConversion(mode, 0);
    asioStreamOpen = true;
    asioLoadedHost = host;
    return true;
}

ErrorType RtApiAsio::startStream() {
    const StreamState state = stream.state;
    if (state == Running) return report(Warning, "RtApiAsio::startStream(): the stream is already running!");
    if (state != Stopped) return report(Warning, "RtApiAsio::startStream(): the stream is stopping or closed!");
    if (threadAbandoned)
        return report(InvalidUse,
                      "RtApiAsio::startStream(): the previous stream thread was abandoned; close and reopen the stream.");
    joinStopThread();  // the one an earlier drain started
    // The driver may switch buffers from here on, but callbackEvent returns early while the state
    // is still Stopped. That leaves time to reset the drain and start the stop thread before
    // Running is set.
    const AsioError result = host->ASIOStart();
    if (result != ASE_OK)
        return report(SystemError, "RtApiAsio::startStream: error (" + Text(result) + ") starting device.");
    AsioHandle* h = handle();
    h->drainCounter = 0;
    h->internalDrain = false;
    h->resetStop();
    try {
        startStopThread();
    } catch (const std::system_error&) {
        host->ASIOStop();
        return report(ThreadError, "RtApiAsio::startStream: unable to start the stream's stop thread.");
    }
    stream.state = Running;
    asioResyncPending = false;
    return NoError;
}

// Runs on the caller's thread or, after the user callback ended the stream, on the stop thread.
// Only a change of the drain counter from 0 to kSilentDrain waits for silence. A counter that has
// already moved means the callback began the drain or aborted, and the driver is stopped without
// waiting.
ErrorType RtApiAsio::stopStream() {
    const StreamState state = stream.state;
    if (state == Stopped) return report(Warning, "RtApiAsio::stopStream(): the stream is already stopped!");
    if (state == Closed) return report(Warning, "RtApiAsio::stopStream(): the stream is closed!");
    AsioHandle* h = handle();
    int32_t idle = 0;
    bool drained = true;
    if ((stream.mode == Output || stream.mode == Duplex) && h->drainCounter.compare_exchange_strong(idle, kSilentDrain))
        drained = waitForDrain(*h);
    stream.state = Stopped;
    // Jack's stop cancels a switch that hangs, which then unwinds out of it.
    const AsioError result = host->ASIOStop();
    if (!drained) {
        // Bars any restart until releaseStream clears it, since a switch was still running when
        // the wait ended.
        threadAbandoned = true;
        return report(ThreadError, "RtApiAsio::stopStream: the stream thread did not exit within 2 s and was abandoned.");
    }
    if (result != ASE_OK)
        return report(SystemError, "RtApiAsio::stopStream: error (" + Text(result) + ") stopping device.");
    return NoError;
}

// Waits in slices for callbackEvent to signal the end of the drain, up to stopWaitMs. False only
// if that time runs out with a switch still under way, which means the switch hangs.
bool RtApiAsio::waitForDrain(AsioHandle& h) {
    using Clock = std::chrono::steady_clock;
    const int periodMs = stream.sampleRate ? int(int64_t(stream.bufferFrames) * 1000 / stream.sampleRate) : 0;
    // 256 frames at 48000 Hz last 5 ms, and four periods make 20, so the slice is 50 ms. 4096
    // frames at 44100 Hz last 92 ms and make it 368, so a slow but living driver is not taken for
    // a dead one.
    const int sliceMs = std::max(kIdleSwitchMs, kIdleSwitchPeriods * periodMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(stopWaitMs);
    uint64_t seen = switchesEntered.load();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return !inSwitch.load();
        if (h.waitStop(std::min<int>(sliceMs, int(left)))) return true;
        const uint64_t entered = switchesEntered.load();
        // No switch came and none is under way: a server that went away or a
        // period the buffers were not made for leaves nothing to drain.
        if (entered == seen && !inSwitch.load()) return true;
        seen = entered;
    }
}

ErrorType RtApiAsio::abortStream() {
    const StreamState state = stream.state;
    if (state == Stopped) return report(Warning, "RtApiAsio::abortStream(): the stream is already stopped!");
    if (state != Running) return report(Warning, "RtApiAsio::abortStream(): the stream is stopping or closed!");
    // Goes the way of a normal stop, silent halves included, though it accepts only a Running
    // stream where stopStream also takes a Stopping one.
    stopStream();
    return NoError;
}

void RtApiAsio::closeStream() {
    const StreamState state = stream.state;
    if (state == Closed) {
        report(Warning, "RtApiAsio::closeStream(): no open stream to close!");
        return;
    }
    if (state == Running) {
        // Set before the driver is stopped, so that a switch arriving meanwhile returns at once.
        // Closing does not wait for a drain.
        stream.state = Stopped;
        host->ASIOStop();
    } else if (state == Stopping) {
        // A drain's stop thread is under way: with the driver quiet, it is
        // the only one left to wait for.
        host->ASIOStop();
    }
    // Must come before releaseStream: the stop thread may be inside stopStream, using the handle
    // that is deleted there.
    joinStopThread();
    releaseStream();
}

void RtApiAsio::releaseStream() {
    stream.state = Closed;
    threadAbandoned = false;
    host->ASIODisposeBuffers();
    host->ASIOExit();
    host->removeCurrentDriver();
    // Cleared before the handle is deleted, so a driver callback that comes later finds no stream
    // and returns.
    asioCallbackRecord = nullptr;
    delete handle();
    clearStreamRecord();
    asioStreamOpen = false;
    if (asioLoadedHost == host) asioLoadedHost.reset();
}

// Parks a thread on stopWatch, where 0 means wait, 1 stop the stream and 2 just leave. It exists
// so that the user callback can end the stream without ASIOStop being called from inside the
// driver's own switch. Starting it ahead of time spares the switch from creating a thread.
void RtApiAsio::startStopThread() {
    std::lock_guard<std::mutex> lock(stopThreadLock);
    if (stream.callback.thread.joinable()) return;
    // Reset before the thread exists; a value left from the last run would send it off
    // immediately.
    stopWatch = 0;
    stream.callback.thread = std::thread([this] {
        stopWatch.wait(0);
        if (stopWatch.load() == 1) stopStream();
    });
}

// Called inside the buffer switch, so it takes no lock. It changes only 0 to 1, and so never
// overrides a join that has already told the thread to leave.
void RtApiAsio::requestStop() {
    int idle = 0;
    if (stopWatch.compare_exchange_strong(idle, 1)) stopWatch.notify_one();
}

void RtApiAsio::joinStopThread() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(stopThreadLock);
        // Moved out under the lock and joined outside it, so a second caller finds no thread to
        // join and nobody holds the lock during the wait.
        thread = std::move(stream.callback.thread);
    }
    if (!thread.joinable()) return;
    int idle = 0;
    // Only a thread that is still parked is told to leave. One already asked to stop the stream
    // finishes that first, and the join waits for it.
    if (stopWatch.compare_exchange_strong(idle, 2)) stopWatch.notify_one();
    thread.join();
}

// Does the work of one buffer switch on the driver's thread: user callback, output, then input.
// False only for a closed stream.
bool RtApiAsio::callbackEvent(int32_t bufferIndex) {
    const StreamState state = stream.state;
    if (state == Stopped || state == Stopping) return true;
    if (state == Closed) return false;  // nothing to play; the callback logs nothing
    AsioHandle* h = handle();
    const int half = bufferIndex & 1;
    const bool hasOutput = stream.mode == Output || stream.mode == Duplex;
    const uint32_t outputChannels = stream.deviceChannels[Output];
    // Bytes of one channel's block, since the driver keeps channels apart: 256 frames of 4 bytes
    // make 1024.
    const size_t outputBytes = size_t(stream.bufferFrames) * SampleFormatBytes(stream.deviceFormat[Output]);
    auto silenceOutputs = [&] {
        for (uint32_t j = 0; j < outputChannels && j < h->bufferInfos.size(); ++j)
            if (void* target = h->bufferInfos[j].buffers[half]) std::memset(target, 0, outputBytes);
    };

    if (asioDriverCrashed.load()) {
        if (hasOutput && !h->bufferInfos.empty()) silenceOutputs();
        host->ASIOOutputReady();
        return true;
    }

    // The silent halves have played. internalDrain tells who is to be woken: a caller waiting in
    // waitForDrain, or the stop thread when the user callback began the drain.
    if (h->drainCounter.load() > kDrainDone) {
        stream.state = Stopping;
        if (!h->internalDrain)
            h->setStop();
        else
            requestStop();
        return true;
    }

    if (h->drainCounter.load() == 0) {
        uint32_t status = 0;
        if (hasOutput) {
            if (asioResyncPending.exchange(false)) status = OutputUnderflow;
        } else if (stream.mode == Input && asioResyncPending.exchange(false)) {
            status = InputOverflow;
        }
        // Once a drain has begun the user callback is not called again. The input it gets was
        // copied at the end of the previous switch, so in duplex it hears one buffer late.
        const int result = stream.callback.callback
                               ? stream.callback.callback(stream.userBuffer[Output].get(),
                                                          stream.userBuffer[Input].get(), stream.bufferFrames,
                                                          streamPosition(), status, stream.callback.userData)
                               : CallbackContinue;
        // Ends without a drain: this half is not filled, and with the counter no longer 0 the stop
        // thread's stopStream goes straight to stopping the driver.
        if (result == CallbackAbort) {
            stream.state = Stopping;
            h->drainCounter = kSilentDrain;
            requestStop();
            return true;
        }
        if (result == CallbackStop) {
            // 1 lies below kSilentDrain, so the data just delivered still plays in this half. The
            // counter then goes 2 and 3 for the two silent halves, and at 4 the stop is requested.
            h->drainCounter = 1;
            h->internalDrain = true;
        }
    }

    // One reading for this half: a stop that lands while the half is being
    // filled counts its silent halves from the next switch, so the sound
    // written here is never the last half the driver plays.
    const int32_t drain = h->drainCounter.load();
    if (hasOutput) {
        if (drain >= kSilentDrain) {
            silenceOutputs();
        } else {
            char* source = stream.userBuffer[Output].get();
            if (stream.needsConversion[Output]) {
                convertSamples(stream.deviceBuffer.get(), source, stream.conversion[Output]);
                source = stream.deviceBuffer.get();
                if (stream.byteSwap[Output])
                    swapSampleBytes(source, stream.bufferFrames * outputChannels, stream.deviceFormat[Output]);
            } else if (stream.byteSwap[Output]) {
                // With no conversion the bytes are swapped in place, so the user buffer no longer
                // holds readable samples until the callback fills it again.
                swapSampleBytes(source, stream.bufferFrames * stream.userChannels[Output], stream.userFormat);
            }
            for (uint32_t j = 0; j < outputChannels && j < h->bufferInfos.size(); ++j)
                if (void* target = h->bufferInfos[j].buffers[half])
                    std::memcpy(target, source + j * outputBytes, outputBytes);
        }
    }

    // Counts one half of the drain. Input is not read during a drain, as no further callback would
    // receive it.
    if (drain != 0) {
        h->drainCounter.fetch_add(1);
    } else if (stream.mode == Input || stream.mode == Duplex) {
        const uint32_t inputChannels = stream.deviceChannels[Input];
        const size_t inputBytes = size_t(stream.bufferFrames) * SampleFormatBytes(stream.deviceFormat[Input]);
        char* target = stream.needsConversion[Input] ? stream.deviceBuffer.get() : stream.userBuffer[Input].get();
        for (uint32_t j = 0; j < inputChannels; ++j) {
            const size_t slot = outputChannels + j;
            if (slot >= h->bufferInfos.size()) break;
            if (const void* source = h->bufferInfos[slot].buffers[half])
                std::memcpy(target + j * inputBytes, source, inputBytes);
        }
        // Swapped before the conversion, which works on samples in the machine's own byte order.
        if (stream.byteSwap[Input])
            swapSampleBytes(target, stream.bufferFrames * inputChannels, stream.deviceFormat[Input]);
        if (stream.needsConversion[Input])
            convertSamples(stream.userBuffer[Input].get(), stream.deviceBuffer.get(), stream.conversion[Input]);
    }

    host->ASIOOutputReady();
    // Moves on by one buffer, about 5.3 ms for 256 frames at 48000 Hz, and does so for silent
    // drain halves too.
    stream.streamTime += double(stream.bufferFrames) / stream.sampleRate;
    return true;
}

// A cancelled thread's forced unwind carries no exception object, so the
// handler that passes it on binds a null reference by design.
__attribute__((no_sanitize("null"))) void asioBufferSwitch(int32_t index, bool) {
    RtApi::CallbackRecord* record = asioCallbackRecord.load();
    if (!record || !record->owner) return;
    auto* api = static_cast<RtApiAsio*>(record->owner);
    // waitForDrain reads this count to see whether switches still come, and inSwitch to see
    // whether one is under way.
    api->switchesEntered.fetch_add(1);
    // Clears the flag on every way out, a forced unwind included. If it stayed set, a later
    // waitForDrain would take the driver for hung.
    struct Inside {
        std::atomic<bool>& flag;
        explicit Inside(std::atomic<bool>& f) : flag(f) { flag = true; }
        ~Inside() { flag = false; }
    } inside(api->inSwitch);
    // A fault inside the switch silences the stream instead of ending the
    // process; the engine polls the flag. A stop that cancels a hung switch
    // unwinds through here, which must go on.
    try {
        api->callbackEvent(index);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const DriverFault& fault) {
        asioCrashCode.exchange(fault.code);
        asioDriverCrashed.exchange(true);
    } catch (...) {
        asioCrashCode.exchange(kUnknownDriverFault);
        asioDriverCrashed.exchange(true);
    }
}

void asioSampleRateChanged(double rate) {
    RtApi::CallbackRecord* record = asioCallbackRecord.load();
    if (!record || !record->owner) return;
    const RtApi& owner = *record->owner;
    // A closed stream counts as rate 0, so any real rate then differs and raises the request.
    const double streamRate = owner.stream.state == Closed ? 0.0 : double(owner.stream.sampleRate);
    // Answered by the engine's reopen, never inside the driver's call.
    if (rate != streamRate) RaiseResetRequest();
}

int32_t asioMessage(int32_t selector, int32_t value, void*, double*) {
    switch (selector) {
        // Being known does not mean a yes to the selector itself: kAsioSupportsTimeInfo is in the
        // table, yet asking for it falls to the default and gets 0.
        case kAsioSelectorSupported:
            return std::find(std::begin(kSupportedSelectors), std::end(kSupportedSelectors), value) !=
                           std::end(kSupportedSelectors)
                       ? 1
                       : 0;
        case kAsioEngineVersion: return kHostEngineVersion;
        case kAsioResetRequest: RaiseResetRequest(); return 1;
        case kAsioResyncRequest:
            asioResyncPending = true;
            audioUnderrunCount.fetch_add(1);
            return 1;
        case kAsioLatenciesChanged:
            std::fputs("\nRtApiAsio: driver latency may have changed!!!\n", stderr);
            return 1;
        default: return 0;
    }
}

// Stops the driver without touching the stream's state, and does nothing when no stream is open.
void AsioStopDriver() {
    if (asioLoadedHost) asioLoadedHost->ASIOStop();
}

// Has the effect of a fault inside a switch: from the next switch on, callbackEvent plays silence.
void RaiseAsioDriverCrashed() { asioDriverCrashed.exchange(true); }

// Leaves the flag set, so it can be polled repeatedly, and writes code only when there was a
// crash.
bool QueryAsioCrash(uint32_t* code) {
    if (!asioDriverCrashed.load()) return false;
    if (code) *code = asioCrashCode.load();
    return true;
}

// Reads and clears in one step, so a request is handed out once; AsioResetPending looks without
// taking it.
bool TakeAsioResetRequest() { return asioResetRequested.exchange(false); }

bool AsioResetPending() { return asioResetRequested.load(); }

// Rounded to the nearest whole rate, 44099.6 giving 44100. 0 stands for no open stream, a failed
// query or a rate that is not positive.
int AsioDriverSampleRate() {
    if (!asioLoadedHost) return 0;
    double rate = 0.0;
    if (asioLoadedHost->ASIOGetSampleRate(&rate) != ASE_OK || rate <= 0.0) return 0;
    return static_cast<int>(rate + 0.5);
}

bool OpenAsioControlPanel() { return asioLoadedHost && asioLoadedHost->ASIOControlPanel() == ASE_OK; }

// Asks a host made just for this call, so it needs no open stream and does not go through the one
// in use.
bool JackServerAnswers() { return MakeJackAsioHost()->asioGetNumDev() > 0; }

}  // namespace rt::audio

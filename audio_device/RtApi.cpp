/*
 * Keeps the device list and the stream record that back-ends share, and carries out the parts of
 * opening a stream that need no audio interface. Device queries fill the list through the virtual
 * probeDevices; openStream checks a request against it and hands each direction to the virtual
 * probeDeviceOpen, which fills the record. deviceList and deviceKeys run in parallel, so an index
 * into one is good for the other. Failures leave their text in errorText and go through
 * reportError to the installed callback, or to standard error without one.
 */
#include "audio_device/RtApi.h"

#include <algorithm>
#include <cstdio>

namespace rt::audio {

std::atomic<int64_t> audioUnderrunCount{0};

namespace {

// Indexed by the value of ApiKind, so an entry's place must match its enumerator. Entry 0 is also
// the answer for values out of range.
constexpr const char* kApiDisplayNames[] = {
    "Unknown", "CoreAudio", "ALSA", "Jack", "Pulse", "OpenSoundSystem", "ASIO", "WASAPI", "DirectSound", "Dummy",
};

}  // namespace

const char* ApiDisplayName(ApiKind api) {
    constexpr ApiKind count = static_cast<ApiKind>(std::size(kApiDisplayNames));
    if (api < 0 || api >= count) return kApiDisplayNames[0];
    return kApiDisplayNames[api];
}

void EmitDeviceError(const DeviceErrorCallback& callback, ErrorType type, const std::string& text) {
    if (callback) {
        callback(type, text);
        return;
    }
    std::fprintf(stderr, "\n%s\n\n", text.c_str());
    std::fflush(stderr);
}

RtApi::RtApi() {
    // clearStreamRecord leaves owner alone, so this one setting lasts through later opens and
    // closes.
    stream.callback.owner = this;
    clearStreamRecord();
}

RtApi::~RtApi() = default;

void RtApi::setStreamPosition(double seconds) {
    // A NaN fails this comparison too and leaves the position as it was.
    if (seconds >= 0.0) stream.streamTime = seconds;
}

std::vector<uint32_t> RtApi::listDeviceIds() {
    // Probes on each call, so the ids follow devices that came or went; getDeviceInfo and the
    // default-device lookups probe only while the list is empty.
    probeDevices();
    std::vector<uint32_t> ids;
    ids.reserve(deviceList.size());
    for (const DeviceInfo& info : deviceList) ids.push_back(info.id);
    return ids;
}

std::vector<std::string> RtApi::listDeviceNames() {
    probeDevices();
    std::vector<std::string> names;
    names.reserve(deviceList.size());
    for (const DeviceInfo& info : deviceList) names.push_back(info.name);
    return names;
}

DeviceInfo RtApi::getDeviceInfo(uint32_t deviceId) {
    if (deviceList.empty()) probeDevices();
    for (const DeviceInfo& info : deviceList)
        if (info.id == deviceId) return info;
    // The caller gets a blank DeviceInfo with id 0, which cannot be mistaken for a device: the ids
    // handed out start at 129.
    errorText = "RtApi::getDeviceInfo: deviceId argument not found.";
    reportError(InvalidParameter);
    return DeviceInfo{};
}

namespace {

// The first entry flagged by `isDefault`, else the first with channels of
// that direction, which becomes the flagged one; 0 when there is none.
uint32_t DefaultDevice(std::vector<DeviceInfo>& list, bool DeviceInfo::*isDefault, uint32_t DeviceInfo::*channels) {
    for (const DeviceInfo& info : list)
        if (info.*isDefault) return info.id;
    for (DeviceInfo& info : list) {
        if (info.*channels > 0) {
            info.*isDefault = true;
            return info.id;
        }
    }
    return 0;
}

}  // namespace

uint32_t RtApi::getDefaultInputDevice() {
    if (deviceList.empty()) probeDevices();
    return DefaultDevice(deviceList, &DeviceInfo::isDefaultInput, &DeviceInfo::inputChannels);
}

uint32_t RtApi::getDefaultOutputDevice() {
    if (deviceList.empty()) probeDevices();
    return DefaultDevice(deviceList, &DeviceInfo::isDefaultOutput, &DeviceInfo::outputChannels);
}

bool RtApi::hasDevice(uint32_t deviceId) const {
    return std::any_of(deviceList.begin(), deviceList.end(),
                       [deviceId](const DeviceInfo& info) { return info.id == deviceId; });
}

ErrorType RtApi::openStream(const StreamParameters* outputParameters, const StreamParameters* inputParameters,
                            SampleFormat format, uint32_t sampleRate, uint32_t* bufferFrames,
                            AudioStreamCallback callback, void* userData, StreamOptions* options) {
    auto fail = [this](const char* text, ErrorType type) {
        errorText = text;
        return reportError(type);
    };
    if (stream.state != Closed) return fail("RtApi::openStream: a stream is already open!", InvalidUse);
    // Must come after the state check: clearing frees the buffers and forgets the platform handle
    // that an open stream still uses.
    clearStreamRecord();

    if (outputParameters && outputParameters->nChannels < 1)
        return fail("RtApi::openStream: a non-NULL output StreamParameters structure cannot have an nChannels "
                    "value less than one.",
                    InvalidParameter);
    if (inputParameters && inputParameters->nChannels < 1)
        return fail("RtApi::openStream: a non-NULL input StreamParameters structure cannot have an nChannels "
                    "value less than one.",
                    InvalidParameter);
    if (!outputParameters && !inputParameters)
        return fail("RtApi::openStream: input and output StreamParameters structures are both NULL!",
                    InvalidParameter);
    if (formatBytes(format) == 0)
        return fail("RtApi::openStream: 'format' parameter value is undefined.", InvalidParameter);

    // hasDevice only searches the list and does not probe, so an empty list is filled first.
    if (deviceList.empty()) probeDevices();
    if (outputParameters && !hasDevice(outputParameters->deviceId))
        return fail("RtApi::openStream: output device ID is invalid.", InvalidParameter);
    if (inputParameters && !hasDevice(inputParameters->deviceId))
        return fail("RtApi::openStream: input device ID is invalid.", InvalidParameter);

    if (outputParameters &&
        !probeDeviceOpen(outputParameters->deviceId, Output, outputParameters->nChannels,
                         outputParameters->firstChannel, sampleRate, format, bufferFrames, options))
        return reportError(SystemError);

    if (inputParameters &&
        !probeDeviceOpen(inputParameters->deviceId, Input, inputParameters->nChannels,
                         inputParameters->firstChannel, sampleRate, format, bufferFrames, options)) {
        // The output is open by now while the state is still Closed, so a back-end's closeStream
        // has to accept such a half-open record and release it.
        if (outputParameters) {
            // Closing may report texts of its own; the input's failure is the one to tell.
            std::string failure = errorText;
            closeStream();
            errorText = std::move(failure);
        }
        return reportError(SystemError);
    }

    stream.callback.callback = std::move(callback);
    stream.callback.userData = userData;
    if (options) options->bufferCount = stream.bufferCount;
    // Set last, when the directions asked for are open and the callback is in place; until then a
    // failed open leaves the state Closed and another try is possible.
    stream.state = Stopped;
    return NoError;
}

// Expects exactly one format bit: a mask of two, such as Int8 | Int16 = 3, counts as undefined and
// gives 0, which openStream refuses.
uint32_t RtApi::formatBytes(SampleFormat format) {
    switch (format) {
        case Int8: return 1;
        case Int16: return 2;
        case Int24:
        case Int32:
        case Float32: return 4;
        case Float64: return 8;
        default: break;
    }
    errorText = "RtApi::formatBytes: undefined format.";
    reportError(Warning);
    return 0;
}

ErrorType RtApi::reportError(ErrorType type) {
    // Text and error flags left in errorStream are dropped, so the next message built there starts
    // empty.
    errorStream.str(std::string());
    errorStream.clear();
    EmitDeviceError(errorCallback, type, errorText);
    return type;
}

// The owner pointer, the thread object and the stream lock are left as they are. A back-end frees
// its apiHandle before calling this, since the pointer is simply overwritten.
void RtApi::clearStreamRecord() {
    StreamRecord& s = stream;
    s.mode = Uninitialized;
    s.state = Closed;
    s.deviceId[0] = s.deviceId[1] = kUnusedDeviceId;
    s.apiHandle = nullptr;
    s.deviceBuffer.reset();
    s.userInterleaved = true;
    s.sampleRate = 0;
    s.bufferFrames = 0;
    s.bufferCount = 0;
    s.userFormat = 0;
    s.streamTime = 0.0;
    s.deviceDisconnected = false;
    for (int i = 0; i < 2; ++i) {
        s.userBuffer[i].reset();
        s.needsConversion[i] = false;
        s.deviceInterleaved[i] = true;
        s.byteSwap[i] = false;
        s.userChannels[i] = 0;
        s.deviceChannels[i] = 0;
        s.channelOffset[i] = 0;
        s.latencyFrames[i] = 0;
        s.deviceFormat[i] = 0;
        s.conversion[i] = ConversionPlan{};
    }
    s.callback.callback = nullptr;
    s.callback.userData = nullptr;
    s.callback.priority = 0;
}

void RtApi::updateDeviceList(const std::vector<std::string>& keys,
                             const std::function<bool(const std::string& key, DeviceInfo& info)>& describe) {
    // Drop the vanished first so that a key's entry is found once.
    for (size_t i = deviceKeys.size(); i-- > 0;) {
        // Going from the end, an erase shifts only entries already looked at. Both vectors lose
        // the same index, which keeps them in step.
        if (std::find(keys.begin(), keys.end(), deviceKeys[i]) != keys.end()) continue;
        deviceKeys.erase(deviceKeys.begin() + static_cast<std::ptrdiff_t>(i));
        deviceList.erase(deviceList.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const std::string& key : keys) {
        // A device already known is not described again, so its entry stays as first probed and
        // keeps its place, with new ones behind it. A key listed twice still gets one entry.
        if (std::find(deviceKeys.begin(), deviceKeys.end(), key) != deviceKeys.end()) continue;
        DeviceInfo info;
        if (!describe(key, info)) continue;
        // Taken only once describe has accepted the device, so a refused one uses up no number;
        // its key is not stored either, and the next probe tries it again. If 129 and 130 are in
        // use and 129 vanishes, the next new device gets 131.
        info.id = nextDeviceId++;
        deviceKeys.push_back(key);
        deviceList.push_back(std::move(info));
    }
}

}  // namespace rt::audio

#include "engine/AudioOutput.h"

#include <cstdlib>

namespace {

constexpr int kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048};

AudioOutput* gOutput = nullptr;
int gMonitorRate = 0;

}  // namespace

int NearestBufferSize(int frames) {
    int best = kBufferSizes[0];
    long long bestDiff = std::llabs(static_cast<long long>(frames) - best);
    for (int size : kBufferSizes) {
        long long diff = std::llabs(static_cast<long long>(frames) - size);
        if (diff < bestDiff) {
            best = size;
            bestDiff = diff;
        }
    }
    return best;
}

const char* AudioApiDisplayName(int api) { return rt::audio::ApiDisplayName(api); }

bool AudioOutput::SwitchApi(int api) {
    if (hasBackend && api == apiKind) return true;
    if (api == kAudioApiJack && jackCrashed) {
        message = "JACK is off until Tessaloom restarts - the JACK client crashed earlier";
        return false;
    }
    // No device layer yet: nothing can be opened on another API.
    message = std::string("Could not open any output on ") + AudioApiDisplayName(api);
    return false;
}

void AudioOutput::SwitchDevice(int index) {
    if (index < 0 || index >= static_cast<int>(devices.size())) return;
    if (index == deviceIndex && devices[index].id == deviceId) return;
    int previous = deviceIndex;
    PlaybackPause pause(playingFlag);
    if (OpenStreamGuarded(devices[index].id, requestedRate)) {
        deviceIndex = index;
        deviceId = devices[index].id;
        return;
    }
    if (previous >= 0 && previous < static_cast<int>(devices.size())) OpenStreamGuarded(deviceId, requestedRate);
    message = "Could not open \"" + devices[index].name + "\"";
}

void AudioOutput::SetBufferSize(int frames) {
    if (apiKind == kAudioApiJack) return;  // the JACK server decides
    int size = NearestBufferSize(frames);
    if (size == requestedBufferFrames && size == streamBufferRequest) return;
    int old = requestedBufferFrames;
    requestedBufferFrames = size;
    PlaybackPause pause(playingFlag);
    if (!OpenStreamGuarded(deviceId, requestedRate)) {
        requestedBufferFrames = old;
        OpenStreamGuarded(deviceId, requestedRate);
        message = "The audio device refused this buffer size";
    }
}

bool AudioOutput::OpenStreamGuarded(uint32_t id, int rate) {
    streamOpen = false;
    if (!hasBackend) return false;
    for (const AudioDeviceEntry& d : devices) {
        if (d.id != id) continue;
        requestedRate = rate;
        streamBufferRequest = requestedBufferFrames;
        streamOpen = true;
        return true;
    }
    return false;
}

void AudioOutput::ApplySavedDevice(const std::string& apiName, const std::string& deviceName) {
    int kind = kAudioApiNone;
    // Names stored by the Windows build map onto their Linux counterparts.
    if (apiName == "wasapi" || apiName == "alsa")
        kind = kAudioApiAlsa;
    else if (apiName == "asio" || apiName == "jack")
        kind = kAudioApiJack;
    else if (apiName == "coreaudio")
        kind = kAudioApiCoreAudio;
    bool offered = kind == kAudioApiAlsa || kind == kAudioApiJack;
    if (offered && kind != apiKind && !SwitchApi(kind)) return;
    if (deviceName.empty() || devices.empty()) return;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].name != deviceName) continue;
        if (devices[i].id != deviceId) SwitchDevice(static_cast<int>(i));
        return;
    }
}

std::string AudioOutput::CurrentDeviceName() const {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) return {};
    return devices[deviceIndex].name;
}

int AudioOutput::CurrentOutputChannels() const {
    if (deviceIndex < 0 || deviceIndex >= static_cast<int>(devices.size())) return 0;
    return devices[deviceIndex].outputChannels;
}

AudioOutput* GetAudioOutput() { return gOutput; }
void SetAudioOutput(AudioOutput* output) { gOutput = output; }

namespace MonitorChain {
void Configure(int sampleRate) { gMonitorRate = sampleRate; }
void Reset() {}
int ConfiguredRate() { return gMonitorRate; }
}  // namespace MonitorChain

namespace HeadphoneMonitor {
void Reset() {}
}  // namespace HeadphoneMonitor

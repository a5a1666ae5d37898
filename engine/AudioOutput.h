#pragma once
// The output device holder. Thin for now: the device list, the requested and
// running buffer sizes and the switches the preferences drive; the device
// layer behind it comes with the back-ends, so no API switch succeeds yet.
#include "audio_device/ApiKind.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The API opened at start and the one a stored "wasapi" means.
inline constexpr int kDefaultAudioApi = kAudioApiAlsa;

inline constexpr int kDefaultBufferFrames = 512;
inline constexpr int kMaxOutputChannels = 12;

// The nearest of the sizes the program uses; a tie goes to the smaller.
int NearestBufferSize(int frames);
const char* AudioApiDisplayName(int api);

// Pauses playback for a reopen and restores it afterwards.
struct PlaybackPause {
    std::atomic<bool>* flag;
    bool wasPlaying;
    explicit PlaybackPause(std::atomic<bool>* f) : flag(f), wasPlaying(f && f->load()) {
        if (flag) flag->store(false);
    }
    ~PlaybackPause() {
        if (flag && wasPlaying) flag->store(true);
    }
    PlaybackPause(const PlaybackPause&) = delete;
    PlaybackPause& operator=(const PlaybackPause&) = delete;
};

struct AudioDeviceEntry {
    uint32_t id = 0;
    std::string name;
    int outputChannels = 2;
};

struct AudioOutput {
    bool hasBackend = false;
    int apiKind = kAudioApiNone;
    std::atomic<bool>* playingFlag = nullptr;
    std::vector<AudioDeviceEntry> devices;
    uint32_t deviceId = 0;
    int deviceIndex = -1;
    int requestedRate = 48000;
    int requestedBufferFrames = kDefaultBufferFrames;
    int streamBufferRequest = 0;
    int requestedChannels = 2;
    bool streamOpen = false;
    bool jackCrashed = false;
    std::string message;  // shown by the interface, then cleared

    bool SwitchApi(int api);
    void SwitchDevice(int index);
    void SetBufferSize(int frames);
    bool OpenStreamGuarded(uint32_t id, int rate);
    // Stored API and device names from the preferences.
    void ApplySavedDevice(const std::string& apiName, const std::string& deviceName);
    std::string CurrentDeviceName() const;
    int CurrentOutputChannels() const;
};

// The process-wide holder; null before the shell creates it.
AudioOutput* GetAudioOutput();
void SetAudioOutput(AudioOutput* output);

// The binaural headphone path.
namespace MonitorChain {
void Configure(int sampleRate);
void Reset();
int ConfiguredRate();
}  // namespace MonitorChain

namespace HeadphoneMonitor {
void Reset();
}  // namespace HeadphoneMonitor

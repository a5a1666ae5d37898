#pragma once
// An output holder on the fake device back-end: the listed devices appear
// under ALSA (the first is the default), and the holder has opened it.
#include "audio_device/RtAudio.h"
#include "engine/AudioOutput.h"
#include "tests/audio_device/FakeRtApi.h"

#include <string>
#include <vector>

namespace enginetest {

using rt::audio::fake::FakeDevice;
using rt::audio::fake::FakeRtApi;

inline std::vector<FakeDevice> FakeDevices(const std::vector<std::pair<std::string, uint32_t>>& list) {
    std::vector<FakeDevice> devices;
    for (const auto& [name, channels] : list)
        devices.push_back(rt::audio::fake::MakeFakeDevice(name, channels, 0, devices.empty()));
    return devices;
}

struct FakeOutput {
    rt::audio::fake::ScopedFakeBackends fakes;
    AudioOutput out;

    explicit FakeOutput(const std::vector<FakeDevice>& devices, bool open = true) {
        fakes.apis[kAudioApiAlsa] = devices;
        if (open) {
            out.SelectApi(kAudioApiAlsa);
            out.OpenDefaultDevice(out.requestedRate);
        }
    }
    // The back-end the holder uses now, null when it has none.
    FakeRtApi* Fake() const { return out.backend ? rt::audio::fake::AsFake(*out.backend) : nullptr; }
};

// The device check as the interface meets it once the reopen it handed to
// its worker has ended.
inline void RunDeviceCheck(AudioOutput& out) {
    out.HandleDeviceLoss();
    out.SettleDeviceCheck(kDeviceCheckWaitMs);
}

}  // namespace enginetest

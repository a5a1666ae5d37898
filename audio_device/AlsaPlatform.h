#pragma once
// The few ALSA calls the ALSA back-end makes, behind an interface so that the
// tests can stand in a platform whose waits time out, whose device vanishes
// or whose driver hangs. The system implementation uses libasound.
#include "audio_device/RtApi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rt::audio {

// One PCM of the name hints: `key` is its ALSA name, `name` the first line
// of its description.
struct AlsaEndpoint {
    std::string key;
    std::string name;
    bool output = true;
    bool input = true;
};

// A PCM's configuration: at open, what it was set to; when describing, its
// largest channel count and the rate it prefers.
struct AlsaPcmConfig {
    uint32_t rate = 0;
    SampleFormat format = 0;
    uint32_t channels = 0;
    uint32_t bufferFrames = 0;  // the device's whole buffer
};

// Results of AlsaPcm::wait.
enum class AlsaWait { Ready, TimedOut, Failed };

// One open PCM. Calls return 0 or a negative errno; -ENODEV means the device
// is gone.
class AlsaPcm {
public:
    virtual ~AlsaPcm() = default;
    virtual const AlsaPcmConfig& config() const = 0;
    // Discards anything queued and makes the PCM ready to start again.
    virtual int prepare() = 0;
    virtual AlsaWait wait(uint32_t timeoutMs, int* error) = 0;
    // Frames queued for playback (capture: frames ready to read).
    virtual int padding(uint32_t* frames) = 0;
    // Returns the frames moved or a negative errno; never blocks.
    virtual int write(const void* data, uint32_t frames) = 0;
    virtual int read(void* data, uint32_t frames) = 0;
    // Frames between the application and the listener, 0 when unknown.
    virtual uint32_t latencyFrames() = 0;
};

class AlsaPlatform {
public:
    virtual ~AlsaPlatform() = default;
    virtual std::vector<AlsaEndpoint> listEndpoints() = 0;
    // Opens the PCM briefly to read its channels and preferred rate; false
    // when it cannot be opened in that direction.
    virtual bool describe(const std::string& key, bool capture, AlsaPcmConfig* config) = 0;
    // Opens and configures a PCM near `rate` with `periodFrames` frames per
    // period; null with `error` set on failure.
    virtual std::shared_ptr<AlsaPcm> open(const std::string& key, bool capture, uint32_t rate,
                                          uint32_t periodFrames, std::string* error) = 0;
};

std::shared_ptr<AlsaPlatform> MakeSystemAlsaPlatform();

}  // namespace rt::audio

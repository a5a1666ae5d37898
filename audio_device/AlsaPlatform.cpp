/*
 * Implements the platform interface on libasound: SystemAlsaPlatform lists, probes and opens PCMs,
 * and an opened one is handed out as a SystemPcm that owns the handle. Probing and opening pick
 * the format and channel count through the same helpers, so both follow the same preferences. PCMs
 * are opened non-blocking: the caller waits in wait and then moves frames with read or write,
 * which return 0 when nothing can move yet. The error codes SystemPcm passes on go through
 * Disconnected, so a vanished device shows as -ENODEV.
 */
#include "audio_device/AlsaPlatform.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace rt::audio {

namespace {

// Software PCMs can offer far more channels than real hardware, so the count is capped.
constexpr uint32_t kMaxDeviceChannels = 32;
constexpr uint32_t kPreferredRate = 48000;
// Periods in the device buffer: enough to ride out a late wake-up.
constexpr snd_pcm_uframes_t kPeriodsPerBuffer = 4;

// Wider first; packed 3-byte samples are never chosen.
constexpr struct {
    snd_pcm_format_t alsa;
    SampleFormat format;
} kFormatPreference[] = {
    {SND_PCM_FORMAT_FLOAT_LE, Float32},
    {SND_PCM_FORMAT_S32_LE, Int32},
    {SND_PCM_FORMAT_S24_LE, Int24},
    {SND_PCM_FORMAT_S16_LE, Int16},
};

// libasound prints its own diagnostics (a missing "default" on a machine
// without cards, for one); the back-end reports what matters in its texts.
void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// The error handler is global to the process, so one installation serves all platform objects.
void SilenceAlsaOnce() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(SilentAlsaErrors); });
}

// Owns a string from snd_device_name_get_hint, which the caller must free. A missing hint is null,
// which free accepts.
struct HintString {
    char* text = nullptr;
    ~HintString() { std::free(text); }
};

// Fills format and channels from hardware parameters already narrowed by
// `any`; false when none of the accepted formats is offered.
bool ChooseFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw, AlsaPcmConfig* config) {
    // The first match is also fixed in hw, so the channel count and rate chosen afterwards are
    // ones that go with this format.
    for (const auto& candidate : kFormatPreference) {
        if (snd_pcm_hw_params_test_format(pcm, hw, candidate.alsa) == 0) {
            config->format = candidate.format;
            return snd_pcm_hw_params_set_format(pcm, hw, candidate.alsa) == 0;
        }
    }
    return false;
}

// Returns 0 on failure, which both callers treat as an unusable PCM. A reported maximum of 10000
// becomes 32.
uint32_t MaxChannels(snd_pcm_hw_params_t* hw) {
    unsigned int channels = 0;
    if (snd_pcm_hw_params_get_channels_max(hw, &channels) < 0) return 0;
    return std::min<uint32_t>(channels, kMaxDeviceChannels);
}

// A lost device can surface as some other error, so the PCM's state is checked as well. prepare
// passes its success code through here too, and 0 then becomes -ENODEV if the device is
// disconnected.
int Disconnected(snd_pcm_t* pcm, int error) {
    if (error == -ENODEV || snd_pcm_state(pcm) == SND_PCM_STATE_DISCONNECTED) return -ENODEV;
    return error;
}

class SystemPcm : public AlsaPcm {
public:
    // Takes over an opened PCM; the destructor closes it, so nobody else may.
    SystemPcm(snd_pcm_t* pcm, AlsaPcmConfig config) : pcm(pcm), configuration(config) {}
    ~SystemPcm() override { snd_pcm_close(pcm); }

    const AlsaPcmConfig& config() const override { return configuration; }

    int prepare() override {
        // Dropping stops the PCM at once without playing out what is queued. Only the result of
        // the prepare after it counts.
        snd_pcm_drop(pcm);
        return Disconnected(pcm, snd_pcm_prepare(pcm));
    }

    AlsaWait wait(uint32_t timeoutMs, int* error) override {
        int result = snd_pcm_wait(pcm, static_cast<int>(timeoutMs));
        // -EPIPE is an overrun or underrun and -ESTRPIPE a suspended device. Neither counts as a
        // failure here, and *error stays unset.
        if (result > 0 || result == -EPIPE || result == -ESTRPIPE) return AlsaWait::Ready;  // the write recovers
        if (result == 0) return AlsaWait::TimedOut;
        *error = Disconnected(pcm, result);
        return AlsaWait::Failed;
    }

    int padding(uint32_t* frames) override {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) return Disconnected(pcm, static_cast<int>(avail));
        // For capture the available frames are those ready to read, for playback those free to
        // write, so only playback needs converting.
        if (snd_pcm_stream(pcm) == SND_PCM_STREAM_CAPTURE) {
            *frames = static_cast<uint32_t>(avail);
            return 0;
        }
        // Queued frames are the buffer less its free part: 1024 with 256 free gives 768. After an
        // underrun the available count can exceed the buffer, and the limit keeps the unsigned
        // subtraction from wrapping.
        auto free = static_cast<uint32_t>(std::min<snd_pcm_sframes_t>(avail, configuration.bufferFrames));
        *frames = configuration.bufferFrames - free;
        return 0;
    }

    int write(const void* data, uint32_t frames) override {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, data, frames);
        // A full buffer is no error in non-blocking mode; it counts as 0 frames moved. The count
        // can also be smaller than asked for, so the caller has to go by the result.
        if (written == -EAGAIN) return 0;
        return written < 0 ? Disconnected(pcm, static_cast<int>(written)) : static_cast<int>(written);
    }

    int read(void* data, uint32_t frames) override {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm, data, frames);
        // Likewise, no captured frames yet reads as 0.
        if (got == -EAGAIN) return 0;
        return got < 0 ? Disconnected(pcm, static_cast<int>(got)) : static_cast<int>(got);
    }

    uint32_t latencyFrames() override {
        snd_pcm_sframes_t delay = 0;
        // The delay can turn negative after an underrun; that and a failed query both count as
        // unknown.
        if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0) return 0;
        return static_cast<uint32_t>(delay);
    }

private:
    snd_pcm_t* pcm;
    AlsaPcmConfig configuration;
};

class SystemAlsaPlatform : public AlsaPlatform {
public:
    std::vector<AlsaEndpoint> listEndpoints() override {
        std::vector<AlsaEndpoint> endpoints;
        void** hints = nullptr;
        // Card -1 asks for the PCMs of all cards. The list ends with a null pointer and is
        // released as a whole after the loop.
        if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return endpoints;
        for (void** hint = hints; *hint; ++hint) {
            HintString key{snd_device_name_get_hint(*hint, "NAME")};
            // The name is what opens the PCM, so an entry without one is of no use.
            if (!key.text) continue;
            HintString description{snd_device_name_get_hint(*hint, "DESC")};
            HintString direction{snd_device_name_get_hint(*hint, "IOID")};
            AlsaEndpoint endpoint;
            endpoint.key = key.text;
            endpoint.name = description.text ? description.text : key.text;
            // Without a line break, find returns npos and substr keeps the whole text.
            endpoint.name = endpoint.name.substr(0, endpoint.name.find('\n'));
            // A missing IOID means the PCM works in both directions, which the endpoint's defaults
            // already say.
            if (direction.text) {
                endpoint.output = std::strcmp(direction.text, "Output") == 0;
                endpoint.input = std::strcmp(direction.text, "Input") == 0;
            }
            endpoints.push_back(std::move(endpoint));
        }
        snd_device_name_free_hint(hints);
        return endpoints;
    }

    bool describe(const std::string& key, bool capture, AlsaPcmConfig* config) override {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, key.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK) < 0)
            return false;
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        // The parameters are only narrowed here, never installed on the device, so bufferFrames is
        // left as it was.
        bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 && ChooseFormat(pcm, hw, config);
        if (ok) {
            config->channels = MaxChannels(hw);
            unsigned int rate = kPreferredRate;
            // The nearest rate on offer is returned: a device that runs only at 44100 reports
            // 44100.
            ok = config->channels > 0 && snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) >= 0;
            config->rate = rate;
        }
        snd_pcm_close(pcm);
        return ok;
    }

    std::shared_ptr<AlsaPcm> open(const std::string& key, bool capture, uint32_t rate, uint32_t periodFrames,
                                  std::string* error) override {
        snd_pcm_t* pcm = nullptr;
        int result = snd_pcm_open(&pcm, key.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                                  SND_PCM_NONBLOCK);
        if (result < 0) {
            *error = snd_strerror(result);
            return nullptr;
        }
        AlsaPcmConfig config;
        // Until a SystemPcm owns the handle, a failure has to close it here.
        const char* failed = Configure(pcm, rate, periodFrames, &config);
        if (failed) {
            *error = failed;
            snd_pcm_close(pcm);
            return nullptr;
        }
        return std::make_shared<SystemPcm>(pcm, config);
    }

private:
    // Returns null, or the step that failed.
    static const char* Configure(snd_pcm_t* pcm, uint32_t rate, uint32_t periodFrames, AlsaPcmConfig* config) {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        if (snd_pcm_hw_params_any(pcm, hw) < 0) return "no hardware parameters";
        if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return "no interleaved access";
        // Each setting narrows what is left for the next, so format and channel count take
        // precedence over the rate, and the rate over the period and buffer sizes.
        if (!ChooseFormat(pcm, hw, config)) return "no usable sample format";
        config->channels = MaxChannels(hw);
        if (config->channels == 0 || snd_pcm_hw_params_set_channels(pcm, hw, config->channels) < 0)
            return "channel count refused";
        unsigned int granted = rate;
        if (snd_pcm_hw_params_set_rate_near(pcm, hw, &granted, nullptr) < 0) return "sample rate refused";
        // The granted rate can differ from the one asked for, so callers must use this one.
        config->rate = granted;
        snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(periodFrames, 1);
        // The period and buffer sizes are wishes, so their results are not checked: a period of
        // 480 asks for a buffer of 1920. The sizes the device settled on are read back once the
        // parameters are installed.
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
        snd_pcm_uframes_t buffer = period * kPeriodsPerBuffer;
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
        if (snd_pcm_hw_params(pcm, hw) < 0) return "hardware parameters refused";
        snd_pcm_hw_params_get_buffer_size(hw, &buffer);
        snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
        config->bufferFrames = static_cast<uint32_t>(buffer);

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        // avail_min makes a wait wake up when a whole period can be moved. The start threshold
        // lets playback start by itself once one period has been written, without an explicit
        // start call.
        if (snd_pcm_sw_params_current(pcm, sw) < 0 || snd_pcm_sw_params_set_avail_min(pcm, sw, period) < 0 ||
            snd_pcm_sw_params_set_start_threshold(pcm, sw, period) < 0 || snd_pcm_sw_params(pcm, sw) < 0)
            return "software parameters refused";
        if (snd_pcm_prepare(pcm) < 0) return "prepare failed";
        return nullptr;
    }
};

}  // namespace

std::shared_ptr<AlsaPlatform> MakeSystemAlsaPlatform() {
    // Done before the platform exists, so its first listing or open is already quiet.
    SilenceAlsaOnce();
    return std::make_shared<SystemAlsaPlatform>();
}

}  // namespace rt::audio

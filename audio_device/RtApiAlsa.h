#pragma once
// The ALSA back-end: PCMs listed by their ALSA names, one stream thread per
// start that runs the callback, converts, resamples to the PCM's rate and
// feeds the PCM through a ring buffer. Start, stop, abort and close run under
// the stream lock, and a stream thread that does not exit within 2 s of a
// stop is abandoned, so a hung driver never holds the caller longer.
#include "audio_device/AlsaPlatform.h"
#include "audio_device/RtApi.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rt::audio {

// How often a resting render stream still asks its device whether it is
// there, so a device lost while nothing plays is told within about this.
inline constexpr int kAlsaRestCheckMs = 1000;

// Shared by the back-end and the stream thread of one start, so that an
// abandoned thread can still read it after the back-end has moved on.
struct AlsaThreadLink {
    std::atomic<bool> abandoned{false};  // only ever set from false to true
    std::atomic<bool> stopping{false};
    // Orders the thread's writes to the back-end against abandonment: a
    // thread that sees `abandoned` clear under it may touch the back-end.
    std::mutex lock;
    std::condition_variable ended;
    bool finished = false;
    // Buffers the abandoned thread may still use, freed with the last holder.
    std::vector<std::unique_ptr<char[]>> orphans;
    // A rest: the thread sleeps on wakeFd (an eventfd) while `resting`;
    // wakeCount moves with every wake so one that lands as the thread lies
    // down is never lost.
    int wakeFd = -1;
    std::atomic<bool> resting{false};
    std::atomic<uint64_t> wakeCount{0};
    // Rests begun and device checks made while resting, for the diagnostics.
    std::atomic<uint64_t> rests{0};
    std::atomic<uint64_t> restChecks{0};
    AlsaThreadLink();
    ~AlsaThreadLink();
    AlsaThreadLink(const AlsaThreadLink&) = delete;
    AlsaThreadLink& operator=(const AlsaThreadLink&) = delete;
    // Lock-free for the caller: one counter step, and a write to wakeFd only
    // while the thread rests.
    void wake();
};

// The stream record's apiHandle: the open PCM of each direction.
struct AlsaStreamHandle {
    std::shared_ptr<AlsaPcm> pcm[2];
};

class RtApiAlsa : public RtApi {
public:
    explicit RtApiAlsa(std::shared_ptr<AlsaPlatform> platform = MakeSystemAlsaPlatform());
    ~RtApiAlsa() override;

    ApiKind apiKind() const override { return kAudioApiAlsa; }
    // The "default" PCM, else the first output but the null device, which
    // is only ever chosen by hand; 0 when there is none.
    uint32_t getDefaultOutputDevice() override;
    void probeDevices() override;
    bool probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                         uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                         StreamOptions* options) override;
    ErrorType startStream() override;
    ErrorType stopStream() override;
    ErrorType abortStream() override;
    void closeStream() override;
    void wakeStream() override;

    // Waits up to the join limit for the stream thread; on time-out abandons
    // it. True when the thread ended or there was none.
    bool joinStreamThread();

    std::shared_ptr<AlsaPlatform> platform;
    std::shared_ptr<AlsaThreadLink> abandonSignal;
    bool threadAbandoned = false;
    // Taken by the next start; tests lengthen it so only a wake ends a rest.
    int restCheckMs = kAlsaRestCheckMs;

private:
    ErrorType stopOrAbort(bool abort);
    AlsaStreamHandle* handle() const { return static_cast<AlsaStreamHandle*>(stream.apiHandle); }
};

}  // namespace rt::audio

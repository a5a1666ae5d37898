/*
 * Runs audio streams on ALSA PCMs, with one thread per started stream that moves blocks between
 * the user callback and the devices. probeDeviceOpen opens the PCMs and fills the stream record;
 * startStream copies what the thread needs into a ThreadSetup, and RunStream works from that copy.
 * An AlsaThreadLink carries stopping, waking, finishing and abandonment between the two sides: a
 * thread that does not end in time is cut loose and must not touch the back-end from then on.
 * Captured sound goes from PCM through ring and resampler to the callback, and rendered sound from
 * the callback through resampler and ring to the PCM.
 */
#include "audio_device/RtApiAlsa.h"

#include "audio_device/AlsaStream.h"
#include "audio_device/StreamThreadNames.h"
#include "core/ThreadGuards.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <iterator>
#include <thread>

namespace rt::audio {

namespace {

constexpr const char* kDefaultPcm = "default";
// ALSA's null PCM discards what it is given, so getDefaultOutputDevice passes over it when it has
// to pick an output.
constexpr const char* kNullPcm = "null";
constexpr uint32_t kDefaultBufferFrames = 256;
constexpr int32_t kRealtimePriority = 15;
// The messages in stopOrAbort name this limit as 2 s, so the two have to change together.
constexpr auto kJoinLimit = std::chrono::milliseconds(2000);
// Counts timeouts in a row; a wait that ends Ready sets the count back to 0.
constexpr uint32_t kMaxConsecutiveTimeouts = 4;
// The longest a paced stream sleeps at once, so a stop is seen quickly.
constexpr auto kPaceSliceLimit = std::chrono::milliseconds(20);
// A write the PCM took nothing of: a short breath before the next try.
constexpr auto kRefusedWriteRest = std::chrono::milliseconds(1);
// Silence the callback called resting, written before the render stream
// stops feeding the device; short pauses between sounds keep it running.
constexpr double kRestHoldSeconds = 1.0;

constexpr const char* kRemovedText = "RtApiAlsa::alsaThread: the render device was removed (ENODEV).";
constexpr const char* kCaptureRemovedText = "RtApiAlsa::alsaThread: the capture device was removed (ENODEV).";
constexpr const char* kNoEventText = "RtApiAlsa::alsaThread: the render device stopped responding (no buffer event).";

// Everything one start's thread needs, taken under the stream lock so the
// thread reads nothing of the back-end afterwards.
struct ThreadSetup {
    std::shared_ptr<AlsaThreadLink> link;
    // Shared with the stream's handle, so a PCM stays open under an abandoned thread even after
    // the stream was closed.
    std::shared_ptr<AlsaPcm> pcm[2];
    AudioStreamCallback callback;
    DeviceErrorCallback errorCallback;
    void* userData = nullptr;
    uint32_t bufferFrames = 0;
    uint32_t sampleRate = 0;
    uint32_t deviceChannels[2] = {0, 0};
    SampleFormat deviceFormat[2] = {0, 0};
    bool needsConversion[2] = {false, false};
    RtApi::ConversionPlan conversion[2];
    // Plain pointers into the record's userBuffer arrays. When a thread is abandoned,
    // joinStreamThread moves those arrays into link->orphans, and the link held above keeps them
    // alive for it.
    char* userBuffer[2] = {nullptr, nullptr};
    size_t userBytes[2] = {0, 0};
    int32_t priority = 0;
    int restCheckMs = kAlsaRestCheckMs;
};

// Zero or less keeps the normal scheduling. Other values are clamped into the range SCHED_FIFO
// allows, and a refusal is not an error: the stream then runs at normal priority.
void RaisePriority(int32_t priority) {
    if (priority <= 0) return;
    sched_param param{};
    param.sched_priority = std::clamp(priority, sched_get_priority_min(SCHED_FIFO), sched_get_priority_max(SCHED_FIFO));
    int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    // Shared by the streams of the process, so a refusal is printed once and not at each start.
    // pthread_setschedparam returns its error number, which is why errno is not used.
    static std::atomic<bool> refusalLogged{false};
    if (result != 0 && !refusalLogged.exchange(true))
        std::printf("[Audio] Real-time scheduling refused (%s); streams run at normal priority.\n",
                    std::strerror(result));
}

// One direction's working state inside the stream thread.
struct Direction {
    AlsaPcm* pcm = nullptr;
    AlsaPcmConfig config;
    uint32_t channels = 0;
    uint32_t sampleBytes = 0;
    // Above 1 when the device is the faster side: a 48000 device under a 44100 stream takes about
    // 1.088 device frames per stream frame.
    float ratio = 1.0f;  // device rate / stream rate
    std::unique_ptr<AlsaResampler> resampler;
    AlsaRingBuffer ring;
    std::unique_ptr<char[]> deviceBuffer;  // bufferFrames frames at the stream rate
    std::unique_ptr<char[]> convBuffer;    // resampled frames at the device rate
    std::unique_ptr<char[]> pcmBuffer;     // one device buffer, for the PCM calls
    uint32_t pendingFrames = 0;  // render: the front of pcmBuffer the PCM has not taken yet
    size_t frameBytes() const { return size_t(channels) * sampleBytes; }
};

// Holds a render stream to real time when its device takes every write at
// once (the null device, a sink that discards): such a device never makes
// the stream wait, and the stream would run as fast as the engine renders.
// Writes may lead the clock by one device buffer; a device that keeps frames
// queued paces itself and restarts the count.
struct RealTimePace {
    using Clock = std::chrono::steady_clock;
    // The moment of the first write since counting began; frames is counted from there.
    Clock::time_point start;
    uint64_t frames = 0;
    bool counting = false;

    // Frames still queued show that the device keeps time itself, so the next wrote() begins a new
    // count at its own moment.
    void deviceHolds(bool queued) {
        if (queued) counting = false;
    }
    // When the frames written so far, less one device buffer, are due.
    Clock::time_point wrote(uint32_t written, uint32_t bufferFrames, uint32_t rate) {
        if (!counting) {
            start = Clock::now();
            frames = 0;
            counting = true;
        }
        // With a 1024-frame buffer at 48000, 5824 frames written are due (5824 - 1024) / 48000 =
        // 0.1 s after start. Up to 1024 frames the due time is start itself, so the caller does
        // not sleep.
        frames += written;
        if (rate == 0 || frames <= bufferFrames) return start;
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(double(frames - bufferFrames) / rate));
    }
};

// How the thread ended: an empty text ends it quietly.
struct ThreadEnd {
    std::string text;
    ErrorType type = DriverError;
    bool disconnected = false;
    // The message must not be empty: a non-empty text is what ends the loop in RunStream and what
    // gets reported.
    void fail(const char* message, ErrorType errorType = DriverError) {
        text = message;
        type = errorType;
    }
    // For capture the removed flag makes no difference, as one text covers both cases.
    // disconnected is passed on to stream.deviceDisconnected when the thread ends.
    void lose(bool removed, StreamMode direction = Output) {
        fail(direction == Input ? kCaptureRemovedText : removed ? kRemovedText : kNoEventText, DeviceDisconnect);
        disconnected = true;
    }
};

// A null pcm means the direction is not used: that counts as success and leaves d.pcm null, which
// RunStream tests throughout. On false, end holds the reason.
bool SetUpDirection(Direction& d, AlsaPcm* pcm, const ThreadSetup& s, StreamMode mode, ThreadEnd& end) {
    d.pcm = pcm;
    if (!pcm) return true;
    const bool render = mode == Output;
    if (int error = pcm->prepare(); error < 0) {
        if (error == -ENODEV)
            end.lose(true, mode);
        else
            end.fail(render ? "RtApiAlsa::alsaThread: Unable to start render stream."
                            : "RtApiAlsa::alsaThread: Unable to start capture stream.");
        return false;
    }
    d.config = pcm->config();
    d.channels = s.deviceChannels[mode];
    d.sampleBytes = SampleFormatBytes(s.deviceFormat[mode]);
    d.ratio = s.sampleRate ? float(d.config.rate) / float(s.sampleRate) : 1.0f;
    // Render converts from the stream's rate to the device's and capture the other way round, so
    // the two rates swap places.
    d.resampler = render ? std::make_unique<AlsaResampler>(s.deviceFormat[mode], d.channels, s.sampleRate, d.config.rate)
                         : std::make_unique<AlsaResampler>(s.deviceFormat[mode], d.channels, d.config.rate, s.sampleRate);
    if (!d.resampler->valid()) {
        end.fail("RtApiAlsa::alsaThread: Unable to retrieve device mix format.");
        return false;
    }
    // Rounded up to whole device frames: a 256-frame block at 44100 on a 48000 device is 278.6, so
    // 279, and the render ring is sized for 280 frames.
    const auto blockFrames = static_cast<uint32_t>(std::ceil(double(s.bufferFrames) * d.ratio));
    // One frame beyond the block's share: the resampler may release a frame
    // it held back. Render holds one block, so the sound never queues more
    // than the device buffer and a block ahead of the listener; capture keeps
    // a device buffer more to ride out a late callback.
    const uint32_t ringFrames = (blockFrames + 1) + (render ? 0 : d.config.bufferFrames);
    d.ring.resize(ringFrames * d.channels + 1, d.sampleBytes);
    // With nothrow a failed allocation gives null, which the check below turns into a MemoryError
    // end instead of an exception leaving the thread. convBuffer gets twice the block's share, 2 *
    // 280 = 560 frames for the 279-frame block above.
    d.convBuffer.reset(new (std::nothrow) char[2 * size_t(blockFrames + 1) * d.frameBytes()]());
    d.deviceBuffer.reset(new (std::nothrow) char[size_t(s.bufferFrames) * d.frameBytes()]());
    d.pcmBuffer.reset(new (std::nothrow) char[size_t(d.config.bufferFrames) * d.frameBytes()]());
    if (!d.convBuffer || !d.deviceBuffer || !d.pcmBuffer) {
        end.fail("RtApiAlsa::alsaThread: Error allocating device buffer memory.", MemoryError);
        return false;
    }
    return true;
}

// Relies on the eventfd being non-blocking: one read returns the count and resets it, and the next
// fails and ends the loop. A negative fd is skipped.
void DrainWakes(int fd) {
    uint64_t count = 0;
    while (fd >= 0 && ::read(fd, &count, sizeof count) > 0) {
    }
}

// Stops feeding the render PCM until a wake, a stop or a lost device; the
// PCM is left prepared and empty, so the next write starts it afresh.
// wakesBefore is the wake count read before the callback that asked for the
// rest: a wake since then ends it at once. False when the thread must end.
template <typename Leaving>
bool RestUntilWoken(Direction& render, AlsaThreadLink& link, uint64_t wakesBefore, int checkMs, ThreadEnd& end,
                    const Leaving& leaving) {
    if (int error = render.pcm->prepare(); error < 0) {
        // Asked before the error is looked at, so an abandoned thread ends without a message.
        if (link.abandoned) return false;
        if (error == -ENODEV) end.lose(true);
        else end.fail("RtApiAlsa::alsaThread: Unable to start render stream.");
        return false;
    }
    // Must be set before wakeCount is compared. wake() raises the count first and reads resting
    // second, so either it sees the flag and writes the eventfd, or the loop condition sees the
    // new count. In the other order a wake could fall between the two and be slept through.
    link.resting.store(true);
    link.rests.fetch_add(1);
    // Clears signals left from earlier. A wake that lands just before this drain is not lost,
    // because its count went up before its write.
    DrainWakes(link.wakeFd);
    bool keepGoing = true;
    while (!leaving() && link.wakeCount.load() == wakesBefore) {
        pollfd wakeSignal{link.wakeFd, POLLIN, 0};
        const int polled = link.wakeFd >= 0 ? ::poll(&wakeSignal, 1, checkMs) : -1;
        if (polled > 0) break;
        if (polled < 0 && errno != EINTR) break;  // no way to sleep: feed the device again
        if (polled < 0) continue;
        // The poll timed out. No writes are made during a rest, so this probe is what notices a
        // device that went away. -EPIPE only says that the PCM ran dry and does not end the rest.
        link.restChecks.fetch_add(1);
        uint32_t queued = 0;
        const int probe = render.pcm->padding(&queued);
        if (link.abandoned) {
            keepGoing = false;
            break;
        }
        if (probe < 0 && probe != -EPIPE) {
            end.lose(probe == -ENODEV);
            keepGoing = false;
            break;
        }
    }
    link.resting.store(false);
    DrainWakes(link.wakeFd);
    // A stop wakes the thread through the same eventfd, so the flags are asked once more before
    // the caller feeds the device again.
    return keepGoing && !leaving();
}

// Each turn of the loop moves as far as it can through pull, callback, push and device wait.
// callbackPulled says that the callback's input is ready or not needed, callbackPushed that its
// last output was queued. The callback runs only when both are set, and a step that could not
// finish is tried again on the next turn.
void RunStream(RtApiAlsa* api, ThreadSetup& s) {
    NameCurrentThread(kAlsaStreamThreadName);
    const std::shared_ptr<AlsaThreadLink>& link = s.link;
    RaisePriority(s.priority);
    ThreadEnd end;
    Direction render, capture;
    // stopping asks for an orderly end that someone waits for; abandoned means the wait was given
    // up and api may be gone.
    auto leaving = [&] { return link->abandoned.load() || link->stopping.load(); };

    // When either setup fails the loop is skipped, but the common end below still runs, so the
    // state returns to Stopped and the error is reported.
    if (SetUpDirection(capture, s.pcm[Input].get(), s, Input, end) &&
        SetUpDirection(render, s.pcm[Output].get(), s, Output, end)) {
        const uint32_t waitTimeout = render.pcm ? AlsaWaitTimeout(render.config.bufferFrames, render.config.rate)
                                                : AlsaWaitTimeout(0, 0);
        const double blockSeconds = s.sampleRate ? double(s.bufferFrames) / s.sampleRate : 0.0;
        bool callbackPulled = false, callbackPushed = true, callbackStopped = false, renderedOnce = false;
        bool inputOverflow = false;
        uint32_t convFrames = 0, captureFill = 0, consecutiveTimeouts = 0;
        RealTimePace pace;
        // Only a render-only stream rests: a capture keeps its device running.
        const bool mayRest = render.pcm && !capture.pcm;
        // At 48000 this is 48000 frames, which 256-frame blocks reach after 188 resting callbacks
        // in a row (48128 frames).
        const uint64_t restHoldFrames = static_cast<uint64_t>(std::ceil(kRestHoldSeconds * s.sampleRate));
        uint64_t restingFrames = 0, restWakes = 0;

        while (!leaving() && end.text.empty()) {
            // Capture pull: one callback buffer at the stream rate, or wait for more.
            if (!callbackPulled && callbackPushed) {
                if (!capture.pcm) {
                    callbackPulled = true;
                } else {
                    char* target = capture.deviceBuffer.get();
                    // Takes deviceFrames from the ring and resamples them behind what captureFill
                    // already holds, passing on how much room the block has left. When the ring
                    // refuses the pull, captureFill stays as it was.
                    auto pullInto = [&](uint32_t deviceFrames) {
                        if (!capture.ring.pull(capture.convBuffer.get(), deviceFrames * capture.channels)) return false;
                        uint32_t produced = 0;
                        capture.resampler->convert(target + captureFill * capture.frameBytes(), capture.convBuffer.get(),
                                                   deviceFrames, produced, int(s.bufferFrames - captureFill));
                        captureFill += produced;
                        return true;
                    };
                    // Most of the block is taken at once, rounded down, and the rest frame by
                    // frame: 256 frames at 48000 from a 44100 device need 235.2, so 235 come
                    // first. A block still short keeps its captureFill, and the next turn goes on
                    // with single frames.
                    if (captureFill == 0) pullInto(static_cast<uint32_t>(std::floor(s.bufferFrames * capture.ratio)));
                    while (captureFill > 0 && captureFill < s.bufferFrames && pullInto(1)) {
                    }
                    if (captureFill == s.bufferFrames) {
                        captureFill = 0;
                        callbackPulled = true;
                        // Without conversion the format and channel count are the same on both
                        // sides, so userBytes is also the size of the device block.
                        if (s.needsConversion[Input])
                            ConvertSampleFrames(s.userBuffer[Input], target, s.conversion[Input], s.bufferFrames);
                        else
                            std::memcpy(s.userBuffer[Input], target, s.userBytes[Input]);
                    }
                }
            }

            // The callback, only once the previous block is queued.
            if (callbackPulled && callbackPushed && !callbackStopped) {
                double time = 0.0;
                {
                    // abandoned is set under this same lock, so while it is held and the flag is
                    // clear the back-end is still there. It is released before the callback, so a
                    // slow callback cannot keep joinStreamThread from giving up.
                    std::lock_guard<std::mutex> guard(link->lock);
                    if (link->abandoned) break;
                    time = api->streamPosition();
                }
                uint32_t status = inputOverflow ? InputOverflow : 0;
                inputOverflow = false;
                // Read before the callback, so that a wake arriving while it runs makes the counts
                // differ and RestUntilWoken returns instead of sleeping.
                const uint64_t wakesBefore = link->wakeCount.load();
                int result = s.callback ? s.callback(s.userBuffer[Output], s.userBuffer[Input], s.bufferFrames, time,
                                                     status, s.userData)
                                        : CallbackContinue;
                {
                    std::lock_guard<std::mutex> guard(link->lock);
                    if (link->abandoned) break;
                    // A 256-frame block at 48000 moves the position on by about 5.3 ms.
                    api->setStreamPosition(time + blockSeconds);
                }
                if (result == CallbackStop || result == CallbackAbort) {
                    callbackStopped = true;
                    break;
                }
                if (result == CallbackResting) {
                    restingFrames += s.bufferFrames;
                    restWakes = wakesBefore;
                } else {
                    // One block that is not resting starts the count again, so short pauses never
                    // add up to a rest.
                    restingFrames = 0;
                }
                convFrames = 0;
                callbackPushed = false;
                // Without a render side there is nothing to queue, so the next callback waits for
                // captured input alone.
                if (!render.pcm) callbackPushed = true;
            }

            // Render push: a block the ring refused is kept for the next turn.
            if (render.pcm && callbackPulled && !callbackPushed) {
                // Zero means that this block has not been resampled yet. A block the ring refused
                // keeps its count, so the retry pushes the same samples and does not feed them to
                // the resampler twice.
                if (convFrames == 0) {
                    const char* source = s.userBuffer[Output];
                    if (s.needsConversion[Output]) {
                        ConvertSampleFrames(render.deviceBuffer.get(), source, s.conversion[Output], s.bufferFrames);
                        source = render.deviceBuffer.get();
                    }
                    render.resampler->convert(render.convBuffer.get(), source, s.bufferFrames, convFrames);
                }
                // A block the resampler held back whole has nothing to queue.
                callbackPushed = convFrames == 0 || render.ring.push(render.convBuffer.get(), convFrames * render.channels);
            }

            // Capture read: whatever the PCM has, as far as the ring takes it.
            if (capture.pcm && !callbackPulled) {
                int error = 0;
                // Reached when the pull above found too little for a block. A failure other than
                // -ENODEV is not judged here: the padding call that follows decides whether the
                // stream goes on.
                AlsaWait waited = capture.pcm->wait(waitTimeout, &error);
                if (link->abandoned) break;
                if (waited == AlsaWait::Failed && error == -ENODEV) {
                    end.lose(true, Input);
                    break;
                }
                if (waited == AlsaWait::TimedOut && leaving()) break;
                uint32_t ready = 0;
                int result = capture.pcm->padding(&ready);
                if (link->abandoned) break;
                if (result == -EPIPE) {
                    // An overrun: frames were lost but the device is still there, so the PCM is
                    // prepared again and the next callback is told with InputOverflow.
                    capture.pcm->prepare();
                    inputOverflow = true;
                    ready = 0;
                } else if (result < 0) {
                    if (result == -ENODEV) end.lose(true, Input);
                    else end.fail("RtApiAlsa::alsaThread: Unable to retrieve capture buffer.");
                    break;
                }
                // Limited by what is ready, what pcmBuffer can hold and what the ring still has
                // room for, so the push below fits.
                uint32_t frames = std::min({ready, capture.config.bufferFrames, capture.ring.space() / capture.channels});
                if (frames > 0) {
                    int got = capture.pcm->read(capture.pcmBuffer.get(), frames);
                    if (link->abandoned) break;
                    if (got == -EPIPE) {
                        capture.pcm->prepare();
                        inputOverflow = true;
                    } else if (got < 0) {
                        if (got == -ENODEV) end.lose(true, Input);
                        else end.fail("RtApiAlsa::alsaThread: Unable to release capture buffer.");
                        break;
                    } else if (got > 0) {
                        capture.ring.push(capture.pcmBuffer.get(), uint32_t(got) * capture.channels);
                    }
                }
            }

            // Render wait and write, only while a rendered block waits for
            // the ring: each wake moves the ring into the PCM, the waiting
            // block follows into the ring, and the next render comes with
            // the PCM full and the ring one block deep, always the same
            // distance from the listener.
            if (render.pcm && callbackPulled && !callbackPushed) {
                {
                    int error = 0;
                    AlsaWait waited = render.pcm->wait(waitTimeout, &error);
                    if (waited == AlsaWait::Ready) {
                        consecutiveTimeouts = 0;
                    } else {
                        if (leaving()) break;
                        if (waited == AlsaWait::Failed) {
                            // A failed wait counts as a lost device whatever its code; -ENODEV
                            // only chooses the message.
                            end.lose(error == -ENODEV);
                            break;
                        }
                        // One timeout does not prove the device lost, so the PCM is asked as well.
                        // The first three timeouts in a row go on to the write below, and the
                        // fourth ends the stream.
                        uint32_t queued = 0;
                        int probe = render.pcm->padding(&queued);
                        if (link->abandoned) break;
                        if (probe < 0 && probe != -EPIPE) {
                            end.lose(probe == -ENODEV);
                            break;
                        }
                        if (++consecutiveTimeouts >= kMaxConsecutiveTimeouts) {
                            end.lose(false);
                            break;
                        }
                    }
                }

                // Render write: what the PCM has room for, first what it
                // left of the last write, then the ring.
                uint32_t queued = 0;
                bool ranDry = false;
                int result = render.pcm->padding(&queued);
                if (link->abandoned) break;
                if (result == -EPIPE) {
                    render.pcm->prepare();
                    ranDry = true;
                    // After the prepare the whole device buffer is free.
                    queued = 0;
                } else if (result < 0) {
                    if (result == -ENODEV) end.lose(true);
                    else end.fail("RtApiAlsa::alsaThread: Unable to retrieve render buffer padding.");
                    break;
                } else if (queued == 0 && renderedOnce) {
                    // An empty buffer is a dry run only after something was written: renderedOnce
                    // keeps the first write of a stream, and the first after a rest, out of the
                    // underrun count.
                    ranDry = true;
                }
                if (ranDry) audioUnderrunCount.fetch_add(1, std::memory_order_relaxed);
                pace.deviceHolds(queued > 0);
                const size_t frameBytes = render.frameBytes();
                char* pending = render.pcmBuffer.get();
                // The min keeps the unsigned subtraction from wrapping: a queued count above the
                // buffer size gives 0 free frames and not a huge number.
                const uint32_t freeFrames = render.config.bufferFrames - std::min(queued, render.config.bufferFrames);
                // With a 1024-frame buffer, 768 frames queued and 56 pending, 256 are free, so up
                // to 200 more come from the ring and at most 256 are offered.
                if (render.pendingFrames < freeFrames) {
                    const uint32_t take =
                        std::min(freeFrames - render.pendingFrames, render.ring.queued() / render.channels);
                    if (take > 0 && render.ring.pull(pending + render.pendingFrames * frameBytes, take * render.channels))
                        render.pendingFrames += take;
                }
                const uint32_t offered = std::min(render.pendingFrames, freeFrames);
                if (offered > 0) {
                    int written = render.pcm->write(pending, offered);
                    if (link->abandoned) break;
                    if (written == -EPIPE) {
                        render.pcm->prepare();
                        audioUnderrunCount.fetch_add(1, std::memory_order_relaxed);
                        // Tried once more after the prepare. A second -EPIPE is handled below like
                        // other failed writes and ends the stream.
                        written = render.pcm->write(pending, offered);
                    }
                    if (written < 0) {
                        if (written == -ENODEV) end.lose(true);
                        else end.fail("RtApiAlsa::alsaThread: Unable to release render buffer.");
                        break;
                    }
                    // Plugin PCMs (pulse, pipewire, dmix) may take part of a
                    // write: the rest is written first next time.
                    const uint32_t took = std::min(uint32_t(written), render.pendingFrames);
                    render.pendingFrames -= took;
                    // If 200 of 256 frames were taken, the other 56 move to the front, where the
                    // next pull from the ring appends behind them. The two ranges may overlap,
                    // hence memmove.
                    if (render.pendingFrames > 0)
                        std::memmove(pending, pending + took * frameBytes, render.pendingFrames * frameBytes);
                    renderedOnce = true;
                    if (took == 0) std::this_thread::sleep_for(kRefusedWriteRest);
                    const auto due = pace.wrote(took, render.config.bufferFrames, render.config.rate);
                    // Sleeps in slices of at most 20 ms and looks at the stop flags in between.
                    // When the device had frames queued, the count has just restarted and the due
                    // time is already reached.
                    while (!leaving() && RealTimePace::Clock::now() < due)
                        std::this_thread::sleep_for(
                            std::min<RealTimePace::Clock::duration>(due - RealTimePace::Clock::now(), kPaceSliceLimit));
                }
            }

            if (mayRest && callbackPushed && restingFrames >= restHoldFrames) {
                // Reset before the rest, so a full second of resting blocks is needed again after
                // the wake.
                restingFrames = 0;
                if (!RestUntilWoken(render, *link, restWakes, s.restCheckMs, end, leaving)) break;
                // What was queued behind the rest is silence: the sound that
                // woke the stream goes to the device first.
                render.ring.clear();
                render.pendingFrames = 0;
                renderedOnce = false;
                consecutiveTimeouts = 0;
                // Makes the pace start a new count at the next write. Otherwise the time spent
                // resting would count as play time, and the stream could run ahead by that much.
                pace.deviceHolds(true);
            }

            if (callbackPushed) callbackPulled = false;
        }
    }

    // The end: only a thread still linked touches the back-end.
    {
        // joinStreamThread waits for finished and sets abandoned under this lock, so this block
        // either runs whole while the back-end still waits, or finds abandoned set and leaves api
        // alone. A stop asked for by the callback ends here too, with the state back at Stopped.
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->abandoned) {
            end.text.clear();
        } else {
            // Only stored here; the report follows after the lock is released, so the owner's
            // error callback does not run under the link's lock.
            if (!end.text.empty()) api->setError(end.type, end.text);
            if (end.disconnected) api->stream.deviceDisconnected = true;
            api->stream.state = Stopped;
        }
        link->finished = true;
    }
    link->ended.notify_all();
    // Reported through the thread's own copy of the callback: once the link
    // is released the back-end may be gone.
    if (!end.text.empty()) EmitDeviceError(s.errorCallback, end.type, end.text);
}

}  // namespace

// Non-blocking because DrainWakes reads until nothing is left. If eventfd fails, wakeFd is
// negative and wake() only raises the count.
AlsaThreadLink::AlsaThreadLink() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

AlsaThreadLink::~AlsaThreadLink() {
    if (wakeFd >= 0) ::close(wakeFd);
}

// The count goes up whether or not the thread rests, and the eventfd is written only during a
// rest, so waking a busy stream makes no system call. Raising the count before reading resting is
// the other half of the order RestUntilWoken relies on.
void AlsaThreadLink::wake() {
    wakeCount.fetch_add(1);
    if (resting.load() && wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }
}

RtApiAlsa::RtApiAlsa(std::shared_ptr<AlsaPlatform> platform) : platform(std::move(platform)) {}

// Closing has to happen here, because the base destructor can no longer reach this class's
// closeStream. A thread still joinable when the record is destroyed would end the process through
// std::terminate.
RtApiAlsa::~RtApiAlsa() {
    if (stream.state != Closed || stream.apiHandle) closeStream();
}

void RtApiAlsa::probeDevices() {
    if (!platform) return;
    std::vector<AlsaEndpoint> endpoints = platform->listEndpoints();
    std::vector<std::string> keys;
    keys.reserve(endpoints.size());
    for (const AlsaEndpoint& endpoint : endpoints) keys.push_back(endpoint.key);

    updateDeviceList(keys, [&](const std::string& key, DeviceInfo& info) {
        // The result is used without a check because the keys were built from these same
        // endpoints.
        const AlsaEndpoint& endpoint = *std::find_if(endpoints.begin(), endpoints.end(),
                                                     [&](const AlsaEndpoint& e) { return e.key == key; });
        AlsaPcmConfig config;
        if (endpoint.input && platform->describe(key, true, &config)) {
            info.inputChannels = config.channels;
            info.preferredSampleRate = config.rate;
            info.nativeFormats = config.format;
        }
        // Emptied so that nothing of the capture answer shows up in the render one. Where a device
        // has both directions, the render side's rate and format replace those of the capture
        // side.
        config = AlsaPcmConfig{};
        if (endpoint.output && platform->describe(key, false, &config)) {
            info.outputChannels = config.channels;
            info.preferredSampleRate = config.rate;
            info.nativeFormats = config.format;
        }
        if (info.inputChannels == 0 && info.outputChannels == 0) return false;
        info.name = endpoint.name;
        // Every standard rate: the stream thread resamples to the PCM's.
        info.sampleRates.assign(std::begin(kStandardSampleRates), std::end(kStandardSampleRates));
        return true;
    });

    // Worked out again for the whole list on each probe, since kept entries carry flags from
    // before, including one that getDefaultOutputDevice may have set.
    for (size_t i = 0; i < deviceList.size(); ++i) {
        const bool isDefault = deviceKeys[i] == kDefaultPcm;
        deviceList[i].isDefaultOutput = isDefault && deviceList[i].outputChannels > 0;
        deviceList[i].isDefaultInput = isDefault && deviceList[i].inputChannels > 0;
    }
    if (deviceList.empty()) report(DriverError, "RtApiAlsa::probeDevices: No devices found.");
}

// Unlike the base version it passes over the null PCM when no output is flagged. The entry it
// picks is flagged, so later calls give the same id until the next probe works the flags out anew.
// 0 means that there is no usable output.
uint32_t RtApiAlsa::getDefaultOutputDevice() {
    if (deviceList.empty()) probeDevices();
    for (const DeviceInfo& info : deviceList)
        if (info.isDefaultOutput) return info.id;
    for (size_t i = 0; i < deviceList.size(); ++i) {
        if (deviceList[i].outputChannels == 0 || deviceKeys[i] == kNullPcm) continue;
        deviceList[i].isDefaultOutput = true;
        return deviceList[i].id;
    }
    return 0;
}

// Handles one direction per call; for a duplex stream openStream calls it for output and then for
// input, and the second call adds to the handle and record the first one filled. The stream's
// state is left for openStream to change.
bool RtApiAlsa::probeDeviceOpen(uint32_t deviceId, StreamMode mode, uint32_t channels, uint32_t firstChannel,
                                uint32_t sampleRate, SampleFormat format, uint32_t* bufferFrames,
                                StreamOptions* options) {
    std::unique_lock<std::mutex> lock(stream.streamLock);
    auto found = std::find_if(deviceList.begin(), deviceList.end(),
                              [deviceId](const DeviceInfo& info) { return info.id == deviceId; });
    if (found == deviceList.end()) {
        errorText = "RtApiAlsa::probeDeviceOpen: the device ID was not found!";
        return false;
    }
    const std::string key = deviceKeys[size_t(found - deviceList.begin())];
    if (mode == Output && found->outputChannels == 0) {
        errorText = "RtApiAlsa::probeDeviceOpen: deviceId specified does not support output mode.";
        return false;
    }
    // Capturing what an output device plays has no ALSA counterpart.
    if (mode == Input && found->inputChannels == 0) {
        // Released before reporting, since the report may run the owner's callback and the stream
        // lock is not recursive.
        lock.unlock();
        report(DriverError, "RtApiAlsa::probeDeviceOpen: loopback capture of an output device is not supported.");
        return false;
    }

    // Gives back only this direction. An output opened before a failing input keeps its PCM and
    // the handle, which openStream then releases through closeStream. The stream lock is let go
    // before the report.
    auto fail = [&](const char* text, ErrorType type) {
        if (AlsaStreamHandle* h = handle()) {
            h->pcm[mode].reset();
            if (!h->pcm[Output] && !h->pcm[Input]) {
                delete h;
                stream.apiHandle = nullptr;
            }
        }
        stream.userBuffer[mode].reset();
        lock.unlock();
        report(type, text);
        return false;
    };

    if (!stream.apiHandle) stream.apiHandle = new AlsaStreamHandle;
    // Written back through the caller's pointer, which openStream passes for both directions, so
    // an input opened after the output starts from the same block size.
    if (*bufferFrames == 0) *bufferFrames = kDefaultBufferFrames;
    std::string platformError;
    std::shared_ptr<AlsaPcm> pcm = platform->open(key, mode == Input, sampleRate, *bufferFrames, &platformError);
    if (!pcm)
        return fail(mode == Input ? "RtApiAlsa::probeDeviceOpen: Unable to retrieve capture device audio client."
                                  : "RtApiAlsa::probeDeviceOpen: Unable to retrieve render device audio client.",
                    DriverError);
    const AlsaPcmConfig& config = pcm->config();
    // Stored before the checks below, so that fail finds it there and drops it. The local pcm
    // keeps the config reference valid meanwhile.
    handle()->pcm[mode] = pcm;
    // Channels 2 and 3 of a device (firstChannel 2, channels 2) need a PCM with at least 4. Adding
    // as size_t keeps a very large firstChannel from wrapping to a small sum where size_t is 64
    // bits wide.
    if (size_t(firstChannel) + channels > config.channels)
        return fail("RtApiAlsa::probeDeviceOpen: the device does not have that many channels.", InvalidParameter);

    stream.deviceChannels[mode] = config.channels;
    // Render: what the device holds (its buffer, at the stream's rate) and
    // the block the stream thread keeps ready behind it, before the listener.
    stream.latencyFrames[mode] = pcm->latencyFrames();
    // A 1024-frame device buffer at 48000 is 940 frames of a 44100 stream, and a 256-frame block
    // brings the addition to 1196. The product is taken in 64 bits so that it does not overflow.
    if (mode == Output && config.rate > 0)
        stream.latencyFrames[mode] +=
            uint32_t(uint64_t(config.bufferFrames) * sampleRate / config.rate) + *bufferFrames;
    // The record was cleared to Uninitialized before the open, so Duplex comes about only when the
    // other direction was opened just before.
    stream.mode = (stream.mode == Output && mode == Input) || (stream.mode == Input && mode == Output) ? Duplex : mode;
    stream.deviceId[mode] = deviceId;
    stream.byteSwap[mode] = false;
    stream.sampleRate = sampleRate;
    stream.bufferFrames = *bufferFrames;
    stream.bufferCount = 1;
    stream.userChannels[mode] = channels;
    stream.channelOffset[mode] = firstChannel;
    stream.userFormat = format;
    stream.deviceFormat[mode] = config.format;
    stream.userInterleaved = !(options && (options->flags & NonInterleaved));
    stream.deviceInterleaved[mode] = true;

    // The channel offset needs no test of its own: when the counts are equal, the check above has
    // already forced firstChannel to 0. With one channel, interleaved and non-interleaved data
    // look the same.
    stream.needsConversion[mode] = stream.deviceFormat[mode] != stream.userFormat ||
                                   stream.deviceChannels[mode] != stream.userChannels[mode] ||
                                   (!stream.userInterleaved && stream.userChannels[mode] > 1);
    // Comes after the record's formats, channel counts and layouts are set, because the plan is
    // built from them.
    if (stream.needsConversion[mode]) planConversion(mode, firstChannel);

    // Two channels of Float32 at 256 frames make 2 * 256 * 4 = 2048 bytes. The allocation below
    // zeroes them, so the buffers do not start with stray data.
    const size_t bytes = size_t(channels) * *bufferFrames * formatBytes(format);
    stream.userBuffer[mode].reset(new (std::nothrow) char[bytes]());
    if (!stream.userBuffer[mode])
        return fail("RtApiAlsa::probeDeviceOpen: Error allocating user buffer memory.", MemoryError);

    stream.callback.priority = options && (options->flags & ScheduleRealtime) ? kRealtimePriority : 0;
    return true;
}

// Its callers hold stream.streamLock, possibly for the whole 2 s, so the stream thread must not
// take that lock and uses the link's instead. True when there was no thread or it has been joined,
// false when it was abandoned.
bool RtApiAlsa::joinStreamThread() {
    std::thread& thread = stream.callback.thread;
    if (!thread.joinable()) return true;
    bool ended = true;
    if (abandonSignal) {
        std::unique_lock<std::mutex> lock(abandonSignal->lock);
        // std::thread::join has no time limit, so the wait is for finished. Once that is set, the
        // join below waits only for the thread's last report and its own cleanup.
        ended = abandonSignal->ended.wait_for(lock, kJoinLimit, [&] { return abandonSignal->finished; });
        if (!ended) {
            // The thread keeps what it may still touch; the stream forgets it.
            abandonSignal->abandoned = true;
            for (auto& buffer : stream.userBuffer)
                if (buffer) abandonSignal->orphans.push_back(std::move(buffer));
            if (stream.deviceBuffer) abandonSignal->orphans.push_back(std::move(stream.deviceBuffer));
        }
    }
    if (ended) {
        thread.join();
        return true;
    }
    // The thread runs on with its own copies and the link. threadAbandoned then keeps startStream
    // from using a record whose user buffers were given away, until closeStream clears it.
    thread.detach();
    threadAbandoned = true;
    stream.state = Stopped;
    return false;
}

ErrorType RtApiAlsa::startStream() {
    std::unique_lock<std::mutex> lock(stream.streamLock);
    auto fail = [&](ErrorType type, const char* text) {
        lock.unlock();
        return report(type, text);
    };
    if (stream.state == Running) return fail(Warning, "RtApiAlsa::startStream(): the stream is already running!");
    if (stream.state != Stopped) return fail(Warning, "RtApiAlsa::startStream(): the stream is stopping or closed!");
    if (threadAbandoned)
        return fail(InvalidUse,
                    "RtApiAlsa::startStream(): the previous stream thread was abandoned; close and reopen the stream.");
    // A thread that ended by itself, on the callback's stop or a lost device, has set Stopped but
    // is still joinable. Assigning a new thread over it would end the process through
    // std::terminate.
    if (!joinStreamThread())
        return fail(ThreadError,
                    "RtApiAlsa::startStream(): the previous stream thread did not exit; close and reopen the stream.");

    // Set before the thread exists: one that ends at once stores Stopped, and setting Running
    // after that would hide it.
    stream.state = Running;
    // Each start gets a link of its own, so flags set for an earlier thread do not reach this one,
    // and an abandoned thread keeps seeing its own.
    abandonSignal = std::make_shared<AlsaThreadLink>();
    ThreadSetup setup;
    setup.link = abandonSignal;
    setup.callback = stream.callback.callback;
    setup.errorCallback = errorCallback;
    setup.userData = stream.callback.userData;
    setup.bufferFrames = stream.bufferFrames;
    setup.sampleRate = stream.sampleRate;
    setup.priority = stream.callback.priority;
    setup.restCheckMs = restCheckMs;
    for (int mode : {Output, Input}) {
        if (handle()) setup.pcm[mode] = handle()->pcm[mode];
        setup.deviceChannels[mode] = stream.deviceChannels[mode];
        setup.deviceFormat[mode] = stream.deviceFormat[mode];
        setup.needsConversion[mode] = stream.needsConversion[mode];
        setup.conversion[mode] = stream.conversion[mode];
        setup.userBuffer[mode] = stream.userBuffer[mode].get();
        setup.userBytes[mode] = size_t(stream.userChannels[mode]) * stream.bufferFrames * formatBytes(stream.userFormat);
    }
    try {
        stream.callback.thread = std::thread([this, setup = std::move(setup)]() mutable { RunStream(this, setup); });
    } catch (const std::system_error&) {
        return fail(ThreadError, "RtApiAlsa::startStream: Unable to instantiate callback thread.");
    }
    return NoError;
}

// Stop and abort differ in the states they refuse and in their messages. Otherwise both make the
// thread leave at its next look at the flags, and blocks still waiting in the ring are not played
// out.
ErrorType RtApiAlsa::stopOrAbort(bool abort) {
    std::unique_lock<std::mutex> lock(stream.streamLock);
    auto fail = [&](ErrorType type, const char* text) {
        lock.unlock();
        return report(type, text);
    };
    const StreamState state = stream.state;
    if (abort) {
        if (state == Stopped) return fail(Warning, "RtApiAlsa::abortStream(): the stream is already stopped!");
        if (state != Running) return fail(Warning, "RtApiAlsa::abortStream(): the stream is stopping or closed!");
    } else {
        if (state == Stopped) return fail(Warning, "RtApiAlsa::stopStream(): the stream is already stopped!");
        if (state == Closed) return fail(Warning, "RtApiAlsa::stopStream(): the stream is closed!");
    }
    stream.state = Stopping;
    if (abandonSignal) {
        // The flag goes first, so a resting thread that wakes finds it set and ends instead of
        // feeding the device again.
        abandonSignal->stopping = true;
        abandonSignal->wake();
    }
    if (!joinStreamThread())
        return fail(ThreadError, abort ? "RtApiAlsa::abortStream: the stream thread did not exit within 2 s and was abandoned."
                                       : "RtApiAlsa::stopStream: the stream thread did not exit within 2 s and was abandoned.");
    stream.state = Stopped;
    return NoError;
}

ErrorType RtApiAlsa::stopStream() { return stopOrAbort(false); }

void RtApiAlsa::wakeStream() {
    // Takes no lock, so it depends on being called from the thread that starts the stream, where
    // abandonSignal is replaced.
    if (abandonSignal) abandonSignal->wake();
}

ErrorType RtApiAlsa::abortStream() { return stopOrAbort(true); }

void RtApiAlsa::closeStream() {
    std::unique_lock<std::mutex> lock(stream.streamLock);
    // An open that failed half-way closes with the state still Closed.
    if (stream.state == Closed && !stream.apiHandle) {
        lock.unlock();
        report(Warning, "RtApiAlsa::closeStream: No open stream to close.");
        return;
    }
    if (stream.state == Running || stream.state == Stopping) {
        // stopStream takes the same non-recursive lock, so holding it across the call would
        // deadlock.
        lock.unlock();
        stopStream();
        lock.lock();
    }
    // Also needed when no stop was: a thread that ended by itself still has to be joined before
    // the record is cleared.
    joinStreamThread();
    // Drops the stream's own hold on the PCMs; an abandoned thread still has its copies. This must
    // come before the record is cleared, which would only forget the pointer.
    delete handle();
    stream.apiHandle = nullptr;
    clearStreamRecord();
    // A reopened stream gets new buffers and a new link, so it may start again even while an
    // abandoned thread lives on.
    threadAbandoned = false;
}

}  // namespace rt::audio

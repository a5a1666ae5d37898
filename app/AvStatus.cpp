/*
 * Builds the one-line audio and video status: device format, frame balance, picture-to-sound
 * offset, underruns and frame statistics. The counters are read one after another, so the figures
 * are close together but not from a single instant. Each call also resets the underrun baseline,
 * so the rise shown is since the previous call, whoever made it.
 */
#include "app/AvStatus.h"

#include "app/FrameHelpers.h"
#include "app/FrameLoop.h"
#include "audio_device/RtApi.h"
#include "engine/AudioMixerState.h"
#include "engine/AudioOutput.h"
#include "video/VideoPlayer.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr int kStatusBytes = 224;
constexpr int kXrunBytes = 256;
constexpr int kFrameStatsBytes = 256;

std::atomic<uint64_t> gLastUnderruns{0};

}  // namespace

std::string FormatAvStatus(const AudioMixerState& engine) {
    static AudioOutput noOutput;
    const AudioOutput* held = GetAudioOutput();
    const AudioOutput& out = held ? *held : noOutput;
    const char* api = out.backend ? AudioApiDisplayName(out.apiKind) : "none";
    const double ratio = out.streamRate > 0 ? static_cast<double>(out.requestedRate) / out.streamRate : 1.0;
    const int64_t produced = out.outputFramesOut.load();
    // Device frames are first scaled to the requested rate: with 48000 requested on a 44100
    // stream, 44100 frames out match 48000 in and give 0. A positive balance means more came in
    // than went out.
    const double balance = produced > 0 ? static_cast<double>(out.engineFramesIn.load()) - produced * ratio : 0.0;
    const double latency = DeviceLatencySeconds(out.latencyFrames, out.streamRate);

    char buf[kStatusBytes];
    int n = std::snprintf(buf, sizeof buf, "av[proj=%d dev=%d hw=%d buf=%d lat=%.1fms api=%s bal=%+.1f",
                          out.requestedRate, out.streamRate, out.hardwareRate, out.bufferFrames, latency * 1000.0, api,
                          balance);
    // A line that was cut off is replaced whole, so n stays a valid offset for the text appended
    // below.
    if (n < 0 || n >= kStatusBytes) n = std::snprintf(buf, sizeof buf, "av[fmt-error]");

    const VideoPlayer& video = GetVideoPlayer();
    if (video.loaded && engine.playing.load() && engine.sampleRate > 0) {
        const double picture = video.position + video.startTime;
        // Latency is taken off because rendered frames are heard later. Frame 480000 at 48000 Hz
        // with 0.02 s latency is heard at 9.98 s, so a picture at 10.10 s gives +120 ms.
        const double heard = static_cast<double>(engine.playPosition.load()) / engine.sampleRate -
                             OutputLatencySeconds();
        std::snprintf(buf + n, sizeof buf - n, " picSnd=%+.0fms]", (picture - heard) * 1000.0);
    } else {
        std::snprintf(buf + n, sizeof buf - n, " picSnd=n/a]");
    }
    std::string text = buf;

    const uint64_t underruns = static_cast<uint64_t>(rt::audio::audioUnderrunCount.load());
    const uint64_t before = gLastUnderruns.exchange(underruns);
    char xrun[kXrunBytes];
    // If the counter has dropped, its whole value counts as the rise: 3 after 5 prints +3, while 7
    // after 5 prints +2.
    std::snprintf(xrun, sizeof xrun, " xrun=%llu(+%llu) ", static_cast<unsigned long long>(underruns),
                  static_cast<unsigned long long>(underruns >= before ? underruns - before : underruns));
    text += xrun;

    char frames[kFrameStatsBytes];
    FormatFrameStats(frames, sizeof frames);
    text += frames;
    return text;
}

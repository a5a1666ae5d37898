// links: tl_video
// Reads a 60 s 1280 x 720 24 fps H.264 picture the way the picture trace
// does (ten frames a second at 160 pixels wide), once with a keyframe every
// 24 frames and once every 240, beside the ffmpeg tool doing the same
// ("-vf fps=10,scale=160:-1"). Target: at most 0.5 x ffmpeg's time for both.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

constexpr int kRuns = 3;
constexpr float kTraceRate = 10.0f;
constexpr int kTraceWidth = 160;
// 60 s of picture at ten frames a second: 60 x 10 = 600.
constexpr uint32_t kExpectedFrames = 600;
constexpr double kTimeTarget = 0.5;

using bench::Clock;
using bench::Ffmpeg;
using bench::Median;
using bench::Seconds;

// The file is opened before the clock starts, so only the ExtractFrames call is timed. A failed
// open or a wrong frame count gives -1, which main takes as a failed run.
double TraceSeconds(const std::string& clip) {
    VideoPlayer player;
    // The open below dereferences playback, so it has to exist first.
    player.playback = std::make_unique<VideoPlayback>();
    player.playback->path = clip;
    if (!OpenVideoFFmpeg(player, *player.playback, clip.c_str())) return -1.0;
    const auto start = Clock::now();
    // The callback drops each frame, so no work of a consumer enters the time.
    const uint32_t frames = player.ExtractFrames(
        kTraceRate, kTraceWidth, [](uint32_t, float, const uint8_t*, uint32_t, int32_t, void*) {}, nullptr, nullptr,
        nullptr);
    const double seconds = Seconds(start, Clock::now());
    // A read that stopped early would look fast, so its time is thrown away.
    if (frames != kExpectedFrames) {
        std::printf("the trace read %u frames, not %u\n", frames, kExpectedFrames);
        return -1.0;
    }
    return seconds;
}

// Times the whole ffmpeg run, its start-up and opening of the clip included.
double ToolSeconds(const std::string& clip) {
    const auto start = Clock::now();
    if (!Ffmpeg({"-i", clip, "-vf", "fps=10,scale=160:-1", "-f", "null", "-"})) return -1.0;
    return Seconds(start, Clock::now());
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tl_trace_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int status = 0;
    bench::PrintMachineLoad("a decode timed in wall time on every core");
    bench::Verdicts verdicts("PictureTraceBench");
    // At 24 fps these are keyframe distances of one second and of ten.
    for (const char* gop : {"24", "240"}) {
        const std::string clip = (dir / (std::string("gop") + gop + ".mp4")).string();
        if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=24:duration=60", "-c:v", "libx264", "-preset",
                     "veryfast", "-pix_fmt", "yuv420p", "-g", gop, "-keyint_min", gop, clip})) {
            std::printf("ffmpeg could not make the clip\n");
            status = 1;
            // Leaves the loop rather than main, so the verdicts are still printed and the folder
            // removed.
            break;
        }
        std::vector<double> ours, theirs;
        for (int run = 0; run < kRuns; ++run) {
            // The two sides take turns, so a spell of other load on the machine tends to fall on
            // both.
            ours.push_back(TraceSeconds(clip));
            theirs.push_back(ToolSeconds(clip));
        }
        const double time = Median(ours), toolTime = Median(theirs);
        if (time < 0.0 || toolTime <= 0.0) status = 1;
        std::printf("60 s 720p H.264, keyframe every %s frames: trace read %.2f s, ffmpeg fps=10 scale=160 %.2f s, "
                    "ratio %.2f (target <= %.1f)\n",
                    gop, time, toolTime, time / toolTime, kTimeTarget);
        // The sign checks keep a failure from passing: -1 s against 4 s would give a ratio of
        // -0.25, under the target.
        verdicts.Add((std::string("gop") + gop).c_str(), time >= 0.0 && toolTime > 0.0 && time / toolTime <= kTimeTarget);
    }
    verdicts.Print();
    std::filesystem::remove_all(dir);
    // A failed clip or timing outranks the verdicts' own status.
    return status ? status : verdicts.Status();
}

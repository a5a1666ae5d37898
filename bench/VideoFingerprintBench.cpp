// links: tl_video
// Fingerprints a 10 s 1080p H.264 clip (grey conversion and 32 x 18 cells per
// frame) beside the ffmpeg tool decoding it to grey, and prints the ratio of
// frames per second (target: at least 0.7 of ffmpeg's).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "video/VideoAnalysis.h"

namespace {

// Creates a clip with the ffmpeg tool, then alternates between fingerprinting it in-process and
// having ffmpeg decode it to grey, and compares the median frame rates. Both timed functions
// include opening the file and return -1 when the decode fails. The clip lives in a directory
// named after the process id, which is removed on both ways out of main.
constexpr int kRuns = 3;
constexpr double kClipFrames = 250.0;  // 10 s at 25 fps

using bench::Clock;
using bench::Ffmpeg;
using bench::Median;
using bench::Seconds;

// The callback runs once per decoded frame and does almost nothing, so the time is that of the
// decoder and the cell computation. Adding up the first cell of each frame makes use of the
// output.
double Fingerprint(const std::string& clip) {
    VideoFileInfo info;
    int frames = 0;
    unsigned checksum = 0;
    const auto start = Clock::now();
    const bool ok = DecodeVideoForFingerprint(
        clip.c_str(),
        [&](double, const uint8_t* cells) {
            checksum += cells[0];
            ++frames;
            return true;
        },
        nullptr, info);
    const double seconds = Seconds(start, Clock::now());
    return ok && frames > 0 && checksum != 1 ? frames / seconds : -1.0;
}

// Grey conversion at full size with the output discarded; no cells are computed on this side. The
// time covers the whole process, and the rate takes the clip's 250 frames as given.
double GreyThroughTool(const std::string& clip) {
    const auto start = Clock::now();
    if (!Ffmpeg({"-thread_type", "slice", "-i", clip, "-vf", "format=gray", "-f", "null", "-"})) return -1.0;
    return kClipFrames / Seconds(start, Clock::now());
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tl_fingerprint_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string clip = (dir / "hd.mp4").string();
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25:duration=10", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", clip})) {
        std::printf("ffmpeg could not make the clip\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(Fingerprint(clip));
        theirs.push_back(GreyThroughTool(clip));
    }
    const double fps = Median(ours), toolFps = Median(theirs);
    std::printf("1080p H.264 fingerprint: DecodeVideoForFingerprint %.1f fps, ffmpeg to grey %.1f fps, ratio %.2f "
                "(target >= 0.7)\n",
                fps, toolFps, fps / toolFps);
    // Both sides have finished with the clip by now, and the verdict needs only the medians.
    std::filesystem::remove_all(dir);
    bench::Verdicts verdicts("VideoFingerprintBench");
    verdicts.Add("decode", fps / toolFps >= 0.7);
    verdicts.Print();
    return 0;
}

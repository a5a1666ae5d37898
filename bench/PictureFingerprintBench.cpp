// links: tl_conform
// Fingerprints a 60 s 1080p 24 fps H.264 picture the way a conform does (no
// cache) beside the ffmpeg tool scaling it to 32 x 18 grey cells with its
// default decoder threading, timed from its first frame (the time of a
// one-frame run, its start-up, taken off), and reads a 172,800-frame (two
// hours) cache file. Targets: at most 0.7 x ffmpeg's time; the cache read
// under 1 s.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "conform/FingerprintCache.h"
#include "conform/PictureFingerprint.h"

namespace {

constexpr int kRuns = 3;
constexpr size_t kCacheFrames = 172800;
constexpr double kTimeTarget = 0.7;
constexpr double kCacheReadTarget = 1.0;  // seconds

namespace fs = std::filesystem;
using bench::Clock;
using bench::Ffmpeg;
using bench::Median;
using bench::Seconds;

double FingerprintSeconds(const std::string& clip, const fs::path& cache) {
    fs::remove_all(cache);  // every run decodes
    PictureConform::Fingerprint print;
    std::string error;
    const auto start = Clock::now();
    const bool ok = PictureFingerprint::FingerprintVideo(clip, print, nullptr, {}, error);
    const double seconds = Seconds(start, Clock::now());
    if (!ok || print.filled.size() < 1400) {
        std::printf("fingerprint failed: %s\n", error.c_str());
        return -1.0;
    }
    return seconds;
}

// The tool's time from its first frame: a one-frame run (start-up, probe,
// first frame) taken off a whole one.
double ToolSeconds(const std::string& clip) {
    const std::vector<std::string> head = {"-i", clip, "-vf", "scale=32:18:flags=area,format=gray"};
    std::vector<std::string> one = head, all = head;
    one.insert(one.end(), {"-frames:v", "1", "-f", "null", "-"});
    all.insert(all.end(), {"-f", "null", "-"});
    const auto start = Clock::now();
    if (!Ffmpeg(one)) return -1.0;
    const auto full = Clock::now();
    if (!Ffmpeg(all)) return -1.0;
    return Seconds(full, Clock::now()) - Seconds(start, full);
}

// Two hours of slowly changing cells, as real pictures compress.
PictureConform::Fingerprint LongPrint() {
    PictureConform::Fingerprint print;
    print.fpsNum = 24;
    print.fileName = "feature.mov";
    print.frames.resize(kCacheFrames * PictureConform::kFingerprintFrameBytes);
    print.filled.assign(kCacheFrames, 0);
    uint32_t noise = 12345;
    for (size_t f = 0; f < kCacheFrames; ++f) {
        uint8_t* cells = print.frames.data() + f * PictureConform::kFingerprintFrameBytes;
        const size_t shot = f / 96;
        for (int c = 0; c < PictureConform::kFingerprintFrameBytes; ++c) {
            noise = noise * 1664525u + 1013904223u;
            cells[c] = static_cast<uint8_t>((shot * 37 + c * 3 + f % 96 / 8 + (noise >> 29)) & 0xff);
        }
    }
    return print;
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("tl_conform_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    setenv("LOCALAPPDATA", dir.c_str(), 1);
    const fs::path cache = fs::path(FingerprintCacheFolder());
    const std::string clip = (dir / "picture.mp4").string();
    if (!Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=24:duration=60", "-c:v", "libx264", "-preset",
                 "veryfast", "-pix_fmt", "yuv420p", clip})) {
        std::printf("ffmpeg could not make the clip\n");
        fs::remove_all(dir);
        return 1;
    }
    std::vector<double> ours, theirs;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(FingerprintSeconds(clip, cache));
        theirs.push_back(ToolSeconds(clip));
    }
    const double time = Median(ours), toolTime = Median(theirs);
    bench::PrintMachineLoad("a decode timed in wall time on every core");
    std::printf("60 s 1080p H.264 fingerprint: FingerprintVideo %.2f s, ffmpeg scale to 32x18 grey from its first "
                "frame %.2f s, ratio %.2f (target <= %.1f)\n",
                time, toolTime, time / toolTime, kTimeTarget);

    const std::string file = (dir / "long.qxfp").string();
    if (!WriteFingerprintFile(LongPrint(), file)) {
        std::printf("could not write the cache file\n");
        fs::remove_all(dir);
        return 1;
    }
    std::vector<double> reads;
    for (int run = 0; run < kRuns; ++run) {
        PictureConform::Fingerprint back;
        const auto start = Clock::now();
        const bool ok = ReadFingerprintFile(file, back);
        reads.push_back(ok && back.filled.size() == kCacheFrames ? Seconds(start, Clock::now()) : -1.0);
    }
    std::printf("172,800-frame cache file (%.1f MB): read in %.3f s (target < %.1f s)\n",
                static_cast<double>(fs::file_size(file)) / 1e6, Median(reads), kCacheReadTarget);
    bench::Verdicts verdicts("PictureFingerprintBench");
    verdicts.Add("fingerprint", time > 0.0 && toolTime > 0.0 && time / toolTime <= kTimeTarget);
    verdicts.Add("cache-read", Median(reads) >= 0.0 && Median(reads) < kCacheReadTarget);
    verdicts.Print();
    fs::remove_all(dir);
    return verdicts.Status();
}

// links: tl_video
// Decodes a 10 s 1080p H.264 clip to RGBA at 1280 x 720 through the FFmpeg
// back-end and reads a 10-minute AAC soundtrack as reference audio, each
// beside the ffmpeg tool doing the same, and prints the ratios (targets:
// at least 0.8 of ffmpeg's frames per second; at most 1.25 of its time).
// "--sound" times only the soundtrack.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "video/ReferenceAudio.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

// Makes two test clips with the ffmpeg tool in a temporary directory, then times the program's own
// decoder and soundtrack reader in turn with ffmpeg runs on the same files. The picture functions
// return frames per second, where higher is better, while the soundtrack functions return seconds,
// where lower is better. All four return -1 on failure. Interleaving the runs lets a slow spell of
// the machine touch both sides, and main compares medians. Missed targets show in the printed
// verdicts; the exit status is 1 only when the clips could not be made.
constexpr int kRuns = 3;
constexpr double kClipFrames = 250.0;  // 10 s at 25 fps

using bench::Clock;
using bench::Ffmpeg;
using bench::Median;
using bench::Seconds;

// Opening the clip and allocating the buffer happen before the clock starts; the seek, the
// decoding and the copy of each frame are timed. Frames are counted as they arrive, not taken from
// kClipFrames.
double DecodeThroughBackend(const std::string& clip) {
    VideoPlayer player;
    player.playback = std::make_unique<VideoPlayback>();
    if (!OpenVideoFFmpeg(player, *player.playback, clip.c_str())) return -1.0;
    // Gets a raw pointer to the playback that player owns. Being declared after player, it is
    // destroyed first.
    FFDecodeBackend backend(player.playback.get(), player.frameWidth, player.frameHeight);
    // Four bytes per pixel: 1280 x 720 needs 3,686,400 bytes.
    std::vector<uint8_t> rgba(static_cast<size_t>(player.frameWidth) * player.frameHeight * 4);
    const auto start = Clock::now();
    backend.Seek(0.0f);
    double t = 0.0;
    int frames = 0;
    while (backend.DecodeNext(&t)) {
        backend.CopyFrame(rgba.data());
        ++frames;
    }
    const double seconds = Seconds(start, Clock::now());
    return frames / seconds;
}

// Times the whole process, including its start and the opening of the clip. The null output throws
// the converted frames away, and the rate assumes all 250 frames were decoded: 2.5 s gives 100
// fps.
double DecodeThroughTool(const std::string& clip) {
    const auto start = Clock::now();
    if (!Ffmpeg({"-thread_type", "slice", "-i", clip, "-vf", "scale=1280:720,format=rgba", "-f", "null", "-"}))
        return -1.0;
    return kClipFrames / Seconds(start, Clock::now());
}

double ReadSoundtrack(const std::string& clip) {
    bool capped = false;
    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    const auto start = Clock::now();
    const auto audio = LoadReferenceAudio(clip.c_str(), &capped, &cancel, &progress);
    const double seconds = Seconds(start, Clock::now());
    return audio ? seconds : -1.0;
}

// Decodes to 16-bit stereo at 48 kHz and writes to /dev/null, so no disk write is timed.
double ReadSoundtrackWithTool(const std::string& clip) {
    const auto start = Clock::now();
    if (!Ffmpeg({"-i", clip, "-vn", "-ac", "2", "-ar", "48000", "-f", "s16le", "/dev/null"})) return -1.0;
    return Seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    const bool soundOnly = argc > 1 && std::string(argv[1]) == "--sound";
    // The cache would turn the second read into a file copy.
    unsetenv("LOCALAPPDATA");
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    // The process id in the name keeps benches running at the same time out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tl_video_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string picture = (dir / "hd.mp4").string();
    const std::string sound = (dir / "long.mp4").string();
    // The second clip carries a tiny picture at one frame per second, so nearly all of its content
    // is the 600 s of sound. Both clips are made even with "--sound".
    const bool made =
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=25:duration=10", "-c:v", "libx264", "-preset",
                "veryfast", "-pix_fmt", "yuv420p", picture}) &&
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=1:duration=600", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=600", "-map", "0:v", "-map", "1:a", "-c:v", "libx264",
                "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", sound});
    if (!made) {
        std::printf("ffmpeg could not make the clips\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    std::vector<double> ours, theirs, readOurs, readTheirs;
    for (int run = 0; run < kRuns; ++run) {
        // With "--sound" the picture runs are replaced by 0 and 1, which keeps the later division
        // defined; the results are neither printed nor judged.
        ours.push_back(soundOnly ? 0.0 : DecodeThroughBackend(picture));
        theirs.push_back(soundOnly ? 1.0 : DecodeThroughTool(picture));
        readOurs.push_back(ReadSoundtrack(sound));
        readTheirs.push_back(ReadSoundtrackWithTool(sound));
    }
    const double fps = Median(ours), toolFps = Median(theirs);
    const double read = Median(readOurs), toolRead = Median(readTheirs);
    if (!soundOnly)
        std::printf("1080p H.264 to RGBA 1280x720: FFDecodeBackend %.1f fps, ffmpeg %.1f fps, ratio %.2f (target >= 0.8)\n",
                    fps, toolFps, fps / toolFps);
    std::printf("10-minute AAC soundtrack: LoadReferenceAudio %.3f s, ffmpeg %.3f s, ratio %.2f (target <= 1.25)\n",
                read, toolRead, read / toolRead);
    bench::Verdicts verdicts("VideoDecodeBench");
    if (!soundOnly) verdicts.Add("decode", fps / toolFps >= 0.8);
    // The sign checks are needed because two failed reads would give -1 / -1 = 1, which is under
    // the limit.
    verdicts.Add("soundtrack", read > 0.0 && toolRead > 0.0 && read / toolRead <= 1.25);
    verdicts.Print();
    std::filesystem::remove_all(dir);
    return 0;
}

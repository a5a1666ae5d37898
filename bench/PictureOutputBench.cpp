// links: tl_video
// The picture output's own work: its decoder thread filling the frame queue
// from 1080p 8-bit clips (one slice and eight slices a frame) and a 2160p
// 10-bit clip, beside the ffmpeg tool
// decoding the same clip with the same threads, over slices as the decoder
// (target: at least 0.8 of its frames per second); the clock follower's cycle (budget 20 us) and
// the window thread's choice and set-up of a refresh's frame, drawing and
// swap left out (budget 0.5 ms). The frames are copied into memory where
// the program copies them into textures.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/BenchTiming.h"
#include "bench/FfmpegTool.h"
#include "video/AudioClockFollower.h"
#include "video/PictureOutput.h"
#include "video/PicturePresentation.h"

namespace {

using bench::Clock;
using bench::Ffmpeg;
using bench::Median;
using bench::Seconds;

constexpr int kRuns = 7;
constexpr int kFollowerCycles = 1000000;
constexpr int kRefreshes = 20000;

int DecoderThreads() { return std::max(2, static_cast<int>(std::thread::hardware_concurrency()) - 2); }

// Frames of each slot kept in memory, as the textures would hold them; kept
// from run to run, as a driver keeps its texture memory, so the runs after
// the first time the decoding rather than the first touch of fresh pages.
std::vector<std::vector<uint8_t>> gSlotMemory;
size_t gSlotsGiven = 0;

void InstallMemoryFrames() {
    PictureFrameHooks& hooks = GetPictureFrameHooks();
    hooks.allocate = [](PictureFrameSlot& slot, const PictureFormat& f) {
        const size_t bytes = (static_cast<size_t>(f.lumaWidth) * f.lumaHeight +
                              2 * static_cast<size_t>(f.chromaWidth) * f.chromaHeight) *
                             (f.bitDepth > 8 ? 2 : 1);
        if (gSlotsGiven == gSlotMemory.size()) gSlotMemory.emplace_back();
        gSlotMemory[gSlotsGiven].resize(bytes);
        slot.textures[0] = static_cast<uint32_t>(++gSlotsGiven);
        return true;
    };
    hooks.release = [](PictureFrameSlot& slot) { slot.textures[0] = 0; };
    hooks.upload = [](PictureFrameSlot& slot, const PictureFormat& f, const uint8_t* const planes[3],
                      const int pitches[3]) {
        uint8_t* out = gSlotMemory[slot.textures[0] - 1].data();
        const int bytes = f.bitDepth > 8 ? 2 : 1;
        for (int p = 0; p < 3; ++p) {
            const int w = (p == 0 ? f.lumaWidth : f.chromaWidth) * bytes;
            const int h = p == 0 ? f.lumaHeight : f.chromaHeight;
            for (int y = 0; y < h; ++y, out += w) std::copy_n(planes[p] + static_cast<size_t>(y) * pitches[p], w, out);
        }
        return true;
    };
}

// Frames per second of the decoder thread, the wanted time kept at the
// newest queued frame so it always decodes ahead. The wanted time moves every
// 2 ms, as a window refreshing at 500 Hz would move it: often enough that
// the decoder never waits for it, without waking beside it thousands of
// times a second.
double DecodeThroughQueue(const std::string& clip, int frames) {
    PictureOutput& output = GetPictureOutput();
    gSlotsGiven = 0;
    output.ready.store(true);
    output.mediaTime.store(0.0);
    output.moving.store(true);
    // The clock starts at the first decoded frame, as the tool's start-up
    // and first frame are taken off its time.
    SetPictureOutputVideo(clip);
    auto start = Clock::now(), last = start;
    uint64_t seen = 0, atStart = 0;
    while (static_cast<int>(output.decoded.load()) < frames && Seconds(last, Clock::now()) < 2.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        double newest = 0.0;
        {
            std::lock_guard<std::mutex> lock(output.queueMutex);
            for (const PictureFrameSlot& s : output.slots)
                if (s.state == kSlotReady) newest = std::max(newest, s.time);
        }
        output.mediaTime.store(newest);
        const uint64_t now = output.decoded.load();
        if (now != seen) {
            if (seen == 0) {
                start = Clock::now();
                atStart = now;
            }
            seen = now;
            last = Clock::now();
        }
    }
    const double seconds = Seconds(start, last);
    const double decoded = static_cast<double>(seen - atStart);
    SetPictureOutputVideo("");
    StopPictureDecoder();
    output.decoded.store(0);
    output.ready.store(false);
    return decoded / seconds;
}

// The tool's start-up (a one-frame run) is taken off its time, as the
// decoder thread's clock starts with the open. threadType empty leaves the
// tool's own choice (frame threads where the codec has them).
double DecodeThroughTool(const std::string& clip, int frames, const std::string& threadType) {
    std::vector<std::string> head = {"-threads", std::to_string(DecoderThreads())};
    if (!threadType.empty()) head.insert(head.end(), {"-thread_type", threadType});
    head.insert(head.end(), {"-i", clip});
    std::vector<std::string> one = head, all = head;
    one.insert(one.end(), {"-frames:v", "1", "-f", "null", "-"});
    all.insert(all.end(), {"-f", "null", "-"});
    const auto start = Clock::now();
    if (!Ffmpeg(one)) return -1.0;
    const auto full = Clock::now();
    if (!Ffmpeg(all)) return -1.0;
    return (frames - 1) / (Seconds(full, Clock::now()) - Seconds(start, full));
}

double FollowerCycleMicroseconds() {
    AudioClockFollower follower;
    const auto start = Clock::now();
    AudioClockEstimate e;
    for (int i = 0; i < kFollowerCycles; ++i) {
        const double now = 100.0 + i * 0.001;
        const int64_t counter = static_cast<int64_t>(i / 10) * 480;
        e = follower.Update(now, counter, 1, true, 48000);
    }
    const double us = Seconds(start, Clock::now()) * 1e6 / kFollowerCycles;
    return e.valid ? us : -1.0;
}

// A full queue of 96 1080p frames and the work of each refresh before the draw.
double RefreshMicroseconds() {
    PictureFormat f;
    f.lumaWidth = f.pictureWidth = 1920;
    f.lumaHeight = f.pictureHeight = 1080;
    f.chromaWidth = 960;
    f.chromaHeight = 540;
    f.rateNum = 24000;
    f.rateDen = 1001;
    std::vector<PictureFrameSlot> slots(96);
    for (size_t i = 0; i < slots.size(); ++i) slots[i] = {kSlotReady, static_cast<double>(i) * 1001.0 / 24000.0, {}};
    PictureClock clock;
    clock.playing = true;
    AudioClockEstimate e;
    e.valid = e.locked = true;
    e.rate = 48000.0;
    e.age = 0.01;
    PictureFramePick pick;
    double lastShown = -1.0;
    std::mutex queue;
    double sink = 0.0;
    const auto start = Clock::now();
    for (int i = 0; i < kRefreshes; ++i) {
        const double r = 1.0 + (i % 200) / 60.0;
        e.time = r;
        e.position = r * 48000.0;
        double x = 0.0;
        bool moving = false;
        PictureMediaTime(clock, true, e, r, &x, &moving);
        std::lock_guard<std::mutex> lock(queue);
        const int shown = pick.Pick(slots, true, f, x, 1.0 / 60.0, moving, lastShown);
        const PictureDrawBlock block = ComputePictureBlock(f, 3840, 2160, 0);
        sink += block.params[2] + shown;
    }
    const double us = Seconds(start, Clock::now()) * 1e6 / kRefreshes;
    return sink >= 0.0 ? us : -1.0;
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tl_picture_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Clip {
        const char* label;
        std::string path;
        int frames;
    };
    // The decoder threads over slices only, where a codec can: a clip of one
    // slice a frame decodes on one thread, one of eight slices on all.
    std::vector<Clip> clips = {{"1080p 8-bit H.264, one slice", (dir / "hd.mp4").string(), 500},
                               {"1080p 8-bit H.264, 8 slices", (dir / "hd_slices.mp4").string(), 500},
                               {"2160p 10-bit H.264", (dir / "uhd10.mp4").string(), 125}};
    const bool made =
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=480x270:rate=25:duration=20", "-vf", "scale=1920:1080",
                "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clips[0].path}) &&
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=480x270:rate=25:duration=20", "-vf", "scale=1920:1080",
                "-c:v", "libx264", "-preset", "veryfast", "-x264-params", "slices=8", "-pix_fmt", "yuv420p",
                clips[1].path}) &&
        Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=480x270:rate=25:duration=5", "-vf", "scale=3840:2160",
                "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p10le", clips[2].path});
    if (!made) {
        std::printf("ffmpeg could not make the clips\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    InstallMemoryFrames();
    bench::Verdicts verdicts("PictureOutputBench");
    int clipNumber = 0;
    for (const Clip& clip : clips) {
        // Each run of ours is paired with a run of the tool right after it, so a
        // machine busy with other work weighs on both sides of a ratio alike.
        std::vector<double> ours, theirs, ratios, sliced, slicedRatios;
        for (int run = 0; run < kRuns; ++run) {
            ours.push_back(DecodeThroughQueue(clip.path, clip.frames));
            theirs.push_back(DecodeThroughTool(clip.path, clip.frames, ""));
            sliced.push_back(DecodeThroughTool(clip.path, clip.frames, "slice"));
            ratios.push_back(ours.back() / theirs.back());
            slicedRatios.push_back(ours.back() / sliced.back());
        }
        // The decoder keeps to slice threads where the codec has them (a
        // frame-threaded decoder holds back a frame per thread after each
        // seek), so the tool held to the same threads does the same work;
        // its own choice of frame threads is shown beside it.
        const double fps = Median(ours), toolFps = Median(sliced);
        std::printf("%s, %d threads: decoder thread into the queue %.1f fps, ffmpeg -thread_type slice -f null "
                    "%.1f fps, ratio of paired runs %.2f (%.2f to %.2f; target >= 0.8)\n",
                    clip.label, DecoderThreads(), fps, toolFps, Median(slicedRatios),
                    *std::min_element(slicedRatios.begin(), slicedRatios.end()),
                    *std::max_element(slicedRatios.begin(), slicedRatios.end()));
        std::printf("  beside ffmpeg with frame threads %.1f fps: ratio %.2f (%.2f to %.2f)\n", Median(theirs),
                    Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        const std::string target = "decode-clip" + std::to_string(++clipNumber);
        verdicts.Add(target.c_str(), Median(slicedRatios) >= 0.8);
    }
    const double follower = FollowerCycleMicroseconds(), refresh = RefreshMicroseconds();
    std::printf("clock follower: %.3f us per cycle (budget 20 us)\n", follower);
    std::printf("window thread, a refresh's frame choice and set-up: %.3f us (budget 500 us)\n", refresh);
    verdicts.Add("clock-follower", follower <= 20.0);
    verdicts.Add("refresh", refresh <= 500.0);
    GetPictureFrameHooks() = PictureFrameHooks{};
    std::filesystem::remove_all(dir);
    verdicts.Print();
    return 0;
}

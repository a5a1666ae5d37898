// Frames for picture analysis: fingerprint cells and file facts of a whole
// file, and RGBA frames sampled from the loaded picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "FakeVideoTextures.h"
#include "video/VideoDecode.h"
#include "VideoTestClips.h"
#include "video/VideoAnalysis.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

using testclips::Join;
using testclips::Make;

// The result of one decoding run. Times and cells grow together, so entry k of both belongs to the
// k-th frame. The info is filled in even when ok is false, which is where the error text is found.
struct Fingerprint {
    bool ok = false;
    VideoFileInfo info;
    std::vector<double> times;
    std::vector<std::vector<uint8_t>> cells;
};

// Runs the decoder over a whole file and gathers what its callback is given. With stopAfter at 3
// the callback returns false on its third call, after storing that frame, so three frames are
// kept. A negative value lets the file run to its end.
Fingerprint FingerprintOf(const std::string& path, int stopAfter = -1) {
    Fingerprint f;
    f.ok = DecodeVideoForFingerprint(
        path.c_str(),
        [&](double t, const uint8_t* cells) {
            f.times.push_back(t);
            // Copied into a vector of its own, so the cells outlast the call.
            f.cells.emplace_back(cells, cells + kFingerprintCells);
            return stopAfter < 0 || static_cast<int>(f.times.size()) < stopAfter;
        },
        nullptr, f.info);
    return f;
}

TEST(AreaResampleWeightsTest, CellsCoverTheirShareOfTheSamples) {
    // Each cell lists the samples it covers with their share of it. At 64 to 32 that is two whole
    // samples, so cell 3 takes numbers 6 and 7 with a half each.
    const auto even = AreaResampleWeights(64, 32);
    ASSERT_EQ(even.size(), 32u);
    EXPECT_EQ(even[3], (std::vector<std::pair<int, float>>{{6, 0.5f}, {7, 0.5f}}));
    // 3 samples onto 2 cells: the middle one is split.
    const auto split = AreaResampleWeights(3, 2);
    // A cell is 3 / 2 = 1.5 samples wide. The first covers sample 0 fully and half of sample 1,
    // and divided by 1.5 that gives 2/3 and 1/3. The second cell mirrors it.
    EXPECT_EQ(split[0], (std::vector<std::pair<int, float>>{{0, 2.0f / 3.0f}, {1, 1.0f / 3.0f}}));
    EXPECT_EQ(split[1], (std::vector<std::pair<int, float>>{{1, 1.0f / 3.0f}, {2, 2.0f / 3.0f}}));
    // Fewer samples than cells: each cell is one sample's part.
    for (const auto& cell : AreaResampleWeights(18, 32)) {
        // A cell here spans 18 / 32 = 0.5625 of a sample. The shares have to be divided by that
        // width, or the sum would fall short of one and the picture would turn darker.
        float sum = 0.0f;
        for (const auto& [j, w] : cell) sum += w;
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
    }
}

TEST(ComputeFingerprintCellsTest, CellsAreTheAreaAverageLuma) {
    // 64 x 36 RGBA: the left half pure red, the right half white.
    std::vector<uint8_t> rgba(64 * 36 * 4, 255);
    // Everything starts at 255, so clearing green and blue on the left leaves pure red there and
    // white on the right.
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 32; ++x) rgba[(y * 64 + x) * 4 + 1] = rgba[(y * 64 + x) * 4 + 2] = 0;
    uint8_t cells[kFingerprintCells];
    // The grid is 32 cells wide and 18 high, so a cell averages 2 x 2 pixels. The arguments after
    // the size are the bytes in a row, the bytes in a pixel and the offsets of red, green and
    // blue.
    ComputeFingerprintCells(rgba.data(), 64, 36, 64 * 4, 4, 0, 1, 2, cells);
    // 54.2 plus the half for rounding is 54.7, and cutting off the fraction leaves 54.
    EXPECT_EQ(cells[0], 54);    // 0.2126 x 255 + 0.5
    // Column 15 covers pixels 30 and 31, the last red ones, and column 16 begins with the first
    // white pixel. A grid shifted by one pixel would give a blend in one of them.
    EXPECT_EQ(cells[15], 54);
    EXPECT_EQ(cells[16], 255);
    EXPECT_EQ(cells[17 * 32 + 31], 255);
    // Blue at offset 0 as BGRA is read: the same picture swapped.
    ComputeFingerprintCells(rgba.data(), 64, 36, 64 * 4, 4, 2, 1, 0, cells);
    // The bytes that were red are now taken as blue: 18.4 + 0.5 = 18.9, cut to 18.
    EXPECT_EQ(cells[0], 18);    // 0.0722 x 255 + 0.5
    // A grey pixel spread over many cells keeps its value.
    const uint8_t grey = 77;
    // One byte for each pixel and the same offset for the three colours, so grey is read as red,
    // green and blue alike. Their weights add up to one and the value survives.
    ComputeFingerprintCells(&grey, 1, 1, 1, 1, 0, 0, 0, cells);
    EXPECT_EQ(cells[kFingerprintCells - 1], 77);
    // A picture without width has nothing to average. The cells still hold 77 from the call
    // before, so a sum of zero shows that they were cleared and not merely skipped.
    ComputeFingerprintCells(&grey, 0, 1, 1, 1, 0, 0, 0, cells);
    EXPECT_EQ(std::accumulate(cells, cells + kFingerprintCells, 0), 0);
}

TEST(NormaliseFrameRateTest, KnownRatesBecomeTheirExactRatios) {
    // A rate close to a known one becomes its exact ratio: 25.003 gives 25/1, and 29.97 gives
    // 30000/1001. A rate that matches none, such as 12.5, is expressed in thousandths and not
    // reduced.
    struct Case {
        double fps;
        int64_t num, den;
    } cases[] = {{23.976, 24000, 1001}, {24.0, 24, 1}, {25.003, 25, 1},   {29.97, 30000, 1001},
                 {59.94, 60000, 1001},  {119.88, 120000, 1001}, {12.5, 12500, 1000}, {47.952, 48000, 1001}};
    for (const Case& c : cases) {
        const auto r = NormaliseFrameRate(c.fps);
        EXPECT_EQ(r.first, c.num) << c.fps;
        EXPECT_EQ(r.second, c.den) << c.fps;
    }
}

TEST(DecodeVideoForFingerprintTest, AUniformGreyClipGivesCellsOf128) {
    // FFV1 is lossless and the format has a single grey plane, so the value 0x80 reaches the cells
    // unchanged and can be compared exactly. One second at 25 frames a second gives the 25 frames
    // expected below.
    const std::string path = Make("grey128.mkv", {"-f", "lavfi", "-i", "color=c=0x808080:size=96x54:rate=25:duration=1",
                                                  "-c:v", "ffv1", "-pix_fmt", "gray"});
    ASSERT_FALSE(path.empty());
    const Fingerprint f = FingerprintOf(path);
    ASSERT_TRUE(f.ok) << f.info.error;
    ASSERT_EQ(f.cells.size(), 25u);
    for (const auto& cells : f.cells) EXPECT_EQ(cells, std::vector<uint8_t>(kFingerprintCells, 128));
    EXPECT_EQ(f.info.decoder, "FFmpeg");
    EXPECT_EQ(f.info.codec, "ffv1");
    EXPECT_EQ(f.info.width, 96);
    EXPECT_EQ(f.info.height, 54);
    EXPECT_NEAR(f.info.duration, 1.0, 0.05);
    // No timecode was written, and the field stays empty instead of showing a row of zeros.
    EXPECT_TRUE(f.info.startTimecode.empty());
    // The second frame lies 1 / 25 s after the first.
    EXPECT_NEAR(f.times[1], 0.04, 1e-6);
}

TEST(DecodeVideoForFingerprintTest, RatesAndStartTimecodeComeFromTheFile) {
    // Covers a drop-frame timecode, whose semicolon must be kept, and the difference between a
    // timecode of zero, which is reported, and none at all, which gives an empty text.
    struct Case {
        const char* name;
        const char* rate;
        const char* timecode;
        int64_t num, den;
        const char* expected;
    } cases[] = {{"ntsc_tc.mov", "30000/1001", "01:00:00;00", 30000, 1001, "01:00:00;00"},
                 {"pal_tc.mov", "25", "10:00:00:00", 25, 1, "10:00:00:00"},
                 {"pal_zero.mov", "25", "00:00:00:00", 25, 1, "00:00:00:00"},
                 {"pal_none.mp4", "25", nullptr, 25, 1, ""}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-f", "lavfi", "-i", std::string("testsrc=size=64x36:rate=") + c.rate,
                                         "-t", "0.5"};
        // Left out altogether for the null case, so that file carries no timecode track.
        if (c.timecode) args.insert(args.end(), {"-timecode", c.timecode});
        const std::string path = Make(c.name, Join({args, testclips::kH264}));
        ASSERT_FALSE(path.empty()) << c.name;
        const Fingerprint f = FingerprintOf(path);
        ASSERT_TRUE(f.ok) << c.name << ": " << f.info.error;
        EXPECT_EQ(f.info.fpsNumerator, c.num) << c.name;
        EXPECT_EQ(f.info.fpsDenominator, c.den) << c.name;
        EXPECT_EQ(f.info.startTimecode, c.expected) << c.name;
        // The clips are made with whichever encoder the test machine offers, so the codec name to
        // expect depends on the one chosen in kH264.
        EXPECT_EQ(f.info.codec, testclips::kH264[1] == "libx264" ? "h264" : "mpeg4");
    }
}

TEST(DecodeVideoForFingerprintTest, FilesThatCannotBeReadSaySoAndAStopIsNoError) {
    VideoFileInfo info;
    EXPECT_FALSE(DecodeVideoForFingerprint("", [](double, const uint8_t*) { return true; }, nullptr, info));
    EXPECT_EQ(info.error, "no file");
    // A file that exists and can be opened but holds no video. Its message differs from that of an
    // empty path, and as no decoder took it, none is named.
    const std::string text = testclips::Folder() + "/readme.txt";
    std::ofstream(text) << "this is a text file, not a picture\n";
    EXPECT_FALSE(DecodeVideoForFingerprint(text.c_str(), [](double, const uint8_t*) { return true; }, nullptr, info));
    EXPECT_EQ(info.error, "this file can't be decoded");
    EXPECT_TRUE(info.decoder.empty());

    // A stop asked for by the callback also returns false. The empty error text is what tells it
    // from a file that failed, so a caller has to look at both.
    const Fingerprint stopped = FingerprintOf(testclips::Silent(), 3);
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.info.error.empty());
    EXPECT_EQ(stopped.times.size(), 3u);
}

TEST(DecodeVideoForFingerprintTest, ProgressFollowsTheFrameTimes) {
    VideoFileInfo info;
    std::vector<float> progress;
    ASSERT_TRUE(DecodeVideoForFingerprint(
        testclips::Silent().c_str(), [](double, const uint8_t*) { return true; },
        [&](float p) { progress.push_back(p); }, info));
    // The clip has 50 frames, and progress is reported once for each of them.
    ASSERT_EQ(progress.size(), 50u);
    EXPECT_FLOAT_EQ(progress[0], 0.0f);
    // Progress is the time of the frame over the duration, so frame 25 of 50 stands at one half.
    EXPECT_NEAR(progress[25], 0.5f, 1e-3f);
    EXPECT_LE(progress.back(), 1.0f);
}

// The loaded 10 s 1280 x 720 clip at 25 fps.
class ExtractFramesTest : public ::testing::Test {
protected:
    VideoPlayer player;
    std::string clip;
    void SetUp() override {
        // Must come before CurrentVideoDevice is asked in Load, so that the player is given the
        // fake device.
        fakevideo::Install();
        // A keyframe every five frames. The clip is generated small and enlarged without
        // smoothing.
        clip = Make("hd720.mp4", Join({testclips::Picture("320x180", 25, 10.0),
                                       {"-vf", "scale=1280:720:flags=neighbor"}, testclips::kH264, {"-g", "5"}}));
        ASSERT_FALSE(clip.empty());
    }
    void TearDown() override {
        // The unload comes first, while the fake textures the player was loaded with are still
        // installed.
        UnloadVideo(player);
        fakevideo::Remove();
    }
    void Load(const std::string& path) {
        // The player needs its device before LoadVideo is called.
        player.device = CurrentVideoDevice();
        ASSERT_TRUE(LoadVideo(player, path));
    }
    // Collects the calls of one extraction. The three vectors grow together, so entry k of each
    // describes the same frame.
    struct Got {
        std::vector<uint32_t> index;
        std::vector<float> seconds;
        std::vector<std::pair<uint32_t, int32_t>> size;
        // Progress does not go beyond 1, so with the default of 2 the callback does not ask for a
        // stop.
        float stopAt = 2.0f;  // progress at which the callback asks to stop
    };
    // Static, because ExtractFrames takes a plain function and a user pointer. The test's Got
    // comes back through that pointer.
    static void OnFrame(uint32_t index, float seconds, const uint8_t* rgba, uint32_t width, int32_t height,
                        void* user) {
        auto* got = static_cast<Got*>(user);
        got->index.push_back(index);
        got->seconds.push_back(seconds);
        got->size.emplace_back(width, height);
        // The fourth byte is alpha, and extracted pictures are opaque.
        EXPECT_EQ(rgba[3], 255);
    }
    static float OnProgress(float progress, void* user) {
        // A negative answer asks for a stop, and zero lets the extraction go on.
        return progress >= static_cast<Got*>(user)->stopAt ? -1.0f : 0.0f;
    }
};

TEST_F(ExtractFramesTest, TenFramesASecondAtAnalysisWidth) {
    Load(clip);
    Got got;
    // Ten seconds at ten frames a second. The height follows from the width: 720 x 160 / 1280 =
    // 90.
    EXPECT_EQ(player.ExtractFrames(10.0f, 160, &OnFrame, &got, &OnProgress, &got), 100u);
    ASSERT_EQ(got.index.size(), 100u);
    for (uint32_t k = 0; k < 100; ++k) {
        EXPECT_EQ(got.index[k], k);
        // The time passed on is the target, k x 0.1 s, and not that of the picture used for it. At
        // 25 fps the pictures lie 0.04 s apart, so there is none at exactly 0.1 s.
        EXPECT_FLOAT_EQ(got.seconds[k], static_cast<float>(k * 0.1));
        EXPECT_EQ(got.size[k], (std::pair<uint32_t, int32_t>{160, 90}));
    }
}

TEST_F(ExtractFramesTest, RatesBelowOneAndFullSizeAndAStop) {
    Load(clip);
    Got slow;
    // A rate below one is raised to one, which gives ten frames at whole seconds where 0.5 would
    // have given five. A width of 0 keeps the size of the source.
    EXPECT_EQ(player.ExtractFrames(0.5f, 0, &OnFrame, &slow, nullptr, nullptr), 10u);
    EXPECT_EQ(slow.seconds, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(slow.size.front(), (std::pair<uint32_t, int32_t>{1280, 720}));
    Got wide;
    // A width beyond that of the source does not enlarge the picture.
    EXPECT_EQ(player.ExtractFrames(1.0f, 4000, &OnFrame, &wide, nullptr, nullptr), 10u);
    EXPECT_EQ(wide.size.front(), (std::pair<uint32_t, int32_t>{1280, 720}));
    Got stop;
    stop.stopAt = 0.0f;  // the first progress asks to stop
    // The frame is handed over before its progress is reported, so even an immediate stop yields
    // one frame, and the return value counts it.
    EXPECT_EQ(player.ExtractFrames(10.0f, 160, &OnFrame, &stop, &OnProgress, &stop), 1u);
    EXPECT_EQ(stop.index, (std::vector<uint32_t>{0}));
    Got half;
    half.stopAt = 0.5f;  // asked at the 50th frame: none after it reaches the callback
    EXPECT_EQ(player.ExtractFrames(10.0f, 160, &OnFrame, &half, &OnProgress, &half), 50u);
    ASSERT_EQ(half.index.size(), 50u);
    EXPECT_EQ(half.index.back(), 49u);
    VideoPlayer empty;
    // Without a loaded video there is nothing to read, and the call returns zero.
    EXPECT_EQ(empty.ExtractFrames(10.0f, 160, &OnFrame, &stop, nullptr, nullptr), 0u);
}

TEST_F(ExtractFramesTest, EachTargetGetsTheFrameNearestItForShortAndLongKeyframeIntervals) {
    // Luma climbs 8 steps a frame, so a frame's grey tells which frame it is.
    for (const char* gop : {"5", "240"}) {
        // Both clips last 96 frames. The first has a keyframe every five frames, the second just
        // the one at its start. With a quantiser of 0 the grey steps survive the encoding.
        const std::string path =
            Make(std::string("ramp_g") + gop + ".mp4",
                 Join({{"-f", "lavfi", "-i", "nullsrc=size=64x36:rate=24,geq=lum='16+8*mod(N\\,27)':cb=128:cr=128",
                        "-t", "4"},
                       testclips::kH264, {"-g", gop, "-qp", "0"}}));
        ASSERT_FALSE(path.empty()) << gop;
        // The fixture's player is used for both files, so the one from the previous round has to
        // go first.
        UnloadVideo(player);
        Load(path);
        struct Grey {
            std::vector<float> seconds;
            std::vector<int> red;
        } got;
        const auto onFrame = [](uint32_t, float seconds, const uint8_t* rgba, uint32_t width, int32_t height,
                                void* user) {
            auto* g = static_cast<Grey*>(user);
            g->seconds.push_back(seconds);
            // The red byte of the pixel in the middle. The picture is a flat grey, so one pixel
            // stands for all of it.
            g->red.push_back(rgba[(static_cast<size_t>(height / 2) * width + width / 2) * 4]);
        };
        // Read front to back: one seek to the start, none per frame.
        const uint64_t seeks = FFmpegSeeksOnThisThread();
        // Targets 0.1 s apart are 2.4 frames from each other, so decoding straight on costs less
        // than seeking.
        EXPECT_EQ(player.ExtractFrames(10.0f, 0, onFrame, &got, nullptr, nullptr), 40u) << gop;
        EXPECT_EQ(FFmpegSeeksOnThisThread() - seeks, 1u) << gop;
        // A second apart, past the 5-frame keyframe interval once it is seen,
        // a target is sought; with one keyframe, never.
        Grey sparse;
        const uint64_t sparseSeeks = FFmpegSeeksOnThisThread();
        EXPECT_EQ(player.ExtractFrames(1.0f, 0, onFrame, &sparse, nullptr, nullptr), 4u) << gop;
        // At one target a second there are 24 frames between two of them. With keyframes every
        // five frames a seek saves decoding, while with a single keyframe it could just lead back
        // to the start.
        if (std::string(gop) == "5") {
            EXPECT_GT(FFmpegSeeksOnThisThread() - sparseSeeks, 1u);
        } else {
            EXPECT_EQ(FFmpegSeeksOnThisThread() - sparseSeeks, 1u);
        }
        // The 40 close targets and the 4 sparse ones go through the same check, so a picture
        // reached by seeking has to be as exact as one reached by reading on.
        got.seconds.insert(got.seconds.end(), sparse.seconds.begin(), sparse.seconds.end());
        got.red.insert(got.red.end(), sparse.red.begin(), sparse.red.end());
        ASSERT_EQ(got.red.size(), 44u);
        for (size_t k = 0; k < got.red.size(); ++k) {
            // The target 0.1 s lies at 2.4 frames, so frame 2 is the nearest. The grey pattern
            // starts again after 27 frames, hence the remainder.
            const int frame = static_cast<int>(std::lround(got.seconds[k] * 24.0)) % 27;
            // Limited-range luma has 219 steps from black to white. Frame 2 is 16 above black,
            // which becomes 16 x 255 / 219 = 18.6.
            const double expected = std::clamp(8.0 * frame * 255.0 / 219.0, 0.0, 255.0);
            // One frame makes a difference of 9.3 in red. A tolerance of 4 forgives rounding but
            // not the neighbouring frame.
            EXPECT_NEAR(got.red[k], expected, 4.0) << "GOP " << gop << ", target " << got.seconds[k];
        }
    }
}

// With B-frames, the pictures the trace does not take and nothing refers to
// are left undecoded: the pictures it takes are those of decoding every one,
// byte for byte, whether the file frames its units by length (MP4, MOV) or
// by start codes (MPEG-TS), with B-frames or without.
TEST_F(ExtractFramesTest, PicturesLeftUndecodedChangeNoTakenPicture) {
    // The test needs B-frames of a set number, which it asks for through options of libx264.
    if (testclips::kH264[1] != "libx264") GTEST_SKIP() << "no H.264 encoder with B-frames";
    struct Case {
        const char* name;
        const char* rate;
        const char* bFrames;
    } cases[] = {{"bframes_24.mp4", "24", "3"},
                 {"bframes_30.mp4", "30", "3"},
                 {"bframes_24.ts", "24", "3"},
                 {"bframes_30.mov", "30", "2"},
                 {"no_bframes_24.mov", "24", "0"},
                 {"no_bframes_30.ts", "30", "0"}};
    for (const Case& c : cases) {
        // With b-adapt at 0 the encoder uses the requested run of B-frames instead of choosing its
        // length by the picture, so each clip holds the structure its case names.
        const std::string rate = c.rate;
        const std::string path =
            Make(c.name, Join({{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=" + rate + ":duration=4"},
                               {"-c:v", "libx264", "-preset", "veryfast", "-bf", c.bFrames, "-g", "24",
                                "-x264-params", "b-adapt=0", "-pix_fmt", "yuv420p", "-threads", "2"}}));
        ASSERT_FALSE(path.empty()) << c.name;
        UnloadVideo(player);
        Load(path);
        struct Taken {
            std::vector<float> seconds;
            std::vector<std::vector<uint8_t>> rgba;
        } taken;
        const auto onFrame = [](uint32_t, float seconds, const uint8_t* rgba, uint32_t width, int32_t height,
                                void* user) {
            auto* t = static_cast<Taken*>(user);
            t->seconds.push_back(seconds);
            // The whole picture is kept, as the comparison further down covers every byte of it.
            t->rgba.emplace_back(rgba, rgba + static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        };
        ASSERT_EQ(player.ExtractFrames(10.0f, 160, onFrame, &taken, nullptr, nullptr), 40u) << c.name;

        // Every picture decoded, each target taking the first at or after it less half a frame.
        VideoPlayback all;
        // A second decoder on the same file, independent of the player. It supplies the reference
        // by decoding from front to back without leaving anything out.
        ASSERT_TRUE(OpenVideoFFmpegForAnalysis(all, path.c_str()));
        std::vector<double> times;
        std::vector<std::vector<uint8_t>> pictures;
        SwsContext* scaler = nullptr;
        // The call sets t to the time of the decoded picture and returns false when there are no
        // more.
        for (double t = 0.0; DecodeNextFFmpegFrame(all.ff, &t);) {
            const AVFrame* f = all.ff.frame;
            // The context is reused as long as the sizes and formats stay the same. Size, output
            // format and filter have to match those of the extraction, or the bytes would differ
            // even for the same picture.
            scaler = sws_getCachedContext(scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format), 160, 90,
                                          AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
            ASSERT_NE(scaler, nullptr);
            std::vector<uint8_t> rgba(160 * 90 * 4);
            // RGBA is packed into one plane, so the other three stay empty.
            uint8_t* planes[4] = {rgba.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {160 * 4, 0, 0, 0};
            sws_scale(scaler, f->data, f->linesize, 0, f->height, planes, strides);
            times.push_back(t);
            pictures.push_back(std::move(rgba));
        }
        sws_freeContext(scaler);
        // At 24 fps half a frame is 0.0208 s.
        const double half = 0.5 / player.fps;
        for (size_t k = 0; k < taken.seconds.size(); ++k) {
            const double target = static_cast<double>(k) * (1.0 / 10.0);
            // For the target 0.1 s at 24 fps the bound is 0.0792 s. Frame 1 at 0.0417 s is too
            // early, so frame 2 at 0.0833 s is taken.
            const auto first = std::find_if(times.begin(), times.end(), [&](double t) { return t >= target - half; });
            ASSERT_NE(first, times.end()) << k;
            // Times and pictures were filled together, so the position found in one is the index
            // into the other.
            EXPECT_EQ(taken.rgba[k], pictures[static_cast<size_t>(first - times.begin())])
                << c.name << ", target " << target << " s";
        }
    }
}

TEST_F(ExtractFramesTest, WithoutAPrivateDecoderThePlaybackDecoderIsShared) {
    // The file goes after the load: only the playback's open decoder can read it.
    const std::string moved = testclips::Folder() + "/gone_after_load.mp4";
    // A copy, because the file is about to be deleted and the fixture's clip is still needed by
    // other tests.
    std::filesystem::copy_file(clip, moved, std::filesystem::copy_options::overwrite_existing);
    Load(moved);
    // Relies on POSIX behaviour: a deleted file stays readable through a descriptor that is
    // already open, while opening it by name fails. That is what rules out a private decoder here.
    std::filesystem::remove(moved);
    // Read before the extraction, so that the same flag being set at the end can be put down to
    // it.
    ASSERT_FALSE(player.playback->decode.reset.load());
    Got got;
    testing::internal::CaptureStdout();
    // Two frames a second over ten seconds make 20, and the last target is 19 / 2 = 9.5 s.
    EXPECT_EQ(player.ExtractFrames(2.0f, 160, &OnFrame, &got, nullptr, nullptr), 20u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Video] extract: private decoder unavailable, sharing playback decoder"), std::string::npos);
    EXPECT_FLOAT_EQ(got.seconds.back(), 9.5f);
    // The extraction has moved the position of the decoder it shared, and this flag records that
    // the playback cannot simply read on from where it was.
    EXPECT_TRUE(player.playback->decode.reset.load());
}

}  // namespace

// Limited range puts 128 at 16 + 128 x 219 / 255 = 126, and stretching it back gives (126 - 16) x
// 255 / 219 = 128. A luma plane taken as it is would give 126 and miss the tolerance of 1, and
// stretching the full-range clip as well would move its value too.
TEST(DecodeVideoForFingerprintTest, LumaReadFromItsPlaneIsStretchedLikeTheGreyConversion) {
    // Mid grey is luma 126 in limited range (H.264) and 128 in full range (JPEG): both give cells of 128.
    struct Case {
        const char* name;
        std::vector<std::string> codec;
    } cases[] = {{"grey_limited.mp4", testclips::kH264},
                 {"grey_full.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "2"}}};
    for (const Case& c : cases) {
        const std::string path = Make(
            c.name, Join({{"-f", "lavfi", "-i", "color=c=0x808080:size=96x54:rate=25", "-t", "0.4"}, c.codec}));
        ASSERT_FALSE(path.empty()) << c.name;
        const Fingerprint f = FingerprintOf(path);
        ASSERT_TRUE(f.ok) << c.name << ": " << f.info.error;
        // Without this, a file that gave no frames would pass, as the loop below would have
        // nothing to check.
        ASSERT_FALSE(f.cells.empty()) << c.name;
        for (const auto& cells : f.cells)
            for (uint8_t cell : cells) ASSERT_NEAR(cell, 128, 1) << c.name;
    }
}

// Opening and decoding videos through FFmpeg, on clips made by ffmpeg.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "VideoTestClips.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

// Opens generated clips and checks what comes out, at two levels: through a whole player, and
// directly on the back ends and FFmpeg functions beneath it. OpenLogged captures stdout around an
// open, so a test can match the log line as well as the result. An FFDecodeBackend built here
// borrows the playback of a player that is already open, so it shares that decoder's position and
// carries on after the frame the open took. The analysis tests need no player and work on a bare
// VideoPlayback.
std::string OpenLogged(VideoPlayer& player, const std::string& path, bool* opened) {
    // GoogleTest allows one stdout capture at a time, so the start and the read are kept together
    // here with no assertion between them.
    testing::internal::CaptureStdout();
    *opened = testclips::Open(player, path);
    return testing::internal::GetCapturedStdout();
}

TEST(VideoDecodeTest, AnHdClipOpensAtTheCappedSizeWithItsFirstFrame) {
    const std::string path = testclips::HdWithPcm();
    ASSERT_FALSE(path.empty());
    VideoPlayer player;
    bool opened = false;
    const std::string log = OpenLogged(player, path, &opened);
    ASSERT_TRUE(opened) << log;
    EXPECT_EQ(player.frameWidth, 1280);
    EXPECT_EQ(player.frameHeight, 720);
    EXPECT_FLOAT_EQ(static_cast<float>(player.fps), 25.0f);
    EXPECT_NEAR(player.duration, 10.0, 1e-3);
    EXPECT_TRUE(player.loaded);
    EXPECT_TRUE(player.refStrip);
    EXPECT_NEAR(player.position, 0.0, 1e-6);
    EXPECT_NE(log.find("[Video] loaded via FFmpeg (h264) 1280x720 25.00fps 10.00s (" + path + ")"), std::string::npos)
        << log;
    VideoPlayback& state = *player.playback;
    // The open leaves its first frame in pendingFrame, already at the capped size, to be uploaded
    // later.
    EXPECT_TRUE(state.uploadPending);
    ASSERT_EQ(state.pendingFrame.size(), 1280u * 720u * 4u);
    // testsrc's top-left corner is not black, and every pixel is opaque.
    int opaque = 0;
    // Alpha is the last of each pixel's four bytes, so i runs 3, 7, 11 and so on, and the count
    // must reach 921600.
    for (size_t i = 3; i < state.pendingFrame.size(); i += 4) opaque += state.pendingFrame[i] == 255;
    EXPECT_EQ(opaque, 1280 * 720);
    EXPECT_GT(state.pendingFrame[0] + state.pendingFrame[1] + state.pendingFrame[2], 0);
}

TEST(VideoDecodeTest, APortraitClipKeepsItsShape) {
    const std::string path = testclips::Portrait();
    ASSERT_FALSE(path.empty());
    VideoPlayer player;
    bool opened = false;
    const std::string log = OpenLogged(player, path, &opened);
    ASSERT_TRUE(opened) << log;
    EXPECT_EQ(player.frameWidth, 720);
    EXPECT_EQ(player.frameHeight, 1280);
    EXPECT_FLOAT_EQ(static_cast<float>(player.fps), 30.0f);
}

// What the play loop asks of the file while it catches up: where a seek
// would land, and only the frames others are decoded from.
TEST(VideoDecodeTest, ALongGopClipTellsItsKeyFramesAndCanSkipUnreferencedFrames) {
    VideoPlayer player;
    ASSERT_TRUE(testclips::Open(player, testclips::LongGop()));
    FFDecodeBackend backend(player.playback.get(), player.frameWidth, player.frameHeight);
    struct Case {
        double seconds, key;
    } cases[] = {{0.0, 0.0}, {1.8, 0.0}, {2.0, 2.0}, {3.5, 2.0}, {5.9, 4.0}};
    // Decode times: the B-frames put a key frame's two frames early.
    for (const Case& c : cases) EXPECT_NEAR(backend.KeyFrameAtOrBefore(c.seconds), c.key, 0.09) << c.seconds;

    // Rewinds first, so that each run covers the same stretch and the counts can be compared. The
    // frame that ends the loop at 3.9 s or later is decoded but not counted.
    const auto framesDecoded = [&](bool skip) {
        backend.Seek(0.0f);
        backend.SkipUnreferencedFrames(skip);
        int frames = 0;
        // Starting below zero lets a first frame at 0.0 pass the strict order check.
        double t = 0.0, last = -1.0;
        while (backend.DecodeNext(&t) && t < 3.9) {
            EXPECT_GT(t, last) << "in order";
            last = t;
            ++frames;
        }
        return frames;
    };
    const int all = framesDecoded(false);
    const int references = framesDecoded(true);
    // At 25 fps the frames from 0.0 to 3.88 s number 98, so 95 leaves a little room at the edges.
    EXPECT_GE(all, 95);
    EXPECT_LE(references, all * 3 / 4) << "the B-frames nothing is decoded from are passed over";
    // The lower bound shows that skipping still yields more than a few key frames. With 98 frames
    // in all, the references must number from 20 to 73.
    EXPECT_GT(references, all / 5);
    EXPECT_EQ(framesDecoded(false), all) << "every frame again once skipping ends";
    MFDecodeBackend system(player.playback.get(), player.frameWidth, player.frameHeight);
    // A negative time means that no key frame is known, so the sign has to be tested before the
    // result is used.
    EXPECT_LT(static_cast<VideoDecodeBackend&>(system).KeyFrameAtOrBefore(1.0), 0.0) << "knows no index";
}

TEST(VideoDecodeTest, TheLongerSideIsCappedAt1280) {
    // The shorter side is scaled by the same factor and cut down, not rounded: 10 * 1280 / 1281 is
    // 9.99 and gives 9, and 858 * 1280 / 2048 is 536.25 and gives 536. Sizes already within the
    // cap, such as 640x480, are not enlarged.
    struct Case {
        int w, h, ew, eh;
    } cases[] = {{3840, 2160, 1280, 720}, {1080, 1920, 720, 1280}, {1280, 720, 1280, 720},
                 {640, 480, 640, 480},    {1281, 10, 1280, 9},     {2048, 858, 1280, 536}};
    for (const Case& c : cases) {
        // The function writes through its pointers, so copies keep the case's own size for the
        // messages.
        int w = c.w, h = c.h;
        CapVideoDisplaySize(&w, &h);
        EXPECT_EQ(w, c.ew) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.eh) << c.w << "x" << c.h;
    }
}

TEST(VideoDecodeTest, BrokenFilesAndNonFilePathsFailLikeMissingFiles) {
    const std::string good = testclips::Silent();
    ASSERT_FALSE(good.empty());
    // The concat: and file: paths name a clip that exists, so it is the form of the path that is
    // refused, not an absent file. The corrupt clip is matched on the message prefix alone, which
    // leaves open the stage at which it fails.
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {testclips::Corrupt(), "[Video] FFmpeg: "},
        {testclips::Folder() + "/missing.mp4", "[Video] FFmpeg: cannot open container"},
        {"concat:" + good + "|" + good, "[Video] FFmpeg: cannot open container"},
        {"file:" + good, "[Video] FFmpeg: cannot open container"},
        {"http://127.0.0.1:9/clip.mp4", "[Video] FFmpeg: cannot open container"},
    };
    for (const Case& c : cases) {
        VideoPlayer player;
        // Starts as true, so the false expected below can only come from the open itself.
        bool opened = true;
        const std::string log = OpenLogged(player, c.path, &opened);
        EXPECT_FALSE(opened) << c.path;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.path << ": " << log;
        EXPECT_FALSE(player.loaded);
    }
    VideoPlayer player;
    bool opened = false;
    OpenLogged(player, good, &opened);
    EXPECT_TRUE(opened) << "the same file by its plain path opens";
}

TEST(VideoDecodeTest, TheSystemDecoderIsAbsentAndItsBackEndDecodesNothing) {
    const std::string path = testclips::Silent();
    VideoPlayer player;
    VideoPlayback state;
    EXPECT_FALSE(OpenVideoMediaFoundation(player, state, path.c_str()));
    EXPECT_FALSE(player.loaded);
    // Built on a state that was never opened, so both calls have to answer false without a decoder
    // behind them.
    MFDecodeBackend backend(&state, 16, 16);
    double t = 0.0;
    EXPECT_FALSE(backend.DecodeNext(&t));
    uint8_t pixel[16 * 16 * 4] = {};
    EXPECT_FALSE(backend.CopyFrame(pixel));
}

TEST(VideoDecodeTest, EveryFrameComesOutInOrderAndTheDecoderDrainsAtTheEnd) {
    const std::string path = testclips::Silent();  // 2 s at 25 fps
    VideoPlayer player;
    ASSERT_TRUE(testclips::Open(player, path));
    FFDecodeBackend backend(player.playback.get(), player.frameWidth, player.frameHeight);
    std::vector<uint8_t> rgba(static_cast<size_t>(player.frameWidth) * player.frameHeight * 4);
    // The loop adds 49 frames to this one: 50 in all, the last at 49 * 0.04 = 1.96 s.
    int frames = 1;  // the open decoded the first
    double last = player.position, t = 0.0;
    while (backend.DecodeNext(&t)) {
        EXPECT_NEAR(t - last, 0.04, 1e-6);
        last = t;
        ++frames;
    }
    EXPECT_EQ(frames, 50);
    EXPECT_NEAR(last, 1.96, 1e-6);
    EXPECT_FALSE(backend.DecodeNext(&t)) << "drained once, then the end";
    // The decoder has already reported its end, so this seek must also clear that state before
    // frames can come again.
    backend.Seek(1.0f);
    ASSERT_TRUE(backend.DecodeNext(&t));
    EXPECT_LE(t, 1.0 + 1e-6) << "a seek lands at or before its time";
    EXPECT_TRUE(backend.CopyFrame(rgba.data()));
}

TEST(VideoDecodeTest, AnAnalysisOpenKeepsTheNativeSizeAndDecodesFromTheStart) {
    const std::string path = testclips::HdWithPcm();
    VideoPlayback state;
    ASSERT_TRUE(OpenVideoFFmpegForAnalysis(state, path.c_str()));
    EXPECT_FLOAT_EQ(state.ff.fps, 25.0f);
    // A time no frame has, so the check below shows that the decode wrote it.
    double t = -1.0;
    ASSERT_TRUE(DecodeNextFFmpegFrame(state.ff, &t));
    EXPECT_NEAR(t, 0.0, 1e-6);
    std::vector<uint8_t> rgba(1920u * 1080u * 4u);
    EXPECT_TRUE(ConvertFFmpegFrame(state.ff, 1920, 1080, rgba.data()));
    // A zero width has to be refused, even with a buffer large enough for the real frame.
    EXPECT_FALSE(ConvertFFmpegFrame(state.ff, 0, 1080, rgba.data()));
    EXPECT_FALSE(OpenVideoFFmpegForAnalysis(state, (testclips::Folder() + "/missing.mp4").c_str()));
}

// A raw H.264 stream carries no timestamps and no duration: frames advance by
// 1/fps (0.04 s without a rate), and the playback open refuses it.
TEST(VideoDecodeTest, FramesWithoutTimestampsAdvanceByAFrame) {
    const std::string path = testclips::Make(
        "raw.h264", testclips::Join({testclips::Picture("160x90", 10, 1.0), testclips::kH264, {"-f", "h264"}}));
    ASSERT_FALSE(path.empty());
    VideoPlayback state;
    ASSERT_TRUE(OpenVideoFFmpegForAnalysis(state, path.c_str()));
    // Overrides the rate the open found, to show that the step is taken from this field: at 20 fps
    // it is 0.05 s. The first frame already comes out one step on, at 0.05 and not at 0.
    state.ff.fps = 20.0f;
    double t = 0.0;
    for (double expected : {0.05, 0.10, 0.15}) {
        ASSERT_TRUE(DecodeNextFFmpegFrame(state.ff, &t));
        EXPECT_NEAR(t, expected, 1e-9);
    }
    // With no rate the step falls back to 0.04 s, so the time goes from 0.15 to 0.19.
    state.ff.fps = 0.0f;
    ASSERT_TRUE(DecodeNextFFmpegFrame(state.ff, &t));
    EXPECT_NEAR(t, 0.19, 1e-9);
    VideoPlayer player;
    bool opened = true;
    const std::string log = OpenLogged(player, path, &opened);
    EXPECT_FALSE(opened);
    EXPECT_NE(log.find("[Video] FFmpeg: zero/unknown duration (" + path + ")"), std::string::npos) << log;
}

}  // namespace

// The player's clock and its decode thread on a real clip. Every test ends
// with the player destroyed, which joins the decode thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VideoTestClips.h"
#include "video/PictureOutput.h"
#include "video/VideoDecode.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

constexpr double kFps = 25.0;
constexpr double kHalfFrame = 0.5 / kFps;

// Calls CurrentTime (which takes published frames) until done says so.
bool WaitFor(VideoPlayer& player, const std::function<bool()>& done, double seconds = 10.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        player.CurrentTime();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

class VideoPlayerTest : public ::testing::Test {
protected:
    VideoPlayer player;
    void SetUp() override {
        PictureOutputActive().store(false);
        const std::string path = testclips::Small();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(testclips::Open(player, path));
        player.startTime = 2.0f;
    }
    void TearDown() override {
        player = VideoPlayer{};
        PictureOutputActive().store(false);
    }
    uint64_t Published() {
        std::lock_guard<std::mutex> lock(player.playback->decode.frontMutex);
        return player.playback->decode.frameGeneration;
    }
};

TEST_F(VideoPlayerTest, APausedSeekShowsTheFrameAtItsTimeAndTheSameFrameAgainWakesNothing) {
    player.Seek(5.0f);  // 3 s into the picture
    ASSERT_TRUE(WaitFor(player, [&] { return std::fabs(player.position - 3.0) < kHalfFrame; })) << player.position;
    EXPECT_NEAR(player.CurrentTime(), 5.0f, kHalfFrame);
    ASSERT_EQ(player.playback->shownFrame.size(), 320u * 180u * 4u);
    const uint64_t published = Published();

    player.Seek(5.0f + static_cast<float>(0.5 / kFps));  // under 0.501 of a frame away
    {
        std::lock_guard<std::mutex> lock(player.playback->decode.requestMutex);
        EXPECT_LT(player.playback->decode.pendingSeek, 0.0f) << "no request reached the thread";
    }
    EXPECT_FLOAT_EQ(player.playback->lastSeekTarget, 3.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Published(), published);

    player.Seek(5.0f + static_cast<float>(0.6 / kFps));  // past it: a real request
    EXPECT_FLOAT_EQ(player.playback->lastSeekTarget, 3.0f + static_cast<float>(0.6 / kFps));
}

TEST_F(VideoPlayerTest, SeeksAreClampedIntoThePicture) {
    player.Seek(-4.0f);
    EXPECT_FLOAT_EQ(player.playback->lastSeekTarget, 0.0f);
    player.Seek(40.0f);
    EXPECT_FLOAT_EQ(player.playback->lastSeekTarget, 10.0f);
    ASSERT_TRUE(WaitFor(player, [&] { return player.position > 9.9; })) << "the last frame shows";
}

TEST_F(VideoPlayerTest, PlayingFollowsTheSteadyClockThenStopsOnTheLastFrame) {
    player.Seek(10.5f);  // 8.5 s into a 10 s picture
    player.Play();
    EXPECT_TRUE(player.playing);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const float now = player.CurrentTime();
        if (!player.playing) break;
        EXPECT_NEAR(now, 10.5 + elapsed, 0.02) << "the clock, not the frame times";
        EXPECT_LE(now, 12.0f);
    }
    ASSERT_TRUE(WaitFor(player, [&] { return !player.playing; }, 5.0)) << "the end of the file stops the player";
    EXPECT_NEAR(player.position, 9.96, 1e-4) << "the last frame stays";
    EXPECT_NEAR(player.CurrentTime(), 11.96f, 1e-4);
    EXPECT_LT(player.playback->lastSeekTarget, 0.0f);
}

TEST_F(VideoPlayerTest, PauseHoldsThePictureAndPlayResumesFromIt) {
    player.Seek(3.0f);
    player.Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.Pause();
    EXPECT_FALSE(player.playing);
    const float paused = player.CurrentTime();
    EXPECT_GT(paused, 3.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NEAR(player.CurrentTime(), paused, 1.0 / kFps) << "paused, the picture holds";
    player.Play();
    EXPECT_NEAR(player.CurrentTime(), paused, 1.5 / kFps) << "play starts where the picture stands";
}

TEST_F(VideoPlayerTest, WhileThePictureOutputOwnsThePictureTheDecoderIsLeftAlone) {
    player.position = 1.0;
    PictureOutputActive().store(true);
    player.Seek(6.0f);
    player.Play();
    EXPECT_FALSE(player.playing);
    EXPECT_FALSE(player.playback->decode.thread.joinable());
    EXPECT_FLOAT_EQ(player.CurrentTime(), 3.0f) << "position + start";
}

TEST(VideoPlayerRequestTest, RequestsWithoutAnOpenVideoAreIgnored) {
    VideoPlayer player;
    player.startTime = 1.0f;
    player.Seek(4.0f);
    player.Play();
    EXPECT_FALSE(player.playing);
    EXPECT_FLOAT_EQ(player.CurrentTime(), 1.0f);
    player.loaded = true;  // a player without a decoder behind it
    player.Play();
    EXPECT_FALSE(player.playing);
}

// Counts the seeks the decode steps ask of a real FFmpeg back-end.
class CountingBackend : public FFDecodeBackend {
public:
    using FFDecodeBackend::FFDecodeBackend;
    void Seek(float seconds) override {
        ++seeks;
        FFDecodeBackend::Seek(seconds);
    }
    bool DecodeNext(double* seconds) override {
        ++decodes;
        return FFDecodeBackend::DecodeNext(seconds);
    }
    int seeks = 0;
    int decodes = 0;
};

class DecodeStepsTest : public ::testing::Test {
protected:
    VideoPlayer player;
    std::unique_ptr<CountingBackend> backend;
    std::unique_ptr<VideoDecodeState> state;
    void SetUp() override {
        ASSERT_TRUE(testclips::Open(player, testclips::Small()));
        backend = std::make_unique<CountingBackend>(player.playback.get(), player.frameWidth, player.frameHeight);
        state = std::make_unique<VideoDecodeState>();
        state->backend = backend.get();
        state->backendMutex = &player.playback->backendMutex;
        state->fps = 25.0f;
        state->duration = 10.0f;
        const size_t bytes = static_cast<size_t>(player.frameWidth) * player.frameHeight * 4;
        state->backBuffer.assign(bytes, 0);
        state->frontBuffer.assign(bytes, 0);
    }
    void SeekTo(float target) {
        backend->seeks = 0;
        DecodeSeekTo(*state, target, state->generation);
    }
};

TEST_F(DecodeStepsTest, NearbyForwardSeeksDecodeThroughAndFarOrBackwardSeeksSeek) {
    SeekTo(1.0f);
    EXPECT_EQ(backend->seeks, 1) << "nothing decoded yet";
    EXPECT_NEAR(state->currentTime, 1.0, kHalfFrame);
    EXPECT_NEAR(state->frontTime, 1.0f, kHalfFrame);
    struct Case {
        float target;
        int seeks;
    } cases[] = {{4.0f, 0}, {10.0f, 1}, {9.96f - 0.04f, 1}, {9.92f, 0}};
    for (const Case& c : cases) {
        SeekTo(c.target);
        EXPECT_EQ(backend->seeks, c.seeks) << c.target;
        EXPECT_NEAR(state->currentTime, std::min(c.target, 9.96f), kHalfFrame) << c.target;
        EXPECT_FLOAT_EQ(state->frontTime, static_cast<float>(state->currentTime)) << "shown: " << c.target;
    }
}

TEST_F(DecodeStepsTest, ANewerSeekSlightlyAheadContinuesTheSameRun) {
    SeekTo(3.0f);
    state->pendingSeek = 4.0f;  // arrives while the run to 3.5 s decodes
    SeekTo(3.5f);
    EXPECT_EQ(backend->seeks, 0);
    EXPECT_NEAR(state->currentTime, 4.0, kHalfFrame);
    EXPECT_LT(state->pendingSeek, 0.0f) << "taken over";
    state->pendingSeek = 9.5f;  // more than 5 s past the frame being decoded: a seek of its own
    SeekTo(4.5f);
    EXPECT_NEAR(state->currentTime, 4.5, kHalfFrame);
    EXPECT_FLOAT_EQ(state->pendingSeek, 9.5f);
}

TEST_F(DecodeStepsTest, PlayShowsTheFrameAtItsStartAtOnce) {
    SeekTo(1.0f);
    state->lastPublished = -1.0;  // decoded but not yet shown
    const uint64_t published = state->frameGeneration;
    const double wait = DecodePlayLoop(*state, state->generation, DecodeClockNow(), 1.0f);
    EXPECT_GT(wait, 0.0) << "the next frame is not due yet";
    EXPECT_EQ(state->frameGeneration, published + 1);
    EXPECT_FLOAT_EQ(state->frontTime, 1.0f);
}

TEST_F(DecodeStepsTest, TheSameFrameIsPublishedAgainOnlyWhenAskedTo) {
    SeekTo(2.0f);
    const uint64_t published = state->frameGeneration;
    SeekTo(2.01f);
    EXPECT_EQ(state->frameGeneration, published);
    state->refresh.store(true);
    SeekTo(2.01f);
    EXPECT_EQ(state->frameGeneration, published + 1);
    EXPECT_FALSE(state->refresh.load());
    state->reset.store(true);  // a shared decoder was moved elsewhere
    SeekTo(2.01f);
    EXPECT_EQ(backend->seeks, 1);
}

TEST_F(DecodeStepsTest, PlayLoopSeeksWhenTheClockRunsFarAheadAndWaitsForFramesNotYetDue) {
    SeekTo(1.0f);
    backend->seeks = 0;
    // Started 6 s ago from 1 s: the playhead is at 7 s, more than 5 s ahead.
    const double wait = DecodePlayLoop(*state, state->generation, DecodeClockNow() - 6.0, 1.0f);
    EXPECT_LE(wait, 0.05);
    EXPECT_EQ(backend->seeks, 1);
    EXPECT_GE(state->currentTime, 6.9);
    // Started from 8 s just now: a frame decoded a little ahead is not due yet.
    const double from = state->currentTime + 0.04;
    backend->seeks = 0;
    state->currentTime = from + 0.03;  // pretend the decoded frame lies 30 ms ahead
    const double later = DecodePlayLoop(*state, state->generation, DecodeClockNow(), static_cast<float>(from));
    EXPECT_GT(later, 0.0);
    EXPECT_LE(later, 0.05);
}

// A decoder slowed on purpose, on a clock of the test's own: every decode,
// conversion and seek moves the clock on by what it costs, so the play loop
// meets the same slow decoder however loaded the machine is. It notes each
// frame shown with how far the playhead had passed it.
double gSlowClock = 0.0;
double SlowClock() { return gSlowClock; }

class SlowBackend : public FFDecodeBackend {
public:
    SlowBackend(VideoPlayback* owner, int width, int height, double decodeCost, double startClock, float startPosition)
        : FFDecodeBackend(owner, width, height), cost(decodeCost), start(startClock), position(startPosition) {}
    void Seek(float seconds) override {
        gSlowClock += kSeekCost;
        ++seeks;
        FFDecodeBackend::Seek(seconds);
    }
    bool DecodeNext(double* seconds) override {
        gSlowClock += stall > 0.0 ? stall : cost;
        stall = 0.0;
        const bool ok = FFDecodeBackend::DecodeNext(seconds);
        if (ok) decoded = *seconds;
        if (ok) decodes.push_back({decoded, Playhead()});
        return ok;
    }
    void SkipUnreferencedFrames(bool skip) override {
        skipping = skip;
        skipRequests += skip;
        FFDecodeBackend::SkipUnreferencedFrames(skip);
    }
    bool CopyFrame(uint8_t* rgba) override {
        EXPECT_FALSE(skipping) << "a frame is shown only once the decoder decodes every frame again";
        shown.push_back({decoded, Playhead()});
        gSlowClock += kCopyCost;
        return FFDecodeBackend::CopyFrame(rgba);
    }
    double Playhead() const { return gSlowClock - start + position; }
    struct Shown {
        double time, playhead;
    };
    static constexpr double kSeekCost = 0.005, kCopyCost = 0.004;
    double cost, start;
    float position;
    double stall = 0.0;  // one decode that takes this long
    double decoded = -1.0;
    int seeks = 0;
    bool skipping = false;
    int skipRequests = 0;
    std::vector<Shown> shown, decodes;
};

// Plays from `from` to `until` on the test's clock, waiting as the decode
// thread would.
void PlayOnSlowClock(VideoDecodeState& s, SlowBackend& backend, double until) {
    while (backend.Playhead() < until) {
        const double wait = DecodePlayLoop(s, s.generation, backend.start, backend.position);
        gSlowClock += wait;
    }
}

// A decode state over a decoder slowed to `cost` seconds a frame, on the
// test's clock, playing from 1 s.
std::unique_ptr<SlowBackend> StartSlowPlay(VideoPlayer& player, std::unique_ptr<VideoDecodeState>& state,
                                           double cost) {
    gSlowClock = 1000.0;
    auto slow = std::make_unique<SlowBackend>(player.playback.get(), player.frameWidth, player.frameHeight, cost,
                                              gSlowClock, 1.0f);
    state = std::make_unique<VideoDecodeState>();
    state->backend = slow.get();
    state->backendMutex = &player.playback->backendMutex;
    state->clock = &SlowClock;
    state->fps = static_cast<float>(kFps);
    state->duration = 10.0f;
    state->backBuffer.assign(static_cast<size_t>(player.frameWidth) * player.frameHeight * 4, 0);
    state->frontBuffer = state->backBuffer;
    return slow;
}

// However slow the decoder, the picture moves on with the playhead: a frame
// is shown at most three frames late, late frames are passed over and, past
// a key frame, a seek catches up, so the shown frames keep coming.
TEST_F(DecodeStepsTest, ASlowDecoderDropsFramesToStayWithThePlayheadInsteadOfFreezing) {
    constexpr double kFrame = 1.0 / kFps;
    struct Case {
        const char* what;
        double cost;          // of a decode, seconds
        double stallAt;       // playhead where one decode takes stall seconds; < 0 none
        double stall;
        bool drops;
        double longestGap;    // between shown frames, in playhead seconds
    } cases[] = {
        {"keeps up", 0.4 * kFrame, -1.0, 0.0, false, 1.5 * kFrame},
        {"a little slower than the picture", 1.5 * kFrame, -1.0, 0.0, true, 1.3},
        {"five frames a decode", 5.0 * kFrame, -1.0, 0.0, true, 1.5},
        {"one decode stalls for two seconds", 0.4 * kFrame, 3.0, 2.0, true, 2.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SlowBackend> slow = StartSlowPlay(player, state, c.cost);
        if (c.stallAt >= 0.0) {
            PlayOnSlowClock(*state, *slow, c.stallAt);
            slow->stall = c.stall;
        }
        PlayOnSlowClock(*state, *slow, 9.0);
        ASSERT_GE(slow->shown.size(), 3u);
        double worst = 0.0, gap = 0.0;
        for (size_t i = 0; i < slow->shown.size(); ++i) {
            worst = std::max(worst, slow->shown[i].playhead - slow->shown[i].time);
            // A frame is due a moment before its time, never a frame before.
            EXPECT_GE(slow->shown[i].playhead, slow->shown[i].time - 0.25 * kFrame) << "shown early: " << i;
            if (i == 0) continue;
            gap = std::max(gap, slow->shown[i].playhead - slow->shown[i - 1].playhead);
            EXPECT_GT(slow->shown[i].time, slow->shown[i - 1].time) << "never back";
        }
        gap = std::max(gap, 9.0 - slow->shown.back().playhead);
        EXPECT_LE(worst, 3.0 * kFrame + 1e-9) << "no frame shown more than three frames late";
        EXPECT_LE(gap, c.longestGap) << "the picture keeps moving";
        EXPECT_GE(slow->shown.back().time, 9.0 - 1.5) << "still with the playhead at the end";
        EXPECT_EQ(state->droppedFrames.load() > 0, c.drops) << state->droppedFrames.load();
        EXPECT_EQ(slow->skipRequests > 0, c.drops) << "frames far behind are passed over where they can be";
    }
}

// A frame decoded late, but less than three frames late, is shown when no
// frame has been for a frame's time, and not sooner: a decoder a little
// slower than the picture shows each such frame it decodes; one that
// catches up quickly after a stall shows the first and passes over those
// that follow within the frame's time.
TEST_F(DecodeStepsTest, ALateFrameShowsOnceNoFrameHasForAFramesTime) {
    constexpr double kFrame = 1.0 / kFps;
    struct Case {
        const char* what;
        double cost;   // of a decode, seconds
        double stall;  // one decode at 3 s takes this long
        int fewestPassedOver;
    } cases[] = {
        {"a little slower than the picture", 1.2 * kFrame, 0.0, 0},
        {"catching up after a stall", 0.4 * kFrame, 3.5 * kFrame, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<SlowBackend> slow = StartSlowPlay(player, state, c.cost);
        PlayOnSlowClock(*state, *slow, 3.0);
        slow->stall = c.stall;
        PlayOnSlowClock(*state, *slow, 9.0);
        // Frames decoded a frame or more behind the playhead but less than
        // three, against those of them shown.
        std::set<double> late, lateShown;
        for (const SlowBackend::Shown& f : slow->decodes)
            if (f.playhead - f.time >= kFrame - 1e-9 && f.playhead - f.time < 3.0 * kFrame) late.insert(f.time);
        double last = -1.0, closest = 1.0;
        for (const SlowBackend::Shown& f : slow->shown) {
            if (!late.count(f.time)) continue;
            lateShown.insert(f.time);
            if (last >= 0.0) closest = std::min(closest, f.playhead - last);
            last = f.playhead;
        }
        ASSERT_FALSE(lateShown.empty());
        EXPECT_GE(closest, kFrame - 1e-9) << "late frames a frame's time apart at least";
        const int passedOver = static_cast<int>(late.size() - lateShown.size());
        if (c.fewestPassedOver == 0)
            EXPECT_EQ(passedOver, 0) << "of " << late.size();
        else
            EXPECT_GE(passedOver, c.fewestPassedOver) << "of " << late.size();
    }
}

// The real player and its decode thread with a decoder that sleeps three
// frames a frame: the picture goes on moving and the player says that
// frames are being dropped. A decoder slower than the picture is slower
// still under load, so this holds on any machine.
class SleepingBackend : public FFDecodeBackend {
public:
    using FFDecodeBackend::FFDecodeBackend;
    bool DecodeNext(double* seconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));  // three frames at 25 fps
        return FFDecodeBackend::DecodeNext(seconds);
    }
};

TEST(VideoPlayerSlowDecoderTest, APlayerWhoseDecoderCannotKeepUpSaysItDropsFramesAndMovesOn) {
    PictureOutputActive().store(false);
    GetDecodeBackendFactory() = [](VideoPlayback* owner, int width, int height) {
        return std::unique_ptr<VideoDecodeBackend>(std::make_unique<SleepingBackend>(owner, width, height));
    };
    VideoPlayer player;
    ASSERT_TRUE(testclips::Open(player, testclips::Small()));
    EXPECT_FALSE(player.DroppingFrames());
    player.Seek(1.0f);
    player.Play();
    std::vector<double> shown;
    const bool dropping = WaitFor(player, [&] {
        if (shown.empty() || shown.back() != player.position) shown.push_back(player.position);
        return player.DroppingFrames() && shown.size() >= 3;
    });
    EXPECT_TRUE(dropping) << shown.size() << " frames shown";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    player.Pause();
    EXPECT_FALSE(player.DroppingFrames()) << "paused, nothing is dropped";
    player = VideoPlayer{};
    GetDecodeBackendFactory() = nullptr;
}

}  // namespace

// The follower of the engine's play-position counter on an injected clock.
#include "video/AudioClockFollower.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kFollowRate = 48000.0;
constexpr double kBufferSeconds = 0.010;  // the counter moves once per 10 ms buffer
constexpr double kSampleSeconds = 0.001;   // the follower samples every millisecond

// A sound device whose counter runs speed times the nominal rate, sampled
// each millisecond from start for seconds; returns the last estimate.
struct CounterRun {
    AudioClockFollower follower;
    int64_t ticks = 0;   // milliseconds since the start
    int64_t played = 0;  // milliseconds of sound the counter has reached
    double speed = 1.0;
    int64_t generation = 1;
    int64_t extra = 0;  // frames the counter is moved by at once

    double Now() const { return 100.0 + static_cast<double>(ticks) * kSampleSeconds; }
    int64_t Counter() const {
        const int64_t blockMs = static_cast<int64_t>(std::lround(kBufferSeconds / kSampleSeconds));
        const double seconds = static_cast<double>(played / blockMs * blockMs) * kSampleSeconds;
        return static_cast<int64_t>(seconds * speed * kFollowRate) + extra;
    }
    AudioClockEstimate Run(double seconds, bool moving = true) {
        AudioClockEstimate e;
        const int64_t n = std::lround(seconds / kSampleSeconds);
        for (int64_t i = 0; i < n; ++i) {
            ++ticks;
            if (moving) ++played;
            e = follower.Update(Now(), Counter(), generation, true, static_cast<int>(kFollowRate));
        }
        return e;
    }
};

}  // namespace

TEST(AudioClockFollower, FindsTheDriftOfAFastDevice) {
    CounterRun run;
    run.speed = 1.0001;
    const AudioClockEstimate e = run.Run(9.0);
    EXPECT_NEAR(run.follower.Drift(), -0.0001, 0.00002);
    EXPECT_TRUE(e.valid);
    EXPECT_TRUE(e.locked);
    EXPECT_NEAR(e.rate, kFollowRate * (1.0 + 0.0001), kFollowRate * 0.00002);
    // The line runs through the counter's steps, within one buffer.
    EXPECT_NEAR(e.position, static_cast<double>(run.Counter()), kBufferSeconds * kFollowRate);
}

TEST(AudioClockFollower, LimitsALargeDrift) {
    for (const double speed : {1.002, 0.998}) {
        CounterRun run;
        run.speed = speed;
        run.Run(9.0);
        EXPECT_DOUBLE_EQ(run.follower.Drift(), speed > 1.0 ? -0.0005 : 0.0005) << speed;
    }
}

TEST(AudioClockFollower, FewerThanEightMinimaLeaveTheDriftAlone) {
    CounterRun run;
    run.speed = 1.0001;
    run.Run(7.5);
    EXPECT_EQ(run.follower.Drift(), 0.0);
}

TEST(AudioClockFollower, PausedIsNotValid) {
    AudioClockFollower follower;
    AudioClockEstimate e;
    for (int i = 0; i < 100; ++i) e = follower.Update(1.0 + i * kSampleSeconds, i * 480, 3, false, 48000);
    EXPECT_FALSE(e.valid);
    EXPECT_FALSE(e.locked);
    EXPECT_EQ(e.age, kClockNotTrackingAge);
    EXPECT_EQ(e.rate, kClockNominalRate);
    EXPECT_EQ(e.generation, 3);
}

TEST(AudioClockFollower, AJumpResetsAndLocksAgainAQuarterSecondAfterTwoMoves) {
    CounterRun run;
    EXPECT_TRUE(run.Run(1.0).locked);
    run.played += 1000;  // the counter jumps a second ahead
    AudioClockEstimate e = run.Run(kSampleSeconds);
    EXPECT_FALSE(e.valid);
    // Tracking starts at the second move after the jump, 10 ms later.
    e = run.Run(kBufferSeconds);
    EXPECT_TRUE(e.valid);
    EXPECT_FALSE(e.locked);
    e = run.Run(0.24);
    EXPECT_FALSE(e.locked);
    e = run.Run(0.02);
    EXPECT_TRUE(e.locked);
    EXPECT_NEAR(e.position, static_cast<double>(run.Counter()), kBufferSeconds * kFollowRate);
}

TEST(AudioClockFollower, ANewGenerationStartsOver) {
    CounterRun run;
    EXPECT_TRUE(run.Run(1.0).locked);
    run.generation = 2;
    const AudioClockEstimate e = run.Run(kSampleSeconds);
    EXPECT_FALSE(e.valid);
    EXPECT_EQ(e.generation, 2);
}

TEST(AudioClockFollower, AStalledCounterStaysValidAndAges) {
    CounterRun run;
    run.Run(1.0);
    AudioClockEstimate e = run.Run(0.1, false);
    EXPECT_TRUE(e.valid);
    EXPECT_NEAR(e.age, 0.1, 2 * kBufferSeconds);
    e = run.Run(0.1, false);
    EXPECT_TRUE(e.valid);
    EXPECT_NEAR(e.age, 0.2, 2 * kBufferSeconds);
    // A quarter second behind the line counts as a jump.
    e = run.Run(0.1, false);
    EXPECT_FALSE(e.valid);
}

TEST(AudioClockFollower, TheLineStaysOnTheCounterForAMinute) {
    CounterRun run;
    run.speed = 1.0001;
    const AudioClockEstimate e = run.Run(60.0);
    EXPECT_NEAR(run.follower.Drift(), -0.0001, 0.00002);
    EXPECT_NEAR(e.position, static_cast<double>(run.Counter()), kBufferSeconds * kFollowRate);
}

TEST(AudioClockFollower, ASmallStepOfTheCounterIsFollowedSlowly) {
    CounterRun run;
    const AudioClockEstimate before = run.Run(2.0);
    const double behind = before.position - static_cast<double>(run.Counter());
    run.extra = 240;  // 5 ms ahead, less than a jump
    const AudioClockEstimate e = run.Run(0.1);
    // The offset slews at 0.5 ms a second: after 0.1 s the line has moved 0.05 ms (2.4 frames).
    EXPECT_NEAR(e.position - static_cast<double>(run.Counter()), behind - 240.0, 12.0);
    EXPECT_TRUE(e.locked);
}

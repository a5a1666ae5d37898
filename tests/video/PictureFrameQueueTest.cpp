// The output's frame queue bookkeeping and the frame chosen for each refresh.
#include "video/PictureFrameQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "video/PictureOutputDecoder.h"

namespace {

PictureFormat Planar(int width, int height, int depth) {
    PictureFormat f;
    f.lumaWidth = width;
    f.lumaHeight = height;
    f.chromaWidth = (width + 1) / 2;
    f.chromaHeight = (height + 1) / 2;
    f.bitDepth = depth;
    return f;
}

std::vector<PictureFrameSlot> ReadySlots(std::initializer_list<double> times) {
    std::vector<PictureFrameSlot> slots;
    for (double t : times) slots.push_back({kSlotReady, t, {0, 0, 0}});
    return slots;
}

// Runs the chooser once per refresh from the given start and counts the
// refreshes each frame stays up; fails on any step back.
std::map<int64_t, int> RunCadence(double fps, double hz, double jitter, int refreshes) {
    PictureFrameChooser chooser;
    std::map<int64_t, int> shown;
    int64_t previous = -1;
    const double period = 1.0 / hz;
    for (int i = 0; i < refreshes; ++i) {
        const double wobble = jitter * period * (((i + 1) % 3) - 1);  // 0, +j, -j
        const int64_t index = chooser.Choose(1.0 + i * period + wobble, period, static_cast<int64_t>(fps), 1, 0, false);
        EXPECT_GE(index, previous) << "stepped back at refresh " << i;
        previous = index;
        ++shown[index];
    }
    return shown;
}

}  // namespace

TEST(PictureFrameQueue, SlotCountHoldsAboutFourHundredMegabytes) {
    EXPECT_EQ(OutputFrameSlotCount(Planar(1920, 1080, 8)), 96);
    EXPECT_EQ(OutputFrameSlotCount(Planar(3840, 2160, 10)), 16);
    EXPECT_EQ(OutputFrameSlotCount(Planar(8192, 4320, 16)), 12);
    PictureFormat nv12;
    nv12.layout = kPictureLayoutBiPlanar;
    nv12.lumaWidth = 3840;
    nv12.lumaHeight = 2160;
    nv12.bitDepth = 10;
    EXPECT_EQ(OutputFrameSlotCount(nv12), 16);
    EXPECT_EQ(OutputFrameSlotCount(PictureFormat{}), 96);
}

TEST(PictureFrameQueue, FillSlotPrefersFreeThenFarthestButNeverTheShownOne) {
    std::vector<PictureFrameSlot> slots = ReadySlots({1.0, 2.0, 5.0});
    slots.push_back({kSlotFree, -1.0, {0, 0, 0}});
    EXPECT_EQ(ChooseFillSlot(slots, -1.0, 2.0), 3);
    slots.pop_back();
    EXPECT_EQ(ChooseFillSlot(slots, -1.0, 2.0), 2);
    EXPECT_EQ(ChooseFillSlot(slots, 5.0, 2.0), 0);  // 5.0 is on screen
    slots[0].state = kSlotFilling;
    EXPECT_EQ(ChooseFillSlot(slots, 5.0, 2.0), 1);
    slots[1].state = kSlotFilling;
    EXPECT_EQ(ChooseFillSlot(slots, 5.0, 2.0), -1);
}

TEST(PictureFrameQueue, ContiguousReadyEndStopsAtTheFirstGap) {
    const double d = 0.04;
    EXPECT_NEAR(ContiguousReadyEnd(ReadySlots({1.0, 1.04, 1.08, 1.2, 1.24}), 1.01, d), 1.08, 1e-9);
    EXPECT_NEAR(ContiguousReadyEnd(ReadySlots({1.08, 1.0, 1.04}), 1.0, d), 1.08, 1e-9);
    EXPECT_EQ(ContiguousReadyEnd(ReadySlots({1.04, 1.08}), 1.0, d), -1.0);  // target not covered
    EXPECT_EQ(ContiguousReadyEnd(ReadySlots({0.9}), 1.0, d), -1.0);         // too old to cover it
    EXPECT_EQ(ContiguousReadyEnd({}, 1.0, d), -1.0);
    std::vector<PictureFrameSlot> slots = ReadySlots({1.0, 1.04});
    slots[1].state = kSlotFilling;
    EXPECT_NEAR(ContiguousReadyEnd(slots, 1.0, d), 1.0, 1e-9);
}

TEST(PictureFrameChooser, TwentyFourOnFortyEightShowsEachFrameTwiceUnderJitter) {
    for (double jitter : {0.0, 0.1, 0.24}) {
        const auto shown = RunCadence(24, 48, jitter, 480);
        for (auto it = std::next(shown.begin()); it != std::prev(shown.end()); ++it)
            EXPECT_EQ(it->second, 2) << "frame " << it->first << " jitter " << jitter;
    }
}

TEST(PictureFrameChooser, TwentyFiveOnSixtyAlternatesTwoAndThree) {
    const auto shown = RunCadence(25, 60, 0.0, 600);
    int twos = 0, threes = 0;
    for (auto it = std::next(shown.begin()); it != std::prev(shown.end()); ++it) {
        EXPECT_TRUE(it->second == 2 || it->second == 3) << it->first;
        twos += it->second == 2;
        threes += it->second == 3;
    }
    EXPECT_GT(twos, 50);
    EXPECT_GT(threes, 50);
}

TEST(PictureFrameChooser, HoldsOnSmallStepsBackStepsOnWhenSlightlyBehind) {
    PictureFrameChooser chooser;
    const double period = 1.0 / 60.0;
    // 60 fps on 30 Hz: no cadence rules, the index follows the clock.
    EXPECT_EQ(chooser.Choose(1.0, 1.0 / 30, 60, 1, 0, false), 60);
    EXPECT_EQ(chooser.Choose(2.0, 1.0 / 30, 60, 1, 0, false), 120);
    chooser.Reset();
    // 25 fps on 60 Hz.
    EXPECT_EQ(chooser.Choose(1.0, period, 25, 1, 0, false), 25);
    EXPECT_EQ(chooser.Choose(0.99, period, 25, 1, 0, false), 25);  // jitter back: hold
    EXPECT_EQ(chooser.Choose(0.95, period, 25, 1, 0, false), 23);  // a frame or more back: go back
    EXPECT_EQ(chooser.Choose(1.02, period, 25, 1, 0, false), 24);  // two frames ahead: one step
    EXPECT_EQ(chooser.Choose(1.2, period, 25, 1, 0, false), 30);   // far ahead: jump
    // Still pictures follow the time and unlock the cadence.
    EXPECT_EQ(chooser.Choose(0.5, period, 25, 1, 0, true), 12);
    EXPECT_FALSE(chooser.cadenceLocked);
}

TEST(PictureFrameChooser, NothingBeforeTheStartOrPastTheLastFrame) {
    PictureFrameChooser chooser;
    EXPECT_EQ(chooser.Choose(-0.01, 1.0 / 48, 24, 1, 240, false), -1);
    EXPECT_EQ(chooser.Choose(9.99, 1.0 / 48, 24, 1, 240, false), 239);
    EXPECT_EQ(chooser.Choose(10.0, 1.0 / 48, 24, 1, 240, false), -1);
    EXPECT_EQ(chooser.Choose(10.0, 1.0 / 48, 24, 1, 240, true), -1);
    EXPECT_EQ(chooser.Choose(1.0, 1.0 / 48, 0, 1, 240, false), -1);
}

TEST(PictureFramePick, ShowsTheFrameHoldsItWhilePausedAndCountsMissesWhileMoving) {
    PictureFormat f = Planar(320, 180, 8);
    f.rateNum = 25;
    f.rateDen = 1;
    std::vector<PictureFrameSlot> slots = ReadySlots({0.0, 0.04, 0.08});
    PictureFramePick pick;
    double lastShown = -1.0;
    EXPECT_EQ(pick.Pick(slots, false, f, 0.05, 0.02, false, lastShown), -1);  // nothing allocated
    EXPECT_EQ(pick.Pick(slots, true, f, 0.05, 0.02, false, lastShown), 1);
    EXPECT_DOUBLE_EQ(lastShown, 0.04);
    // Paused on a frame that is not decoded yet: the shown one stays, no miss.
    EXPECT_EQ(pick.Pick(slots, true, f, 0.21, 0.02, false, lastShown), 1);
    EXPECT_FALSE(pick.missed);
    // Moving past the queue: the newest earlier frame, one miss per index.
    EXPECT_EQ(pick.Pick(slots, true, f, 0.21, 0.02, true, lastShown), 2);
    EXPECT_TRUE(pick.missed);
    EXPECT_EQ(pick.Pick(slots, true, f, 0.215, 0.02, true, lastShown), 2);
    EXPECT_FALSE(pick.missed);
    // Past the last frame: black.
    f.frameCount = 3;
    EXPECT_EQ(pick.Pick(slots, true, f, 0.13, 0.02, true, lastShown), -1);
    EXPECT_DOUBLE_EQ(lastShown, -1.0);
}

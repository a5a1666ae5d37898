/*
 * Covers the small records a voice carries: source segments, gain points and the 2048-column
 * overview that holds a peak and an RMS value per column. The overview is built either from the
 * samples or, without them, from the levelPeak and levelPower envelope, and a new build raises
 * overviewSerial.
 */
#include "engine/AudioMixerState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

TEST(VoiceSegments, SegmentsAndSeamMarkersKeepTheirCounts) {
    CachedAudio voice;
    voice.AddSourceSegment(10, 20, 0);
    voice.AddSourceSegment(30, 40, 5);
    voice.AddGainPoint(0.25f, 0.1f);
    voice.AddGainPoint(0.75f, 0.1f);
    EXPECT_EQ(voice.segmentCount, 2);
    EXPECT_EQ(voice.segments[1].s, 30);
    EXPECT_EQ(voice.segments[1].l, 40);
    EXPECT_EQ(voice.segments[1].x, 5);
    EXPECT_EQ(voice.gainPointCount, 2);
    // Only the gain points are cleared here; the segments must survive.
    ClearVoiceScratch(voice);
    EXPECT_EQ(voice.gainPointCount, 0);
    EXPECT_TRUE(voice.gainPointTimes.empty() && voice.gainPointValues.empty());
    EXPECT_EQ(voice.segmentCount, 2);
}

TEST(VoiceSegments, EmptyVoiceOnlyStampsANewSerial) {
    CachedAudio first;
    CachedAudio second;
    first.BuildOverview();
    second.BuildOverview();
    // At least one rather than exactly one, as the serial is not counted per voice.
    EXPECT_GE(second.overviewSerial - first.overviewSerial, 1);
    ASSERT_EQ(second.overviewPeak.size(), 2048u);
    for (size_t i = 0; i < second.overviewPeak.size(); ++i) ASSERT_EQ(second.overviewPeak[i], 0.0f);
}

TEST(VoiceSegments, OverviewTakesTheLouderChannelPerFrame) {
    CachedAudio voice;
    voice.length = 4096;  // two frames per column
    voice.stereo = 1;
    voice.samplesLeft.assign(4096, 0.0f);
    voice.samplesRight.assign(4096, 0.0f);
    // Frame 0 counts as 0.5 and frame 1 as 0.25, each from its louder channel, so the first
    // column's mean power is (0.25 + 0.0625) / 2.
    voice.samplesLeft[0] = -0.5f;
    voice.samplesRight[1] = 0.25f;
    voice.samplesRight[4095] = 0.75f;
    voice.BuildOverview();
    EXPECT_FLOAT_EQ(voice.overviewPeak[0], 0.5f);
    // Held in steps of 1/65536 below the largest column's power of two (1 here).
    EXPECT_NEAR(voice.overviewRms[0], std::sqrt((0.25f + 0.0625f) / 2.0f), 0.5f / 65536.0f);
    EXPECT_FLOAT_EQ(voice.overviewPeak[2047], 0.75f);
    EXPECT_FLOAT_EQ(voice.overviewPeak[1], 0.0f);
}

TEST(VoiceSegments, OverviewFromTheEnvelopeCoversTheFirstFrames) {
    CachedAudio voice;
    voice.levelPeak = {0.5f, 1.0f, 0.25f};
    voice.levelPower = {0.25f, 0.5f, 0.0625f};
    voice.BuildOverviewFor(512);  // the third entry lies beyond
    EXPECT_FLOAT_EQ(voice.overviewPeak[0], 0.5f);
    // Power is a square, so 0.25 gives an RMS of 0.5.
    EXPECT_FLOAT_EQ(voice.overviewRms[0], 0.5f);
    // The two entries within 512 frames are stretched over all 2048 columns, so the last column
    // shows the second one.
    EXPECT_FLOAT_EQ(voice.overviewPeak[2047], 1.0f);
    float largest = 0.0f;
    for (size_t i = 0; i < voice.overviewPeak.size(); ++i) largest = std::max(largest, voice.overviewPeak[i]);
    EXPECT_FLOAT_EQ(largest, 1.0f);
}

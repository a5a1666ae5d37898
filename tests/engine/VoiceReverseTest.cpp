/*
 * Reverses a voice holding buffers of unequal and zero length, to show that each one turns around
 * its own middle and keeps its place in the channel list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/CachedAudio.h"

TEST(VoiceReverse, EachBufferTurnsOverItsOwnLength) {
    CachedAudio voice;
    voice.samplesLeft = {1, 2, 3, 4};
    voice.nativeChannels = {{5, 6, 7}, {}, {8, 9}};
    voice.Reverse();
    EXPECT_EQ(voice.samplesLeft, (std::vector<float>{4, 3, 2, 1}));
    EXPECT_TRUE(voice.samplesRight.empty());
    EXPECT_EQ(voice.nativeChannels,
              (std::vector<std::vector<float>>{{7, 6, 5}, {}, {9, 8}}));

    // Turning a second time restores the buffers already reversed.
    voice.samplesRight = {10, 11};
    voice.Reverse();
    EXPECT_EQ(voice.samplesLeft, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(voice.samplesRight, (std::vector<float>{11, 10}));
    EXPECT_EQ(voice.nativeChannels[0], (std::vector<float>{5, 6, 7}));
}

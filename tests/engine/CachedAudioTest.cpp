/*
 * Checks how a cached voice accounts for the audio it holds and how that audio changes hands. The
 * tests fill the voice's plain fields by hand, run an operation and compare the resulting levels,
 * flags or buffers. Sample vectors, length and the released flag together decide whether a voice
 * counts as complete, so swapping or releasing buffers has to update the flag along with the data.
 * The last two tests cover the source name hash and the comparison of two segment lists.
 */
#include "engine/CachedAudio.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/AudioMixerState.h"

TEST(CachedAudio, HasAudioWhenTheHeldSamplesCoverItsLength) {
    struct Case {
        int32_t length;
        size_t left, right;
        bool released, expected;
    };
    // The right channel may be empty or full, but not partly filled: 999 of 1000 frames fails on
    // either side. The released flag overrides complete buffers, and a voice of length 0 needs no
    // samples.
    const Case cases[] = {
        {1000, 1000, 0, false, true},  // a stereo voice with an empty right channel is complete
        {1000, 1000, 1000, false, true},
        {1000, 1000, 999, false, false},
        {1000, 999, 1000, false, false},
        {1000, 1000, 1000, true, false},
        {0, 0, 0, false, true},
    };
    for (const Case& c : cases) {
        CachedAudio voice;
        voice.stereo = 1;
        voice.length = c.length;
        voice.samplesLeft.resize(c.left);
        voice.samplesRight.resize(c.right);
        voice.released = c.released;
        EXPECT_EQ(voice.HasAudio(), c.expected) << c.left << " " << c.right << " " << c.released;
    }
}

TEST(CachedAudio, LevelEnvelopeHoldsPeakAndMeanSquarePer256Frames) {
    CachedAudio voice;
    voice.samplesLeft.assign(600, 0.5f);
    // Frame 300 lies in the second block, frames 256 to 511. The peak uses its absolute value,
    // 0.75, and its square, 0.5625, replaces one of the block's 256 squares of 0.25.
    voice.samplesLeft[300] = -0.75f;
    voice.BuildLevelEnvelope();
    ASSERT_EQ(voice.levelPeak.size(), 3u);
    ASSERT_EQ(voice.levelPower.size(), 3u);
    EXPECT_FLOAT_EQ(voice.levelPeak[0], 0.5f);
    EXPECT_FLOAT_EQ(voice.levelPower[0], 0.25f);
    EXPECT_FLOAT_EQ(voice.levelPeak[1], 0.75f);
    EXPECT_FLOAT_EQ(voice.levelPower[1], (255 * 0.25f + 0.5625f) / 256);
    // The mean divides by the 88 frames present; dividing by 256 would give about 0.086 instead of
    // 0.25.
    EXPECT_FLOAT_EQ(voice.levelPower[2], 0.25f);  // the last block is 88 frames long

    // Two channels: the louder sample of each frame, only for a stereo voice.
    voice.samplesRight.assign(600, 0.0f);
    voice.samplesRight[0] = 1.0f;
    // With stereo still unset the 1.0 in the right channel is ignored. Setting the flag shows up
    // only after another build.
    voice.BuildLevelEnvelope();
    EXPECT_FLOAT_EQ(voice.levelPeak[0], 0.5f);
    voice.stereo = 1;
    voice.BuildLevelEnvelope();
    EXPECT_FLOAT_EQ(voice.levelPeak[0], 1.0f);
    EXPECT_FLOAT_EQ(voice.levelPower[0], (255 * 0.25f + 1.0f) / 256);
}

TEST(CachedAudio, StreamedVoiceCountsFramesItDoesNotHoldAsSilence) {
    CachedAudio voice;
    voice.streamed = true;
    voice.stereo = 1;
    // For a streamed voice the envelope spans sourceFrames, so 1024 frames give four blocks
    // although only 300 are held.
    voice.sourceFrames = 1024;
    voice.samplesLeft.assign(300, 1.0f);
    voice.samplesRight.assign(300, 0.5f);
    voice.BuildLevelEnvelope();
    ASSERT_EQ(voice.levelPeak.size(), 4u);
    EXPECT_FLOAT_EQ(voice.levelPower[0], 1.0f);
    EXPECT_FLOAT_EQ(voice.levelPeak[1], 1.0f);
    // Block 1 holds frames 256 to 299. Their 44 squares of 1.0 are averaged over the full 256
    // frames, because the missing ones count as zeros.
    EXPECT_FLOAT_EQ(voice.levelPower[1], 44.0f / 256);
    EXPECT_FLOAT_EQ(voice.levelPeak[2], 0.0f);
    EXPECT_FLOAT_EQ(voice.levelPower[3], 0.0f);

    // The 300 held samples do not matter here: zero source frames must clear the earlier envelope
    // rather than leave it stale.
    voice.sourceFrames = 0;
    voice.BuildLevelEnvelope();
    EXPECT_TRUE(voice.levelPeak.empty() && voice.levelPower.empty());
}

TEST(CachedAudio, EmptyVoiceOverviewOnlyStampsASerial) {
    CachedAudio voice;
    voice.samplesLeft.assign(10, 1.0f);
    // Ten samples are held but the length is not set, and the overview stays at zero in its 2048
    // columns. The serial still has to rise on each build.
    voice.BuildOverview();
    const int32_t first = voice.overviewSerial;
    voice.BuildOverview();
    EXPECT_GT(voice.overviewSerial, first);
    ASSERT_EQ(voice.overviewPeak.size(), 2048u);
    EXPECT_EQ(voice.overviewPeak[0], 0.0f);
    EXPECT_EQ(voice.overviewRms[2047], 0.0f);
}

TEST(CachedAudio, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
    CachedAudio voice;
    voice.samplesLeft = {0.5f};
    voice.pagedSource = std::make_shared<Paged::Source>();
    voice.gain = 0.25f;
    CachedAudio copy = voice;
    copy.samplesLeft[0] = 1.0f;
    EXPECT_EQ(voice.samplesLeft[0], 0.5f);
    // Samples are duplicated, but the paged source is shared: both voices point at one object,
    // hence a use count of 2.
    EXPECT_EQ(copy.pagedSource, voice.pagedSource);
    EXPECT_EQ(voice.pagedSource.use_count(), 2);

    CachedAudio moved = std::move(copy);
    // The moved-from voice is read on purpose, since its vectors and source pointer must end up
    // empty.
    EXPECT_TRUE(copy.samplesLeft.empty());
    EXPECT_FALSE(copy.pagedSource);
    EXPECT_EQ(moved.gain, 0.25f);
    EXPECT_EQ(moved.overviewPeak.size(), 2048u);
}

TEST(CachedAudio, SwapAndReleaseTakeTheAudioAway) {
    auto owned = std::make_unique<AudioMixerState>();
    AudioMixerState& engine = *owned;
    CachedAudio voice;
    voice.samplesLeft = {0.5f, 0.25f};
    voice.samplesRight = {0.1f};
    voice.nativeChannels = {{1.0f}};
    voice.hasNativeChannels = true;
    VoiceBuffers holder;
    holder.samplesLeft = {9.0f};
    // The buffers trade places, so the voice now holds the holder's single 9.0. It is marked
    // released even though its left vector is not empty.
    SwapVoiceBuffers(engine, voice, holder);
    EXPECT_EQ(holder.samplesLeft, (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(holder.samplesRight, (std::vector<float>{0.1f}));
    EXPECT_EQ(holder.nativeChannels.size(), 1u);
    EXPECT_EQ(voice.samplesLeft, (std::vector<float>{9.0f}));
    EXPECT_TRUE(voice.released);
    EXPECT_FALSE(voice.hasNativeChannels);

    CachedAudio other;
    other.samplesLeft.assign(100, 1.0f);
    other.nativeChannels = {{1.0f}, {2.0f}};
    other.hasNativeChannels = true;
    ReleaseVoiceAudio(engine, other);
    // Zero capacity shows that the memory itself is given back; clearing the vector alone would
    // keep the 100 floats allocated.
    EXPECT_EQ(other.samplesLeft.capacity(), 0u);
    EXPECT_TRUE(other.nativeChannels.empty());
    EXPECT_TRUE(other.released && !other.hasNativeChannels);
    EXPECT_FALSE(other.HasAudio());
}

TEST(CachedAudio, SourceFileNameHashesTheFileIdOrTheFileName) {
    ResultBlock windows, posix, bare, withId;
    windows.filepath = "C:\\sfx\\doors\\Door_Slam_01.wav";
    posix.filepath = "/home/me/sfx/Door_Slam_01.wav";
    bare.filepath = "Door_Slam_01.wav";
    // Same path as posix, so the differing hash below can come only from the file id, which takes
    // precedence over the name.
    withId.filepath = posix.filepath;
    withId.fileId = "a1b2c3";
    EXPECT_EQ(windows.SourceFileName(), posix.SourceFileName());
    EXPECT_EQ(bare.SourceFileName(), posix.SourceFileName());
    EXPECT_NE(withId.SourceFileName(), posix.SourceFileName());
    // FNV-1a of "a" is 0xe40c292c; the top bit is masked off.
    ResultBlock a;
    a.fileId = "a";
    EXPECT_EQ(a.SourceFileName(), 0x640c292c);
    for (const ResultBlock* b : {&windows, &posix, &withId, &a}) EXPECT_GE(b->SourceFileName(), 0);
}

TEST(CachedAudio, SegmentPrefixFramesIsWhereTwoListsStopAgreeing) {
    using S = CachedAudio::Segment;
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    // The second entry is placed at 900 although the first runs to 1000, so the two overlap by 100
    // frames. That is why 900 is the answer in several cases below.
    const std::vector<S> two = {{0, 1000, 0}, {5000, 2000, 100}};
    const std::vector<int64_t> at = {0, 900};
    EXPECT_EQ(SegmentPrefixFrames(two, at, two, at), kAll);

    // First entries differing only in length: the smaller of the two ends.
    EXPECT_EQ(SegmentPrefixFrames({{0, 1000, 0}}, {0}, {{0, 700, 0}}, {0}), 700);
    // The first entries end at 1000 and 1200, but the longer list already brings in its second
    // entry at 900, which is earlier than either end.
    EXPECT_EQ(SegmentPrefixFrames(two, at, {{0, 1200, 0}}, {0}), 900);
    // The second entry starts elsewhere in the source: agreement ends where it begins.
    EXPECT_EQ(SegmentPrefixFrames(two, at, {{0, 1000, 0}, {7000, 2000, 100}}, at), 900);
    // One list longer than the other.
    EXPECT_EQ(SegmentPrefixFrames(two, at, {two[0]}, {0}), 900);
    // Nothing in common.
    EXPECT_EQ(SegmentPrefixFrames(two, at, {{10, 1000, 0}}, {0}), 0);
    // Only entries with both a segment and a position count.
    EXPECT_EQ(SegmentPrefixFrames(two, {0}, two, at), 900);
}

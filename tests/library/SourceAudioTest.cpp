/*
 * Writes small WAV files, reads them back through the source readers and checks the samples, the
 * channel layout and what the caches keep. Sample values are computed from channel and frame, so a
 * wrong channel, offset or fold shows up as a wrong number. The Read functions fill the caller's
 * vectors, while the Load functions return shared entries that can be compared by pointer. Caches
 * and interpretation map belong to the process and not to a test, so the fixture clears the caches
 * before each test and restores the budget and the map after it.
 */
#include "library/SourceAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace {

// The square root of one half: the gain on the sum and the difference of channels 0 and 1 when an
// ambisonic file is decoded to stereo.
constexpr float kHalf = 0.70710677f;

// GoogleTest builds a new fixture object for each test, so the folder and the output members start
// fresh, unlike the caches. Within a test, successive reads reuse the output members, and each
// successful read must replace what the one before left there.
class SourceAudioTest : public ::testing::Test {
protected:
    // Several tests count entries or bytes, which only works when nothing is left over from an
    // earlier test.
    void SetUp() override {
        GetSourceAudioCache().Clear();
        GetNativeAudioCache().Clear();
    }
    // One test shrinks the budget and others register ambisonic files. Left in place, either would
    // change how later tests read.
    void TearDown() override {
        GetSourceAudioCache().budgetBytes = kSourceAudioBudgetBytes;
        RebuildInterpretationMap(LibraryCollection{});
    }

    // A float WAV whose channel c holds (c + 1) / 10 + frame / 100,000.
    std::string Levels(const std::string& name, int channels, int64_t frames, int rate = 8000) {
        const std::string path = dir_.File(name);
        // EXPECT and not ASSERT, because ASSERT can only return from a void function. The float
        // format stores the values without rounding or clipping, which the exact comparisons below
        // rely on.
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, rate, frames,
                                            [](int64_t i, int c) { return (c + 1) / 10.0f + i / 100000.0f; }, {},
                                            SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        return path;
    }
    // Must stay the same expression as the lambda in Levels, or the exact comparisons fail. For
    // example, channel 1 at frame 7 is 0.2 + 0.00007 = 0.20007.
    static float Level(int c, int64_t i) { return (c + 1) / 10.0f + i / 100000.0f; }

    libtest::TempDir dir_;
    std::vector<float> left_, right_;
    int32_t rate_ = 0;
    bool stereo_ = false;
};

TEST_F(SourceAudioTest, StereoFilesAreKeptOrFolded) {
    const std::string path = Levels("pair.wav", 2, 100);
    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, false, left_, right_, rate_, stereo_));
    EXPECT_FALSE(stereo_);
    EXPECT_TRUE(right_.empty());
    // Folding takes the mean: (0.10007 + 0.20007) / 2 = 0.15007.
    EXPECT_FLOAT_EQ(left_[7], (Level(0, 7) + Level(1, 7)) / 2);

    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, true, left_, right_, rate_, stereo_));
    EXPECT_TRUE(stereo_);
    // One second was asked for, but 100 frames at 8 kHz last 12.5 ms: a read ends with the file
    // and is not padded.
    ASSERT_EQ(right_.size(), 100u);
    EXPECT_FLOAT_EQ(left_[7], Level(0, 7));
    EXPECT_FLOAT_EQ(right_[7], Level(1, 7));
    EXPECT_EQ(rate_, 8000);
}

TEST_F(SourceAudioTest, AnAmbisonicFileDecodesToStereoOrToItsFourChannels) {
    const std::string path = Levels("ambi.wav", 4, 50);
    LibraryCollection collection;
    collection.libraries.emplace_back();
    collection.libraries[0].files.emplace_back();
    collection.libraries[0].files[0].path = path;
    // The value 3 makes the reads below treat this four-channel file as ambisonic. The record has
    // to be complete before the map is rebuilt from it.
    collection.libraries[0].files[0].interpretation = 3;
    RebuildInterpretationMap(collection);

    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, false, left_, right_, rate_, stereo_));
    // Stereo comes out although keepStereo is false: an ambisonic file is not folded to mono.
    EXPECT_TRUE(stereo_);
    // At frame 3 the inputs are 0.10003 and 0.20003, so left is 0.30006 * 0.7071 = 0.21217 and
    // right is -0.1 * 0.7071 = -0.07071.
    EXPECT_FLOAT_EQ(left_[3], (Level(0, 3) + Level(1, 3)) * kHalf);
    EXPECT_FLOAT_EQ(right_[3], (Level(0, 3) - Level(1, 3)) * kHalf);

    std::vector<std::vector<float>> channels;
    // Starts with a leftover role, so that the empty result proves the call clears the vector.
    std::vector<int32_t> roles{1};
    bool bFormat = false;
    ASSERT_TRUE(ReadSourceMultichannel(path, 0, 1, 8000, channels, roles, &bFormat));
    EXPECT_TRUE(bFormat);
    EXPECT_TRUE(roles.empty());
    ASSERT_EQ(channels.size(), 4u);
    EXPECT_FLOAT_EQ(channels[3][9], Level(3, 9));
    // Without the flag argument the caller could not learn that the channels are ambisonic, and
    // the read fails.
    EXPECT_FALSE(ReadSourceMultichannel(path, 0, 1, 8000, channels, roles));
}

TEST_F(SourceAudioTest, MultichannelReadsKeepEveryChannelAndAreCached) {
    const std::string path = Levels("six.wav", 6, 80);
    std::vector<std::vector<float>> channels;
    std::vector<int32_t> roles;
    ASSERT_TRUE(ReadSourceMultichannel(path, 0, 1, 8000, channels, roles));
    EXPECT_EQ(roles, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FLOAT_EQ(channels[5][79], Level(5, 79));
    // Two channels are not enough for a multichannel read, even though the file itself is
    // readable.
    EXPECT_FALSE(ReadSourceMultichannel(Levels("two.wav", 2, 80), 0, 1, 8000, channels, roles));

    auto entry = LoadMultichannelSource(path, 1, 8000);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->frames, 80);
    // Equal shared pointers mean the very same entry, not a second decode with equal content.
    EXPECT_EQ(LoadMultichannelSource(path, 1, 8000), entry);
    // Six channels of 80 four-byte floats make 1,920 bytes, and 128 more are charged for the
    // entry: 2,048 in all.
    EXPECT_EQ(GetNativeAudioCache().usedBytes, 6u * 80 * 4 + 128);
}

// A read longer than the decoder's chunks gives, frame for frame, what short
// reads of the same stretch give, for every way a file is folded.
TEST_F(SourceAudioTest, LongReadsFoldEveryFrameAlikeAcrossTheDecodersChunks) {
    constexpr int64_t kFrames = 200000;  // 25 s at 8 kHz: over three chunks
    struct Case {
        int channels;
        bool keepStereo;
        bool stereo;  // what the read gives
        bool ambisonic = false;
    };
    // Six channels come out as two or one depending on keepStereo, while the ambisonic case gives
    // stereo even with keepStereo false.
    for (const Case& c : {Case{1, true, false}, Case{2, true, true}, Case{2, false, false}, Case{6, true, true},
                          Case{6, false, false}, Case{4, false, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, keep stereo " << c.keepStereo);
        const std::string path = Levels("long" + std::to_string(c.channels) + ".wav", c.channels, kFrames);
        LibraryCollection collection;
        if (c.ambisonic) {
            collection.libraries.emplace_back().files.emplace_back().path = path;
            collection.libraries[0].files[0].interpretation = 3;
        }
        // Runs for every case, with an empty collection where nothing is ambisonic, so that no
        // case inherits an entry from another.
        RebuildInterpretationMap(collection);
        ASSERT_TRUE(ReadSourceAudio(path, 0, 25, 8000, c.keepStereo, left_, right_, rate_, stereo_));
        EXPECT_EQ(stereo_, c.stereo);
        ASSERT_EQ(left_.size(), static_cast<size_t>(kFrames));
        ASSERT_EQ(right_.size(), c.stereo ? static_cast<size_t>(kFrames) : 0u);
        const std::vector<float> left = left_, right = right_;
        // Mono needs no folding arithmetic, so the sample must be exact. It is about 2.1, a level
        // above full scale that a float file can hold.
        if (c.channels == 1) {
            EXPECT_EQ(left.back(), Level(0, kFrames - 1));
        }
        // The short reads start at frames 64,000, 128,000 and 192,000 and last 8,000 frames, so
        // each of the first two spans a chunk boundary and the third ends with the file.
        for (int second : {8, 16, 24}) {  // around frames 65,536, 131,072 and the last
            std::vector<float> l, r;
            ASSERT_TRUE(ReadSourceAudio(path, static_cast<float>(second), 1, 8000, c.keepStereo, l, r, rate_, stereo_));
            const size_t from = static_cast<size_t>(second) * 8000;
            ASSERT_EQ(l.size(), std::min<size_t>(8000, kFrames - from));
            for (size_t i = 0; i < l.size(); ++i) {
                // Compared without tolerance: where a frame falls within a chunk must not change
                // even the last bit of its fold.
                ASSERT_EQ(left[from + i], l[i]) << from + i;
                if (c.stereo) {
                    ASSERT_EQ(right[from + i], r[i]) << from + i;
                }
            }
        }
    }
    std::vector<std::vector<float>> channels;
    std::vector<int32_t> roles;
    ASSERT_TRUE(ReadSourceMultichannel(Levels("long6.wav", 6, kFrames), 0, 25, 8000, channels, roles));
    for (int ch = 0; ch < 6; ++ch) {
        ASSERT_EQ(channels[ch].size(), static_cast<size_t>(kFrames));
        // The first frame, both sides of the first chunk boundary, the start of the third chunk
        // and the last frame.
        for (int64_t i : {int64_t{0}, int64_t{65535}, int64_t{65536}, int64_t{131072}, kFrames - 1})
            EXPECT_EQ(channels[ch][static_cast<size_t>(i)], Level(ch, i)) << ch << " " << i;
    }
}

TEST_F(SourceAudioTest, AStartPastTheEndReadsFromTheFirstFrame) {
    const std::string path = Levels("short.wav", 1, 100);
    // Five seconds is frame 40,000 of a file with 100 frames. The read starts over at frame 0 and
    // does not fail.
    ASSERT_TRUE(ReadSourceAudio(path, 5.0f, 1, 8000, false, left_, right_, rate_, stereo_));
    EXPECT_EQ(left_.size(), 100u);
    EXPECT_FLOAT_EQ(left_[0], Level(0, 0));
    // A start inside the file is honoured: 0.005 s * 8,000 = frame 40.
    ASSERT_TRUE(ReadSourceAudio(path, 0.005f, 1, 8000, false, left_, right_, rate_, stereo_));
    EXPECT_FLOAT_EQ(left_[0], Level(0, 40));
}

TEST_F(SourceAudioTest, AnotherRateIsResampledToTheTarget) {
    const int64_t frames = 44100;
    const std::string path = Levels("cd.wav", 2, frames, 44100);
    ASSERT_TRUE(ReadSourceAudio(path, 0, 2, 48000, true, left_, right_, rate_, stereo_));
    // One second of input becomes 48,000 frames; adding 0.5 before the cast rounds to the nearest
    // whole frame.
    const size_t expected = size_t(48000.0 / 44100.0 * frames + 0.5);
    EXPECT_EQ(left_.size(), expected);
    EXPECT_EQ(right_.size(), expected);
    EXPECT_EQ(rate_, 48000);
    // Output frame 24,000 lies at 0.5 s, which is input frame 22,050, about 0.3205. Resampled
    // values are computed between samples, hence the tolerance.
    EXPECT_NEAR(left_[24000], Level(0, 22050), 1e-4);

    auto entry = LoadNativeSource(path, 0, 2, 48000, true);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->frames, int32_t(expected));
    EXPECT_EQ(entry->rate, 48000);
}

TEST_F(SourceAudioTest, AReadOverTheCacheBudgetIsHandedOverAndSharedWhileHeld) {
    const std::string path = Levels("long.wav", 2, 4000);
    SourceAudioCache& cache = GetSourceAudioCache();
    cache.budgetBytes = 4000 * 4;  // one channel's worth: the stereo read does not fit
    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, true, left_, right_, rate_, stereo_));
    EXPECT_EQ(left_.size(), 4000u);
    EXPECT_FLOAT_EQ(right_[3999], Level(1, 3999));
    // The samples went to the caller's vectors and nobody holds an entry, so the cache has neither
    // stored nor lent one.
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_TRUE(cache.lent.empty());

    std::shared_ptr<const RawAudioEntry> held = LoadNativeSource(path, 0, 1, 8000, true);
    ASSERT_TRUE(held);
    EXPECT_EQ(cache.Size(), 0u);
    // The cache still counts no entry, yet a second load finds the buffer for as long as someone
    // holds it.
    EXPECT_EQ(LoadNativeSource(path, 0, 1, 8000, true), held);  // one buffer for both readers
    std::vector<float> copyLeft, copyRight;
    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, true, copyLeft, copyRight, rate_, stereo_));
    EXPECT_EQ(copyLeft, held->left);
    EXPECT_EQ(held->left.size(), 4000u);  // the copy left the shared entry whole

    held.reset();
    // With the last holder gone there is no buffer left to share, and the load has to succeed by
    // reading again.
    EXPECT_NE(LoadNativeSource(path, 0, 1, 8000, true), nullptr);
}

TEST_F(SourceAudioTest, ACachedReadIsTheCachesOwnEntry) {
    const std::string path = Levels("pair.wav", 2, 100);
    std::shared_ptr<const RawAudioEntry> first = LoadNativeSource(path, 0, 1, 8000, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(GetSourceAudioCache().Size(), 1u);
    EXPECT_EQ(LoadNativeSource(path, 0, 1, 8000, true), first);
    ASSERT_TRUE(ReadSourceAudio(path, 0, 1, 8000, true, left_, right_, rate_, stereo_));
    EXPECT_EQ(left_, first->left);
    EXPECT_EQ(right_, first->right);
}

TEST_F(SourceAudioTest, ReadsOverThreeHoursAreCutAndFlaggedWarningOnce) {
    // A low rate keeps three hours small.
    const int rate = 20;
    // 3 h 10 min at 20 Hz is 228,000 frames. The file outlasts the limit, so the cut to 216,000
    // frames cannot come from the end of the file.
    const std::string path = Levels("long.wav", 1, int64_t(rate) * (3 * 3600 + 600), rate);
    bool truncated = false;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ReadSourceAudio(path, 0, 4 * 3600, rate, false, left_, right_, rate_, stereo_, &truncated));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Mixer] WARNING: source read truncated at 180 min: " + path + "\n");
    EXPECT_TRUE(truncated);
    EXPECT_EQ(left_.size(), size_t(rate) * 10800);

    testing::internal::CaptureStderr();
    // Reset so that the second read has to set the flag itself: the warning comes once, but each
    // caller is told of the cut.
    truncated = false;
    ASSERT_TRUE(ReadSourceAudio(path, 0, 4 * 3600, rate, false, left_, right_, rate_, stereo_, &truncated));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(truncated);
}

TEST_F(SourceAudioTest, ASectionOfAMonoFileAtItsRateIsItsSamples) {
    const std::string path = Levels("mono.wav", 1, 64);
    std::vector<float> section;
    ASSERT_TRUE(ReadSourceSection(path, 0, 1, 8000, section));
    ASSERT_EQ(section.size(), 64u);
    // No fold and no resampling take place, so the samples must match exactly.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(section[i], Level(0, i));
    ASSERT_TRUE(ReadSourceSection(Levels("pair.wav", 2, 64), 0, 1, 8000, section));
    EXPECT_FLOAT_EQ(section[5], (Level(0, 5) + Level(1, 5)) * 0.5f);
}

TEST_F(SourceAudioTest, FailuresStoreNothing) {
    EXPECT_FALSE(ReadSourceAudio(dir_.File("none.wav"), 0, 1, 8000, false, left_, right_, rate_, stereo_));
    // The file exists, but a length of zero seconds counts as a failed read.
    EXPECT_FALSE(ReadSourceAudio(Levels("one.wav", 1, 10), 0, 0, 8000, false, left_, right_, rate_, stereo_));
    EXPECT_FALSE(LoadNativeSource(dir_.File("none.wav"), 0, 1, 8000, false));
    EXPECT_FALSE(LoadMultichannelSource(dir_.File("none.wav"), 1, 8000));
    // A stored failure could go on answering for the path after the file has appeared.
    EXPECT_EQ(GetSourceAudioCache().Size() + GetNativeAudioCache().Size(), 0u);
}

TEST(SourceAudioKey, NamesEveryDecodeParameter) {
    // Start and length are written with three decimals and keepStereo as 1. Reads that decode
    // differently need different keys, or one would be given the other's samples.
    EXPECT_EQ(SourceAudioKey("/a.wav", 1.5f, 2.25f, 48000, true), "/a.wav|1.500|2.250|48000|1|f3|o0|i0");
}

}  // namespace

/*
 * Tests reading a region of a sound file together with the handles before and after it, then
 * reducing it to mono, a stereo pair or separate channels. The fixture writes files whose samples
 * encode their own frame and channel, so a value tells which source frame it came from.
 * ReadSourceRegion leaves samples and counts at the source rate and names the resampler to use,
 * while the downmix, stereo and channel readers return converted audio with the head and body
 * counted at the target rate. Regions are limited to the file, and one without frames is a
 * failure.
 */
#include "delivery/render/SourceRegionRead.h"

#include <gtest/gtest.h>

#include <cmath>

#include "library/LibraryCollection.h"
#include "library/PagedSource.h"
#include "tests/library/WavFixture.h"

namespace {

constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
constexpr int kFloatWavex = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;

// Sample c of frame i: distinct per frame and channel, exact in a float file.
float RegionLevel(int64_t i, int c) { return static_cast<float>(i % 50000) * 1e-5f + 0.03f * static_cast<float>(c); }

class SourceRegionReadTest : public ::testing::Test {
protected:
    // The interpretation map outlives a test, so it is rebuilt from an empty collection; otherwise
    // a file marked discrete here could affect a later test.
    void TearDown() override { RebuildInterpretationMap(LibraryCollection{}); }

    std::string Levels(const std::string& name, int channels, int rate, int64_t frames,
                       const std::vector<int>& map = {}, const std::string& ixml = {}) {
        const std::string path = dir_.File(name);
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A speaker map
        // needs the extensible WAV header, so the format changes when one is given.
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, rate, frames, RegionLevel, map,
                                            map.empty() ? kFloatWav : kFloatWavex, ixml));
        return path;
    }

    wavfixture::TempDir dir_;
};

TEST_F(SourceRegionReadTest, TheRegionAndItsHandlesAreCutFromTheFile) {
    const std::string path = Levels("ten.wav", 1, 48000, 480000);
    // The inputs are seconds, the results source frames. For the first row, 2.0 s is frame 96000;
    // a head of 24000 moves the start to 72000, and 24000 + 48000 + 24000 makes 96000 frames. In
    // the second, only 9600 frames lie before the start, so the head shrinks to that.
    struct Case {
        float offset, duration, head, tail;
        int64_t first, frames, headFrames, bodyFrames;
    } cases[] = {
        {2.0f, 1.0f, 0.5f, 0.5f, 72000, 96000, 24000, 48000},
        {0.2f, 1.0f, 0.5f, 0.0f, 0, 57600, 9600, 48000},
        {0.0f, 1.0f, 0.5f, 0.0f, 0, 48000, 0, 48000},
        {10.0f, 1.0f, 0.5f, 0.0f, 0, 48000, 0, 48000},   // at the end: from the start
        {12.5f, 0.5f, 0.0f, 0.25f, 0, 36000, 0, 24000},  // beyond it too
        {9.5f, 1.0f, 0.0f, 1.0f, 456000, 24000, 0, 24000},  // the body stops at the end, no tail is left
        {3.0f, 1.0f, kWholeSideSeconds, kWholeSideSeconds, 0, 480000, 144000, 48000},
        {3.0f, -1.0f, 0.0f, 0.5f, 144000, 24000, 0, 0},  // handles alone are a region
        {0.5f, 0.1f, 0.49998f, 0.0f, 1, 28799, 23999, 4800},  // the read starts at frame 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.offset << " " << c.duration << " " << c.head << " " << c.tail);
        SourceRegionRead r;
        ASSERT_TRUE(ReadSourceRegion(path, c.offset, c.duration, c.head, c.tail, 48000, r));
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.headFrames, c.headFrames);
        EXPECT_EQ(r.bodyFrames, c.bodyFrames);
        EXPECT_EQ(r.channels, 1);
        EXPECT_EQ(r.sourceRate, 48000);
        // Equal source and target rates need no conversion, so no resampler is set.
        EXPECT_EQ(r.resampler, nullptr);
        ASSERT_EQ(r.samples.size(), static_cast<size_t>(c.frames));
        // The first and last samples pin both ends of the cut; a read shifted by one frame would
        // fail here.
        EXPECT_EQ(r.samples[0], RegionLevel(c.first, 0));
        EXPECT_EQ(r.samples.back(), RegionLevel(c.first + c.frames - 1, 0));
    }
}

TEST_F(SourceRegionReadTest, NothingToReadIsAFailure) {
    const std::string path = Levels("short.wav", 1, 48000, 4800);
    SourceRegionRead r;
    EXPECT_FALSE(ReadSourceRegion(dir_.File("missing.wav"), 0, 1, 0, 0, 48000, r));
    // A target rate of 0 is refused although the file is readable.
    EXPECT_FALSE(ReadSourceRegion(path, 0, 1, 0, 0, 0, r));
    // Frame 2400 lies inside the file, but with no body and no handles there is nothing to read.
    EXPECT_FALSE(ReadSourceRegion(path, 0.05f, 0, 0, 0, 48000, r));
    const std::string empty = dir_.File("empty.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(empty, 1, 48000, 0, RegionLevel));
    EXPECT_FALSE(ReadSourceRegion(empty, 0, 1, 0, 0, 48000, r));
    // Starts with a sample in it, to show that a failed read empties the output rather than
    // leaving old audio.
    std::vector<float> mono{1.0f};
    int head = -1;
    EXPECT_FALSE(ReadSourceDownmix(path, 0.05f, 0, 0, 0, 48000, mono, head));
    EXPECT_TRUE(mono.empty());
}

TEST_F(SourceRegionReadTest, AnotherRateCutsTheHeadToWholeInputPeriods) {
    const std::string path = Levels("cd.wav", 1, 44100, 441000);
    SourceRegionRead r;
    // floor(44100 x 0.22676) = 10,000 source frames before the start; 68 periods of 147 remain.
    ASSERT_TRUE(ReadSourceRegion(path, 1.0f, 1.0f, 0.22676f, 0.0f, 48000, r));
    ASSERT_NE(r.resampler, nullptr);
    EXPECT_EQ(r.resampler->num, 147);
    EXPECT_EQ(r.resampler->den, 160);
    EXPECT_EQ(r.headFrames, 9996);
    EXPECT_EQ(r.bodyFrames, 44100);
    EXPECT_EQ(r.samples[0], RegionLevel(44100 - 9996, 0));

    std::vector<float> mono;
    int head = 0, body = 0;
    ASSERT_TRUE(ReadSourceDownmix(path, 1.0f, 1.0f, 0.22676f, 0.0f, 48000, mono, head, &body));
    // 68 periods x 160 = 10880 output frames of head. The body is 300 periods, 48000 frames.
    EXPECT_EQ(head, 10880);
    EXPECT_EQ(body, 48000);
    // 54096 source frames are 368 periods, so 58880 output frames, and the conversion gives one
    // more.
    EXPECT_EQ(mono.size(), static_cast<size_t>((9996 + 44100) * 160 / 147 + 1));
    // The converted region starts where the source region did.
    EXPECT_NEAR(mono[10880 + 4800], RegionLevel(44100 + 4410, 0), 2e-4f);
}

TEST_F(SourceRegionReadTest, ChannelsReduceByTheSourcesShape) {
    const std::string mono = Levels("mono.wav", 1, 48000, 4800);
    const std::string pair = Levels("pair.wav", 2, 48000, 4800);
    const std::string surround = Levels("five1.wav", 6, 48000, 4800,
                                        {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT});
    const std::string bformat = Levels("bformat.wav", 4, 48000, 4800, {},
                                       wavfixture::IxmlTrackList({"<NAME>W</NAME>", "<NAME>Y</NAME>",
                                                                  "<NAME>Z</NAME>", "<NAME>X</NAME>"}));
    const std::string discrete = Levels("three.wav", 3, 48000, 4800);
    LibraryCollection collection;
    collection.libraries.emplace_back();
    // Only a library entry for this path marks the three-channel file as discrete; the file itself
    // says nothing of it.
    collection.libraries[0].files.emplace_back();
    collection.libraries[0].files[0].path = discrete;
    collection.libraries[0].files[0].interpretation = kInterpretDiscrete;
    RebuildInterpretationMap(collection);

    constexpr int64_t kFrame = 1234;
    std::vector<float> surroundFrame(6);
    for (int c = 0; c < 6; ++c) surroundFrame[c] = RegionLevel(kFrame, c);
    // Reads the 5.1 file once for its channel roles, then folds a single frame with them as the
    // reference for both reductions.
    SourceRegionRead roles;
    ASSERT_TRUE(ReadSourceRegion(surround, 0, 1, 0, 0, 48000, roles));
    ASSERT_TRUE(roles.channelRoles.known);
    std::vector<float> foldL, foldR;
    Paged::DownmixInterleaved(surroundFrame.data(), 1, 6, roles.channelRoles, foldL, foldR);
    const float w = RegionLevel(kFrame, 0), y = RegionLevel(kFrame, 1);
    // At frame 1234 the three levels are 0.01234, 0.04234 and 0.07234, and their mean is 0.04234.
    // Discrete channels are averaged to one signal, not folded to a pair.
    const float mean3 = (1.0f / 3.0f) * (RegionLevel(kFrame, 0) + RegionLevel(kFrame, 1) + RegionLevel(kFrame, 2));
    // multi tells whether the reduction has two sides. When it is false, left holds the mono
    // signal and right is not checked.
    struct Case {
        std::string path;
        float mono;
        bool multi;
        float left, right;
    } cases[] = {
        {mono, RegionLevel(kFrame, 0), false, RegionLevel(kFrame, 0), 0},
        {pair, (RegionLevel(kFrame, 0) + RegionLevel(kFrame, 1)) / 2, true, RegionLevel(kFrame, 0),
         RegionLevel(kFrame, 1)},
        {surround, (foldL[0] + foldR[0]) * 0.70710677f, true, foldL[0], foldR[0]},
        {bformat, ((w + y) * 0.70710677f + (w - y) * 0.70710677f) * 0.70710677f, true, (w + y) * 0.70710677f,
         (w - y) * 0.70710677f},
        {discrete, mean3, false, mean3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<float> m, l, r;
        int head = -1, body = -1;
        ASSERT_TRUE(ReadSourceDownmix(c.path, 0, 1, 0, 0, 48000, m, head, &body));
        // The request is 1 s but the file holds 4800 frames, so the body is cut to 4800.
        EXPECT_EQ(head, 0);
        EXPECT_EQ(body, 4800);
        ASSERT_EQ(m.size(), 4800u);
        EXPECT_FLOAT_EQ(m[kFrame], c.mono);
        // Starts as the opposite of the expected value, so the check fails if the call does not
        // write it.
        bool multi = !c.multi;
        ASSERT_TRUE(ReadSourceStereoPair(c.path, 0, 1, 0, 0, 48000, l, r, head, multi, &body));
        EXPECT_EQ(multi, c.multi);
        ASSERT_EQ(l.size(), 4800u);
        EXPECT_FLOAT_EQ(l[kFrame], c.left);
        if (c.multi) {
            ASSERT_EQ(r.size(), 4800u);
            EXPECT_FLOAT_EQ(r[kFrame], c.right);
        } else {
            EXPECT_TRUE(r.empty());
        }
    }
    // B-format as mono is W.
    std::vector<float> m;
    int head = 0;
    ASSERT_TRUE(ReadSourceDownmix(bformat, 0, 1, 0, 0, 48000, m, head));
    // The sides are (W + Y) and (W - Y) at 0.7071; adding them and scaling by 0.7071 again cancels
    // Y and leaves W.
    EXPECT_NEAR(m[kFrame], w, 1e-6f);
}

TEST_F(SourceRegionReadTest, LongRegionsFoldWhole) {
    // Longer than one read pass: every frame lands in its place.
    const std::string pair = Levels("long.wav", 2, 48000, 100000);
    std::vector<float> l, r, m;
    int head = 0;
    bool multi = false;
    ASSERT_TRUE(ReadSourceStereoPair(pair, 0, 3, 0, 0, 48000, l, r, head, multi));
    ASSERT_EQ(l.size(), 100000u);
    ASSERT_EQ(r.size(), 100000u);
    // Looks at both sides of frame 32768 and just past 65536, where a slip between passes would
    // show, and at the last frame.
    for (int64_t i : {0, 1, 32767, 32768, 65537, 99999}) {
        EXPECT_EQ(l[i], RegionLevel(i, 0)) << i;
        EXPECT_EQ(r[i], RegionLevel(i, 1)) << i;
    }
    // Starts at frame 48000 and takes 24000 frames, so the last one is 71999.
    ASSERT_TRUE(ReadSourceDownmix(pair, 1.0f, 0.5f, 0, 0, 48000, m, head));
    ASSERT_EQ(m.size(), 24000u);
    EXPECT_FLOAT_EQ(m[0], (RegionLevel(48000, 0) + RegionLevel(48000, 1)) / 2);
    EXPECT_FLOAT_EQ(m[23999], (RegionLevel(71999, 0) + RegionLevel(71999, 1)) / 2);
    std::vector<std::vector<float>> channels;
    int count = 0;
    ASSERT_TRUE(ReadSourceChannels(pair, 0, 3, 0, 0, 48000, channels, head, count));
    EXPECT_EQ(channels[1][65537], RegionLevel(65537, 1));
}

TEST_F(SourceRegionReadTest, EveryChannelComesApartAtTheTargetRate) {
    const std::string path = Levels("quad.wav", 4, 44100, 44100);
    std::vector<std::vector<float>> channels;
    int head = -1, count = 0;
    // The body is 0.25 s from frame 22050: 11025 source frames, or 75 periods of 147, which become
    // 12000.
    ASSERT_TRUE(ReadSourceChannels(path, 0.5f, 0.25f, 0.1f, 0.0f, 48000, channels, head, count));
    EXPECT_EQ(count, 4);
    ASSERT_EQ(channels.size(), 4u);
    // floor(4410) = 30 x 147 = 4410 source frames: 4800 at 48 kHz.
    EXPECT_EQ(head, 4800);
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(channels[c].size(), static_cast<size_t>((4410 + 11025) * 160 / 147 + 1));
        // 480 output frames into the body are 10 ms, the same moment as 441 source frames. The
        // ramp is straight there, so conversion keeps its value within the tolerance.
        EXPECT_NEAR(channels[c][4800 + 480], RegionLevel(22050 + 441, c), 2e-4f);
    }
    std::vector<std::vector<float>> same;
    // At the file's own rate nothing is converted: the length is exactly 11025, without the extra
    // frame, and the samples compare equal.
    ASSERT_TRUE(ReadSourceChannels(path, 0.5f, 0.25f, 0.0f, 0.0f, 44100, same, head, count));
    EXPECT_EQ(head, 0);
    ASSERT_EQ(same[3].size(), 11025u);
    EXPECT_EQ(same[3][10], RegionLevel(22060, 3));
    EXPECT_FALSE(ReadSourceChannels(dir_.File("none.wav"), 0, 1, 0, 0, 48000, same, head, count));
    // The failed read clears the channels left over from the call before.
    EXPECT_TRUE(same.empty());
}

}  // namespace

/*
 * Tests two ways of turning a list of source chunks into audio. RenderFillChunks lays a block's
 * fillChunks into a voice, a chunk with a crossfade starting that much earlier, and records such
 * seams as gain points; RenderVoiceSpan renders a window of a streamed voice through a
 * SourceWindowReader. SpanChunkSeconds, which rounds a length to whole chunks, is checked by
 * table. Where no chunk or page supplies a frame, the output is expected to be zero.
 */
#include "engine/VoiceSpan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/CachedAudio.h"
#include "engine/SourceLoading.h"
#include "engine/SourceWindowReader.h"
#include "tests/engine/PagedFixture.h"

namespace {

std::vector<float> SpanRamp(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    // The added 0.001 keeps the ramp above zero, so a silent output frame cannot be taken for a
    // source frame.
    for (int64_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f + 0.001f;
    return v;
}

}  // namespace

TEST(SpanChunkSeconds, WholeChunksWithinThreeHours) {
    struct Case {
        // Lengths round up to multiples of 600 with at least one: 601 gives 1200, zero and
        // negative values 600. Three hours, 10800, is the ceiling, so 14400 gives 10800.
        double seconds, read;
    } cases[] = {{0.5, 600}, {0.0, 600}, {-3.0, 600}, {600.0, 600}, {601.0, 1200}, {700.0, 1200}, {14400.0, 10800}, {20000.0, 10800}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(SpanChunkSeconds(c.seconds), c.read) << c.seconds;
}

TEST(RenderFillChunks, LaysChunksWithEqualPowerCrossfadesAndSeams) {
    const std::vector<float> source = SpanRamp(20000);
    ResultBlock block;
    block.duration = 1.0f;
    // On the output these cover frames 0 to 999, 800 to 1799 and 1800 to 2299: the second begins
    // 200 early for its crossfade, the third has none.
    block.fillChunks = {{0, 1000, 0}, {5000, 1000, 200}, {9000, 500, 0}};
    CachedAudio voice;
    voice.AddGainPoint(0.5f, 0.1f);  // stale seams are replaced
    // With a duration argument of 0 the block's own length applies: 1.0 s * 4000 = 4000 frames.
    ASSERT_TRUE(RenderFillChunks(block, 4000, voice, &source, nullptr, 0.0f));
    EXPECT_EQ(voice.length, 4000);
    ASSERT_EQ(voice.samplesLeft.size(), 4000u);
    EXPECT_EQ(voice.stereo, 0);
    EXPECT_FLOAT_EQ(voice.samplesLeft[799], source[799]);
    // Frame 900 lies 100 frames into the second chunk's 200-frame crossfade.
    const float in = std::sin(0.25f * std::numbers::pi_v<float>), out = std::cos(0.25f * std::numbers::pi_v<float>);
    EXPECT_NEAR(voice.samplesLeft[900], in * source[5100] + out * source[900], 1e-5);
    EXPECT_FLOAT_EQ(voice.samplesLeft[1000], source[5200]);
    EXPECT_FLOAT_EQ(voice.samplesLeft[1800], source[9000]);  // no crossfade: a plain copy
    EXPECT_FLOAT_EQ(voice.samplesLeft[2299], source[9499]);
    EXPECT_EQ(voice.samplesLeft[2300], 0.0f);  // past the last chunk
    EXPECT_EQ(voice.segmentCount, 3);
    ASSERT_EQ(voice.gainPointCount, 1);  // only the crossfaded seam
    EXPECT_FLOAT_EQ(voice.gainPointTimes[0], 900.0f / 4000.0f);  // the middle of the crossfade
    // The value is the crossfade's length as a share of the voice.
    EXPECT_FLOAT_EQ(voice.gainPointValues[0], 200.0f / 4000.0f);
}

TEST(RenderFillChunks, DurationArgumentAndStereoBuffers) {
    const std::vector<float> left = SpanRamp(4000), right(4000, -0.5f);
    ResultBlock block;
    block.duration = 9.0f;
    block.fmt = 1;
    block.fillChunks = {{-10, 100, 30}, {0, 4000, 0}};  // a seam before the start is laid but not recorded
    CachedAudio voice;
    ASSERT_TRUE(RenderFillChunks(block, 48000, voice, &left, &right, 2.5f));
    // 2.5 s * 48000; the argument wins over the block's 9 seconds.
    EXPECT_EQ(voice.length, 120000);
    EXPECT_EQ(voice.stereo, 1);
    EXPECT_FLOAT_EQ(voice.samplesRight[100], -0.5f);
    EXPECT_EQ(voice.gainPointCount, 0);
}

TEST(RenderFillChunks, ReadsTheSourceItselfAndFailsWithoutIt) {
    wavfixture::TempDir dir;
    const std::vector<float> source = SpanRamp(8000);
    ResultBlock block;
    block.filepath = pagedtest::WriteFloatWav(dir, "fill.wav", source, 8000);
    block.duration = 0.5f;
    block.fillChunks = {{2000, 4000, 0}};
    CachedAudio voice;
    // Null buffers make the function load block.filepath, and a negative duration falls back on
    // the block: 0.5 s * 8000 = 4000 frames.
    ASSERT_TRUE(RenderFillChunks(block, 8000, voice, nullptr, nullptr, -1.0f));
    ASSERT_EQ(voice.samplesLeft.size(), 4000u);
    EXPECT_FLOAT_EQ(voice.samplesLeft[10], source[2010]);
    block.filepath = dir.File("missing.wav");
    EXPECT_FALSE(RenderFillChunks(block, 8000, voice, nullptr, nullptr, -1.0f));
}

TEST(RenderVoiceSpan, StreamedVoicePlaysItsStreamSegments) {
    const std::vector<float> source = SpanRamp(20000);
    auto paged = pagedtest::MemorySource(source, 48000);
    SourceWindowReader reader(paged, nullptr);
    CachedAudio voice;
    voice.segments = {{0, 100, 0}};  // the cut plan does not decide a streamed voice's audio
    voice.streamSegments = {{3000, 1000, 0}, {8000, 1000, 100}};
    // Needed once streamSegments is set, so that the second segment begins at 1000 - 100 = 900.
    // Frame 1000 is then 100 frames into it, source frame 8100, just past the crossfade.
    voice.BuildSegmentOffsets();
    std::vector<float> left, right;
    RenderVoiceSpan(voice, reader, paged->outputFrames, false, 0, 1900, left, right);
    ASSERT_EQ(left.size(), 1900u);
    EXPECT_FLOAT_EQ(left[10], source[3010]);
    EXPECT_FLOAT_EQ(left[1000], source[8100]);
    EXPECT_TRUE(right.empty());
}

TEST(RenderVoiceSpan, AMissingPageIsSilentOnlyWhereItLies) {
    const int64_t n = 3 * Paged::kPageFrames;
    const std::vector<float> left = SpanRamp(n);
    std::vector<float> right(n);
    // Right is the negative of left, so swapped channels would fail.
    for (int64_t i = 0; i < n; ++i) right[i] = -left[i];
    auto paged = pagedtest::MemorySourceChannels({left, right}, 48000);
    paged->pages[1].reset();  // and the file is not there to load it from
    paged->residentPages[1] = nullptr;
    SourceWindowReader reader(paged, nullptr);
    CachedAudio voice;
    voice.streamSegments = {{0, static_cast<int32_t>(n), 0}};
    voice.BuildSegmentOffsets();
    std::vector<float> outLeft, outRight;
    const int64_t from = Paged::kPageFrames - 100;
    // The window holds the last 100 frames of the first page, the whole missing page and the first
    // 100 of the third.
    RenderVoiceSpan(voice, reader, n, true, from, from + Paged::kPageFrames + 200, outLeft, outRight);
    ASSERT_EQ(outLeft.size(), static_cast<size_t>(Paged::kPageFrames + 200));
    EXPECT_FLOAT_EQ(outLeft[99], left[from + 99]);  // last frame of the first page
    EXPECT_FLOAT_EQ(outRight[99], right[from + 99]);
    EXPECT_EQ(outLeft[100], 0.0f);  // the missing page
    EXPECT_EQ(outRight[100 + Paged::kPageFrames - 1], 0.0f);
    EXPECT_FLOAT_EQ(outLeft[100 + Paged::kPageFrames], left[2 * Paged::kPageFrames]);  // the third page again
    EXPECT_FLOAT_EQ(outRight.back(), right[from + Paged::kPageFrames + 199]);
}

TEST(RenderFillChunks, TheDurationArgumentSetsTheLength) {
    const std::vector<float> source = SpanRamp(4000);
    ResultBlock block;
    block.duration = 9.0f;
    block.fillChunks = {{0, 4000, 0}, {0, 4000, 0}};
    CachedAudio voice;
    ASSERT_TRUE(RenderFillChunks(block, 48000, voice, &source, nullptr, 2.5f));
    EXPECT_EQ(voice.length, 120000);
    EXPECT_EQ(voice.samplesLeft.size(), 120000u);
    EXPECT_EQ(voice.gainPointCount, 0);  // crossfades of 0 are plain copies with no seam record
    // The second chunk starts straight after the first, without overlap.
    EXPECT_FLOAT_EQ(voice.samplesLeft[4000], source[0]);
    EXPECT_EQ(voice.segmentCount, 2);
}

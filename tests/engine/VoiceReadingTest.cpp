/*
 * Checks how a voice reads source audio through its list of segments, which may overlap in
 * equal-power crossfades. A frame of the voice is mapped to a segment by the built offsets, then
 * to a source frame, and read from paged storage or from a whole entry in memory; both must give
 * the same result. Sources hold ramps whose sample value is the frame number, so an expected value
 * shows which source frame was read. What is missing reads as silence, and missed pages are also
 * added to a shared counter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/CachedAudio.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/PagedFixture.h"

namespace {

std::vector<float> ReadingRamp(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[i] = float(i);
    return v;
}

// Two segments: source 0..999 at offset 0, then source 5000.. crossfading in from offset 800.
CachedAudio TwoSegments() {
    // Each segment is source start, length and crossfade. The second starts 200 frames before the
    // first ends, at 1000 - 200 = 800, and the voice lasts 800 + 1000 = 1800 frames. The offsets
    // are derived from the segments, so they are built after those are set.
    CachedAudio v;
    v.streamed = true;
    v.stereo = 1;
    v.streamSegments = {{0, 1000, 0}, {5000, 1000, 200}};
    v.BuildSegmentOffsets();
    v.sourceFrames = 1800;
    return v;
}

}  // namespace

TEST(VoiceReading, SegmentsCrossfadeByEqualPower) {
    const std::vector<float> samples = ReadingRamp(8000);
    for (bool paged : {true, false}) {
        CachedAudio v = TwoSegments();
        if (paged) {
            v.pagedSource = pagedtest::MemorySource(samples);
        } else {
            auto entry = std::make_shared<RawAudioEntry>();
            entry->left = samples;
            entry->right.assign(samples.size(), 1.0f);
            entry->frames = static_cast<int32_t>(samples.size());
            v.nativeEntry = entry;
        }
        EXPECT_EQ(v.segmentFrames, (std::vector<int64_t>{0, 800}));
        float l, r;
        int32_t cursor = 0;
        // Frame 900 is 100 of 200 frames into the crossfade, where both gains are sqrt(0.5):
        // source 5100 fades in while source 900 fades out. The right channel of the entry holds
        // ones, so it shows the sum of the two gains.
        v.ReadFrameAt(900, l, r, cursor);
        const float g = std::sqrt(0.5f);
        EXPECT_NEAR(l, 5100 * g + 900 * g, 0.01f) << paged;
        EXPECT_NEAR(r, paged ? 0.0f : 2 * g, 1e-5) << paged;  // a mono source gives no right channel
        // The cursor is left at the segment found, so that reads in order need no search. It is
        // only a hint: a cursor that lies too late is walked back, as below.
        EXPECT_EQ(cursor, 1);
        v.ReadFrameAt(1500, l, r, cursor);
        EXPECT_EQ(l, 5700.0f);
        cursor = 1;  // stale: after the frame asked for
        v.ReadFrameAt(10, l, r, cursor);
        EXPECT_EQ(l, 10.0f);
        EXPECT_EQ(cursor, 0);
        v.ReadFrameAt(1800, l, r, cursor);  // the voice ends here
        EXPECT_EQ(l, 0.0f);
        // A source longer than the segments: the last segment's end is still silence.
        v.sourceFrames = 1900;
        // The last frame is 999 into the second segment, source 5999. The end comes from the
        // segments, not from sourceFrames.
        v.ReadFrameAt(1799, l, r, cursor);
        EXPECT_EQ(l, 5999.0f);
        v.ReadFrameAt(1800, l, r, cursor);
        EXPECT_EQ(l, 0.0f);
    }
}

TEST(VoiceReading, MissingPagesReadAsSilenceAndAreReported) {
    const int64_t n = 2 * Paged::kPageFrames;
    CachedAudio v;
    v.streamed = true;
    v.pagedSource = pagedtest::MemorySource(ReadingRamp(n));
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = v.frames = int32_t(n);
    EXPECT_TRUE(v.PagesResident(0, n, 0));
    EXPECT_TRUE(v.PagesResident(0, n, 1));  // no such source
    EXPECT_TRUE(v.PagesResident(500, 500, 0));
    v.pagedSource->residentPages[1] = nullptr;
    EXPECT_TRUE(v.PagesResident(0, Paged::kPageFrames, 0));
    // The end of a span is exclusive: the span up to kPageFrames needs only page 0, while this one
    // takes one frame from each side of the border.
    EXPECT_FALSE(v.PagesResident(Paged::kPageFrames - 1, Paged::kPageFrames + 1, 0));
    EXPECT_TRUE(v.EnsurePagesFor(0, Paged::kPageFrames));
    v.ratio = 2.0;  // output frames read twice as far, with the resampler's margin
    v.frames = int32_t(n / 2);
    // At ratio 2 these output frames cover source frames 20 to 10 before the border, all in page
    // 0. Only the resampler's margin reaches into the missing page 1.
    EXPECT_FALSE(v.EnsurePagesFor(Paged::kPageFrames / 2 - 10, Paged::kPageFrames / 2 - 5));
    EXPECT_TRUE(v.EnsurePagesFor(0, 100));
    // The counter is shared by all sources and keeps its value between tests, so only the
    // difference counts.
    const int64_t misses = Paged::pageMissFrames.load();
    float l = -1, r = -1;
    int32_t cursor = 0;
    v.ReadFrameAt(Paged::kPageFrames + 5, l, r, cursor);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(Paged::pageMissFrames.load(), misses + 1);
}

TEST(VoiceReading, MissesCountEachChannelRead) {
    const int64_t n = 2 * Paged::kPageFrames;
    const std::vector<float> ramp = ReadingRamp(n);
    const std::vector<float> ones(size_t(n), 1.0f);
    CachedAudio v;
    v.streamed = true;
    v.stereo = 1;
    v.pagedSource = pagedtest::MemorySourceChannels({ramp, ones});
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = n;
    float l = -1, r = -1;
    int32_t cursor = 0;
    v.ReadFrameAt(Paged::kPageFrames + 7, l, r, cursor);
    EXPECT_EQ(l, float(Paged::kPageFrames + 7));
    EXPECT_EQ(r, 1.0f);
    v.stereo = 0;  // a mono voice of a stereo source
    v.ReadFrameAt(Paged::kPageFrames + 7, l, r, cursor);
    EXPECT_EQ(l, float(Paged::kPageFrames + 7));
    EXPECT_EQ(r, 0.0f);
    // One page holds both channels, so dropping it silences left and right together.
    v.pagedSource->residentPages[1] = nullptr;
    for (int32_t stereo : {1, 0}) {
        v.stereo = stereo;
        const int64_t misses = Paged::pageMissFrames.load();
        v.ReadFrameAt(Paged::kPageFrames + 7, l, r, cursor);
        EXPECT_EQ(l, 0.0f);
        EXPECT_EQ(r, 0.0f);
        // A stereo voice counts two misses for the frame and a mono voice one, since it never asks
        // for the right channel.
        EXPECT_EQ(Paged::pageMissFrames.load(), misses + 1 + stereo);
    }
}

TEST(VoiceReading, ShortRightListIsNoSecondChannel) {
    auto entry = std::make_shared<RawAudioEntry>();
    entry->left = ReadingRamp(1000);
    entry->frames = 1000;
    CachedAudio v;
    v.stereo = 1;
    v.nativeEntry = entry;
    v.streamSegments = {{0, 1000, 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = 1000;
    float l, r;
    int32_t cursor = 0;
    for (auto [rightFrames, want] : {std::pair{1000, 2.0f}, {999, 0.0f}}) {
        // The voice shares this entry, so it sees the new list at once. One sample short of the
        // 1000 frames drops the whole right channel, even at frame 10, which the list does
        // contain.
        entry->right.assign(size_t(rightFrames), 2.0f);
        v.ReadFrameAt(10, l, r, cursor);
        EXPECT_EQ(l, 10.0f);
        EXPECT_EQ(r, want) << rightFrames;
    }
}

TEST(VoiceReading, PagesOfAnUnopenedSourceAreNeverResident) {
    CachedAudio v;
    v.pagedSource = pagedtest::MemorySource(ReadingRamp(5000));
    v.sourceFrames = 5000;
    EXPECT_TRUE(v.PagesResident(0, 100, 0));  // no segments
    v.streamSegments = {{0, 1000, 0}, {3000, 2000, 100}};
    EXPECT_TRUE(v.PagesResident(0, 100, 0));  // offsets not built
    v.BuildSegmentOffsets();
    // The pages themselves are still there; the closed source alone makes the answer false.
    v.pagedSource->opened = false;
    EXPECT_FALSE(v.PagesResident(0, 1, 0));
    EXPECT_FALSE(v.PagesResident(2500, 2501, 0));
    // The segments cover frames 0 to 900 + 2000 = 2900, so these spans lie wholly before and after
    // them and need no page.
    EXPECT_TRUE(v.PagesResident(-50, 0, 0));     // nothing of the span plays
    EXPECT_TRUE(v.PagesResident(5000, 6000, 0));
}

TEST(VoiceReading, MultichannelSegmentsCrossfadeEachChannel) {
    const std::vector<float> ramp = ReadingRamp(8000);
    std::vector<float> tens(8000);
    for (size_t i = 0; i < tens.size(); ++i) tens[i] = 10.0f * float(i);
    for (bool paged : {true, false}) {
        CachedAudio v = TwoSegments();
        if (paged) {
            v.pagedSourceAlt = pagedtest::MemorySourceChannels({ramp, tens, ramp});
        } else {
            auto entry = std::make_shared<NativeAudioEntry>();
            entry->channels = {ramp, tens, ramp};
            entry->frames = 8000;
            v.nativeMultichannel = entry;
        }
        const float g = std::sqrt(0.5f);
        // The arguments are the segment to start from, the frame and the channel. The second
        // channel is ten times the ramp, so a mix-up of channels would show.
        EXPECT_NEAR(v.ReadSegmentChannel(1, 900, 1), 51000 * g + 9000 * g, 0.1f) << paged;
        EXPECT_EQ(v.ReadSegmentChannel(1, 1500, 1), 57000.0f);
        EXPECT_EQ(v.ReadSegmentChannel(1, 10, 0), 10.0f);  // steps back to the first segment
        EXPECT_EQ(v.ReadSegmentChannel(1, 1800, 0), 0.0f);  // past the last segment
        EXPECT_EQ(v.ReadSegmentChannel(1, 10, 3), 0.0f);    // no such channel
        EXPECT_EQ(v.ReadSegmentChannel(-1, 10, 0), 0.0f);
    }
    // A segment whose source runs out hands over to the one before.
    CachedAudio v = TwoSegments();
    auto entry = std::make_shared<NativeAudioEntry>();
    entry->channels = {ReadingRamp(5050), ReadingRamp(8000)};  // the first list sets the source's length
    v.nativeMultichannel = entry;
    // Source 5000 to 5049 is all the second segment has, which is 50 of its 200 crossfade frames.
    // Frame 820 is 20 / 200 = 0.1 into the crossfade and still has both sides.
    const float in = std::sin(0.1f * 3.14159265f / 2), out = std::cos(0.1f * 3.14159265f / 2);
    EXPECT_NEAR(v.ReadSegmentChannel(1, 820, 0), 5020 * in + 820 * out, 0.01f);
    // With nothing to fade in, the first segment plays at full gain instead of going on fading
    // out, until its own end at 1000.
    EXPECT_EQ(v.ReadSegmentChannel(1, 860, 0), 860.0f);  // in the crossfade, source 5060 is gone
    EXPECT_EQ(v.ReadSegmentChannel(1, 990, 0), 990.0f);  // past it, too
    EXPECT_EQ(v.ReadSegmentChannel(1, 1100, 0), 0.0f);   // and past the first segment's end
    v.streamSegments = {{100, 10, 0}, {500, 10, 0}};  // butt joins: a segment starts exactly at its offset
    // The offsets must be built again after the segments change: here they become 0 and 10.
    v.BuildSegmentOffsets();
    EXPECT_EQ(v.ReadSegmentChannel(1, 9, 0), 109.0f);
    EXPECT_EQ(v.ReadSegmentChannel(1, 10, 0), 500.0f);
}

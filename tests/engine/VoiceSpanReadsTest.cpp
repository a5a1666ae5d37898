/*
 * Reads streamed voices back as plain frames and checks them against the source they were cut
 * from. A voice's timeline is built from streamSegments laid end to end, with neighbours
 * overlapping by their crossfade; ReadSpan returns it from the start, ReadSpanAt fills a window at
 * a given position, and RenderSpanForExport adds the voice's resampling. Frames of the voice that
 * cannot be read come out as zero and are counted in the return value. The source is either a
 * paged one or a decoded RawAudioEntry, and the crossfade test expects the same from both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/CachedAudio.h"
#include "engine/SourceExtension.h"
#include "library/Resampling.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/PagedFixture.h"

namespace {

// A slow sine plus a sawtooth of 97 steps keeps neighbouring frames apart, so a read that is off
// by one frame fails.
std::vector<float> Distinct(int64_t n, float scale) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) x[i] = scale * std::sin(0.01f * float(i)) + 0.001f * float(i % 97);
    return x;
}

// A streamed voice over `segments`, paged or from a decoded entry.
CachedAudio SpanStreamedVoice(bool paged, const std::vector<float>& left, const std::vector<float>& right,
                              std::vector<CachedAudio::Segment> segments) {
    CachedAudio v;
    v.streamed = true;
    v.stereo = right.empty() ? 0 : 1;
    if (paged) {
        v.pagedSource = right.empty() ? pagedtest::MemorySource(left) : pagedtest::MemorySourceChannels({left, right});
    } else {
        auto entry = std::make_shared<RawAudioEntry>();
        entry->left = left;
        entry->right = right;
        entry->stereo = !right.empty();
        entry->frames = static_cast<int32_t>(left.size());
        v.nativeEntry = entry;
    }
    v.streamSegments = std::move(segments);
    // The offsets are needed before the total: for {0, 200, 0}, {3000, 200, 16} the second segment
    // begins at 200 - 16 = 184 and the voice ends at 184 + 200 = 384.
    v.BuildSegmentOffsets();
    v.sourceFrames = v.segmentFrames.back() + v.streamSegments.back().l;
    v.frames = static_cast<int32_t>(v.sourceFrames);
    return v;
}

}  // namespace

TEST(VoiceSpanReads, ACrossfadeBlendsTheOldSegmentOutAndTheNewOneInFromSilence) {
    constexpr int F = 16;
    const std::vector<float> left = Distinct(4000, 0.5f), right = Distinct(4000, -0.3f);
    for (const bool paged : {true, false}) {
        SCOPED_TRACE(paged ? "paged" : "decoded entry");
        const CachedAudio v = SpanStreamedVoice(paged, left, right, {{0, 200, 0}, {3000, 200, F}});
        ASSERT_EQ(v.sourceFrames, 384);
        std::vector<float> l, r;
        // Asking for 1000 frames yields the 384 there are, and the rest do not count as unread.
        EXPECT_EQ(v.ReadSpan(l, r, 1000), 0);
        ASSERT_EQ(l.size(), 384u);
        ASSERT_EQ(r.size(), 384u);
        EXPECT_EQ(l[183], left[183]);
        EXPECT_EQ(l[184], left[184]);  // the new segment is silent at the crossfade's first frame
        for (int i = 0; i < F; ++i) {
            float in, out;
            // At i = 8 the position is 0.5 and both gains are about 0.71, so the power stays even
            // across the seam.
            EqualPowerPan(float(i) / F, in, out);
            EXPECT_NEAR(l[184 + i], out * left[184 + i] + in * left[3000 + i], 1e-6f) << i;
            EXPECT_NEAR(r[184 + i], out * right[184 + i] + in * right[3000 + i], 1e-6f) << i;
        }
        // Timeline frame 200 is 16 frames into the second segment, 3000 + 16; frame 383 is its
        // last, 3000 + 199.
        EXPECT_EQ(l[200], left[3016]);
        EXPECT_EQ(r[383], right[3199]);

        // Any window of the timeline reads the same frames, zero outside the voice.
        std::vector<float> wl(100), wr(100);
        // The window covers frames 150 to 249 and so holds the whole crossfade at 184 to 199.
        EXPECT_EQ(v.ReadSpanAt(wl.data(), wr.data(), 150, 100), 0);
        for (int j = 0; j < 100; ++j) {
            EXPECT_EQ(wl[j], l[150 + j]) << j;
            EXPECT_EQ(wr[j], r[150 + j]) << j;
        }
        EXPECT_EQ(v.ReadSpanAt(wl.data(), wr.data(), -30, 100), 0);
        for (int j = 0; j < 30; ++j) EXPECT_EQ(wl[j], 0.0f);
        EXPECT_EQ(wl[30], l[0]);
        // The right pointer may be null. Frame 350 + 33 = 383 is the voice's last.
        EXPECT_EQ(v.ReadSpanAt(wl.data(), nullptr, 350, 100), 0);
        EXPECT_EQ(wl[33], l[383]);
        for (int j = 34; j < 100; ++j) EXPECT_EQ(wl[j], 0.0f);
    }
}

TEST(VoiceSpanReads, ExportAtRatioOneIsTheTimelineAndOtherwiseItsResampling) {
    const std::vector<float> left = Distinct(6000, 0.4f);
    CachedAudio v = SpanStreamedVoice(true, left, {}, {{100, 3000, 0}, {4000, 1500, 64}});
    std::vector<float> sl, sr, a(700), b(700);
    v.RenderSpanForExport(a.data(), nullptr, 1234, 700, sl, sr);
    v.ReadSpanAt(b.data(), nullptr, 1234, 700);
    EXPECT_EQ(a, b);

    // At another ratio a span is the matching part of the whole voice resampled at once.
    std::vector<float> whole, none;
    v.ReadSpan(whole, none, v.sourceFrames);
    v.ratio = 1.37;
    // ratio and frames belong together: the voice has 3000 + 1500 - 64 = 4436 source frames, and
    // 4436 / 1.37 leaves 3237.
    v.frames = static_cast<int32_t>(double(v.sourceFrames) / v.ratio);
    std::vector<float> expected(static_cast<size_t>(v.frames));
    ResampleWindowedSinc(v.ratio, v.sourceFrames, whole.data(), nullptr, 0, v.sourceFrames, 0, v.frames,
                         expected.data(), nullptr);
    std::vector<float> span(500);
    const int64_t start = v.frames - 300;  // reaches past the end
    EXPECT_EQ(v.RenderSpanForExport(span.data(), nullptr, start, 500, sl, sr), 0);
    for (int j = 0; j < 300; ++j) EXPECT_NEAR(span[j], expected[start + j], 1e-6f) << j;
    for (int j = 300; j < 500; ++j) EXPECT_EQ(span[j], 0.0f) << j;
    EXPECT_EQ(v.RenderSpanForExport(span.data(), nullptr, -500, 500, sl, sr), 0);
    for (float s : span) EXPECT_EQ(s, 0.0f);
}

TEST(VoiceSpanReads, UnreadableFramesReadAsSilenceAndAreCounted) {
    const int64_t n = 3 * Paged::kPageFrames;
    const std::vector<float> left = Distinct(n, 0.5f);
    CachedAudio v = SpanStreamedVoice(true, left, {}, {{0, static_cast<int32_t>(n), 0}});
    // The middle page is gone from the cache and the source cannot decode it again.
    v.pagedSource->pages[1].reset();
    // The page is listed twice, so both entries are cleared to make it unavailable.
    v.pagedSource->residentPages[1] = nullptr;
    std::vector<float> l, r;
    EXPECT_EQ(v.ReadSpan(l, r, n + 500), Paged::kPageFrames);
    EXPECT_EQ(l[Paged::kPageFrames - 1], left[Paged::kPageFrames - 1]);
    EXPECT_EQ(l[Paged::kPageFrames], 0.0f);
    EXPECT_EQ(l[2 * Paged::kPageFrames], left[2 * Paged::kPageFrames]);
    std::vector<float> w(1000);
    // The window starts 600 frames before the middle page ends, so 600 are lost and the other 400
    // come from the third page.
    EXPECT_EQ(v.ReadSpanAt(w.data(), nullptr, 2 * Paged::kPageFrames - 600, 1000), 600);
    EXPECT_EQ(v.ReadSpanAt(w.data(), nullptr, n - 100, 1000), 0);  // past the voice counts nothing

    // A decoded entry that has gone leaves the whole voice unread.
    CachedAudio e = SpanStreamedVoice(false, Distinct(500, 0.5f), {}, {{0, 500, 0}});
    e.nativeEntry.reset();
    EXPECT_EQ(e.ReadSpan(l, r, 1000), 500);
    EXPECT_EQ(l, std::vector<float>(500, 0.0f));
}

TEST(VoiceSpanReads, APagedMonoVoiceLeavesTheRightBufferSilent) {
    CachedAudio v = SpanStreamedVoice(true, Distinct(1000, 0.5f), {}, {{0, 1000, 0}});
    v.stereo = 1;  // the voice asks for two channels; its source has one
    // The 7.0 shows that the right buffer is overwritten with zeros and not just left alone.
    std::vector<float> l(200), r(200, 7.0f);
    v.ReadSpanAt(l.data(), r.data(), 0, 200);
    EXPECT_NE(l[10], 0.0f);
    EXPECT_EQ(r, std::vector<float>(200, 0.0f));
}

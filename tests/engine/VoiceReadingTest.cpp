#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/CachedAudio.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/PagedFixture.h"

namespace {

std::vector<float> Ramp(int64_t n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) v[i] = float(i);
    return v;
}

// Two segments: source 0..999 at offset 0, then source 5000.. crossfading in from offset 800.
CachedAudio TwoSegments() {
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
    const std::vector<float> samples = Ramp(8000);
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
        v.ReadFrameAt(900, l, r, cursor);
        const float g = std::sqrt(0.5f);
        EXPECT_NEAR(l, 5100 * g + 900 * g, 0.01f) << paged;
        EXPECT_NEAR(r, paged ? 0.0f : 2 * g, 1e-5) << paged;  // a mono source gives no right channel
        EXPECT_EQ(cursor, 1);
        v.ReadFrameAt(1500, l, r, cursor);
        EXPECT_EQ(l, 5700.0f);
        cursor = 1;  // stale: after the frame asked for
        v.ReadFrameAt(10, l, r, cursor);
        EXPECT_EQ(l, 10.0f);
        EXPECT_EQ(cursor, 0);
        v.ReadFrameAt(1800, l, r, cursor);  // the voice ends here
        EXPECT_EQ(l, 0.0f);
    }
}

TEST(VoiceReading, MissingPagesReadAsSilenceAndAreReported) {
    const int64_t n = 2 * Paged::kPageFrames;
    CachedAudio v;
    v.streamed = true;
    v.pagedSource = pagedtest::MemorySource(Ramp(n));
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = v.frames = int32_t(n);
    EXPECT_TRUE(v.PagesResident(0, n, 0));
    EXPECT_TRUE(v.PagesResident(0, n, 1));  // no such source
    EXPECT_TRUE(v.PagesResident(500, 500, 0));
    v.pagedSource->residentPages[1] = nullptr;
    EXPECT_TRUE(v.PagesResident(0, Paged::kPageFrames, 0));
    EXPECT_FALSE(v.PagesResident(Paged::kPageFrames - 1, Paged::kPageFrames + 1, 0));
    EXPECT_TRUE(v.EnsurePagesFor(0, Paged::kPageFrames));
    v.ratio = 2.0;  // output frames read twice as far, with the resampler's margin
    v.frames = int32_t(n / 2);
    EXPECT_FALSE(v.EnsurePagesFor(Paged::kPageFrames / 2 - 10, Paged::kPageFrames / 2 - 5));
    EXPECT_TRUE(v.EnsurePagesFor(0, 100));
    const int64_t misses = Paged::pageMissFrames.load();
    float l = -1, r = -1;
    int32_t cursor = 0;
    v.ReadFrameAt(Paged::kPageFrames + 5, l, r, cursor);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(Paged::pageMissFrames.load(), misses + 1);
}

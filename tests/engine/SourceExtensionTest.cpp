#include "engine/SourceExtension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/PageLoaderPool.h"
#include "tests/engine/PagedFixture.h"

namespace {

constexpr int kRate = 48000;

std::vector<float> VariedSource(int64_t n, uint32_t seed) {
    std::vector<float> x(n);
    float lp = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float white = float(seed >> 8) / float(1 << 24) - 0.5f;
        const float level = 0.3f + 0.25f * std::sin(float(i) * 2e-4f) + 0.15f * std::sin(float(i) * 3.1e-5f);
        lp += (0.01f + 0.4f * level) * (white - lp);
        x[i] = level * ((i / 5000) % 3 == 0 ? white : 3.0f * lp);
    }
    return x;
}

std::vector<float> SteadyTone(int64_t n) {
    std::vector<float> x(n);
    for (int64_t i = 0; i < n; ++i) x[i] = 0.4f * std::sin(2.0f * float(M_PI) * 220.0f * float(i) / kRate);
    return x;
}

struct Plan {
    std::vector<FillChunk> segments;
    std::vector<float> seams, widths;
    int64_t frames = 0;
    std::vector<float> left;
};

bool Same(const FillChunk& a, const FillChunk& b) { return a.s == b.s && a.l == b.l && a.x == b.x; }

bool Same(const std::vector<FillChunk>& a, const std::vector<FillChunk>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const FillChunk& x, const FillChunk& y) { return Same(x, y); });
}

Plan Of(const CachedAudio& voice) {
    EXPECT_EQ(voice.segmentCount, int32_t(voice.segments.size()));
    EXPECT_EQ(voice.gainPointCount, int32_t(voice.gainPointTimes.size()));
    return {voice.segments, voice.gainPointTimes, voice.gainPointValues, voice.length, voice.samplesLeft};
}

Plan PlanPaged(const std::vector<float>& source, int64_t b, int64_t c, double seconds, int32_t seed, bool fillLoop,
               AnalysisSummary* summary = nullptr, bool* stored = nullptr) {
    auto paged = pagedtest::MemorySource(source);
    PageLoaderPool pool(paged, 2, 4);
    SourceWindowReader reader(paged, &pool);
    ExtensionRing ring(&reader, kRate);
    AnalysisSummary own;
    SummaryWindows windows{summary ? summary : &own};
    CachedAudio voice;
    ExtendCachedSource(reader, int64_t(source.size()), b, c, windows, "/sounds/rain.wav", 0.0, seconds, kRate, seed,
                       fillLoop, ring, voice);
    if (stored) *stored = windows.store;
    return Of(voice);
}

Plan PlanBuffer(const std::vector<float>& source, int64_t b, int64_t c, double seconds, int32_t seed,
                bool fillLoop) {
    CachedAudio voice;
    ExtensionOutput output{&voice.samplesLeft, &voice.samplesRight, &source, nullptr, false};
    ExtendSource(source, int64_t(source.size()), b, c, "/sounds/rain.wav", 0.0, seconds, kRate, seed, fillLoop, output,
                 voice);
    return Of(voice);
}

int64_t Covered(const std::vector<FillChunk>& segments) {
    int64_t sum = 0;
    for (const FillChunk& s : segments) sum += s.l - s.x;
    return sum;
}

}  // namespace

TEST(SourceExtension, EqualPowerWeights) {
    float in = 0.0f, out = 0.0f;
    EqualPowerPan(0.0f, in, out);
    EXPECT_FLOAT_EQ(in, 0.0f);
    EXPECT_FLOAT_EQ(out, 1.0f);
    EqualPowerPan(0.5f, in, out);
    EXPECT_FLOAT_EQ(in * in + out * out, 1.0f);
    EXPECT_FLOAT_EQ(in, out);
}

TEST(SourceExtension, LoopingFillIsTiledWithLongCrossfades) {
    const int64_t b = 5000;
    const std::vector<float> source = SteadyTone(b + 96000 + 3000);
    for (bool paged : {true, false}) {
        const Plan plan = paged ? PlanPaged(source, b, b + 96000, 3.0, 7, true)
                                : PlanBuffer(source, b, b + 96000, 3.0, 7, true);
        EXPECT_EQ(plan.frames, 144000);
        ASSERT_EQ(plan.segments.size(), 2u) << paged;
        EXPECT_TRUE(Same(plan.segments[0], FillChunk{int32_t(b), 96000, 0}));
        EXPECT_TRUE(Same(plan.segments[1], FillChunk{int32_t(b), 60000, 12000}));
        ASSERT_EQ(plan.seams.size(), 1u);
        EXPECT_FLOAT_EQ(plan.seams[0], 84000.0f / 144000.0f);
        EXPECT_FLOAT_EQ(plan.widths[0], 12000.0f / 144000.0f);
        if (paged) continue;
        // The buffer form renders the tiles: the second one replaces after its crossfade.
        ASSERT_EQ(plan.left.size(), 144000u);
        EXPECT_EQ(plan.left[1000], source[b + 1000]);
        EXPECT_EQ(plan.left[100000], source[b + 100000 - 84000]);
        float in = 0.0f, out = 0.0f;
        EqualPowerPan(6000.0f / 12000.0f, in, out);
        EXPECT_FLOAT_EQ(plan.left[90000], in * source[b + 6000] + out * source[b + 90000]);
    }
}

TEST(SourceExtension, VeryShortPartIsTiledWithShortCrossfadesWhateverTheLoopSetting) {
    const std::vector<float> source = SteadyTone(20000);
    for (bool fillLoop : {true, false}) {
        const Plan plan = PlanBuffer(source, 100, 100 + 9600, 0.5, 3, fillLoop);
        ASSERT_GE(plan.segments.size(), 3u);
        EXPECT_EQ(plan.segments[1].x, 960);
        EXPECT_EQ(Covered(plan.segments), 24000);
    }
}

TEST(SourceExtension, PartTwiceTheTargetGivesOneWindow) {
    const std::vector<float> source = VariedSource(200000, 1);
    struct Case {
        int64_t b, c;
        double seconds;
    };
    for (const Case& k : {Case{1000, 1000 + 96000, 1.0}, Case{0, 150000, 0.0}}) {
        const int64_t target = int64_t(k.seconds * kRate);
        const Plan paged = PlanPaged(source, k.b, k.c, k.seconds, 9, false);
        const Plan buffer = PlanBuffer(source, k.b, k.c, k.seconds, 9, false);
        ASSERT_EQ(paged.segments.size(), 1u);
        EXPECT_TRUE(Same(paged.segments[0], buffer.segments[0]));
        EXPECT_EQ(paged.segments[0].l, target);
        EXPECT_EQ(paged.segments[0].x, 0);
        EXPECT_GE(paged.segments[0].s, k.b);
        EXPECT_LE(paged.segments[0].s + paged.segments[0].l, k.c);
        EXPECT_TRUE(paged.seams.empty());
        ASSERT_EQ(int64_t(buffer.left.size()), target);
        if (target > 0) {
            EXPECT_EQ(buffer.left[target - 1], source[buffer.segments[0].s + target - 1]);
        }
    }
}

TEST(SourceExtension, TextureCoversTheTargetAlikeFromPagesAndBuffers) {
    const int64_t b = 3000, d = 3 * kRate;
    struct Case {
        const char* name;
        std::vector<float> source;
    };
    const std::vector<Case> cases = {{"varied", VariedSource(b + d + 1000, 4)},
                                     {"steady", SteadyTone(b + d + 1000)}};
    for (const Case& k : cases) {
        const Plan paged = PlanPaged(k.source, b, b + d, 7.5, 12, false);
        const Plan buffer = PlanBuffer(k.source, b, b + d, 7.5, 12, false);
        ASSERT_GE(paged.segments.size(), 3u) << k.name;
        EXPECT_EQ(Covered(paged.segments), int64_t(7.5 * kRate)) << k.name;
        EXPECT_TRUE(Same(paged.segments, buffer.segments)) << k.name;
        EXPECT_TRUE(paged.seams == buffer.seams) << k.name;
        EXPECT_TRUE(paged.widths == buffer.widths) << k.name;
        EXPECT_EQ(paged.segments[0].x, 0) << k.name;
        // Each seam marker sits at the middle of its crossfade.
        int64_t covered = paged.segments[0].l;
        size_t seam = 0;
        for (size_t i = 1; i < paged.segments.size(); ++i) {
            const FillChunk& s = paged.segments[i];
            EXPECT_GT(s.x, 0) << k.name;
            EXPECT_GE(s.s, b);
            EXPECT_LE(s.s + s.l, b + d);
            ASSERT_LT(seam, paged.seams.size());
            EXPECT_FLOAT_EQ(paged.seams[seam], float(covered - s.x / 2) / float(7.5 * kRate)) << k.name << i;
            EXPECT_FLOAT_EQ(paged.widths[seam], float(s.x) / float(7.5 * kRate));
            ++seam;
            covered += s.l - s.x;
        }
        double energy = 0.0;
        for (float v : buffer.left) energy += double(v) * v;
        EXPECT_GT(energy / double(buffer.left.size()), 0.001) << k.name;
    }
}

TEST(SourceExtension, SeedPicksTheQuarterTheTextureStartsIn) {
    const int64_t b = 1000, d = 6 * kRate;
    const std::vector<float> source = VariedSource(b + d, 8);
    const Plan zero = PlanBuffer(source, b, b + d, 10.0, 0, false);
    const Plan one = PlanBuffer(source, b, b + d, 10.0, 1, false);
    const Plan again = PlanBuffer(source, b, b + d, 10.0, 0, false);
    EXPECT_EQ(zero.segments[0].s, b);
    EXPECT_EQ(one.segments[0].s - zero.segments[0].s, d / 4);
    EXPECT_TRUE(Same(zero.segments, again.segments));
}

TEST(SourceExtension, PagedRowIsMeasuredOnceIntoTheSummary) {
    const int64_t b = 0, d = 3 * kRate;
    const std::vector<float> source = VariedSource(d, 2);
    AnalysisSummary summary;
    bool stored = false;
    const Plan first = PlanPaged(source, b, b + d, 5.0, 1, false, &summary, &stored);
    EXPECT_TRUE(stored);
    EXPECT_TRUE(summary.hasWindows);
    EXPECT_EQ(summary.hop, 2400);
    EXPECT_FALSE(summary.windows.empty());
    const Plan second = PlanPaged(source, b, b + d, 5.0, 1, false, &summary, &stored);
    EXPECT_FALSE(stored);
    EXPECT_TRUE(Same(first.segments, second.segments));
}

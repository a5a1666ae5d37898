/*
 * Renders scatter hits from small synthetic regions and measures the samples that come out.
 * Constant regions expose gains directly, while sines expose playback rate through their zero
 * crossings. The tests go from one hit in a caller's buffer up to whole lists mixed to mono,
 * stereo or stems, and compare serial with threaded rendering. Regions are looked up by member and
 * source offset in milliseconds, so a hit sounds only if its pair is in the map.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/ScatterHitRender.h"
#include "tests/engine/SineFixture.h"

namespace {

constexpr double kHitRate = 48000.0;

using sinefixture::Sine;

// Frequency from the rising zero crossings of v[from, to).
double Frequency(const std::vector<float>& v, size_t from, size_t to) {
    // N rising crossings enclose N - 1 whole periods, so the partial periods at both ends of the
    // window do not skew the result. Fewer than two crossings give 0, which fails the frequency
    // checks instead of dividing by zero.
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    return crossings > 1 ? (crossings - 1) * kHitRate / (double)(last - first) : 0.0;
}

// Returns 0 for a silent buffer and also when only frame 0 sounds, so a result of 0 means nothing
// is heard after the first frame.
size_t LastNonZero(const std::vector<float>& v) {
    size_t last = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0f) last = i;
    }
    return last;
}

ScatterHitRender Hit(float start, float length, uint16_t member = 0) {
    ScatterHitRender h;
    h.start = start;
    h.length = length;
    h.member = member;
    return h;
}

// The buffer starts at output frame 0 and is zeroed here because the renderer adds to what is
// there. Mono rendering takes no right buffer, and no stems are requested.
std::vector<float> RenderMono(const ScatterHitRender& hit, const ScatterRegionMap& regions, int32_t frames) {
    std::vector<float> out((size_t)frames, 0.0f);
    RenderScatterHit(hit, 0, frames, kHitRate, false, regions, out.data(), nullptr, nullptr, {});
    return out;
}

}  // namespace

TEST(ScatterHits, PitchIsClampedToAQuarterAndFour) {
    const ScatterRegionMap regions = {{{0, 0}, Sine(500, 96000)}};
    struct Case {
        float pitch;
        double rate;  // as heard
    };
    for (const Case c : {Case{8.0f, 4.0}, Case{4.0f, 4.0}, Case{0.1f, 0.25}, Case{1.0f, 1.0}}) {
        SCOPED_TRACE(c.pitch);
        ScatterHitRender hit = Hit(0, 1.0f);
        hit.pitch = c.pitch;
        const std::vector<float> out = RenderMono(hit, regions, 96000);
        // The window ends before frame 12,000, where the fastest case runs out of source, and
        // still holds over 20 periods of the slowest tone, 125 Hz.
        EXPECT_NEAR(Frequency(out, 1000, 10000), 500 * c.rate, 500 * c.rate * 0.01);
        // The length bounds both source and output. At rate 4 one second of source is used up
        // after 12,000 frames; at rate 0.25 the hit stops after 48,000 output frames, having read
        // only a quarter of a second of source.
        const double expectedFrames = c.rate >= 1 ? 48000 / c.rate : 48000;
        EXPECT_NEAR((double)LastNonZero(out), expectedFrames - 2, 2.0);
    }
}

TEST(ScatterHits, SilentHits) {
    // Member 0 has a playable region, member 1 a single sample, which leaves nothing to
    // interpolate towards, and member 2 no entry at all.
    const ScatterRegionMap regions = {{{0, 0}, Sine(500, 4800)}, {{1, 0}, {0.5f}}};
    std::vector<float> out = RenderMono(Hit(0, 1.0f, 2), regions, 4800);  // no region
    EXPECT_EQ(LastNonZero(out), 0u);
    out = RenderMono(Hit(0, 1.0f, 1), regions, 4800);  // one sample
    EXPECT_EQ(LastNonZero(out), 0u);
    out = RenderMono(Hit(0, 1.5f / 48000), regions, 4800);  // one output frame
    EXPECT_EQ(LastNonZero(out), 0u);
    ScatterHitRender offset = Hit(0, 0.05f);
    offset.sourceOffset = 0.0004f;  // rounds to the region at 0 ms
    // 0.05 s is 2,400 frames, so sound past frame 2,000 shows that the region was found and played
    // almost to its end.
    EXPECT_GT(LastNonZero(RenderMono(offset, regions, 4800)), 2000u);
}

TEST(ScatterHits, HitStartingBeforeTheBufferAddsOnlyItsInside) {
    const ScatterRegionMap regions = {{{0, 0}, Sine(440, 48000)}};
    ScatterHitRender hit = Hit(0.1f, 0.5f);
    hit.panStart = -0.5f;
    hit.panEnd = 0.7f;
    hit.attack = 0.01f;
    std::vector<float> wholeL(48000), wholeR(48000);
    RenderScatterHit(hit, 0, 48000, kHitRate, true, regions, wholeL.data(), wholeR.data(), nullptr, {});
    // A buffer whose first frame is output frame 10,000.
    std::vector<float> partL(1000), partR(1000);
    // The second argument is the output frame that index 0 of the buffer stands for. The
    // comparison is exact: pan, attack and source position must follow from the absolute output
    // frame, not from where the buffer begins, or audio rendered in pieces would not join up.
    RenderScatterHit(hit, 10000, 1000, kHitRate, true, regions, partL.data(), partR.data(), nullptr, {});
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(partL[i], wholeL[10000 + i]) << i;
        ASSERT_EQ(partR[i], wholeR[10000 + i]) << i;
    }
    hit.start = -0.1f;
    std::vector<float> early(48000);
    RenderScatterHit(hit, 0, 48000, kHitRate, false, regions, early.data(), nullptr, nullptr, {});
    std::vector<float> late(48000);
    hit.start = 0.0f;
    // Both renders begin 4,800 frames into the hit: the first because the hit starts 0.1 s before
    // frame 0, the second because its buffer starts at frame 4,800. The skipped part must still
    // advance the source.
    RenderScatterHit(hit, 4800, 48000, kHitRate, false, regions, late.data(), nullptr, nullptr, {});
    EXPECT_EQ(early, late);
    EXPECT_NE(early[0], 0.0f);
    // The moving pan goes from left-heavy to right-heavy.
    EXPECT_GT(std::abs(wholeL[7000]), std::abs(wholeR[7000]));
    // The hit covers frames 4,800 to 28,800, so frame 7,000 is about a tenth of the way through
    // and frame 25,930 almost nine tenths.
    EXPECT_LT(std::abs(wholeL[25930]), std::abs(wholeR[25930]));
}

TEST(ScatterHits, LoudMixIsScaledToTheCeiling) {
    const ScatterRegionMap regions = {{{0, 0}, std::vector<float>(48000, 1.0f)}};
    for (const float peak : {1.5f, 0.9f}) {
        SCOPED_TRACE(peak);
        ScatterHitRender hit = Hit(0, 0.5f);
        hit.gain = peak;
        std::vector<float> left, right;
        float gain = 0;
        RenderScatterHitsStereo({hit}, 48000, kHitRate, false, regions, left, right, gain);
        ASSERT_EQ(left.size(), 48000u);
        EXPECT_TRUE(right.empty());
        // The region is constant 1, so the hit's gain is also the peak of the mix. A peak of 1.5
        // gets the gain 0.977 / 1.5, about 0.651, and lands on the ceiling; 0.9 is below it and
        // must not be raised.
        const float expected = peak > 0.977f ? 0.977f / peak : 1.0f;
        EXPECT_NEAR(gain, expected, 1e-6);
        float top = 0;
        for (float v : left) top = std::max(top, std::abs(v));
        EXPECT_NEAR(top, peak * expected, 1e-5);
    }
    std::vector<float> left, right;
    float gain = 0;
    // With no hits the peak is 0. The buffers must still be sized and the gain stay 1, not come
    // from a division by that peak.
    RenderScatterHitsStereo({}, 100, kHitRate, true, regions, left, right, gain);
    EXPECT_EQ(right.size(), 100u);
    EXPECT_EQ(gain, 1.0f);
}

TEST(ScatterHits, PassByDopplerShift) {
    const ScatterRegionMap regions = {{{0, 0}, Sine(500, 96000)}};
    struct Case {
        float pathStart, speed;
        double factor;
    };
    // Moving away at the speed of sound halves the speed; approaching faster
    // than 257.25 m/s the factor stays at 4.
    for (const Case c : {Case{10, 343, 0.5}, Case{-400, 300, 4.0}}) {
        SCOPED_TRACE(c.speed);
        ScatterHitRender hit = Hit(0, 1.0f);
        hit.lateral = 0.5f;
        hit.pathStart = c.pathStart;
        // The hit lasts one second, so the distance covered in metres equals the speed. With only
        // 0.5 m of lateral distance the motion is almost straight along the line to the listener.
        // Receding at 343 m/s gives 343 / (343 + 343) = 0.5; approaching at 300 gives 343 / 43,
        // about 8, which is held at 4.
        hit.pathEnd = c.pathStart + c.speed;  // over one second
        hit.gain = 10.0f;
        const std::vector<float> out = RenderMono(hit, regions, 96000);
        EXPECT_NEAR(Frequency(out, 200, 4800), 500 * c.factor, 500 * c.factor * 0.01);
    }
}

TEST(ScatterHits, SerialAndParallelRendersAgree) {
    ScatterRegionMap regions;
    for (int32_t member = 0; member < 3; ++member) {
        for (int64_t offset : {0, 250}) {
            regions[{member, offset}] = Sine(200.0 + 150.0 * member + (double)offset, 96000);
        }
    }
    // A fixed seed gives the same hits on each run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<ScatterHitRender> hits;
    for (int i = 0; i < 100; ++i) {
        ScatterHitRender h = Hit(u(rng) * 9.0f, 0.5f + u(rng), (uint16_t)(i % 3));
        // 0.25 s selects the regions stored under 250 ms. The different moduli in this loop
        // combine member, offset, pan, attack and path in many ways across the 100 hits.
        h.sourceOffset = i % 2 ? 0.25f : 0.0f;
        h.pitch = 0.5f + 2.0f * u(rng);
        h.gain = 0.1f;
        h.panStart = 2 * u(rng) - 1;
        h.panEnd = i % 4 ? 2 * u(rng) - 1 : -2.0f;
        h.attack = i % 5 ? 0.0f : 0.02f;
        if (i % 7 == 0) {
            h.lateral = 2.0f;
            h.pathStart = -30.0f;
            h.pathEnd = 30.0f;
            h.height = 4.0f;
        }
        hits.push_back(h);
    }
    // One invalid start must not spread into the output: ASSERT_NEAR fails on NaN, so a single NaN
    // sample in either render would be caught.
    hits[3].start = NAN;
    ScatterStemOptions options;
    options.stemCount = 3;
    options.positionGains = [](float x, float depth, float elevation, float* g) {
        g[0] = 0.5f * (1 - x);
        g[1] = 0.5f * (1 + x) + 0.1f * depth;
        g[2] = elevation;
    };
    // Hits start before 9 s and last less than 1.5 s, so 11 s holds all of them whole.
    const int32_t frames = 11 * 48000;
    auto render = [&](int32_t threads, std::vector<float>& l, std::vector<float>& r,
                      std::vector<std::vector<float>>& stems) {
        l.assign(frames, 0.0f);
        r.assign(frames, 0.0f);
        stems.assign(3, std::vector<float>(frames, 0.0f));
        detail::RenderScatterHitsOn(threads, hits, frames, kHitRate, true, regions, l.data(), r.data(), &options,
                                    &stems);
    };
    std::vector<float> l1, r1, l8, r8;
    std::vector<std::vector<float>> s1, s8;
    render(1, l1, r1, s1);
    render(8, l8, r8, s8);
    double energy = 0;
    for (size_t i = 0; i < (size_t)frames; ++i) {
        // A tolerance is needed because float sums depend on the order of addition, which may
        // differ when the hits are shared among threads.
        ASSERT_NEAR(l1[i], l8[i], 1e-5) << i;
        ASSERT_NEAR(r1[i], r8[i], 1e-5) << i;
        for (size_t k = 0; k < 3; ++k) ASSERT_NEAR(s1[k][i], s8[k][i], 1e-5) << i;
        energy += (double)l1[i] * l1[i] + (double)s1[2][i] * s1[2][i];
    }
    // Two silent renders would also agree, so this makes sure there was something to compare. Stem
    // 2 is fed by elevation alone, so it brings in the hits that have height.
    EXPECT_GT(energy, 100.0);
}

TEST(ScatterHits, StemsAndSpatialGains) {
    ScatterStemOptions options;
    options.stemCount = 40;
    std::vector<std::vector<float>> stems;
    const ScatterRegionMap regions = {{{0, 0}, std::vector<float>(4800, 1.0f)}};
    RenderScatterHitsMultichannel({Hit(0, 0.05f)}, 4800, 48000, regions, options, stems, 1.0f);
    ASSERT_EQ(stems.size(), 32u);  // at most 32, and silent without a placement
    EXPECT_EQ(LastNonZero(stems[0]), 0u);

    // -9 lies outside the range of either angle, so a callback that never runs fails the checks
    // below.
    float seenAzimuth = -9, seenElevation = -9;
    options.stemCount = 2;
    options.elevationOffset = 0.25f;
    options.directionGains = [&](float azimuth, float elevation, float* g) {
        seenAzimuth = azimuth;
        seenElevation = elevation;
        g[0] = 1.0f;
        g[1] = 0.5f;
    };
    ScatterHitRender hit = Hit(0, 0.05f);
    hit.panStart = -1.0f;
    hit.gain = 2.0f;
    RenderScatterHitsMultichannel({hit}, 4800, 48000, regions, options, stems, 0.5f);
    ASSERT_EQ(stems.size(), 2u);
    EXPECT_NEAR(seenAzimuth, std::numbers::pi_v<float> / 2, 1e-6);  // left
    EXPECT_NEAR(seenElevation, 0.25f, 1e-6);
    // Frame 1,200 is the middle of the 2,400-frame hit, away from the fades at its edges.
    EXPECT_NEAR(stems[0][1200], 1.0f, 1e-5);  // hit gain 2 x stem gain 1 x render gain 0.5
    EXPECT_NEAR(stems[1][1200], 0.5f, 1e-5);

    // A passing hit places by its path position and height.
    hit.lateral = 3.0f;
    hit.pathStart = 0.0f;
    hit.pathEnd = 40.0f;
    hit.height = 4.2f;
    float gains[2];
    ScatterHitSpatialGains(hit, 0.0f, options, gains);
    // At progress 0 the hit is level with the listener, 3 m to the side. An elevation of 45
    // degrees needs a rise of 3 m as well, so 1.2 m is taken off the height of 4.2 before the
    // offset of 0.25 is added.
    EXPECT_NEAR(seenElevation, std::atan2(3.0f, 3.0f) + 0.25f, 1e-5);
    ScatterHitSpatialGains(hit, 1.0f, options, gains);
    EXPECT_LT(seenAzimuth, 0.0f);  // 40 m along: to the right
}

TEST(ScatterHits, AStillHitIsPannedByEqualPower) {
    const ScatterRegionMap regions = {{{0, 0}, Sine(500, 48000)}};
    for (const float pan : {-1.0f, 0.0f, 0.5f}) {
        SCOPED_TRACE(pan);
        ScatterHitRender hit = Hit(0, 0.5f);
        hit.panStart = pan;
        std::vector<float> left(48000, 0.0f), right(48000, 0.0f);
        RenderScatterHit(hit, 0, 48000, kHitRate, true, regions, left.data(), right.data(), nullptr, {});
        double powerLeft = 0, powerRight = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            powerLeft += (double)left[i] * left[i];
            powerRight += (double)right[i] * right[i];
        }
        // Maps pan -1..1 to an angle of 0..90 degrees. Pan 0 gives each side half the power; pan
        // 0.5 gives 67.5 degrees, about 0.146 left and 0.854 right. Dividing by the total removes
        // the hit's gain and fades from the comparison.
        const double angle = (pan + 1.0) * std::numbers::pi / 4;
        const double total = powerLeft + powerRight;
        ASSERT_GT(total, 0.0);
        EXPECT_NEAR(powerLeft / total, std::cos(angle) * std::cos(angle), 1e-4);
        EXPECT_NEAR(powerRight / total, std::sin(angle) * std::sin(angle), 1e-4);
    }
}

/*
 * Checks how a part of a source is extended to a wanted length, both as whole plans and through
 * the helpers in detail. Whole plans come from PlanPaged, which reads through a page reader and a
 * ring, or from PlanBuffer, which reads a vector and also renders samples; Of copies either result
 * into a Plan, so a test can hold the two against each other. A plan is a row of chunks, each with
 * a source start s, a length l and an overlap x with the chunk before it. Other tests give the
 * helpers small inputs whose results can be worked out by hand. Sources come from fixed formulas
 * and seeds, so a rerun sees the same samples.
 */
#include "engine/SourceExtension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "library/PageLoaderPool.h"
#include "tests/engine/FillCoverage.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// Noise whose character changes along the way, so that windows of it differ in level and in
// spectrum. Out of three blocks of 5000 samples the first is white and the other two are
// low-passed and raised by 3, while two slow sines move the level. The same seed gives the same
// samples.
std::vector<float> VariedSource(int64_t n, uint32_t seed) {
    std::vector<float> x(n);
    float lp = 0.0f;
    for (int64_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits of the state fit a float exactly, so white lies in [-0.5, 0.5).
        const float white = float(seed >> 8) / float(1 << 24) - 0.5f;
        const float level = 0.3f + 0.25f * std::sin(float(i) * 2e-4f) + 0.15f * std::sin(float(i) * 3.1e-5f);
        lp += (0.01f + 0.4f * level) * (white - lp);
        x[i] = level * ((i / 5000) % 3 == 0 ? white : 3.0f * lp);
    }
    return x;
}

// The opposite of VariedSource: one tone at a constant level, so one window sounds much like the
// next and the planner has no reason to treat the source as varied.
std::vector<float> SteadyTone(int64_t n) {
    std::vector<float> x(n);
    for (int64_t i = 0; i < n; ++i) x[i] = 0.4f * std::sin(2.0f * float(M_PI) * 220.0f * float(i) / kRate);
    return x;
}

// A copy of what the tests look at in a voice, which lets the voice itself go away. Seams and
// widths are fractions of the whole length, not frames. The tests read left only from plans of the
// buffer form.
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

// The voice keeps its counts beside the vectors they describe, so both are checked to agree before
// the vectors are copied. A mismatch fails the test but still returns the plan.
Plan Of(const CachedAudio& voice) {
    EXPECT_EQ(voice.segmentCount, int32_t(voice.segments.size()));
    EXPECT_EQ(voice.gainPointCount, int32_t(voice.gainPointTimes.size()));
    return {voice.segments, voice.gainPointTimes, voice.gainPointValues, voice.length, voice.samplesLeft};
}

// Runs the paged form on a source held in memory. The pool, the reader and the ring point at one
// another, so they are declared in that order and destroyed in reverse. Without a summary from the
// caller a fresh one is used, which makes the call measure its windows anew.
Plan PlanPaged(const std::vector<float>& source, int64_t b, int64_t c, double seconds, int32_t seed, bool fillLoop,
               AnalysisSummary* summary = nullptr, bool* stored = nullptr) {
    auto paged = pagedtest::MemorySource(source);
    PageLoaderPool pool(paged, 2, 4);
    SourceWindowReader reader(paged, &pool);
    ExtensionRing ring(&reader, kRate);
    AnalysisSummary own;
    SummaryWindows windows{summary ? summary : &own};
    CachedAudio voice;
    // Path and offset go into the random state, so PlanBuffer has to pass the same two values or
    // the plans could not be compared.
    ExtendCachedSource(reader, int64_t(source.size()), b, c, windows, "/sounds/rain.wav", 0.0, seconds, kRate, seed,
                       fillLoop, ring, voice);
    if (stored) *stored = windows.store;
    return Of(voice);
}

// Runs the buffer form on a mono source: the vector is both what the planner studies and what the
// output is rendered from.
Plan PlanBuffer(const std::vector<float>& source, int64_t b, int64_t c, double seconds, int32_t seed,
                bool fillLoop) {
    CachedAudio voice;
    ExtensionOutput output{&voice.samplesLeft, &voice.samplesRight, &source, nullptr, false};
    ExtendSource(source, int64_t(source.size()), b, c, "/sounds/rain.wav", 0.0, seconds, kRate, seed, fillLoop, output,
                 voice);
    return Of(voice);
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

// The part is 96000 frames and the target 144000. With an overlap of 12000, a quarter of a second,
// the second tile enters at 96000 - 12000 = 84000 and needs 144000 - 84000 = 60000 frames to reach
// the end.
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
        // For a tile the marker sits where the crossfade begins, at 84000. The texture test
        // further down expects it in the middle.
        EXPECT_FLOAT_EQ(plan.seams[0], 84000.0f / 144000.0f);
        EXPECT_FLOAT_EQ(plan.widths[0], 12000.0f / 144000.0f);
        if (paged) continue;
        // The buffer form renders the tiles: the second one replaces after its crossfade.
        ASSERT_EQ(plan.left.size(), 144000u);
        EXPECT_EQ(plan.left[1000], source[b + 1000]);
        // Output frame 100000 is 16000 frames into the second tile, past its 12000-frame
        // crossfade, so it is an exact copy of one source sample.
        EXPECT_EQ(plan.left[100000], source[b + 100000 - 84000]);
        float in = 0.0f, out = 0.0f;
        EqualPowerPan(6000.0f / 12000.0f, in, out);
        // Frame 90000 is halfway through the crossfade: the second tile is at its sample 6000
        // while the first is still playing its sample 90000.
        EXPECT_FLOAT_EQ(plan.left[90000], in * source[b + 6000] + out * source[b + 90000]);
    }
}

// A part of 9600 frames is 0.2 s. Its overlap is 960, a tenth of the part, so each full tile adds
// 8640: 9600, then 18240, and a third tile cut short completes the 24000 frames.
TEST(SourceExtension, VeryShortPartIsTiledWithShortCrossfadesWhateverTheLoopSetting) {
    const std::vector<float> source = SteadyTone(20000);
    for (bool fillLoop : {true, false}) {
        const Plan plan = PlanBuffer(source, 100, 100 + 9600, 0.5, 3, fillLoop);
        ASSERT_GE(plan.segments.size(), 3u);
        EXPECT_EQ(plan.segments[1].x, 960);
        EXPECT_EQ(Covered(plan.segments), 24000);
    }
}

TEST(SourceExtension, ThreeTenthsOfASecondDecideBetweenTilesAndTexture) {
    const std::vector<float> source = SteadyTone(20000);
    // A looping part of exactly 0.3 s takes the loop crossfade, capped at a third of the part.
    EXPECT_EQ(PlanBuffer(source, 0, 14400, 1.0, 0, true).segments[1].x, 4800);
    // Without looping it is rebuilt as a texture, with its crossfade of 0.09 s.
    const Plan texture = PlanBuffer(source, 0, 14400, 1.0, 0, false);
    // 4320 frames are 0.09 s at 48000 Hz. The part is the same 14400 frames as above, so only the
    // loop setting changes the overlap from 4800.
    EXPECT_EQ(texture.segments[1].x, 4320);
    EXPECT_EQ(Covered(texture.segments), kRate);
}

TEST(SourceExtension, StereoSourceFillsBothVoiceChannels) {
    const std::vector<float> left = SteadyTone(30000);
    std::vector<float> right(left.size());
    // Scaling by -0.5 is exact in floating point, so the right channel must stay exactly -0.5
    // times the left even where two tiles are blended. Frame 9000 tests that: the second tile
    // enters at 9600 - 960 = 8640.
    for (size_t i = 0; i < right.size(); ++i) right[i] = -0.5f * left[i];
    CachedAudio voice;
    ExtensionOutput output{&voice.samplesLeft, &voice.samplesRight, &left, &right, true};
    ExtendSource(left, 30000, 0, 9600, "/sounds/tone.wav", 0.0, 0.5, kRate, 1, true, output, voice);
    ASSERT_EQ(voice.samplesRight.size(), 24000u);
    EXPECT_EQ(voice.samplesRight[100], right[100]);
    EXPECT_EQ(voice.samplesRight[9000], -0.5f * voice.samplesLeft[9000]);

    CachedAudio mono;  // a mono source leaves the second channel empty
    ExtensionOutput monoOutput{&mono.samplesLeft, &mono.samplesRight, &left, nullptr, false};
    ExtendSource(left, 30000, 0, 9600, "/sounds/tone.wav", 0.0, 0.5, kRate, 1, true, monoOutput, mono);
    EXPECT_EQ(mono.samplesLeft.size(), 24000u);
    EXPECT_TRUE(mono.samplesRight.empty());
}

TEST(SourceExtension, PartTwiceTheTargetGivesOneWindow) {
    const std::vector<float> source = VariedSource(200000, 1);
    struct Case {
        int64_t b, c;
        double seconds;
    };
    // The first part is exactly twice its target of 48000 frames, the smallest that still gives
    // one window. The second asks for nothing, which must give a single chunk of length zero
    // rather than an empty plan.
    for (const Case& k : {Case{1000, 1000 + 96000, 1.0}, Case{0, 150000, 0.0}}) {
        const int64_t target = int64_t(k.seconds * kRate);
        const Plan paged = PlanPaged(source, k.b, k.c, k.seconds, 9, false);
        const Plan buffer = PlanBuffer(source, k.b, k.c, k.seconds, 9, false);
        ASSERT_EQ(paged.segments.size(), 1u);
        EXPECT_TRUE(Same(paged.segments[0], buffer.segments[0]));
        EXPECT_EQ(paged.segments[0].l, target);
        EXPECT_EQ(paged.segments[0].x, 0);
        // The window may start anywhere in the part as long as it also ends there, so only its
        // limits are checked and not the position drawn.
        EXPECT_GE(paged.segments[0].s, k.b);
        EXPECT_LE(paged.segments[0].s + paged.segments[0].l, k.c);
        EXPECT_TRUE(paged.seams.empty());
        ASSERT_EQ(int64_t(buffer.left.size()), target);
        // With a target of zero, target - 1 would index before the start of the vector.
        if (target > 0) {
            EXPECT_EQ(buffer.left[target - 1], source[buffer.segments[0].s + target - 1]);
        }
    }
}

// A part of 144000 frames has to fill 360000, too much for a single window. Both forms study the
// same samples with the same seed, so they must pick the same pieces, and the markers are compared
// for exact equality because the arithmetic has to match too.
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
        // The piece table below allows at most 132000 frames for this part and target, and two
        // such pieces make only 264000 of the 360000.
        ASSERT_GE(paged.segments.size(), 3u) << k.name;
        EXPECT_EQ(Covered(paged.segments), int64_t(7.5 * kRate)) << k.name;
        EXPECT_TRUE(Same(paged.segments, buffer.segments)) << k.name;
        EXPECT_TRUE(paged.seams == buffer.seams) << k.name;
        EXPECT_TRUE(paged.widths == buffer.widths) << k.name;
        EXPECT_EQ(paged.segments[0].x, 0) << k.name;
        // Each seam marker sits at the middle of its crossfade.
        int64_t covered = paged.segments[0].l;
        size_t seam = 0;
        // covered is the output length before piece i is added. The piece overlaps the last s.x
        // frames of it, so the crossfade runs from covered - s.x to covered and its middle is
        // covered - s.x / 2.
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
        // A correct plan could still be rendered as silence, so the mean square of the samples has
        // to stay above a small floor.
        double energy = 0.0;
        for (float v : buffer.left) energy += double(v) * v;
        EXPECT_GT(energy / double(buffer.left.size()), 0.001) << k.name;
    }
}

// The part is 288000 frames long, so seed 1 starts 72000 frames after seed 0. Asking for seed 0
// again must repeat the whole plan, not just the first start.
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

// The first call finds no rows in the summary, measures them and raises the store flag. The second
// finds them there and leaves the flag down, yet must plan the same pieces. The hop of 2400 frames
// is 0.05 s.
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

TEST(SourceExtension, SeedMixesOffsetLengthSeedAndPath) {
    // djb2 of "ab", then the offset in 1/10000 s, the length in ms and the spread seed.
    const uint32_t h = (5381u * 33u + 'a') * 33u + 'b';
    // An offset of 0.25 s gives 2500 and a length of 1.5 s gives 1500. The products are unsigned
    // and wrap modulo 2^32, which is part of the expected value.
    const uint32_t expected = 2500u ^ 1500u ^ (7u * 2654435761u) ^ h;
    EXPECT_EQ(detail::ExtensionSeed("ab", 0.25, 1.5, 7), expected);
    EXPECT_NE(detail::ExtensionSeed("ab", 0.25, 1.5, 8), expected);

    // A long part takes its window from the first draw of that state.
    const std::vector<float> source(400000, 0.1f);
    CachedAudio voice;
    ExtensionOutput output{&voice.samplesLeft, &voice.samplesRight, &source, nullptr, false};
    ExtendSource(source, 400000, 1000, 301000, "ab", 0.25, 1.5, kRate, 7, false, output, voice);
    // The draw is the upper half of the next state, 0 to 65535. The part is 300000 frames and the
    // window 72000, which leaves 228000 starts, so here the remainder is the draw itself.
    const uint32_t draw = (expected * 1103515245u + 12345u) >> 16;
    ASSERT_EQ(voice.segments.size(), 1u);
    EXPECT_EQ(voice.segments[0].s, 1000 + int32_t(draw % (300000 - 72000)));
}

// The distance is the root of the weighted squared differences, with weights 4 for level, 2 for
// the next two features and 1 for the last. A level difference of 0.5 gives sqrt(4 x 0.25) = 1,
// and a difference of 1 in all four gives sqrt(9) = 3. The first field plays no part in it.
TEST(SourceExtension, RowDistanceWeighsLevelMost) {
    const WindowFeatures zero{0, 0.25f, 0.25f, 0.25f, 0.25f};
    struct Case {
        WindowFeatures other;
        double distance;
    };
    const std::vector<Case> cases = {{{0, 0.75f, 0.25f, 0.25f, 0.25f}, 1.0},
                                     {{0, 0.25f, 0.75f, 0.25f, 0.25f}, std::sqrt(0.5)},
                                     {{0, 0.25f, 0.25f, 0.75f, 0.25f}, std::sqrt(0.5)},
                                     {{0, 0.25f, 0.25f, 0.25f, 0.75f}, 0.5},
                                     {{0, 1.25f, 1.25f, 1.25f, 1.25f}, 3.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(detail::RowDistance(zero, c.other), c.distance);
    const std::vector<WindowFeatures> rows = {{0, 0, 0, 0, 0}, {0, 0.5f, 0, 0, 0}, {0, 0.5f, 0, 0, 0.5f}};
    // Roughness is the mean distance between neighbouring rows: 1.0 and 0.5 give 0.75. Two rows
    // have only one step between them and count as smooth, although that step is 1.0.
    EXPECT_DOUBLE_EQ(detail::RowRoughness(rows), 0.75);
    EXPECT_DOUBLE_EQ(detail::RowRoughness({rows[0], rows[1]}), 0.0);
}

TEST(SourceExtension, TexturePiecesFollowTheTargetAndTheSourceKind) {
    struct Case {
        int64_t d, target;
        bool varied;
        detail::TexturePieces expected;
    };
    // Lengths lie a tenth to either side of a nominal piece: 120000 gives 108000 to 132000, 15000
    // gives 13500 to 16500. In the last case the upper limit stops at the part, 14400. Varied
    // sources get longer crossfades, but in the two short cases both limits come down to a third
    // of lenMin, 13500 / 3 = 4500 and 12960 / 3 = 4320. There minJump is a third of the part.
    const std::vector<Case> cases = {
        {144000, 360000, false, {108000, 132000, 24000, 14400, 24000, 28800}},
        {144000, 360000, true, {108000, 132000, 24000, 24000, 36000, 28800}},
        {20000, 30000, false, {13500, 16500, 3000, 4500, 4500, 6666}},
        {14400, 100000, false, {12960, 14400, 1440, 4320, 4320, 4800}},
    };
    for (const Case& c : cases) {
        const detail::TexturePieces p = detail::PlanTexturePieces(c.d, c.target, kRate, 2400, c.varied);
        EXPECT_EQ(p.lenMin, c.expected.lenMin) << c.d;
        EXPECT_EQ(p.lenMax, c.expected.lenMax) << c.d;
        EXPECT_EQ(p.span, c.expected.span) << c.d;
        EXPECT_EQ(p.xfMin, c.expected.xfMin) << c.d << c.varied;
        EXPECT_EQ(p.xfMax, c.expected.xfMax) << c.d << c.varied;
        EXPECT_EQ(p.minJump, c.expected.minJump) << c.d;
    }
    // Crossfades here run from 100 to 1100. A cost of 0 gives 400, three tenths of the way up,
    // 0.25 gives the middle, and large costs stop at the maximum. NaN must act like 0, since
    // converting it to an integer is undefined.
    const detail::TexturePieces fades{0, 0, 1, 100, 1100, 0};
    EXPECT_EQ(detail::TextureCrossfade(fades, 0.0), 400);
    EXPECT_EQ(detail::TextureCrossfade(fades, 0.25), 600);
    EXPECT_EQ(detail::TextureCrossfade(fades, 3.0), 1100);
    EXPECT_EQ(detail::TextureCrossfade(fades, std::nan("")), 400);
}

TEST(SourceExtension, FirstPieceStartsInTheSeedsQuarter) {
    struct Case {
        int32_t seed;
        int64_t start;
    };
    // A quarter of 400000 is 100000, so seed 1 starts at 100100. Seed 2 would start at 200100, but
    // a first piece of 216000 frames has to fit, so it moves back to 100 + 400000 - 216000 =
    // 184100. Seed 5 wraps round to quarter 1, and a negative seed takes the first quarter.
    for (const Case& c : {Case{0, 100}, Case{1, 100100}, Case{2, 184100}, Case{5, 100100}, Case{-1, 100}})
        EXPECT_EQ(detail::TextureFirstPosition(100, 400000, 216000, c.seed), c.start) << c.seed;
}

TEST(SourceExtension, CandidatesKeepTheirDistanceAndSoundLikeTheExit) {
    std::vector<WindowFeatures> rows(20);
    for (int j = 0; j < 20; ++j) rows[j] = {j * 1000, 0.05f * j, 0.5f, 0.5f, 0.5f};
    detail::TexturePieces pieces;
    pieces.lenMin = 5000;
    pieces.minJump = 4000;
    // Piece [2000, 8000) of a part ending at 24500: its exit window is row 6;
    // the previous piece ended at 17000.
    const auto ranked = detail::RankTextureCandidates(rows, 1000, 4000, 0, 24500, 2000, 6000, 17000, pieces, false);
    std::vector<int64_t> order;
    for (const auto& c : ranked) order.push_back(c.row);
    // Rows 5 to 11 lie less than 4000 from the piece's end at 8000. Rows 1 to 3 and 16 to 18 lie
    // less than 2000, half of minJump, from its start and from the previous end. The rest are
    // sorted by how far their level is from row 6: row 4 differs by 0.1, rows 0 and 12 tie at 0.3
    // and keep their row order.
    EXPECT_EQ(order, (std::vector<int64_t>{4, 0, 12, 13, 14, 15, 19}));
    const auto first = detail::RankTextureCandidates(rows, 1000, 4000, 0, 24000, 2000, 6000, -1, pieces, false);
    EXPECT_EQ(first.size(), 10u);  // 0, 4 and 12 to 19: no previous piece to keep away from
    EXPECT_DOUBLE_EQ(ranked[0].cost, detail::RowDistance(rows[6], rows[4]));

    // A varied source also pays for a different trend: row 13 rises like the exit does.
    rows[13].level = rows[12].level + (rows[6].level - rows[5].level);
    rows[13].highShare = 0.7f;
    rows[6].highShare = 0.7f;
    rows[14].highShare = 0.9f;
    const auto varied = detail::RankTextureCandidates(rows, 1000, 4000, 0, 20000, 2000, 6000, 17000, pieces, true);
    int seen = 0;
    for (const auto& c : varied) {
        if (c.row != 13) continue;
        ++seen;
        const double trend = 2.0 * std::fabs((rows[6].level - rows[5].level) - (rows[13].level - rows[12].level)) +
                             1.5 * std::fabs((rows[6].highShare - rows[5].highShare) -
                                             (rows[13].highShare - rows[12].highShare));
        EXPECT_DOUBLE_EQ(c.cost, detail::RowDistance(rows[6], rows[13]) + trend);
    }
    // Without this count the loop would pass even if row 13 had been left out of the candidates.
    EXPECT_EQ(seen, 1);
}

// The result is an index into the ranked list, not a row number. A draw of 65000 out of 65536
// scales to about 993 of 1001 and stays within the first weight of 1000; 65535 lands beyond it.
TEST(SourceExtension, DrawPrefersTheCheapestCandidates) {
    const std::vector<detail::TextureCandidate> ranked = {{5, 0.0}, {9, 1.0}, {2, 2.0}};
    EXPECT_EQ(detail::PickTextureCandidate(ranked, true, 0), 0u);
    EXPECT_EQ(detail::PickTextureCandidate(ranked, true, 65000), 0u);  // 1000 of 1001 weight
    EXPECT_EQ(detail::PickTextureCandidate(ranked, true, 65535), 1u);  // only two for a varied source
    EXPECT_EQ(detail::PickTextureCandidate(ranked, false, 65535), 2u);
}

TEST(SourceExtension, SeamIsAlignedWhereTheSourceContinuesThePlannedOutput) {
    std::vector<float> src(20000);
    uint32_t seed = 9;
    // Noise matches itself at a single lag only. A tone would match again after each period and
    // leave the answer open.
    for (float& v : src) v = float((seed = seed * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
    const int64_t pos = 10000, covered = 5000, f = 400;  // search 100, 200 samples correlated
    // The planned lambda captures lag by reference, so the later assignments change the output it
    // describes. It puts source sample pos + lag at output frame covered - 200.
    int64_t lag = 37;
    auto planned = [&](int64_t o) { return src[o - (covered - 200) + pos + lag]; };
    auto source = [&](int64_t i) { return src[i]; };
    EXPECT_EQ(detail::AlignmentShift(source, planned, pos, 3000, f, covered, 0, 20000), 37);
    EXPECT_EQ(detail::AlignmentShift(source, planned, pos, 3000, 16, covered, 0, 20000), 0);  // search of 4
    // Only 128 frames of output exist here, too few to compare with, so the position stays as it
    // is.
    EXPECT_EQ(detail::AlignmentShift(source, planned, pos, 3000, f, 128, 0, 20000), 0);
    lag = -20;  // reachable only while the part starts at or before pos - 20
    EXPECT_EQ(detail::AlignmentShift(source, planned, pos, 3000, f, covered, pos - 20, 20000), -20);
    EXPECT_NE(detail::AlignmentShift(source, planned, pos, 3000, f, covered, pos - 19, 20000), -20);
    lag = 37;  // nor past the part's end
    // A piece of 3000 frames from pos leaves 30 frames before the part ends, so the matching shift
    // of 37 is out of reach.
    EXPECT_LE(std::llabs(detail::AlignmentShift(source, planned, pos, 3000, f, covered, 0, pos + 3030)), 30);
}

TEST(SourceExtension, TilesOfAVeryShortPartGrowWithSecondsAndCoverTheTargetExactly) {
    const int64_t minStep = int64_t(kShortCrossfadeSeconds * kRate);
    const std::vector<float> source = SteadyTone(4000);
    const double seconds = 10.0;
    const int64_t target = int64_t(seconds * kRate);
    for (int64_t d : {int64_t(1), int64_t(2), int64_t(100), int64_t(1279), int64_t(1281), int64_t(3000)}) {
        for (bool fillLoop : {false, true}) {
            const Plan plan = PlanPaged(source, 500, 500 + d, seconds, 3, fillLoop);
            EXPECT_EQ(plan.frames, target) << d;
            EXPECT_EQ(Covered(plan.segments), target) << d;
            // Tiles are spaced by at least minStep, however short the part is. If a one-sample
            // part were laid end to end, ten seconds would take 480000 chunks.
            EXPECT_LE(int64_t(plan.segments.size()), target / minStep + 1) << d;
            ASSERT_GE(plan.segments.size(), 2u) << d;
            const FillChunk& second = plan.segments[1];
            EXPECT_EQ(second.s, 500) << d;
            EXPECT_GT(second.l, second.x) << d;
            // Each tile adds its length minus its overlap. For a part shorter than minStep that
            // means a chunk longer than the part, with silence after the sound.
            EXPECT_EQ(second.l - second.x, std::max(minStep, d - second.x)) << d;
        }
    }
    // The buffer form lays the same tiles: a 4-sample burst every step, faded
    // in over its one-sample crossfade, and the silence after it in between.
    const std::vector<float> burst = {0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f};
    const Plan bursts = PlanBuffer(burst, 2, 6, 0.1, 0, false);
    EXPECT_EQ(Covered(bursts.segments), int64_t(0.1 * kRate));
    ASSERT_EQ(bursts.left.size(), size_t(0.1 * kRate));
    std::vector<int64_t> sounding;
    for (size_t i = 0; i < bursts.left.size(); ++i)
        if (bursts.left[i] != 0.0f) sounding.push_back(int64_t(i));
    std::vector<int64_t> expected = {0, 1, 2, 3};
    // The first tile has no fade, so all four of its samples sound. In the later four, sample 0
    // gets the crossfade weight 0 and only samples 1 to 3 are heard.
    for (int64_t k = 1; k < 5; ++k)
        for (int64_t j = 1; j < 4; ++j) expected.push_back(k * minStep + j);
    EXPECT_EQ(sounding, expected);
}

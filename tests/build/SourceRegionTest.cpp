/*
 * Checks how a stretch of a source file is chosen for an event and how its hit point and fades are
 * measured. Depending on the mode and the wanted length, the choice takes the whole file, a random
 * start, the section that best follows a curve, or one of the sounding segments found in the file.
 * The seed is passed by reference and moves on only when something is drawn, so the tests use it
 * to tell a random choice from a fixed one. The sounds are sines with a known level over time,
 * which lets the expected times be worked out by hand.
 */
#include "build/SourceRegion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/ShapeType.h"
#include "library/SourceEnvelope.h"
#include "library/TempDir.h"
#include "library/WavFixture.h"

namespace {

constexpr int kRate = 8000;
constexpr double kPi = 3.14159265358979323846;

// Empties the profile caches at both ends of a test, so that nothing measured in one test is found
// by another.
struct ProfileCaches {
    ProfileCaches() { ClearSourceProfileCaches(); }
    ~ProfileCaches() { ClearSourceProfileCaches(); }
};

// A mono file whose level over time is level(t); the carrier is a 200 Hz sine.
LibraryFile WriteShaped(const libtest::TempDir& dir, const std::string& name, float seconds,
                        const std::function<double(double)>& level) {
    LibraryFile file;
    file.path = dir.File(name);
    file.duration = seconds;
    // At this rate one carrier cycle is 40 samples, so measured peaks can lie a few milliseconds
    // off the level's own peak; the tolerances below allow for that.
    EXPECT_TRUE(wavfixture::WriteSignal(file.path, 1, kRate, int64_t(seconds * kRate), [&level](int64_t k, int) {
        const double t = static_cast<double>(k) / kRate;
        return static_cast<float>(level(t) * std::sin(2.0 * kPi * 200.0 * t));
    }));
    return file;
}

// Silent up to 0.2 s, rising to its peak at 0.3 s, then decaying.
double Hit(double t) {
    if (t < 0.2) return 0.0;
    if (t < 0.3) return 0.9 * (t - 0.2) / 0.1;
    return 0.9 * std::exp(-(t - 0.3) * 6.0);
}

// Bursts of 0.3 s starting every second.
double Bursts(double t) { return std::fmod(t, 1.0) < 0.3 ? 0.8 : 0.0; }

}  // namespace

TEST(SourceRegion, AWantedLengthOfTheWholeFileTakesItInEveryMode) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile file = WriteShaped(dir, "hit.wav", 1.0f, Hit);
    // Once the wanted length reaches the file's length the mode no longer matters for the region,
    // only for which instant counts as the hit.
    for (int32_t mode = -1; mode <= 6; ++mode) {
        for (float wanted : {1.0f, 3.0f}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " wanted " << wanted);
            uint32_t seed = 7;
            SourceRegion r = ChooseSourceRegion(file, wanted, mode, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
            EXPECT_EQ(r.start, 0.0f);
            EXPECT_EQ(r.length, 1.0f);
            // A fifth of the 0.9 peak is 0.18, which the rise from 0.2 s reaches at 0.22 s.
            if (mode == ShapeSpot)
                EXPECT_NEAR(r.hitTime, 0.22f, 0.01f);  // onset: a fifth of the peak level
            else
                EXPECT_NEAR(r.hitTime, 0.3f, 0.005f);  // the loudest instant
            EXPECT_GT(r.fadeIn, 0.0f);
            EXPECT_GT(r.fadeOut, 0.0f);
            // There is only one possible region, so nothing is drawn.
            EXPECT_EQ(seed, 7u);
        }
    }
}

TEST(SourceRegion, FillTakesTheWantedLengthFromARandomStart) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile file = WriteShaped(dir, "bed.wav", 2.0f, [](double) { return 0.5; });
    for (uint32_t s : {1u, 99u, 123456u}) {
        uint32_t seed = s;
        SourceRegion r = ChooseSourceRegion(file, 0.5f, ShapeFill, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
        EXPECT_EQ(r.length, 0.5f);
        EXPECT_EQ(r.hitTime, 0.0f);
        EXPECT_GE(r.start, 0.0f);
        // The latest start that still fits 0.5 s into the 2 s file.
        EXPECT_LE(r.start, 1.5f);
        EXPECT_NE(seed, s);
        // A steady sound measured as if the hit lay halfway.
        EXPECT_FLOAT_EQ(r.fadeOut, MeasureSourceSection(file.path, r.start, 0.5f, 0.25f));
    }
}

TEST(SourceRegion, BloomWithoutATargetTakesARandomStartAndATail) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile file = WriteShaped(dir, "bed.wav", 2.0f, [](double) { return 0.5; });
    std::vector<float> curve(kCurveSamples, 1.0f);
    struct Case {
        const char* name;
        float wanted;
        const float* curve;
    };
    // In the second case a curve is given, but 1.995 s of a 2 s file leaves only 0.005 s to move
    // in, so the search is skipped and the start is random as well.
    const Case cases[] = {{"no_curve", 0.5f, nullptr}, {"no_room", 1.995f, curve.data()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t s : {3u, 40000u}) {
            uint32_t seed = s;
            SourceRegion r = ChooseSourceRegion(file, c.wanted, ShapeBloom, seed, c.curve, 1.0f, 0.5f, nullptr, nullptr);
            EXPECT_NE(seed, s);
            EXPECT_GE(r.start, 0.0f);
            EXPECT_LE(r.start, 2.0f - c.wanted);
            // The tail adds 12 % of the wanted length, at most 0.3 s, and stops at the end of the
            // file: 0.5 s becomes 0.56 s when there is room.
            EXPECT_FLOAT_EQ(r.length, std::min(c.wanted + std::min(0.3f, 0.12f * c.wanted), 2.0f - r.start));
        }
    }
}

TEST(SourceRegion, ARisingCurvePicksTheRisingSection) {
    ProfileCaches caches;
    libtest::TempDir dir;
    // A quiet bed with one swell from 3 s to 4 s.
    const LibraryFile file = WriteShaped(dir, "swell.wav", 6.0f, [](double t) {
        return t >= 3.0 && t < 4.0 ? 0.05 + 0.85 * (t - 3.0) : 0.05;
    });
    std::vector<float> rising(kCurveSamples);
    for (int i = 0; i < kCurveSamples; ++i) rising[i] = static_cast<float>(i) / (kCurveSamples - 1);
    for (int32_t mode : {ShapeBloom, ShapeContour}) {
        uint32_t seed = 5;
        SourceRegion r = ChooseSourceRegion(file, 1.0f, mode, seed, rising.data(), 1.0f, 0.5f, nullptr, nullptr);
        // The swell climbs from 0.05 to 0.9 between 3 s and 4 s, which is the one second that
        // matches a rising curve.
        EXPECT_NEAR(r.start, 3.0f, 0.1f);
        // The wanted second plus its 12 % tail.
        EXPECT_FLOAT_EQ(r.length, 1.12f);
        // The curve is highest at its end, so the hit lies about a second into the region, at the
        // top of the swell.
        EXPECT_NEAR(r.hitTime, 1.0f, 0.1f);
        EXPECT_EQ(seed, 5u);  // the search draws nothing
    }
}

TEST(SourceRegion, EqualSeedsChooseEqualRegionsAndOneSegmentDrawsNothing) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile bursts = WriteShaped(dir, "bursts.wav", 6.0f, Bursts);
    uint32_t a = 11, b = 11;
    SourceRegion ra = ChooseSourceRegion(bursts, 0.2f, ShapeSpot, a, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    SourceRegion rb = ChooseSourceRegion(bursts, 0.2f, ShapeSpot, b, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(a, b);
    // Six bursts leave a choice, so a draw must have been made.
    EXPECT_NE(a, 11u);
    EXPECT_EQ(ra.start, rb.start);
    EXPECT_EQ(ra.length, rb.length);
    // A region opens with the first 128 ms window that reaches its burst.
    EXPECT_LT(std::fmod(ra.start + 0.15f, 1.0f), 0.16f);

    std::vector<int> seen(6, 0);
    for (uint32_t s = 0; s < 60; ++s) {
        uint32_t seed = s * 7919u;
        SourceRegion r = ChooseSourceRegion(bursts, 0.2f, ShapeScatter, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
        // The same shift counts a region that opens just before its burst towards that burst: a
        // start at 1.9 s becomes 2.05 and goes to number 2.
        ++seen[std::clamp(static_cast<int>(r.start + 0.15f), 0, 5)];
    }
    for (int count : seen) EXPECT_GT(count, 0);  // every burst gets drawn

    const LibraryFile single = WriteShaped(dir, "single.wav", 2.0f, [](double t) { return t < 1.0 ? 0.7 : 0.0; });
    uint32_t seed = 42;
    SourceRegion r = ChooseSourceRegion(single, 0.5f, ShapeSpot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    // With a single sounding stretch there is nothing to choose between, so the seed stays as it
    // was.
    EXPECT_EQ(seed, 42u);
    EXPECT_FLOAT_EQ(r.start, 0.0f);
    // Regions taken from a segment are 15 % longer than wanted: 0.5 * 1.15.
    EXPECT_FLOAT_EQ(r.length, 0.575f);
}

TEST(SourceRegion, AUsedStretchOverlappingMoreThanThirtyMillisecondsKeepsTwoPercent) {
    // Without used regions a segment's weight is its peak, here 0.5 and 1.0.
    std::vector<SoundRegion> segments(2);
    segments[0].start = 0.5f;
    segments[0].end = 1.0f;
    segments[0].peak = 0.5f;
    segments[1].start = 2.0f;
    segments[1].end = 3.0f;
    segments[1].peak = 1.0f;
    struct Case {
        const char* name;
        std::string key;
        float usedStart;
        float first;  // weight of segment 0
    };
    // Segment 0 ends at 1.0 s. A use from 0.96 s overlaps it by 0.04 s and cuts its weight to 0.5
    // * 0.02 = 0.01; one from 0.97 s overlaps by just 0.03 s and changes nothing. Uses under
    // another key do not count.
    const Case cases[] = {
        {"above", "/a.wav", 0.96f, 0.01f},
        {"exactly", "/a.wav", 0.97f, 0.5f},
        {"other_group", "/b.wav", 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two entries overlap; the weight is lowered once.
        std::vector<UsedRegion> used = {{c.key, c.usedStart, 0.5f, 0.0f, 0}, {c.key, 0.6f, 0.1f, 0.0f, 0}};
        // The second entry lies fully inside segment 0 and would lower the weight by itself, so
        // the boundary case has to do without it.
        if (std::string(c.name) == "exactly") used.pop_back();
        std::vector<float> weights = SegmentWeights(segments, "/a.wav", &used);
        ASSERT_EQ(weights.size(), 2u);
        EXPECT_FLOAT_EQ(weights[0], c.first);
        EXPECT_FLOAT_EQ(weights[1], 1.0f);
    }
    EXPECT_EQ(SegmentWeights(segments, "/a.wav", nullptr), (std::vector<float>{0.5f, 1.0f}));
}

TEST(SourceRegion, ARegionFromASegmentIsAtLeastFortyMilliseconds) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile tiny = WriteShaped(dir, "tiny.wav", 0.03f, [](double) { return 0.6; });
    uint32_t seed = 1;
    SourceRegion r = ChooseSourceRegion(tiny, 0.01f, ShapeSpot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(r.start, 0.0f);
    // 0.01 * 1.15 is only 0.0115 s, so the minimum applies even though the file lasts just 0.03 s.
    // Readers of the region must cope with a length beyond the file.
    EXPECT_FLOAT_EQ(r.length, 0.04f);  // past the end of the file
}

TEST(SourceRegion, ALongSegmentIsCutAroundItsLoudestPoint) {
    ProfileCaches caches;
    libtest::TempDir dir;
    // One long sounding stretch, loudest at 2 s.
    const LibraryFile file = WriteShaped(dir, "long.wav", 4.0f, [](double t) {
        return 0.2 + 0.7 * std::exp(-std::fabs(t - 2.0) * 8.0);
    });
    uint32_t seed = 3;
    SourceRegion r = ChooseSourceRegion(file, 0.5f, ShapeScatter, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    // The cut opens 0.2 s before the loudest point, which keeps the approach to the hit.
    EXPECT_NEAR(r.start, 2.0f - 0.2f, 0.01f);
    EXPECT_FLOAT_EQ(r.length, 0.575f);
    EXPECT_NEAR(r.hitTime, 0.2f, 0.01f);
}

TEST(SourceRegion, UnreadableFilesGiveTheFallbacks) {
    ProfileCaches caches;
    const std::string none = "/nonexistent/none.wav";
    EXPECT_EQ(PeakTimeInRegion(none, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(OnsetTimeInRegion(none, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(MeasureSourceSectionEnvelope(none, 0.0f, 1.0f), 0.02f);
    // The usual fallback of 0.02 s would be longer than this 0.01 s section, so it shrinks to half
    // the section.
    EXPECT_EQ(MeasureSourceSectionEnvelope(none, 0.0f, 0.01f), 0.005f);
    EXPECT_EQ(MeasureSourceSection(none, 0.0f, 1.0f, 0.0f), 0.05f);
    LibraryFile file;
    file.path = none;
    file.duration = 2.0f;
    uint32_t seed = 9;
    SourceRegion r = ChooseSourceRegion(file, 1.0f, ShapeSpot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(r.start, 0.0f);
    // With no segments to be found the region starts at zero and still gets the extra 15 %.
    EXPECT_FLOAT_EQ(r.length, 1.15f);
    EXPECT_EQ(r.hitTime, 0.0f);
}

TEST(SourceRegion, FadesFollowTheRiseAndTheDecay) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const LibraryFile file = WriteShaped(dir, "hit.wav", 1.0f, Hit);
    // 15 % of the peak is reached at 0.215 s, 80 % at 0.28 s: 0.4 x rise + delay.
    EXPECT_NEAR(MeasureSourceSectionEnvelope(file.path, 0.0f, 1.0f), 0.4f * 0.065f + 0.215f, 0.01f);
    // An instant hit takes the short fade.
    EXPECT_NEAR(MeasureSourceSectionEnvelope(file.path, 0.3f, 0.5f), 0.008f, 1e-6f);
    // Decays to under 5 % within 0.5 s: the fade covers 70 % of the rest after the last loud window.
    const float out = MeasureSourceSection(file.path, 0.0f, 1.0f, 0.3f);
    EXPECT_GT(out, 0.025f);
    // 0.7 s follow the hit at 0.3 s, and a fade may cover at most 0.85 of that.
    EXPECT_LE(out, 0.85f * 0.7f);
    // Only 0.01 s is left after the hit; the fade stays at 0.01 s although 0.85 of the rest would
    // be shorter.
    EXPECT_EQ(MeasureSourceSection(file.path, 0.0f, 0.31f, 0.3f), 0.01f);
}

TEST(SourceRegion, FadeOutsAreMeasuredFromTheHit) {
    ProfileCaches caches;
    libtest::TempDir dir;
    // Steady up to 0.5 s, silent after.
    const LibraryFile file = WriteShaped(dir, "steady.wav", 1.0f, [](double t) { return t < 0.5 ? 0.5 : 0.0; });
    // Still at full level at the end: 0.7 of what follows the hit, at most 0.85 of it.
    EXPECT_NEAR(MeasureSourceSection(file.path, 0.0f, 0.4f, 0.1f), 0.7f * 0.3f, 1e-5f);
    // With 0.05 s left after the hit the result is the upper limit, 0.0425 s, and not the 0.035 s
    // that a factor of 0.7 would give.
    EXPECT_NEAR(MeasureSourceSection(file.path, 0.0f, 0.25f, 0.2f), 0.85f * 0.05f, 1e-5f);
    // Measured from the hit at 0.5 s, where the sound has ended.
    EXPECT_EQ(MeasureSourceSection(file.path, 0.4f, 0.3f, 0.1f), 0.01f);
}

TEST(SourceRegion, ThePeakIsSoughtOverEveryChannel) {
    libtest::TempDir dir;
    const std::string path = dir.File("stereo.wav");
    // The right channel holds the only loud frame, at 0.25 s.
    ASSERT_TRUE(wavfixture::WriteSignal(path, 2, kRate, kRate, [](int64_t k, int c) {
        return c == 1 && k == kRate / 4 ? 0.9f : 0.1f;
    }));
    EXPECT_FLOAT_EQ(PeakTimeInRegion(path, 0.0f, 1.0f), 0.25f);
    // The result is relative to the region: the loud frame at 0.25 s lies 0.125 s after this
    // start.
    EXPECT_FLOAT_EQ(PeakTimeInRegion(path, 0.125f, 1.0f), 0.125f);
}

TEST(SourceRegion, BandsAndCurvesAreNormalisedToTheirPeak) {
    const std::vector<float> bins = {1.0f, 2.0f, 3.0f, 4.0f};
    float out[4];
    // The four bins spread over 2 s, 0.5 s each, and the whole range is asked for, so each output
    // is one bin divided by the largest, 4.
    EnvelopeBins(bins, 2.0f, 0.0f, 2.0f, out, 4);
    EXPECT_FLOAT_EQ(out[0], 0.25f);
    EXPECT_FLOAT_EQ(out[3], 1.0f);
    EnvelopeBins(bins, 2.0f, 1.0f, 1.0f, out, 2);  // the second half
    // From 1 s on only the bins 3 and 4 remain, giving 3 / 4 and 4 / 4.
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EnvelopeBins({}, 2.0f, 0.0f, 1.0f, out, 4);
    // The first call left a value other than zero here, so this shows that empty input overwrites
    // the output.
    EXPECT_EQ(out[2], 0.0f);

    std::vector<float> curve(kCurveSamples);
    for (int i = 0; i < kCurveSamples; ++i) curve[i] = static_cast<float>(i);
    float bands[kProfileBands];
    ResampleCurve(curve.data(), 0.5f, bands, kProfileBands);
    EXPECT_FLOAT_EQ(bands[kProfileBands - 1], 1.0f);
    // Each band reads the ramp at its centre. The first gives about 7.97 and the last about
    // 247.03, and dividing by the largest leaves roughly 0.032.
    EXPECT_NEAR(bands[0], (0.5f / 16 * 255) / (15.5f / 16 * 255), 1e-5f);
}

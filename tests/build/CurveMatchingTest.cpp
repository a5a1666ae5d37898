/*
 * Checks how an event's weight and intensity curves shape a layer: the fades at its ends, the
 * range of weights it accepts and the section cut from a source file. Most cases start from an
 * event with flat curves and replace one of them with a ramp or a step, so that the expected value
 * can be worked out by hand. Only the section search needs real audio, which it reads from a
 * generated WAV file.
 */
#include "build/CurveMatching.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/EventCurves.h"
#include "library/IntensityScore.h"
#include "library/SourceEnvelope.h"
#include "library/TempDir.h"
#include "library/WavFixture.h"

namespace {

SyncEvent FlatEvent(float weight, float intensity, float duration = 2.0f) {
    SyncEvent event;
    event.time = 10.0f;
    event.syncOffset = 0.0f;
    event.duration = duration;
    event.weight.fill(weight);
    event.intensity.fill(intensity);
    return event;
}

// Dividing by kCurvePoints - 1 makes the last point land exactly on the end value.
void Ramp(EventCurve& curve, float from, float to) {
    for (int i = 0; i < kCurvePoints; ++i)
        curve[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(kCurvePoints - 1);
}

}  // namespace

TEST(CurveMatching, AWeightFarFromTheEventsGivesLongFades) {
    SyncEvent event = FlatEvent(0.0f, 1.0f);
    LibraryFile file;
    float in = 0.0f, out = 0.0f;
    WeightCurveFades(event, 10.0f, file, 1.0f, 10.0f, 2.0f, in, out);
    // 0.8 is 0.4 of the 2 s layer, for each end.
    EXPECT_FLOAT_EQ(in, 0.8f);
    EXPECT_FLOAT_EQ(out, 0.8f);
}

TEST(CurveMatching, WeightFadesGrowWhereTheCurvesPartAndStayWithinTheirCap) {
    SyncEvent event = FlatEvent(0.0f, 1.0f);
    Ramp(event.weight, 1.0f, 0.0f);  // meets a heavy layer at its start only
    LibraryFile file;
    const float t = EventIntensityScore(file);
    float in = 0.0f, out = 0.0f;
    WeightCurveFades(event, 10.0f, file, 1.0f, 10.0f, 2.0f, in, out);
    EXPECT_FLOAT_EQ(in, 0.2f * t + 0.04f);  // no gap at the start: the floor
    const float u = 0.35f * t + 0.15f;
    // The match at a point is exp(-5 x gap squared), read at the middle of the first and last of
    // 48 slices. Here it drops from nearly 1 to about 0.0075, so the fade-out is almost the full 2
    // x u.
    const float first = std::exp(-5.0f * std::pow(1.0f - EventWeightAt(event, 0.5f / 48), 2.0f));
    const float last = std::exp(-5.0f * std::pow(1.0f - EventWeightAt(event, 47.5f / 48), 2.0f));
    float expectedOut = std::max((1.0f - last / first) * 2.0f * u, 0.2f * t + 0.06f);
    const float capped = (0.12f * t + 0.8f) * 2.0f;
    // For t from 0 to 1 the cap is not reached: at t = 1 the sum is about 0.24 + 0.99 against
    // 1.84.
    if (in + expectedOut > capped) expectedOut *= capped / (in + expectedOut);
    EXPECT_NEAR(out, expectedOut, 1e-4f);
    EXPECT_LE(in + out, (0.12f * t + 0.8f) * 2.0f + 1e-5f);

    // A tiny layer: the floors alone pass the cap and are scaled together.
    WeightCurveFades(event, 10.0f, file, 1.0f, 10.0f, 0.05f, in, out);
    // With t = 0 the floors add up to 0.1 against a cap of 0.04, so they shrink to 0.016 and
    // 0.024. Their ratio survives, which the second check relies on.
    const float cap = (0.12f * t + 0.8f) * 0.05f;
    EXPECT_NEAR(in + out, cap, 1e-6f);
    EXPECT_NEAR(in / out, (0.2f * t + 0.04f) / (0.2f * t + 0.06f), 1e-4f);
}

TEST(CurveMatching, IntensityFadesCoverTheQuietEnds) {
    struct Case {
        const char* name;
        float low;        // intensity over the first and last quarter
        float fadeIn, fadeOut;
    };
    const Case cases[] = {
        {"loud_everywhere", 1.0f, 0.01f, 0.02f},
        {"quiet_ends", 0.0f, 0.5f, 0.5f},  // a quarter of a 2 s layer each, below 0.4 of it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyncEvent event = FlatEvent(0.5f, 1.0f);
        for (int i = 0; i < kCurvePoints; ++i)
            if (i < 64 || i >= 192) event.intensity[i] = c.low;
        float in = 0.0f, out = 0.0f;
        IntensityCurveFades(event, 0.0f, 1.0f, 0.1f, 2.0f, in, out);
        EXPECT_NEAR(in, c.fadeIn, 0.02f);
        EXPECT_NEAR(out, c.fadeOut, 0.02f);
    }
    // A rising intensity read between its points: below 0.46 up to 0.3 + 40/256.
    SyncEvent rising = FlatEvent(0.5f, 0.0f);
    Ramp(rising.intensity, 0.0f, 1.0f);
    float rin = 0.0f, rout = 0.0f;
    IntensityCurveFades(rising, 0.3f, 1.0f, 0.1f, 1.0f, rin, rout);
    // 0.3 + 40/256 is 0.456, while one step further gives 0.460, just over the threshold. The
    // quiet part is divided by 0.7 because the layer covers only that share of the event.
    EXPECT_NEAR(rin, (40.0f / 256.0f) / 0.7f, 1e-4f);
    EXPECT_FLOAT_EQ(rout, 0.02f);

    // Quiet throughout: the longest fade is 0.4 of the layer.
    SyncEvent quiet = FlatEvent(0.5f, 0.0f);
    float in = 0.0f, out = 0.0f;
    IntensityCurveFades(quiet, 0.0f, 1.0f, 0.1f, 2.0f, in, out);
    EXPECT_FLOAT_EQ(in, 0.8f);
    EXPECT_FLOAT_EQ(out, 0.8f);
    // 0.4 of this layer would be 0.004, so the fixed minimums of 0.01 and 0.02 win over that
    // limit.
    IntensityCurveFades(quiet, 0.0f, 1.0f, 0.1f, 0.01f, in, out);
    EXPECT_FLOAT_EQ(in, 0.01f);
    EXPECT_FLOAT_EQ(out, 0.02f);
}

TEST(CurveMatching, TheWeightWindowWidensToTheEventsSpread) {
    SyncEvent event = FlatEvent(0.0f, 1.0f);
    Ramp(event.weight, 0.0f, 1.0f);
    WeightWindow low = WeightWindowAround(event, 0.05f);
    EXPECT_EQ(low.low, 0.0f);
    EXPECT_FLOAT_EQ(low.target, 0.05f);
    // The window is at least 0.1 either side of the target, kept within 0 to 1, and stretches to
    // the tenth-lowest and tenth-highest of 64 samples. Here 0.15 gives way to 54/63, while -0.05
    // is raised to 0.
    EXPECT_NEAR(low.high, 54.0f / 63.0f, 1e-4f);

    WeightWindow high = WeightWindowAround(event, 0.9f);
    EXPECT_NEAR(high.low, 9.0f / 63.0f, 1e-4f);  // the tenth-lowest sample
    EXPECT_FLOAT_EQ(high.high, 1.0f);

    WeightWindow flat = WeightWindowAround(FlatEvent(0.5f, 1.0f), 0.5f);
    EXPECT_FLOAT_EQ(flat.low, 0.4f);
    EXPECT_FLOAT_EQ(flat.high, 0.6f);
}

TEST(CurveMatching, TheSectionFollowsTheIntensityCurve) {
    // Cleared before and after so that no cached profile passes between this case and others.
    ClearSourceProfileCaches();
    libtest::TempDir dir;
    LibraryFile file;
    file.path = dir.File("swell.wav");
    // Must agree with the audio written below: 48000 frames at 8000 Hz are 6 s.
    file.duration = 6.0f;
    // Quiet, with one swell from 3 s to 4 s.
    ASSERT_TRUE(wavfixture::WriteSignal(file.path, 1, 8000, 48000, [](int64_t k, int) {
        const double t = static_cast<double>(k) / 8000.0;
        const double level = t >= 3.0 && t < 4.0 ? 0.05 + 0.85 * (t - 3.0) : 0.05;
        return static_cast<float>(level * std::sin(2.0 * 3.14159265358979 * 200.0 * t));
    }));
    SyncEvent event = FlatEvent(0.5f, 0.0f, 1.0f);
    Ramp(event.intensity, 0.0f, 1.0f);
    // Starting at -1 makes an output that is not written fail the checks.
    float start = -1.0f, length = -1.0f;
    ChooseSectionByCurves(event, file, 0.5f, start, length);
    // The event's intensity rises over 1 s just as the swell does, so the best section begins
    // where the swell begins.
    EXPECT_NEAR(start, 3.0f, 0.11f);
    EXPECT_FLOAT_EQ(length, 1.0f);

    // No room to search: from the start, as long as the shorter of the two.
    for (float duration : {5.995f, 6.0f, 8.0f}) {
        SyncEvent whole = FlatEvent(0.5f, 1.0f, duration);
        ChooseSectionByCurves(whole, file, 0.5f, start, length);
        EXPECT_EQ(start, 0.0f);
        EXPECT_FLOAT_EQ(length, std::min(duration, 6.0f));
    }
    ClearSourceProfileCaches();
}

#include "library/Pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

std::vector<float> Sine(double hz, size_t count, double rate) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) x[i] = float(0.5 * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return x;
}

std::vector<float> Noise(size_t count) {
    std::vector<float> x(count);
    uint32_t seed = 12345;
    for (float& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = float((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

}  // namespace

TEST(Pitch, TooFewSamples) {
    const std::vector<float> x = Sine(440, 128, 48000);
    const PitchEstimate none = YinPitch(x.data(), 127, 48000, 8192);
    EXPECT_EQ(none.frequency, 0.0f);
    EXPECT_EQ(none.confidence, 0.0f);
    // 128 samples (W = 64) are analysed: a 1500 Hz tone has its period inside the window.
    const std::vector<float> y = Sine(1500, 128, 48000);
    EXPECT_NEAR(YinPitch(y.data(), 128, 48000, 8192).frequency, 1500.0f, 15.0f);
}

TEST(Pitch, SineAt440) {
    const std::vector<float> x = Sine(440, 2048, 48000);
    const PitchEstimate yin = YinPitch(x.data(), x.size(), 48000, 8192);
    EXPECT_NEAR(yin.frequency, 440.0f, 1.0f);
    EXPECT_GT(yin.confidence, 0.95f);
    int note = 0;
    float cents = 0;
    FrequencyToMidiNote(yin.frequency, note, cents);
    EXPECT_EQ(note, 69);
    EXPECT_NEAR(cents, 0.0f, 4.0f);

    const PitchEstimate detected = DetectPitch(x.data(), x.size(), 48000);
    EXPECT_NEAR(detected.frequency, 440.0f, 1.0f);
    EXPECT_GE(detected.confidence, yin.confidence);
}

TEST(Pitch, PeriodsAcrossTheWholeLagRangeAreFound) {
    // 2048 samples search lags up to 1023: periods in the first lags, in the
    // middle, and in the last few, which are summed apart from the rest.
    for (const double period : {37.5, 500.0, 997.0, 1019.0}) {
        const double hz = 48000.0 / period;
        const std::vector<float> x = Sine(hz, 2048, 48000);
        const PitchEstimate yin = YinPitch(x.data(), x.size(), 48000, 8192);
        EXPECT_NEAR(yin.frequency, hz, hz * 2e-4) << period;
        EXPECT_GT(yin.confidence, 0.9f) << period;
    }
}

TEST(Pitch, LowNotePasses) {
    // 8000 samples: the first estimate stands; 20000: the decimated pass re-estimates.
    for (size_t count : {size_t(8000), size_t(20000)}) {
        SCOPED_TRACE(count);
        const std::vector<float> x = Sine(100, count, 48000);
        const PitchEstimate p = DetectPitch(x.data(), x.size(), 48000);
        EXPECT_NEAR(p.frequency, 100.0f, 0.5f);
        EXPECT_GT(p.confidence, 0.9f);
    }
    // On its own, the decimated signal gives the same note at a quarter of the rate.
    const std::vector<float> x = Sine(100, 20000, 48000);
    std::vector<float> y(5000);
    for (size_t i = 0; i < y.size(); ++i) y[i] = (x[4 * i] + x[4 * i + 1] + x[4 * i + 2] + x[4 * i + 3]) * 0.25f;
    const PitchEstimate decimated = YinPitch(y.data(), y.size(), 12000, 8192);
    EXPECT_NEAR(decimated.frequency, 100.0f, 0.5f);

    // 20000 samples give the decimated estimate itself, 8000 the full-rate one.
    const PitchEstimate full = YinPitch(x.data(), x.size(), 48000, 8192);
    ASSERT_NE(full.frequency, decimated.frequency);
    EXPECT_EQ(DetectPitch(x.data(), x.size(), 48000).frequency, decimated.frequency);
    EXPECT_EQ(DetectPitch(x.data(), 8000, 48000).frequency, YinPitch(x.data(), 8000, 48000, 8192).frequency);
}

TEST(Pitch, NoiseHasNoPitch) {
    const std::vector<float> x = Noise(4096);
    const PitchEstimate yin = YinPitch(x.data(), x.size(), 48000, 8192);
    EXPECT_EQ(yin.frequency, 0.0f);
    EXPECT_EQ(yin.confidence, 0.0f);
    const PitchEstimate detected = DetectPitch(x.data(), x.size(), 48000);
    EXPECT_EQ(detected.frequency, 0.0f);
}

TEST(Pitch, MidiNotes) {
    struct Case {
        float hz;
        int note;
        float cents;
    } cases[] = {
        {440.0f, 69, 0.0f}, {13.75f, 9, 0.0f}, {20000.0f, 127, 8.0f}, {0.0f, -1, 0.0f}, {-5.0f, -1, 0.0f},
        {NAN, -1, 0.0f},    {1.0f, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        int note = 99;
        float cents = 99;
        FrequencyToMidiNote(c.hz, note, cents);
        EXPECT_EQ(note, c.note);
        if (c.note != 0) {
            EXPECT_NEAR(cents, c.cents, 0.5f);
        }
    }
}

TEST(Pitch, SpectralPeakNear) {
    std::vector<float> s(100, 0.0f);
    s[39] = 1.0f;
    s[40] = 2.0f;
    s[41] = 1.0f;
    const SpectrumView view{10.0f, 100, s.data()};
    EXPECT_FLOAT_EQ(SpectralPeakNear(view, 400.0f, 0.06f), 400.0f);
    // A lopsided peak: the parabola's vertex lies a sixth of a bin to the right.
    std::vector<float> lopsided = s;
    lopsided[41] = 1.5f;
    EXPECT_FLOAT_EQ(SpectralPeakNear({10.0f, 100, lopsided.data()}, 400.0f, 0.06f), 400.0f + 10.0f / 6.0f);
    // Peak at the edge bin 1 or the last bin, or below 1e-10: no refined frequency.
    std::vector<float> edge(100, 0.0f);
    edge[1] = 1.0f;
    EXPECT_EQ(SpectralPeakNear({10.0f, 100, edge.data()}, 10.0f, 0.06f), 0.0f);
    std::vector<float> tiny(100, 1e-12f);
    EXPECT_EQ(SpectralPeakNear({10.0f, 100, tiny.data()}, 400.0f, 0.06f), 0.0f);
    // A frequency far above the spectrum leaves the window empty.
    EXPECT_EQ(SpectralPeakNear(view, 1e30f, 0.06f), 0.0f);
}

TEST(Pitch, YinTakesTheFirstDipBelowItsThreshold) {
    // A 1 kHz tone over a 500 Hz one: at a quarter strength the dip at 1 ms
    // reaches 0.118 and is taken; at 0.3 it only reaches 0.166 and the deeper
    // dip at 2 ms wins.
    const struct {
        double under, hz;
    } cases[] = {{0.25, 1000.0}, {0.3, 500.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.under);
        std::vector<float> x(2048);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 48000) +
                         0.5 * c.under * std::sin(2.0 * M_PI * 500.0 * double(i) / 48000));
        EXPECT_NEAR(YinPitch(x.data(), x.size(), 48000, 8192).frequency, c.hz, c.hz / 100.0);
    }
}

TEST(Pitch, TheSpectrumAndItsHarmonicsRefineTheNote) {
    // Six harmonics of 440 Hz under an unrelated 1234.5 Hz tone: YIN alone
    // reads about 423 Hz; the spectral peak and the harmonics that agree with
    // it give 440 Hz, each adding 0.05 to the confidence (0.15 at most).
    std::vector<float> x(8192);
    for (size_t i = 0; i < x.size(); ++i) {
        double v = 0.5 * std::sin(2.0 * M_PI * 1234.5 * double(i) / 48000);
        for (int h = 1; h <= 6; ++h) v += 0.5 / h * std::sin(2.0 * M_PI * 440.0 * h * double(i) / 48000);
        x[i] = float(v);
    }
    const PitchEstimate yin = YinPitch(x.data(), x.size(), 48000, 8192);
    ASSERT_LT(yin.frequency, 430.0f);
    ASSERT_GT(yin.confidence, 0.85f);
    const PitchEstimate p = DetectPitch(x.data(), x.size(), 48000);
    EXPECT_NEAR(p.frequency, 440.0f, 0.05f);
    EXPECT_FLOAT_EQ(p.confidence, 1.0f);
}

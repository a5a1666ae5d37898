#include "library/LibraryAnalysis.h"

#include "library/ChannelRoles.h"
#include "library/LibraryFile.h"
#include "tests/library/WavFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace {

using libtest::TempDir;
using wavfixture::WriteSignal;

constexpr double kTwoPi = 6.283185307179586;

std::function<float(int64_t, int)> Sine(double hz, int rate, float amplitude = 0.5f) {
    return [=](int64_t i, int) { return float(amplitude * std::sin(kTwoPi * hz * double(i) / rate)); };
}

std::function<float(int64_t, int)> Noise(uint32_t seed) {
    auto gen = std::make_shared<std::mt19937>(seed);
    return [gen](int64_t, int) { return std::uniform_real_distribution<float>(-0.5f, 0.5f)(*gen); };
}

// A record whose measured fields hold values the analysis never produces, to see which it sets.
LibraryFile Sentinel() {
    LibraryFile r;
    r.spectralFlux = -7.0f;
    r.attackPosition = -7.0f;
    r.pitchConfidence = -7.0f;
    r.riseTime = -7.0f;
    r.harmonicRatio = -7.0f;
    r.spectralFlatness = -7.0f;
    return r;
}

TEST(LibraryAnalysis, TooShortForOneBlock) {
    TempDir dir;
    const std::string path = dir.File("Short.wav");
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 2047, Noise(1)));
    LibraryFile r;
    EXPECT_FALSE(AnalyseLibraryFile(path, r, nullptr));
    // The format, identity and metadata steps ran before the refusal.
    EXPECT_EQ(r.name, "Short");
    EXPECT_EQ(r.channels, 1);
    EXPECT_EQ(r.bitsPerSample, 16);
    EXPECT_FLOAT_EQ(r.duration, 2047.0f / 48000.0f);
    EXPECT_NE(r.contentHash, 0u);
    EXPECT_FALSE(r.fileId.empty());
    EXPECT_FLOAT_EQ(r.rmsDb, -100.0f);

    LibraryFile missing;
    EXPECT_FALSE(AnalyseLibraryFile(dir.File("none.wav"), missing, nullptr));
    EXPECT_TRUE(missing.path.empty());
}

TEST(LibraryAnalysis, OneFullBlock) {
    TempDir dir;
    const std::string path = dir.File("One.wav");
    // Silence, then a square wave whose level per 64-frame envelope step rises
    // 0.125, 0.25, 0.375, 0.5, holds and decays: the envelope holds those levels exactly.
    static constexpr float kLevels[8] = {0.125f, 0.25f, 0.375f, 0.5f, 0.5f, 0.25f, 0.125f, 0.0625f};
    auto signal = [](int64_t i, int) {
        const int64_t step = i / 64 - 16;
        const float level = step >= 0 && step < 8 ? kLevels[step] : 0.0f;
        return (i / 24) % 2 ? -level : level;
    };
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 2048, signal, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    LibraryFile r = Sentinel();
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    EXPECT_FLOAT_EQ(r.spectralFlux, -7.0f);      // needs two spectra
    EXPECT_FLOAT_EQ(r.attackPosition, -7.0f);    // needs three block levels
    EXPECT_FLOAT_EQ(r.pitchConfidence, -7.0f);   // needs two block levels
    EXPECT_EQ(r.bitsPerSample, 32);
    // The smoothed onset starts at step 15 (base 0.025) and peaks at step 19
    // (0.375): 10 % = 0.06 is crossed at 15.48, 90 % = 0.34 at 17.72.
    EXPECT_NEAR(r.riseTime, 2.24f * 64.0f / 48000.0f, 1e-6f);
    EXPECT_FLOAT_EQ(r.peakPosition, 1216.0f / 2048.0f);  // the first frame at 0.5
    EXPECT_NEAR(r.temporalCentroid, 0.6140f, 1e-4f);
}

TEST(LibraryAnalysis, SilenceKeepsTheDefaults) {
    TempDir dir;
    const std::string path = dir.File("Quiet.wav");
    ASSERT_TRUE(WriteSignal(path, 2, 44100, 3 * 2048 + 100, [](int64_t, int) { return 0.0f; }));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    const LibraryFile d;
    EXPECT_FLOAT_EQ(r.rmsDb, -100.0f);
    EXPECT_FLOAT_EQ(r.crestDb, 0.0f);
    EXPECT_FLOAT_EQ(r.peakToRmsDb, 0.0f);
    EXPECT_FLOAT_EQ(r.peakPosition, 0.0f);
    EXPECT_FLOAT_EQ(r.zeroCrossingRate, 0.0f);
    EXPECT_FLOAT_EQ(r.highRatio, 0.0f);
    EXPECT_FLOAT_EQ(r.attackPosition, 0.0f);
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(r.bands[k], 0.0f);
    EXPECT_FLOAT_EQ(r.weight, d.weight);
    EXPECT_FLOAT_EQ(r.centroid, d.centroid);
    EXPECT_FLOAT_EQ(r.temporalCentroid, d.temporalCentroid);
    EXPECT_FLOAT_EQ(r.spectralFlux, d.spectralFlux);
    EXPECT_FLOAT_EQ(r.spectralFlatness, d.spectralFlatness);
    EXPECT_FLOAT_EQ(r.pitchHz, 0.0f);
    EXPECT_EQ(r.midiNote, -1);
    EXPECT_FLOAT_EQ(r.harmonicRatio, d.harmonicRatio);
    EXPECT_FLOAT_EQ(r.riseTime, d.riseTime);
    EXPECT_EQ(r.layoutCode, -1);  // stereo without a channel map
}

TEST(LibraryAnalysis, OnlyTheFirstThirtySecondsAreMeasured) {
    TempDir dir;
    const std::string path = dir.File("Long.wav");
    const int rate = 8000;
    const int64_t measured = int64_t(rate) * 30;
    // Quiet for the measured part, full scale after it.
    auto signal = [&](int64_t i, int) {
        return float((i < measured ? 0.1 : 0.9) * std::sin(kTwoPi * 440.0 * double(i) / rate));
    };
    ASSERT_TRUE(WriteSignal(path, 1, rate, int64_t(rate) * 600, signal));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    EXPECT_FLOAT_EQ(r.duration, 600.0f);
    EXPECT_NEAR(r.rmsDb, 20.0 * std::log10(0.1 / std::sqrt(2.0)), 0.05);
    EXPECT_NEAR(r.temporalCentroid, 0.5f, 0.01f);
}

TEST(LibraryAnalysis, TheLfeChannelStaysOutOfTheMix) {
    TempDir dir;
    const std::vector<int> map51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                    SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    auto lfeTone = [](int64_t i, int c) { return c == 3 ? float(0.5 * std::sin(kTwoPi * 60.0 * i / 48000)) : 0.0f; };
    const int format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;

    const std::string mapped = dir.File("Mapped.wav");
    ASSERT_TRUE(WriteSignal(mapped, 6, 48000, 8192, lfeTone, map51, format));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(mapped, r, nullptr));
    EXPECT_EQ(r.layoutCode, kLayout51);
    EXPECT_FLOAT_EQ(r.rmsDb, -100.0f);

    // The same tone on the centre channel is heard, at a sixth of its level in the five-channel mix.
    const std::string centre = dir.File("Centre.wav");
    auto centreTone = [&](int64_t i, int c) { return lfeTone(i, c == 2 ? 3 : 0); };
    ASSERT_TRUE(WriteSignal(centre, 6, 48000, 8192, centreTone, map51, format));
    LibraryFile c;
    ASSERT_TRUE(AnalyseLibraryFile(centre, c, nullptr));
    EXPECT_NEAR(c.rmsDb, 20.0 * std::log10(0.5 / 5.0 / std::sqrt(2.0)), 0.2);

    // One channel without a role: the roles are not all known, so the LFE is mixed in with the rest.
    const std::string partly = dir.File("Partly.wav");
    std::vector<int> mapTop = map51;
    mapTop[5] = SF_CHANNEL_MAP_TOP_CENTER;
    ASSERT_TRUE(WriteSignal(partly, 6, 48000, 8192, lfeTone, mapTop, format));
    LibraryFile p;
    ASSERT_TRUE(AnalyseLibraryFile(partly, p, nullptr));
    EXPECT_NEAR(p.rmsDb, 20.0 * std::log10(0.5 / 6.0 / std::sqrt(2.0)), 0.2);
}

TEST(LibraryAnalysis, SineAt1kHz) {
    TempDir dir;
    const std::string path = dir.File("Tone.wav");
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 48000, Sine(1000.0, 48000)));
    AnalysisScratch scratch;
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, &scratch));
    EXPECT_FLOAT_EQ(r.bands[2], 1.0f);
    for (int k : {0, 1, 3, 4}) EXPECT_LT(r.bands[k], 0.05f) << k;
    EXPECT_NEAR(r.weight, 0.5f, 0.03f);
    EXPECT_NEAR(r.pitchHz, 1000.0f, 5.0f);
    EXPECT_EQ(r.midiNote, 83);
    EXPECT_GT(r.pitchConfidence, 0.3f);
    EXPECT_NEAR(r.rmsDb, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
    EXPECT_NEAR(r.crestDb, 3.01f, 0.05f);
    EXPECT_NEAR(r.zeroCrossingRate, 4.0 * 2000.0 / 48000.0, 0.002);
    EXPECT_GT(r.harmonicRatio, 0.9f);
    EXPECT_LT(r.inharmonicity, 0.01f);
    EXPECT_LT(r.spectralFlux, 0.01f);
    EXPECT_LT(r.spectralFlatness, 0.1f);
    EXPECT_NEAR(r.attackPosition, 0.0f, 1e-6f);

    // The same file through a fresh plan and window gives the same record.
    LibraryFile again;
    ASSERT_TRUE(AnalyseLibraryFile(path, again, nullptr));
    EXPECT_EQ(again.pitchHz, r.pitchHz);
    EXPECT_EQ(again.spectralFlatness, r.spectralFlatness);
    EXPECT_EQ(again.riseTime, r.riseTime);
}

// Tones centred on an analysis bin give clean three-bin spectra (1:2:1 under the window).
std::function<float(int64_t, int)> BinTone(int bin, float amplitude) {
    return Sine(bin * 48000.0 / 2048.0, 48000, amplitude);
}

TEST(LibraryAnalysis, AttackAndFluxOverBlocks) {
    TempDir dir;
    const std::string path = dir.File("Steps.wav");
    // Six blocks alternating between two tones far apart, at 14 % and 16 % of
    // the full level, then full: the attack is the second block; each block's
    // normalised spectrum (0.25, 0.5, 0.25) is disjoint from the one before,
    // a distance of sqrt(0.75), scaled down by sqrt(2).
    const float amplitudes[6] = {0.07f, 0.08f, 0.5f, 0.5f, 0.5f, 0.5f};
    const auto low = BinTone(40, 1.0f), high = BinTone(200, 1.0f);
    auto signal = [&](int64_t i, int c) {
        const int64_t block = i / 2048;
        return amplitudes[block] * (block % 2 ? high(i, c) : low(i, c));
    };
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 6 * 2048, signal, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    EXPECT_FLOAT_EQ(r.attackPosition, 1.0f / 6.0f);
    EXPECT_NEAR(r.spectralFlux, std::sqrt(0.75) / std::sqrt(2.0), 1e-3);

    // Two blocks, a short tick's worth, give one flux value, and that counts.
    const std::string two = dir.File("Two.wav");
    ASSERT_TRUE(WriteSignal(two, 1, 48000, 2 * 2048, signal, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    LibraryFile t;
    ASSERT_TRUE(AnalyseLibraryFile(two, t, nullptr));
    EXPECT_NEAR(t.spectralFlux, std::sqrt(0.75) / std::sqrt(2.0), 1e-3);
}

TEST(LibraryAnalysis, HarmonicWindowWidth) {
    TempDir dir;
    const std::string path = dir.File("Cluster.wav");
    // The strongest tone at bin 200 sets the fundamental; its window reaches
    // 3 % of the frequency either side (6 bins), so the tone 3 bins up counts
    // and the one 11 bins up does not: 3 of 4 parts of magnitude.
    const auto a = BinTone(200, 0.4f), b = BinTone(203, 0.2f), c = BinTone(211, 0.2f);
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 8 * 2048, [&](int64_t i, int ch) { return a(i, ch) + b(i, ch) + c(i, ch); },
                            {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    EXPECT_NEAR(r.harmonicRatio, 0.75f, 0.01f);
}

TEST(LibraryAnalysis, TopBandIsEmptyAt8kHz) {
    TempDir dir;
    const std::string path = dir.File("Narrow.wav");
    ASSERT_TRUE(WriteSignal(path, 1, 8000, 16384, Noise(7)));
    LibraryFile r;
    ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
    EXPECT_FLOAT_EQ(r.bands[4], 0.0f);
    EXPECT_GT(r.bands[3], 0.5f);
    EXPECT_GT(r.spectralFlatness, 0.5f);
    EXPECT_EQ(r.inharmonicity, 0.0f);

    int edges[6];
    BandBinEdges(8000.0f / 2048.0f, 1024, edges);
    EXPECT_EQ(std::vector<int>(edges, edges + 6), (std::vector<int>{5, 38, 192, 512, 1023, 1023}));
    BandBinEdges(48000.0f / 2048.0f, 1024, edges);
    EXPECT_EQ(std::vector<int>(edges, edges + 6), (std::vector<int>{0, 6, 32, 85, 256, 682}));
}

TEST(LibraryAnalysis, SmallHelpers) {
    const std::pair<int, int> formats[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_S8, 8}, {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
                                           {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16}, {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
                                           {SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32}, {SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32},
                                           {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 64}, {SF_FORMAT_WAV | SF_FORMAT_ULAW, 16}};
    for (auto [format, bits] : formats) EXPECT_EQ(BitsPerSampleOfFormat(format), bits) << format;

    const double low[5] = {1, 0, 0, 0, 0}, high[5] = {0, 0, 0, 0, 2}, even[5] = {1, 1, 1, 1, 1}, none[5] = {};
    EXPECT_FLOAT_EQ(BandBalance(low), 0.1f);
    EXPECT_FLOAT_EQ(BandBalance(high), 0.9f);
    EXPECT_FLOAT_EQ(BandBalance(even), 0.5f);
    EXPECT_FLOAT_EQ(BandBalance(none), -1.0f);

    TempDir dir;
    const std::string path = dir.Write("x.bin", "x");
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(double(FileModifiedTime(path)), double(now), 5.0);
    EXPECT_EQ(FileModifiedTime(dir.File("missing")), 0);
}

TEST(LibraryAnalysis, RiseTimeOfOneOnset) {
    const std::vector<float> env = {0, 0, 0, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0, 0, 0};
    bool found = false;
    // 10 % crossing at 4.08, 90 % at 6 (the peak): 1.92 envelope steps.
    EXPECT_NEAR(detail::EnvelopeRiseTime(env, 48000.0f, &found), 1.92f * 64.0f / 48000.0f, 1e-6f);
    EXPECT_TRUE(found);
    EXPECT_EQ(detail::EnvelopeRiseTime({0, 0, 0, 0, 0}, 48000.0f, &found), 0.0f);
    EXPECT_FALSE(found);
    EXPECT_EQ(detail::EnvelopeRiseTime({1, 1, 1, 1}, 48000.0f, &found), 0.0f);
    EXPECT_FALSE(found);
}

TEST(LibraryAnalysis, RiseTimeIsTheMedianOfTheOnsets) {
    // Ramps of m steps up to a held level, well apart: each one's rise alone, then all five in one envelope.
    auto onset = [](int m) {
        std::vector<float> e(6, 0.0f);
        for (int k = 1; k <= m; ++k) e.push_back(float(k) / float(m));
        e.insert(e.end(), 6, 1.0f);
        e.insert(e.end(), 6, 0.0f);
        return e;
    };
    std::vector<float> all, alone;
    for (int m : {6, 4, 9, 2, 3}) {
        const std::vector<float> e = onset(m);
        alone.push_back(detail::EnvelopeRiseTime(e, 48000.0f, nullptr));
        all.insert(all.end(), e.begin(), e.end());
    }
    // Ascending: m = 2, 3, 4, 6, 9; the median (m = 4) is neither the first, the last nor the middle one heard.
    EXPECT_LT(alone[3], alone[4]);
    EXPECT_LT(alone[4], alone[1]);
    EXPECT_LT(alone[1], alone[0]);
    EXPECT_LT(alone[0], alone[2]);
    EXPECT_FLOAT_EQ(detail::EnvelopeRiseTime(all, 48000.0f, nullptr), alone[1]);
}

}  // namespace

namespace {

TEST(LibraryAnalysis, NanAndInfinitySamplesDoNotSilenceALoudFloatFile) {
    TempDir dir;
    const std::string clean = dir.File("Clean.wav"), poisoned = dir.File("Poisoned.wav");
    constexpr int64_t kNan = 5000, kInf = 9000;
    auto tone = Sine(1000.0, 48000);
    auto poison = [&](int64_t i, int c) {
        if (i == kNan) return std::numeric_limits<float>::quiet_NaN();
        if (i == kInf) return std::numeric_limits<float>::infinity();
        return tone(i, c);
    };
    auto zeroed = [&](int64_t i, int c) { return i == kNan || i == kInf ? 0.0f : tone(i, c); };
    ASSERT_TRUE(WriteSignal(poisoned, 1, 48000, 24000, poison, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(WriteSignal(clean, 1, 48000, 24000, zeroed, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    LibraryFile a, b;
    ASSERT_TRUE(AnalyseLibraryFile(poisoned, a, nullptr));
    ASSERT_TRUE(AnalyseLibraryFile(clean, b, nullptr));
    EXPECT_NEAR(a.rmsDb, b.rmsDb, 1e-4f);
    EXPECT_GT(a.rmsDb, -10.0f);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(a.bands[k], b.bands[k], 1e-5f) << k;
    EXPECT_TRUE(std::isfinite(a.highRatio));
    EXPECT_NEAR(a.highRatio, b.highRatio, 1e-5f);
    EXPECT_NEAR(a.centroid, b.centroid, 1e-5f);
}

}  // namespace

namespace {

// The level and spectral measures computed the plain way, in double with a
// direct Fourier sum, from the samples as the file holds them.
struct ReferenceMeasures {
    double rmsDb, crestDb, peakPosition, zeroCrossingRate, temporalCentroid;
    double bands[5], centroid, highRatio, spectralFlux, spectralFlatness;
};

// lfe: a channel left out of the mix and the spectra, or -1.
ReferenceMeasures MeasurePlainly(const std::string& path, int lfe = -1) {
    wavfixture::OpenSoundFile file(path);
    const int channels = file.info.channels, N = kAnalysisFftSize;
    const int parts = channels - (lfe >= 0 ? 1 : 0);
    std::vector<float> samples(size_t(file.info.frames) * channels);
    sf_readf_float(file.handle, samples.data(), file.info.frames);
    const int64_t frames = file.info.frames;
    std::vector<double> mono(size_t(frames), 0.0);
    for (int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c)
            if (c != lfe) mono[i] += samples[size_t(i) * channels + c];
        mono[i] /= parts;
    }
    ReferenceMeasures m{};
    double E = 0, T = 0, peak = 0;
    int64_t peakIndex = 0, crossings = 0;
    for (int64_t i = 0; i < frames; ++i) {
        E += mono[i] * mono[i];
        T += double(i) * mono[i] * mono[i];
        if (std::fabs(mono[i]) > peak) peak = std::fabs(mono[i]), peakIndex = i;
        if (i > 0 && (mono[i] >= 0) != (mono[i - 1] >= 0)) ++crossings;
    }
    const double rms = std::sqrt(E / frames);
    m.rmsDb = 20 * std::log10(rms);
    m.crestDb = 20 * std::log10(peak / rms);
    m.peakPosition = double(peakIndex) / frames;
    m.zeroCrossingRate = 4.0 * crossings / frames;
    m.temporalCentroid = T / E / frames;

    const double binHz = double(file.info.samplerate) / N;
    int edges[6];
    BandBinEdges(float(binHz), N / 2, edges);
    const int highCutoff = int(2000.0 / binHz);
    double bands[5] = {}, Cn = 0, Cd = 0, H = 0, Q = 0, flux = 0, meanLog = 0, meanLinear = 0;
    std::vector<double> previous, cosine(N), sine(N);
    for (int i = 0; i < N; ++i) cosine[i] = std::cos(kTwoPi * i / N), sine[i] = std::sin(kTwoPi * i / N);
    const int blocks = int(frames / N);
    for (int k = 0; k < blocks; ++k) {
        std::vector<double> S(N / 2, 0.0);
        for (int c = 0; c < channels; ++c) {
            if (c == lfe) continue;
            for (int b = 0; b < N / 2; ++b) {
                double re = 0, im = 0;
                for (int i = 0; i < N; ++i) {
                    const double x = samples[(size_t(k) * N + i) * channels + c] * 0.5 * (1 - std::cos(kTwoPi * i / N));
                    re += x * cosine[(b * i) % N];
                    im -= x * sine[(b * i) % N];
                }
                S[b] += std::hypot(re, im) / parts;
            }
        }
        double P = 0, logSum = 0, linear = 0;
        for (int b = 0; b < N / 2; ++b) {
            P += S[b];
            if (b >= highCutoff) H += S[b];
            for (int j = 0; j < 5; ++j)
                if (b >= edges[j] && b < edges[j + 1]) bands[j] += S[b];
            if (b == 0) continue;
            Cn += b * binHz * S[b];
            Cd += S[b];
            logSum += std::log(S[b]);
            linear += S[b];
        }
        Q += P;
        std::vector<double> normalised(S.size());
        for (size_t b = 0; b < S.size(); ++b) normalised[b] = S[b] / P;
        if (!previous.empty()) {
            double d2 = 0;
            for (size_t b = 0; b < S.size(); ++b) d2 += (normalised[b] - previous[b]) * (normalised[b] - previous[b]);
            flux += std::sqrt(d2);
        }
        previous = normalised;
        meanLog += logSum / (N / 2 - 1);
        meanLinear += linear / (N / 2 - 1);
    }
    const double largest = *std::max_element(bands, bands + 5);
    for (int j = 0; j < 5; ++j) m.bands[j] = bands[j] / largest;
    m.centroid = (std::log10(Cn / Cd) - 2.0) / (std::log10(8000.0) - 2.0);
    m.highRatio = H / Q;
    m.spectralFlux = flux / (blocks - 1) / std::sqrt(2.0);
    m.spectralFlatness = std::exp(meanLog / blocks) / (meanLinear / blocks);
    return m;
}

TEST(LibraryAnalysis, MeasuresMatchAPlainComputation) {
    TempDir dir;
    // Stereo at 44.1 kHz, noise bursts over a tone with overtones, ending in a
    // part-block; mono 16-bit at 96 kHz, a tone entering over steady noise;
    // and three, five, six and nine channels (split one at a time, and four
    // at a time with one or two over), each channel its own level of the
    // bursts. The six are 5.1 with its channel map, whose LFE stays out.
    struct Case {
        int channels, rate, frames, format;
        std::vector<int> channelMap = {};
        int lfe = -1;
    };
    const std::vector<int> kFivePointOne = {SF_CHANNEL_MAP_LEFT,     SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
                                            SF_CHANNEL_MAP_LFE,      SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    const Case cases[] = {{2, 44100, 9 * 2048 + 300, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {1, 96000, 7 * 2048, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                          {3, 48000, 5 * 2048 + 7, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                          {5, 48000, 5 * 2048 + 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                          {6, 44100, 4 * 2048 + 5, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, kFivePointOne, 3},
                          {9, 48000, 3 * 2048 + 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT}};
    for (const Case& c : cases) {
        const std::string path = dir.File("Mixed" + std::to_string(c.channels) + ".wav");
        auto noise = Noise(uint32_t(c.rate));
        // The noise leans low, so the centroid stays inside its range.
        std::vector<double> lowPassed(size_t(c.channels), 0.0);
        auto signal = [&](int64_t i, int ch) {
            const double t = double(i) / c.rate;
            const double tone = c.channels != 1 ? 0.3 * std::sin(kTwoPi * 330 * t) + 0.1 * std::sin(kTwoPi * 990 * t)
                                                : (i > 3 * 2048 ? 0.4 * std::sin(kTwoPi * 2500 * t) : 0.0);
            const double burst = c.channels != 1 ? ((i / 3000) % 2 ? 3.0 : 0.2) / (1 + ch) : 0.5;
            lowPassed[ch] = 0.95 * lowPassed[ch] + 0.05 * noise(i, ch);
            return float(tone * (1.0 - 0.3 * (ch % 3)) + burst * lowPassed[ch]);
        };
        ASSERT_TRUE(WriteSignal(path, c.channels, c.rate, c.frames, signal, c.channelMap, c.format));
        LibraryFile r;
        ASSERT_TRUE(AnalyseLibraryFile(path, r, nullptr));
        const ReferenceMeasures m = MeasurePlainly(path, c.lfe);
        const std::pair<const char*, std::pair<double, double>> measures[] = {
            {"rmsDb", {r.rmsDb, m.rmsDb}},
            {"crestDb", {r.crestDb, m.crestDb}},
            {"peakPosition", {r.peakPosition, m.peakPosition}},
            {"zeroCrossingRate", {r.zeroCrossingRate, m.zeroCrossingRate}},
            {"temporalCentroid", {r.temporalCentroid, m.temporalCentroid}},
            {"band 0", {r.bands[0], m.bands[0]}},
            {"band 1", {r.bands[1], m.bands[1]}},
            {"band 2", {r.bands[2], m.bands[2]}},
            {"band 3", {r.bands[3], m.bands[3]}},
            {"band 4", {r.bands[4], m.bands[4]}},
            {"centroid", {r.centroid, m.centroid}},
            {"highRatio", {r.highRatio, m.highRatio}},
            {"spectralFlux", {r.spectralFlux, m.spectralFlux}},
            {"spectralFlatness", {r.spectralFlatness, m.spectralFlatness}},
        };
        for (const auto& [name, values] : measures) {
            EXPECT_GT(std::fabs(values.second), 1e-3) << name << " is too small to tell anything apart";
            EXPECT_NEAR(values.first, values.second, 1e-4 * std::fabs(values.second)) << name << ", " << c.channels;
        }
    }
}

}  // namespace

namespace {

// A FLAC renamed .wav whose STREAMINFO claims 2^36 - 1 frames: its total
// sample count is the low 36 bits of bytes 21..25 of the file.
std::string FlacClaimingMore(const TempDir& dir, const std::string& name, int rate, int64_t frames) {
    const std::string flac = dir.File(name + ".flac");
    if (!WriteSignal(flac, 1, rate, frames, Sine(440.0, rate), {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16)) return {};
    std::string bytes = libtest::ReadFile(flac);
    constexpr size_t kTotal = 8 + 13;
    if (bytes.size() < kTotal + 5 || bytes.compare(0, 4, "fLaC") != 0) return {};
    bytes[kTotal] = char(bytes[kTotal] | 0x0F);
    for (size_t i = kTotal + 1; i < kTotal + 5; ++i) bytes[i] = char(0xFF);
    const std::string path = dir.File(name + ".wav");
    libtest::WriteFile(path, bytes);
    return path;
}

}  // namespace

TEST(LibraryAnalysis, AHeaderClaimingMoreThanDecodesIsDamagedNotASound) {
    TempDir dir;
    const int rate = 8000;
    // Ends well inside the analysed stretch, and past it (35 s of a claimed 99 days).
    const struct {
        int64_t frames;
        const char* told;
    } cases[] = {{4096, ", 0.51 s decode)"}, {int64_t(rate) * 35, ", its last frame does not decode)"}};
    for (const auto& [frames, told] : cases) {
        const std::string path = FlacClaimingMore(dir, "claim" + std::to_string(frames), rate, frames);
        ASSERT_FALSE(path.empty());
        {
            wavfixture::OpenSoundFile check(path);
            ASSERT_TRUE(check.handle);
            ASSERT_GT(check.info.frames, 1ll << 35);
        }
        LibraryFile r;
        std::string error;
        EXPECT_FALSE(AnalyseLibraryFile(path, r, nullptr, &error)) << frames << ": " << r.duration;
        EXPECT_EQ(error.rfind("damaged file (the header claims", 0), 0u) << error;
        EXPECT_NE(error.find(std::string("8589934.59 s") + told), std::string::npos) << error;
    }
    // The same sound with an honest header is indexed at its length.
    const std::string honest = dir.File("honest.wav");
    ASSERT_TRUE(WriteSignal(honest, 1, rate, 4096, Sine(440.0, rate), {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    LibraryFile r;
    std::string error;
    ASSERT_TRUE(AnalyseLibraryFile(honest, r, nullptr, &error)) << error;
    EXPECT_FLOAT_EQ(r.duration, 4096.0f / rate);
}

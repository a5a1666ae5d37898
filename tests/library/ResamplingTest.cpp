#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "library/Resampling.h"

namespace {

std::vector<float> Sine(double freq, int rate, int64_t frames) {
    std::vector<float> v((size_t)frames);
    for (int64_t i = 0; i < frames; ++i) {
        v[(size_t)i] = (float)std::sin(2.0 * std::numbers::pi * freq * (double)i / rate);
    }
    return v;
}

}  // namespace

TEST(Resampling, FilterDesignPerRatePair) {
    struct Case {
        int32_t in, out;
        int64_t num, den;
        double cutoff, halfWidth;
        int32_t taps;
        bool downsampling, tabulated;
    };
    const Case cases[] = {
        {44100, 48000, 147, 160, 0.5, 32.04, 68, false, true},
        {48000, 44100, 160, 147, 0.459375, 34.87, 72, true, true},
        {48000, 8000, 6, 1, 8000 * 0.5 / 48000, -1, 388, true, true},
        {192000, 48000, 4, 1, 0.125, -1, 156, true, true},
        {48000, 96000, 1, 2, 0.5, KaiserSincTable::kHalfWidth, -1, false, true},
        {44100, 47999, 6300, 6857, 0.5, -1, -1, false, false},
        {0, 48000, 1, 1, 0.5, 8.0, 16, false, true},
        {-5, -5, 1, 1, 0.5, 8.0, 16, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        const PolyphaseFilter& f = *GetResamplerTables(c.in, c.out);
        EXPECT_EQ(f.num, c.num);
        EXPECT_EQ(f.den, c.den);
        EXPECT_EQ(f.downsampling, c.downsampling);
        EXPECT_EQ(f.tabulated, c.tabulated);
        EXPECT_NEAR(f.cutoff, c.cutoff, 1e-12);
        if (c.halfWidth > 0) {
            EXPECT_NEAR(f.halfWidth, c.halfWidth, 0.005);
        }
        if (c.taps > 0) {
            EXPECT_EQ(f.taps, c.taps);
        }
        EXPECT_EQ(f.taps, 2 * f.half);
        if (f.tabulated) {
            EXPECT_GE(f.phaseTaps.size(), (size_t)(f.phaseFirst + f.den * f.stride));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(f.phaseTaps.data() + f.phaseFirst) % 64, 0u);
            EXPECT_EQ(f.phaseSums.size(), (size_t)f.den);
        }
    }
    EXPECT_NEAR(GetResamplerTables(48000, 96000)->halfWidth, KaiserSincTable::kHalfWidth, 1e-9);
    EXPECT_EQ(GetResamplerTables(44100, 48000), GetResamplerTables(44100, 48000));
    EXPECT_NE(GetResamplerTables(44100, 48000), GetResamplerTables(48000, 44100));
}

TEST(Resampling, FilterBandsPerRatePair) {
    // Flat to 0.45 of the lower rate (20 kHz at most), stopped as far past
    // the lower Nyquist frequency; the 1:1 filter names none.
    struct Case {
        int32_t in, out;
        double pass, stop;
    };
    const Case cases[] = {
        {48000, 44100, 19845.0, 24255.0}, {44100, 48000, 19845.0, 24255.0}, {96000, 48000, 20000.0, 28000.0},
        {32000, 48000, 14400.0, 17600.0}, {48000, 48000, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        const PolyphaseFilter& f = *GetResamplerTables(c.in, c.out);
        EXPECT_NEAR(f.passEdgeHz, c.pass, 1e-6);
        EXPECT_NEAR(f.stopEdgeHz, c.stop, 1e-6);
    }
}

TEST(Resampling, UnitFilterIsLanczos8AndPassesSamplesThrough) {
    const PolyphaseFilter& f = *GetResamplerTables(0, 0);
    std::vector<double> w((size_t)f.taps);
    f.Kernel(0.5, w.data());
    // Tap 7 sits half a sample before the position: sinc(-0.5) x sinc(-0.5 / 8).
    const double pi = std::numbers::pi;
    EXPECT_NEAR(w[7], std::sin(pi * 0.5) / (pi * 0.5) * std::sin(pi / 16) / (pi / 16), 1e-12);
    f.Kernel(0.0, w.data());
    EXPECT_DOUBLE_EQ(w[7], 1.0);
    EXPECT_NEAR(w[8], 0.0, 1e-15);

    std::vector<float> v = Sine(1000, 48000, 300);
    const std::vector<float> original = v;
    ResampleInPlace(v, 300, f);
    ASSERT_EQ(v.size(), 300u);
    for (size_t i = 0; i < v.size(); ++i) {
        EXPECT_NEAR(v[i], original[i], 1e-6) << i;
    }
}

TEST(Resampling, ConstantStaysConstantUpToBothEdges) {
    const std::pair<int32_t, int32_t> pairs[] = {{44100, 48000}, {48000, 44100}, {48000, 8000}, {44100, 47999}};
    for (auto [a, b] : pairs) {
        SCOPED_TRACE(testing::Message() << a << " -> " << b);
        std::vector<float> v(2000, 0.75f);
        const auto length = (int32_t)((double)b / a * 2000 + 0.5);
        ResampleInPlace(v, length, *GetResamplerTables(a, b));
        ASSERT_EQ(v.size(), (size_t)length);
        for (size_t i = 0; i < v.size(); ++i) {
            ASSERT_NEAR(v[i], 0.75f, 1e-5) << i;
        }
    }
}

TEST(Resampling, ToneKeepsItsLevelAndFrequency) {
    // 1 kHz at 44.1 kHz becomes 1 kHz at 48 kHz.
    std::vector<float> v = Sine(1000, 44100, 44100);
    ResampleInPlace(v, 48000, *GetResamplerTables(44100, 48000));
    const std::vector<float> expected = Sine(1000, 48000, 48000);
    for (size_t i = 100; i < 47900; ++i) {
        ASSERT_NEAR(v[i], expected[i], 2e-4) << i;
    }
    // Downsampling removes what would alias: 20 kHz does not survive 48k -> 8k.
    std::vector<float> high = Sine(20000, 48000, 48000);
    ResampleInPlace(high, 8000, *GetResamplerTables(48000, 8000));
    for (size_t i = 100; i < 7900; ++i) {
        ASSERT_LT(std::abs(high[i]), 1e-3) << i;
    }
}

TEST(Resampling, SampleReadsAnInputWindowAtItsOffset) {
    const PolyphaseFilter& f = *GetResamplerTables(48000, 44100);
    const std::vector<float> whole = Sine(440, 48000, 4000);
    const int64_t first = 1000;
    std::vector<float> span(300);
    f.ProcessSpan(whole.data() + first, first, (int64_t)whole.size(), 1000, 1300, span.data());
    for (int64_t n = 1000; n < 1300; ++n) {
        EXPECT_EQ(span[(size_t)(n - 1000)], f.Sample(whole.data(), 0, (int64_t)whole.size(), n));
    }
}

TEST(Resampling, UntabulatedPairComputesWhatATableWould) {
    ASSERT_EQ(GetResamplerTables(44100, 47999)->den, 6857);
    // The second pair's window is no multiple of four taps: its sums end one tap at a time.
    ASSERT_EQ(GetResamplerTables(96000, 44101)->taps % 4, 2);
    for (const auto& [rateIn, rateOut] : {std::pair{44100, 47999}, std::pair{96000, 44101}}) {
        const PolyphaseFilter& f = *GetResamplerTables(rateIn, rateOut);
        ASSERT_FALSE(f.tabulated);
        const std::vector<float> in = Sine(3000, rateIn, 2000 * rateIn / rateOut + 400);
        std::vector<double> w((size_t)f.taps);
        for (int64_t n : {500, 777, 1234, 2000}) {
            const int64_t p = n * f.num;
            const int64_t base = p / f.den;
            f.Kernel((double)(p % f.den) / (double)f.den, w.data());
            double acc = 0, sum = 0;
            for (int32_t i = 0; i < f.taps; ++i) {
                acc += in[(size_t)(base - f.half + 1 + i)] * w[(size_t)i];
                sum += w[(size_t)i];
            }
            EXPECT_FLOAT_EQ(f.Sample(in.data(), 0, (int64_t)in.size(), n), (float)(acc / sum)) << rateIn << " " << n;
        }
    }
}

TEST(Resampling, VarispeedTable) {
    const KaiserSincTable& t = GetInterpolationTable();
    EXPECT_EQ(&t, &GetInterpolationTable());
    EXPECT_DOUBLE_EQ(t.halfWidth, 19.223966867992615);
    ASSERT_EQ(t.taps.size(), 39374u);
    EXPECT_EQ(t.tapsPerPhase, 40);
    ASSERT_EQ(t.phaseTable.size(), 1025u * 40u);
    const size_t centre = 19686;
    EXPECT_DOUBLE_EQ(t.taps[centre], 1.0);
    EXPECT_NEAR(t.taps[centre + 1024], 0.0, 1e-15);  // sinc zero at one sample
    EXPECT_NEAR(t.taps[centre - 512], t.taps[centre + 512], 1e-15);
    EXPECT_GT(t.taps[centre + 512], 0.6);
    EXPECT_EQ(t.taps.front(), 0.0);
    EXPECT_EQ(t.taps.back(), 0.0);
    // Row p, tap k is the kernel at p + 1024 k; past the kernel it is 0.
    EXPECT_EQ(t.phaseTable[(size_t)37 * 40 + 5], t.taps[37 + 1024 * 5]);
    EXPECT_EQ(t.phaseTable[(size_t)1024 * 40 + 3], t.taps[1024 + 1024 * 3]);
    EXPECT_EQ(t.phaseTable[(size_t)500 * 40 + 39], 0.0);
}

TEST(Resampling, WindowedSincVarispeed) {
    std::vector<float> in(400);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.05f * float(i)) + 0.01f * float(i % 7);
    // At 1 every output is its source frame to the bit, next to the ends too,
    // and an octave down every other output is; silence stays silent.
    std::vector<float> out(in.size()), right(in.size());
    ResampleWindowedSinc(1.0, (int64_t)in.size(), in.data(), in.data(), 0, (int64_t)in.size(), 0,
                         (int64_t)in.size(), out.data(), right.data());
    EXPECT_EQ(out, in);
    EXPECT_EQ(out, right);
    std::vector<float> octave(2 * in.size());
    ResampleWindowedSinc(0.5, (int64_t)in.size(), in.data(), nullptr, 0, (int64_t)in.size(), 0,
                         (int64_t)octave.size(), octave.data(), nullptr);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(octave[2 * i], in[i]) << i;
    // A buffer starting at source frame 100: output j reads source 2j, so output 85 is frame 170.
    std::vector<float> two(10);
    ResampleWindowedSinc(2.0, 1000, in.data(), nullptr, 100, 300, 80, 90, two.data(), nullptr);
    std::vector<float> whole(1000);
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = i >= 100 && i < 400 ? in[i - 100] : 0.0f;
    std::vector<float> direct(10);
    ResampleWindowedSinc(2.0, 400, whole.data(), nullptr, 0, 400, 80, 90, direct.data(), nullptr);
    for (int j = 0; j < 10; ++j) EXPECT_NEAR(two[j], direct[j], 1e-5) << j;
    EXPECT_NEAR(two[5], in[70], 0.05);  // a smooth signal passes the lowered cutoff
    // Ratios outside (0, 4] and taps that all miss the source give silence.
    for (double ratio : {4.0001, 0.0, -1.0}) {
        std::vector<float> silent(4, 1.0f);
        ResampleWindowedSinc(ratio, 400, in.data(), nullptr, 0, 400, 0, 4, silent.data(), nullptr);
        EXPECT_EQ(silent, std::vector<float>(4, 0.0f)) << ratio;
    }
    std::vector<float> past(2, 1.0f);
    ResampleWindowedSinc(1.0, 400, in.data(), nullptr, 0, 400, 500, 502, past.data(), nullptr);
    EXPECT_EQ(past, std::vector<float>(2, 0.0f));
    int64_t first = -1, last = -1;
    SourceSpanForOutput(2.0, 1000, 0, 10, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 18 + 39 + 1);
    SourceSpanForOutput(1.0, 1000, 990, 1000, first, last);
    EXPECT_EQ(first, 990 - 20 + 1);
    EXPECT_EQ(last, 1000);
}

TEST(Resampling, WindowedSincMatchesItsKernel) {
    // Each output is the kernel-weighted mean of the taps on valid frames:
    // read straight from the full kernel here, through the polyphase rows
    // (ratio up to 1) or the stretched kernel (above 1) in the resampler.
    std::vector<float> in(600);
    for (size_t i = 0; i < in.size(); ++i) in[i] = std::sin(0.3f * float(i)) + 0.2f * float(i % 5);
    const KaiserSincTable& table = GetInterpolationTable();
    for (double ratio : {0.37, 0.5, 1.0, 1.5, 3.3, 4.0}) {
        const int64_t side = (int64_t)std::ceil(std::max(ratio, 1.0) * table.halfWidth);
        const int64_t count = (int64_t)(560 / ratio);
        std::vector<float> out((size_t)count);
        // The buffer starts at source frame -40: only frames from 0 on count.
        ResampleWindowedSinc(ratio, 520, in.data(), nullptr, -40, 600, 0, count, out.data(), nullptr);
        for (int64_t j = 0; j < count; ++j) {
            const double p = j * ratio;
            double sum = 0.0, weights = 0.0;
            for (int64_t f = (int64_t)std::floor(p) - side + 1; f <= (int64_t)std::floor(p) + side; ++f) {
                const double h = ((double)f - p) / std::max(ratio, 1.0);
                if (f < 0 || f >= 520 || std::abs(h) >= table.halfWidth) continue;
                const double w = table.At((double)table.Centre() + 1024.0 * h);
                sum += w * in[(size_t)(f + 40)];
                weights += w;
            }
            ASSERT_NEAR(out[(size_t)j], weights > 1e-12 ? sum / weights : 0.0, 2e-5) << ratio << " at " << j;
        }
    }
    int64_t first = -1, last = -1;
    SourceSpanForOutput(4.0, 100000, 1000, 1010, first, last);  // 77 taps a side at 4
    EXPECT_EQ(first, 4000 - 77 + 1);
    EXPECT_EQ(last, 4036 + 77 + 1);
    SourceSpanForOutput(0.5, 100, 300, 310, first, last);  // wholly past the source
    EXPECT_EQ(last, first);
}

TEST(Resampling, PreparedRatiosReadTheirOwnTable) {
    std::vector<float> in(900), right(900);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = std::sin(0.21f * float(i)) + 0.3f * float(i % 7) - 0.9f;
        right[i] = std::cos(0.05f * float(i));
    }
    // Ratios up to 1 share one table and need none of their own.
    EXPECT_FALSE(PrepareVarispeedTable(0.75));
    ASSERT_NE(FindVarispeedTable(0.75), nullptr);
    EXPECT_EQ(FindVarispeedTable(0.75), FindVarispeedTable(1.0));
    EXPECT_EQ(FindVarispeedTable(1.0)->taps, 40);
    EXPECT_EQ(FindVarispeedTable(0.0), nullptr);
    EXPECT_FALSE(PrepareVarispeedTable(4.5));
    const KaiserSincTable& table = GetInterpolationTable();
    for (double ratio : {1.37, 2.71}) {
        SCOPED_TRACE(ratio);
        ASSERT_EQ(FindVarispeedTable(ratio), nullptr);  // no other test asks for these ratios
        const int64_t count = (int64_t)(820 / ratio);
        // Buffers from source frame -40 to 860: both ends renormalise.
        std::vector<float> directL((size_t)count), directR((size_t)count), tableL((size_t)count), tableR((size_t)count);
        ResampleWindowedSinc(ratio, 820, in.data(), right.data(), -40, 900, 0, count, directL.data(), directR.data());
        ASSERT_TRUE(PrepareVarispeedTable(ratio));
        const VarispeedRows* rows = FindVarispeedTable(ratio);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(rows->side, (int32_t)std::ceil(ratio * table.halfWidth));
        EXPECT_EQ(rows->stride % 8, 0);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(rows->rows.data() + rows->first) % 64, 0u);  // rows on cache lines
        EXPECT_TRUE(PrepareVarispeedTable(ratio));
        EXPECT_EQ(FindVarispeedTable(ratio), rows);  // built once
        ResampleWindowedSinc(ratio, 820, in.data(), right.data(), -40, 900, 0, count, tableL.data(), tableR.data());
        for (int64_t j = 0; j < count; ++j) {
            ASSERT_NEAR(tableL[(size_t)j], directL[(size_t)j], 2e-5) << j;
            ASSERT_NEAR(tableR[(size_t)j], directR[(size_t)j], 2e-5) << j;
        }
        // Mono reads the same weights.
        std::vector<float> mono((size_t)count);
        ResampleWindowedSinc(ratio, 820, in.data(), nullptr, -40, 900, 0, count, mono.data(), nullptr);
        EXPECT_EQ(mono, tableL);
    }
}

TEST(Resampling, OutputsReadTogetherEqualOutputsReadAlone) {
    // Whole spans read several outputs at once; one output at a time reads
    // them alone. Both must give the same bits, next to the buffer's ends
    // too, for the shared table, rows of every unrolled length and longer.
    std::vector<float> in(1400), right(1400);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = std::sin(0.17f * float(i)) + 0.25f * float(i % 11) - 1.1f;
        right[i] = std::cos(0.043f * float(i)) * 0.8f;
    }
    for (double ratio : {0.37, 0.5, 0.9438743126816935, 1.0, 1.0594630943592953, 1.3, 1.5, 1.75, 1.9, 2.05, 3.3}) {
        SCOPED_TRACE(ratio);
        PrepareVarispeedTable(ratio);
        ASSERT_NE(FindVarispeedTable(ratio), nullptr);
        const int64_t count = (int64_t)(1300 / ratio) - 3;
        std::vector<float> spanL((size_t)count), spanR((size_t)count), spanMono((size_t)count);
        // From source frame -40: the first and last outputs renormalise.
        ResampleWindowedSinc(ratio, 1320, in.data(), right.data(), -40, 1400, 3, 3 + count, spanL.data(),
                             spanR.data());
        ResampleWindowedSinc(ratio, 1320, in.data(), nullptr, -40, 1400, 3, 3 + count, spanMono.data(), nullptr);
        for (int64_t j = 0; j < count; ++j) {
            float l = 0.0f, r = 0.0f, mono = 0.0f;
            ResampleWindowedSinc(ratio, 1320, in.data(), right.data(), -40, 1400, 3 + j, 4 + j, &l, &r);
            ResampleWindowedSinc(ratio, 1320, in.data(), nullptr, -40, 1400, 3 + j, 4 + j, &mono, nullptr);
            ASSERT_EQ(spanL[(size_t)j], l) << j;
            ASSERT_EQ(spanR[(size_t)j], r) << j;
            ASSERT_EQ(spanMono[(size_t)j], mono) << j;
        }
        EXPECT_EQ(spanMono, spanL);
    }
}

TEST(Resampling, PolyphaseOutputsTogetherEqualOutputsAlone) {
    // Spans read four outputs at once where their windows lie on the input;
    // an output asked for alone is read by itself. Same bits either way, for
    // rows of the unrolled lengths (72, 80) and others, and near the ends.
    std::vector<float> left(4000), right(4000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = std::sin(0.31f * float(i)) + 0.2f * float(i % 9) - 0.7f;
        right[i] = std::cos(0.011f * float(i)) * 0.9f;
    }
    const std::pair<int32_t, int32_t> pairs[] = {{44100, 48000}, {96000, 48000}, {88200, 48000},
                                                 {44100, 96000}, {48000, 48000}, {22050, 48000}};
    for (const auto& [in, outRate] : pairs) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(outRate));
        const PolyphaseFilter& f = *GetResamplerTables(in, outRate);
        ASSERT_TRUE(f.tabulated);
        // The input holds frames -5 .. 3995 of a time line of 3990 frames.
        const int64_t from = 3, to = 3990 * f.den / f.num - 2;
        std::vector<float> spanL((size_t)(to - from)), spanR(spanL.size()), mono(spanL.size());
        f.ProcessSpanStereo(left.data() + 5, right.data() + 5, -5, 3990, from, to, spanL.data(), spanR.data());
        f.ProcessSpan(left.data() + 5, -5, 3990, from, to, mono.data());
        for (int64_t n = from; n < to; ++n) {
            float l = 0.0f, r = 0.0f;
            f.ProcessSpanStereo(left.data() + 5, right.data() + 5, -5, 3990, n, n + 1, &l, &r);
            ASSERT_EQ(spanL[(size_t)(n - from)], l) << n;
            ASSERT_EQ(spanR[(size_t)(n - from)], r) << n;
            ASSERT_EQ(mono[(size_t)(n - from)], f.Sample(left.data() + 5, -5, 3990, n)) << n;
        }
    }
}

TEST(Resampling, BesselI0) {
    EXPECT_DOUBLE_EQ(BesselI0(0.0), 1.0);
    EXPECT_NEAR(BesselI0(1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR(BesselI0(10.06126) / 2984.2185776558995, 1.0, 1e-12);
}

TEST(Resampling, LanczosTable) {
    const float* t = GetLanczosTable();
    EXPECT_EQ(t, GetLanczosTable());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(t) % 32, 0u);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_NEAR(t[512], 0.0f, 1e-7);
    EXPECT_NEAR(t[3072], 0.0f, 1e-7);
    EXPECT_EQ(t[kLanczosTableEntries - 1], 0.0f);
    const double pi = std::numbers::pi;
    const double x = 256.0 / 512;  // half a sample
    EXPECT_NEAR(t[256], std::sin(pi * x) / (pi * x) * std::sin(pi * x / 6) / (pi * x / 6), 1e-7);
}

TEST(Resampling, ResampleBufferLengthsAndPadding) {
    const PolyphaseFilter* up = GetResamplerTables(44100, 48000);  // num 147, den 160
    const std::vector<float> ones(1470, 1.0f);
    std::vector<float> out;

    ResampleBuffer(ones, up, 0, 1470, out);  // the whole input is the region
    ASSERT_EQ(out.size(), 1601u);             // 1600 converted, padded by the extra frame
    EXPECT_NEAR(out[800], 1.0f, 1e-4f);
    EXPECT_EQ(out[1600], 0.0f);

    ResampleBuffer(ones, up, 147, 1470, out);  // a head the input does not hold: padded
    EXPECT_EQ(out.size(), 160u + 1600u + 1u);
    ResampleBuffer(ones, up, 0, 147, out);  // region shorter than what was read
    EXPECT_EQ(out.size(), 1600u);

    ResampleBuffer(ones, nullptr, 30, 1470, out);  // same rate: a copy, padded to head + body
    ASSERT_EQ(out.size(), 1500u);
    EXPECT_EQ(out[1469], 1.0f);
    EXPECT_EQ(out[1470], 0.0f);
    ResampleBuffer({}, nullptr, 0, 0, out);
    EXPECT_TRUE(out.empty());
}

// Two channels in one pass give each channel exactly what it gives alone,
// edges included, for tabulated pairs and one that computes its weights.
TEST(Resampling, StereoSpanIsTwoMonoSpans) {
    for (auto [in, out] : {std::pair{44100, 48000}, {48000, 44100}, {44100, 96000}, {96000, 48000}, {44100, 47999}}) {
        SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
        const PolyphaseFilter& f = *GetResamplerTables(in, out);
        std::vector<float> left(3000), right(3000);
        for (size_t i = 0; i < left.size(); ++i) {
            left[i] = std::sin(0.013f * float(i)) * 0.7f;
            right[i] = float(int(i * 7919 % 201) - 100) / 150.0f;
        }
        // Outputs from before the input starts to past its end, read from frame -5 on.
        const int64_t from = 0, to = (int64_t)left.size() * f.den / f.num + 40;
        std::vector<float> monoL((size_t)(to - from)), monoR(monoL.size()), bothL(monoL.size()), bothR(monoL.size());
        f.ProcessSpan(left.data() + 5, -5, 2990, from, to, monoL.data());
        f.ProcessSpan(right.data() + 5, -5, 2990, from, to, monoR.data());
        f.ProcessSpanStereo(left.data() + 5, right.data() + 5, -5, 2990, from, to, bothL.data(), bothR.data());
        EXPECT_EQ(bothL, monoL);
        EXPECT_EQ(bothR, monoR);
        std::vector<float> a = left, b = right, c = left;
        ResampleInPlace(a, b, 3100, f);
        ResampleInPlace(c, 3100, f);
        EXPECT_EQ(a, c);
        EXPECT_NE(monoL[1000], 0.0f);
    }
}

/*
 * Covers opening audio files as paged sources, reading mono ranges, feeding spectral frames,
 * resampling, and dithering to 16 bits. The fixture writes small WAV files with known constant
 * channels, fills in a source request, and checks what OpenSourceFile derives from it: rate,
 * length, page layout and channel roles. The plain tests below it run the sample routines on
 * buffers in memory, where lengths and values can be worked out by hand. The interpretation map
 * and the remembered channel counts outlive a single call, so tests that touch them depend on the
 * order of their steps.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/PagedSource.h"
#include "library/SpectralFrames.h"
#include "library/AudioFileHelpers.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace fs = std::filesystem;

namespace {

class AudioFileHelpersTest : public ::testing::Test {
protected:
    // A 16-bit WAV whose channel c holds the constant value (c + 1) / 10.
    std::string MakeWav(const std::string& name, int rate, int channels, int64_t frames) {
        const std::string path = dir_.File(name);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void. After a failure the path is still returned, and the test goes on to fail at
        // opening.
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, rate, frames,
                                            [](int64_t, int c) { return float(c + 1) / 10.0f; }))
            << path;
        return path;
    }

    // Fills in only the request; OpenSourceFile works out the rest. Other inputs such as frameCap
    // keep their defaults, so a test has to set them before opening.
    std::unique_ptr<Paged::Source> SourceFor(const std::string& path, int rate, bool keepStereo,
                                             int multichannel = 0) {
        auto s = std::make_unique<Paged::Source>();
        s->path = path;
        s->targetRate = rate;
        s->keepStereo = keepStereo;
        s->multichannel = multichannel;
        return s;
    }

    libtest::TempDir dir_;
};

TEST_F(AudioFileHelpersTest, SourceAtAnotherRateIsResampled) {
    const std::string path = MakeWav("a48.wav", 48000, 1, 100000);
    auto s = SourceFor(path, 44100, true);
    ASSERT_TRUE(OpenSourceFile(*s));
    EXPECT_TRUE(s->opened);
    EXPECT_TRUE(s->resampling);
    EXPECT_NE(s->filter, nullptr);
    // 44100 / 48000 is 0.91875, so 100,000 input frames become 91,875, rounded to the nearest
    // whole frame. They need two pages.
    EXPECT_EQ(s->outputFrames, (int64_t)std::floor(100000 * 0.91875 + 0.5));
    // The step counts input frames per output frame, here about 1.088, the inverse of the length
    // factor.
    EXPECT_DOUBLE_EQ(s->step, 48000.0 / 44100.0);
    EXPECT_EQ(s->pageCount, 2);
    EXPECT_EQ(s->pages.size(), 2u);
    EXPECT_EQ(s->fileSize, (int64_t)fs::file_size(path));

    auto same = SourceFor(path, 48000, true);
    ASSERT_TRUE(OpenSourceFile(*same));
    EXPECT_FALSE(same->resampling);
    EXPECT_EQ(same->filter, nullptr);
    EXPECT_EQ(same->outputFrames, 100000);
    // keepStereo is only a permission: a mono file still gets one channel per page.
    EXPECT_EQ(same->pageChannels, 1);
}

TEST_F(AudioFileHelpersTest, LongSourceIsCutToThreeHours) {
    // A low rate keeps the four-hour fixture small.
    const int rate = 50;
    const std::string path = MakeWav("long.wav", rate, 1, (int64_t)rate * 4 * 3600);
    auto s = SourceFor(path, rate, false);
    ASSERT_TRUE(OpenSourceFile(*s));
    // 720,000 frames in the file are cut to 540,000. The file's own frame count is reduced as
    // well, not just the output.
    EXPECT_EQ(s->fileFrames, (int64_t)rate * 3 * 3600);
    EXPECT_EQ(s->outputFrames, (int64_t)rate * 3 * 3600);

    auto capped = SourceFor(path, rate, false);
    // A cap below the three-hour limit shortens the output further, and it must be set before
    // opening.
    capped->frameCap = 1000;
    ASSERT_TRUE(OpenSourceFile(*capped));
    EXPECT_EQ(capped->outputFrames, 1000);
}

// Without multichannel, a source is delivered as stereo or mono: a known layout folds down to two
// channels if stereo is kept, and anything else becomes mono. With multichannel, pages keep the
// channels of the file and each gets a role. Here 6 and 12 channels open, while 2, 7 and 13 are
// refused.
TEST_F(AudioFileHelpersTest, DeliveredLayout) {
    struct Case {
        int channels;
        bool keepStereo;
        int multichannel;
        bool opens;
        int pageChannels;
    };
    const Case cases[] = {
        {2, true, 0, true, 2},   {2, false, 0, true, 1},  {6, true, 0, true, 2},  // 5.1 by count: a known layout
        {7, true, 0, true, 1},                                                   // no known roles: mono
        {6, false, 1, true, 6},  {12, false, 1, true, 12}, {13, false, 1, false, 0}, {2, true, 1, false, 0},
        {7, false, 1, false, 0},
    };
    for (const Case& c : cases) {
        const std::string path = MakeWav("ch" + std::to_string(c.channels) + ".wav", 8000, c.channels, 100);
        auto s = SourceFor(path, 8000, c.keepStereo, c.multichannel);
        EXPECT_EQ(OpenSourceFile(*s), c.opens) << c.channels << " " << c.keepStereo << " " << c.multichannel;
        if (c.opens) {
            EXPECT_EQ(s->pageChannels, c.pageChannels) << c.channels;
            EXPECT_EQ(s->stereo, c.pageChannels == 2);
            EXPECT_EQ(s->channelRoles.size(), c.multichannel ? (size_t)c.channels : 0u);
        } else {
            EXPECT_FALSE(s->opened);
        }
    }
}

TEST_F(AudioFileHelpersTest, DiscreteStereoFileOpensMono) {
    const std::string path = MakeWav("pair.wav", 8000, 2, 100);
    LibraryCollection collection;
    SFXLibrary lib;
    LibraryFile file;
    file.path = path;
    file.interpretation = 2;  // Discrete (multi-mono)
    // push_back copies, so the file has to be complete before it goes into the library, and the
    // library before it goes into the collection.
    lib.files.push_back(file);
    collection.libraries.push_back(lib);
    // OpenSourceFile is given only a source, so the interpretation reaches it through this shared
    // map, looked up by path.
    RebuildInterpretationMap(collection);
    auto s = SourceFor(path, 8000, true);
    ASSERT_TRUE(OpenSourceFile(*s));
    EXPECT_TRUE(s->channelMap.discrete);
    EXPECT_EQ(s->pageChannels, 1);
    EXPECT_FALSE(s->stereo);
    // The map outlives the test, so it is emptied again for the tests that follow.
    RebuildInterpretationMap(LibraryCollection{});
}

// Three separate reasons: no file, a file without frames, and a target rate of zero. For a missing
// file the size is set to -1, which tells it apart from an empty one.
TEST_F(AudioFileHelpersTest, UnopenableSourcesFail) {
    auto missing = SourceFor(dir_.File("none.wav"), 48000, true);
    EXPECT_FALSE(OpenSourceFile(*missing));
    EXPECT_EQ(missing->fileSize, -1);
    const std::string empty = MakeWav("empty.wav", 48000, 1, 0);
    auto s = SourceFor(empty, 48000, true);
    EXPECT_FALSE(OpenSourceFile(*s));
    const std::string ok = MakeWav("ok.wav", 48000, 1, 10);
    auto noRate = SourceFor(ok, 0, true);
    EXPECT_FALSE(OpenSourceFile(*noRate));
}

TEST_F(AudioFileHelpersTest, ChannelCountIsRememberedEvenWhenMissing) {
    const std::string later = dir_.File("later.wav");
    EXPECT_EQ(CachedChannelCount(""), 0);
    EXPECT_EQ(CachedChannelCount(later), 0);
    MakeWav("later.wav", 8000, 2, 10);
    // The first question was asked before the file existed, and its answer of 0 is kept. A path
    // must therefore not be asked about until its file has been written.
    EXPECT_EQ(CachedChannelCount(later), 0);
    EXPECT_EQ(CachedChannelCount(MakeWav("three.wav", 8000, 3, 10)), 3);
}

// The file lasts 100 seconds. Asking for 90 from second 5 gives 60, the upper limit; asking from
// second 95 gives only the 5 that remain.
TEST_F(AudioFileHelpersTest, MonoRangeReadsAtMostSixtySeconds) {
    const int rate = 1000;
    const std::string path = MakeWav("st.wav", rate, 2, rate * 100);
    std::vector<float> mono;
    int got = 0;
    ASSERT_TRUE(ReadAudioRangeMono(path, 5.0, 90.0, mono, got));
    EXPECT_EQ(got, rate);
    ASSERT_EQ(mono.size(), (size_t)rate * 60);
    EXPECT_NEAR(mono.front(), 0.15f, 1e-3);  // mean of 0.1 and 0.2
    ASSERT_TRUE(ReadAudioRangeMono(path, 95.0, 90.0, mono, got));
    EXPECT_EQ(mono.size(), (size_t)rate * 5);
    // A start exactly at the end has nothing to read and fails. 1e300 seconds would not fit an
    // integer frame number, so it has to be refused before any conversion.
    EXPECT_FALSE(ReadAudioRangeMono(path, 100.0, 10.0, mono, got));
    EXPECT_FALSE(ReadAudioRangeMono(path, 1e300, 10.0, mono, got));
    EXPECT_FALSE(ReadAudioRangeMono(path, 0.0, -1.0, mono, got));
    EXPECT_FALSE(ReadAudioRangeMono(dir_.File("none.wav"), 0.0, 1.0, mono, got));
}

TEST(AudioFileHelpers, AppendChannelBlocksFeedsActiveFramer) {
    SpectralFrames frames;
    frames.channels.resize(2);
    frames.frameSize = 8;
    frames.hop = 4;
    const std::vector<float> a(10, 1.0f), b(10, 2.0f);
    const float* ptrs[2] = {a.data(), b.data()};
    AppendChannelBlocks(frames, ptrs, 10);
    EXPECT_EQ(frames.total, 0);  // not active
    frames.active = true;
    AppendChannelBlocks(frames, ptrs, 0);
    EXPECT_EQ(frames.total, 0);
    AppendChannelBlocks(frames, ptrs, 10);
    // The total counts samples per channel, not the sum over both channels.
    EXPECT_EQ(frames.total, 10);
    EXPECT_EQ(frames.framesAnalysed, 1);  // 10 samples: one frame of 8, 6 left
    // After a frame of 8 only the hop of 4 is dropped, so 6 of the 10 samples stay for the next
    // frame, which needs 2 more.
    EXPECT_EQ(frames.channels[0].size(), 6u);
    EXPECT_EQ(frames.channels[1].back(), 2.0f);
}

TEST(AudioFileHelpers, ResampleLengths) {
    struct Case {
        size_t in;
        double ratio;
        size_t out;
    };
    // The length is input / ratio rounded to nearest with halves going up: 1001 / 2 = 500.5 gives
    // 501, and 3 / 1000 gives an empty buffer. A ratio that is negative, not a number, next to 1,
    // or so small that the output would be impossibly long leaves the buffer as it was.
    const Case cases[] = {{1000, 2.0, 500}, {1001, 2.0, 501}, {999, 2.0, 500}, {1000, 0.5, 2000},
                          {3, 1000.0, 0},   {1000, 1.0000000001, 1000}, {1000, -2.0, 1000},
                          {1000, NAN, 1000},    {1000, 1e-300, 1000}};
    for (const Case& c : cases) {
        std::vector<float> v(c.in);
        for (size_t i = 0; i < c.in; ++i) v[i] = (float)std::sin(0.01 * (double)i);
        const std::vector<float> before = v;
        ResampleBufferParallel(v, c.ratio);
        EXPECT_EQ(v.size(), c.out) << c.in << " " << c.ratio;
        if (c.out == c.in) {
            EXPECT_EQ(v, before);
        }
    }
}

// Near the ends the filter reaches past the buffer. If it took the missing samples as zero without
// rebalancing its weights, the first and last outputs would sag below 0.25.
TEST(AudioFileHelpers, ResampledConstantStaysConstantAtEdges) {
    for (double ratio : {0.37, 0.9, 1.3, 2.0, 3.7}) {
        std::vector<float> v(500, 0.25f);
        ResampleBufferParallel(v, ratio);
        ASSERT_FALSE(v.empty());
        for (float x : v) ASSERT_NEAR(x, 0.25f, 1e-6) << ratio;
    }
}

// A tone resampled and compared with the same tone made at the new rate:
// below the new Nyquist it must come out clean, above it it must be gone
// rather than fold back as an alias.
TEST(AudioFileHelpers, ResampledTonesKeepTheBandAndDropWhatWouldAlias) {
    struct Case {
        int from, to;
        double hz;
        bool kept;
    };
    // In the dropped cases the tone lies above half the new rate. 20,000 Hz at 22,050 would fold
    // to 2,050 Hz, well inside the audible band.
    const Case cases[] = {
        {48000, 22050, 20000, false}, {96000, 44100, 30000, false}, {48000, 16000, 12000, false},
        {48000, 22050, 1000, true},   {96000, 44100, 5000, true},   {48000, 16000, 3000, true},
        {22050, 48000, 1000, true},   {44100, 48000, 8000, true},
    };
    constexpr double kAmplitude = 0.5;
    constexpr int kOutput = 8192, kEdge = 256;
    for (const Case& c : cases) {
        const double ratio = (double)c.from / c.to;
        // Rounded up so that the output is never short of kOutput. From 22050 to 48000 this takes
        // 3,764 samples and gives 8,194, hence the check for at least kOutput below.
        std::vector<float> v((size_t)std::ceil(kOutput * ratio));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (float)(kAmplitude * std::sin(2 * M_PI * c.hz * (double)i / c.from));
        ResampleBufferParallel(v, ratio);
        ASSERT_GE(v.size(), (size_t)kOutput);
        double error = 0, signal = 0;
        // Outputs close to either end are left out, since the filter lacks neighbours there and
        // the tone cannot match.
        for (int j = kEdge; j < kOutput - kEdge; ++j) {
            const double wanted = c.kept ? kAmplitude * std::sin(2 * M_PI * c.hz * j / c.to) : 0.0;
            error += (v[(size_t)j] - wanted) * (v[(size_t)j] - wanted);
            signal += kAmplitude * kAmplitude / 2;
        }
        // The error is measured against the power of the full tone, also when the tone should
        // vanish; -60 dB then means that a thousandth of its amplitude is left. The floor keeps
        // log10 away from zero.
        const double db = 10 * std::log10(std::max(error / signal, 1e-30));
        EXPECT_LT(db, c.kept ? -62.0 : -60.0) << c.hz << " Hz at " << c.from << " -> " << c.to;
    }
}

TEST(AudioFileHelpers, ParallelResampleEqualsSingleThread) {
    // Threads start at 262,144 output samples; one sample less stays on a single thread. The count
    // never exceeds what the machine offers, and 16 available threads give 8.
    EXPECT_EQ(detail::ResampleThreadCount(262143, 16), 1);
    EXPECT_EQ(detail::ResampleThreadCount(262144, 16), 8);
    EXPECT_EQ(detail::ResampleThreadCount(262144, 3), 3);
    EXPECT_EQ(detail::ResampleThreadCount(262144, 2), 2);
    EXPECT_EQ(detail::ResampleThreadCount(262144, 1), 1);

    // Raising and lowering the rate, each to an output of 262,144 samples.
    for (const auto& [inputLength, ratio] : {std::pair<size_t, double>{131072, 0.5}, {571002, 2.1782}}) {
        std::vector<float> input(inputLength);
        for (size_t i = 0; i < input.size(); ++i) input[i] = (float)std::sin(0.003 * (double)i * (1 + i % 7));
        std::vector<float> reference(262144);
        detail::ResampleRange(input.data(), (int64_t)input.size(), ratio, 0, 262144, reference.data());
        std::vector<float> v = input;
        ResampleBufferParallel(v, ratio);
        ASSERT_EQ(v.size(), 262144u) << ratio;
        // Compared bit by bit: each output sample must depend on its own index alone, so that the
        // point where the work is split between threads leaves no trace.
        EXPECT_EQ(0, std::memcmp(v.data(), reference.data(), v.size() * sizeof(float))) << ratio;
    }
}

TEST(AudioFileHelpers, DitherToInt16) {
    const float in[] = {1.0f, 0.0f, NAN, INFINITY, -1.0f, 0.5f};
    for (uint64_t seed = 0; seed < 200; ++seed) {
        int16_t out[6];
        DitherToInt16(in, out, 6, seed);
        // Full scale is 32767 steps, and dither may lower it by one but must not wrap past the
        // top. At the negative end there is room for one step either way.
        EXPECT_TRUE(out[0] == 32766 || out[0] == 32767) << out[0];
        EXPECT_EQ(out[1], 0);
        EXPECT_EQ(out[2], 0);
        EXPECT_EQ(out[3], 0);
        EXPECT_TRUE(out[4] == -32767 || out[4] == -32768 || out[4] == -32766) << out[4];
        EXPECT_NEAR(out[5], 16384, 1);
        int16_t again[6];
        DitherToInt16(in, again, 6, seed);
        EXPECT_EQ(0, std::memcmp(out, again, sizeof out));
    }
    // Zeros and non-finite samples draw nothing: the stream is not advanced.
    const float a[] = {0.3f, 0.3f}, b[] = {0.0f, NAN, 0.3f, 0.3f};
    int16_t oa[2], ob[4];
    DitherToInt16(a, oa, 2, 42);
    DitherToInt16(b, ob, 4, 42);
    EXPECT_EQ(oa[0], ob[2]);
    EXPECT_EQ(oa[1], ob[3]);

    // A level of a quarter step survives on average, spread over one step
    // either side, where plain rounding would give silence.
    std::vector<float> quarter(20000, 0.25f / 32767.0f);
    std::vector<int16_t> q(quarter.size());
    DitherToInt16(quarter.data(), q.data(), (int64_t)q.size(), 7);
    double sum = 0;
    for (int16_t v : q) {
        ASSERT_TRUE(v >= -1 && v <= 1) << v;
        sum += v;
    }
    // The outputs are -1, 0 or 1, so they spread by less than one step. Averaged over 20,000
    // samples that leaves an error of about 0.007 at most, well inside the tolerance.
    EXPECT_NEAR(sum / (double)q.size(), 0.25, 0.02);
}

}  // namespace

/*
 * Checks the audio comparison code against generated audio whose right answer is known in advance.
 * The fixture writes sound files to a temporary directory and requests them through a cache with
 * small limits, then looks at the samples kept, the warnings and the running total held. The
 * matching tests stay in memory: seeded noise is cut, copied, mixed or reversed, and must be found
 * again sample for sample or by correlation. Regions are half-open, and a forward shift or lag is
 * what is added to a returned index to get the delivered index. The last test repeats the
 * correlation with the process's address space limited, in a child process.
 */
#include "conform/reconform/AudioComparison.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/Clamp.h"
#include "tests/library/WavFixture.h"

namespace {

using namespace Reconform;

// Noise of full-scale-ish 32-bit samples, never zero.
std::vector<int32_t> IntNoise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-1 << 30, 1 << 30);
    std::vector<int32_t> v(n);
    for (int32_t& s : v) {
        s = d(rng);
        // A zero would spoil an anchor: the exact matcher finds none in a stretch where each
        // 64-sample window holds one, as the gappy case below shows.
        if (s == 0) s = 1;
    }
    return v;
}

std::vector<float> RandomFloats(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& s : v) s = d(rng);
    return v;
}

// Slow reference for one lag, taken straight from the definition: one pass for the two means, a
// second for the squared and crossed deviations. The caller keeps at + q.size() within r. A window
// of r with next to no variance gives 0 instead of a division by almost zero.
double Pearson(const std::vector<float>& q, const std::vector<float>& r, size_t at) {
    const size_t n = q.size();
    double mq = 0, mr = 0;
    for (size_t i = 0; i < n; ++i) {
        mq += q[i];
        mr += r[at + i];
    }
    mq /= double(n);
    mr /= double(n);
    double qq = 0, rr = 0, qr = 0;
    for (size_t i = 0; i < n; ++i) {
        qq += (q[i] - mq) * (q[i] - mq);
        rr += (r[at + i] - mr) * (r[at + i] - mr);
        qr += (q[i] - mq) * (r[at + i] - mr);
    }
    return rr > 1e-20 ? qr / std::sqrt(qq * rr) : 0.0;
}

// Divides by 2^31, so full scale becomes 1.0 and 1 << 30 becomes 0.5. Samples needing more than a
// float's 24 significant bits are rounded, which is fine for correlation but not for exact
// matching.
std::vector<float> AsFloats(const std::vector<int32_t>& v) {
    std::vector<float> f(v.size());
    for (size_t i = 0; i < v.size(); ++i) f[i] = float(v[i]) * (1.0f / 2147483648.0f);
    return f;
}

// ---- The cache and its budget ----

struct AudioCacheTest : ::testing::Test {
    wavfixture::TempDir dir;
    // Declared before the cache, which holds a pointer to it, so it is destroyed after the cache.
    std::vector<std::string> warnings;
    AudioComparisonCache cache;
    void SetUp() override {
        cache.reportSink = &warnings;
        // Limits small enough for tiny files to cross: 3000 frames for a single file, 5000 samples
        // over all files held together.
        cache.maxFileFrames = 3000;
        cache.maxSamplesHeld = 5000;
    }
    // Writes a file and returns its path; using a name again overwrites the file. The first
    // channel steps through seven levels from -0.5 to 0.5 and the others stay at -0.25, so picking
    // the wrong channel shows at once.
    std::string Wav(const std::string& name, int64_t frames, int rate = 48000, int channels = 1) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, rate, frames, [](int64_t f, int c) {
            return c == 0 ? 0.5f * float((f % 7) - 3) / 3.0f : -0.25f;
        }));
        return path;
    }
};

TEST_F(AudioCacheTest, FileOverTheFrameLimitIsRefusedOnceAndNeverReopened) {
    // One frame past the limit of 3000. The warning carries the bare file name, not the directory.
    const std::string path = Wav("long bed.wav", 3001);
    EXPECT_EQ(CompareAudioWithinBudget(cache, path), nullptr);
    ASSERT_EQ(warnings, std::vector<std::string>{"\"long bed.wav\" is too long to compare in memory - placed by its edges"});
    Wav("long bed.wav", 100);  // now short enough, but the build already settled it
    EXPECT_EQ(CompareAudioWithinBudget(cache, path), nullptr);
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_EQ(cache.samplesHeld, 0);
}

TEST_F(AudioCacheTest, BudgetRefusesALaterFileWhileASmallerOneStillLoads) {
    // The sums behind the limit of 5000: 2500 + 2000 = 4500 are held, 501 more would make 5001 and
    // is refused, while 500 more lands exactly on 5000 and is still allowed. The refusal of one
    // file does not close the cache to later ones.
    ASSERT_NE(CompareAudioWithinBudget(cache, Wav("a.wav", 2500)), nullptr);
    ASSERT_NE(CompareAudioWithinBudget(cache, Wav("b.wav", 2000)), nullptr);
    EXPECT_EQ(cache.samplesHeld, 4500);
    EXPECT_EQ(CompareAudioWithinBudget(cache, Wav("c.wav", 501)), nullptr);
    // The second request for the refused file must stay silent; the single warning expected below
    // depends on it.
    EXPECT_EQ(CompareAudioWithinBudget(cache, Wav("c.wav", 501)), nullptr);
    const ComparisonAudio* small = CompareAudioWithinBudget(cache, Wav("d.wav", 500));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->samples.size(), 500u);
    EXPECT_EQ(cache.samplesHeld, 5000);
    EXPECT_EQ(warnings, std::vector<std::string>{"audio comparison budget reached at \"c.wav\" - placed by its edges"});
    // Loaded entries are handed out again without another read.
    EXPECT_EQ(CompareAudioWithinBudget(cache, dir.File("a.wav"))->samples.size(), 2500u);
    EXPECT_EQ(cache.samplesHeld, 5000);
}

TEST_F(AudioCacheTest, KeepsEvery32BitSampleExactly) {
    const std::string path = dir.File("pcm32.wav");
    const std::vector<int32_t> frames = IntNoise(100, 90);  // low bits a float cannot carry
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(sf_writef_int(file, frames.data(), 100), 100);
    // Closing finishes the header and flushes the data, so it has to come before the cache reads
    // the file.
    sf_close(file);
    const ComparisonAudio* audio = CompareAudioWithinBudget(cache, path);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->samples, frames);
}

TEST_F(AudioCacheTest, KeepsTheFirstChannelAtFullScaleAndTheRate) {
    const std::string path = Wav("stereo.wav", 2000, 44100, 2);
    const ComparisonAudio* audio = CompareAudioWithinBudget(cache, path);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->rate, 44100);
    ASSERT_EQ(audio->samples.size(), 2000u);
    // The same values as libsndfile's own 32-bit read of the left channel.
    wavfixture::OpenSoundFile file(path);
    // Two interleaved channels of 2000 frames make 4000 values, with the left channel of frame f
    // at index 2 * f.
    std::vector<int32_t> frames(4000);
    ASSERT_EQ(sf_readf_int(file.handle, frames.data(), 2000), 2000);
    for (size_t f = 0; f < 2000; ++f) ASSERT_EQ(audio->samples[f], frames[2 * f]) << f;
    // Frame 0 is written as 0.5 * (0 - 3) / 3 = -0.5, and half of 2^31 is 2^30 = 16384 * 65536.
    EXPECT_EQ(audio->samples[0], -16384 * 65536);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(AudioCacheTest, FloatFilesMapOntoTheSameFullScaleWhateverTheirPeak) {
    // Scaled by 2^31: 0.5 gives 1 << 30, -0.25 gives -(1 << 29) and 1/65536 gives 1 << 15. The
    // values 1.5 and -2.0 lie outside full scale and must saturate at the int32 limits, neither
    // wrapping nor pulling the other samples down.
    const std::vector<float> values = {0.5f, -0.25f, 1.5f, -2.0f, 0.0f, 1.0f / 65536};
    for (int format : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        // Each format needs its own path, since entries are kept by path and the second file would
        // otherwise be answered with the first one's samples.
        const std::string path = dir.File("float" + std::to_string(format) + ".wav");
        ASSERT_TRUE(wavfixture::WriteSignal(
            path, 2, 48000, 6, [&](int64_t f, int c) { return c ? 0.9f : values[size_t(f)]; }, {}, SF_FORMAT_WAV | format));
        const ComparisonAudio* audio = CompareAudioWithinBudget(cache, path);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->samples, (std::vector<int32_t>{1 << 30, -(1 << 29), INT32_MAX, INT32_MIN, 0, 1 << 15}));
    }
    // A quieter copy keeps its own level: the same sample gives the same value.
    const std::string quiet = dir.File("quiet.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(quiet, 1, 48000, 2, [](int64_t f, int) { return f ? 0.25f : 0.5f; }, {},
                                        SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_NE(CompareAudioWithinBudget(cache, quiet), nullptr);
    EXPECT_EQ(CompareAudioWithinBudget(cache, quiet)->samples, (std::vector<int32_t>{1 << 30, 1 << 29}));
}

TEST_F(AudioCacheTest, UnreadableEmptyAndOddPathsGiveNothingAndNoReport) {
    // Opening a pipe for reading blocks until a writer appears, so a cache that tried to open this
    // one would hang the test instead of failing it.
    const std::string fifo = dir.File("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = dir.Write("notes.wav", "not a sound file");
    const std::string empty = Wav("empty.wav", 0);
    for (const std::string& path : {std::string(), dir.File("missing.wav"), fifo, text, dir.path.string(), empty})
        EXPECT_EQ(CompareAudioWithinBudget(cache, path), nullptr) << path;
    EXPECT_TRUE(warnings.empty());
    // Failures are remembered too: of six paths requested, the five that are not empty strings
    // each leave an entry, though none holds samples.
    EXPECT_EQ(cache.entries.size(), 5u);  // every path asked for but the empty one
    EXPECT_EQ(cache.samplesHeld, 0);
}

TEST_F(AudioCacheTest, FileThatDecodesShortIsDroppedAndReportedOnce) {
    // FLAC cut off partway, its header still counting every frame, as a copy
    // interrupted by a full disk or a dropped share leaves it.
    cache.maxFileFrames = 100000;
    // The fixture's limits would refuse these 40000-frame files for their length before any
    // decoding, so both are raised. The two whole files together hold 80000 samples.
    cache.maxSamplesHeld = 1000000;
    const struct {
        const char* name;
        int format;
        // All bits set means the file is left whole; such a case is the control, which must load
        // in full without a warning.
        uint64_t cutBytes;  // 0: cut in half
        int channels;
    } cases[] = {{"half.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 2},
                 {"tail.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 300, 2},
                 {"mono half.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0, 1},
                 {"whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ~uint64_t{0}, 2},
                 {"mono whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ~uint64_t{0}, 1}};
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        std::mt19937 rng(7);
        // Noise hardly compresses, so the bytes cut off really hold audio frames. The values stay
        // within 1000/1001 of full scale and cannot clip.
        ASSERT_TRUE(wavfixture::WriteSignal(
            path, c.channels, 48000, 40000, [&rng](int64_t, int) { return float(int(rng() % 2001) - 1000) / 1001.0f; }, {},
            c.format));
        const auto size = std::filesystem::file_size(path);
        if (c.cutBytes != ~uint64_t{0}) std::filesystem::resize_file(path, c.cutBytes ? size - c.cutBytes : size / 2);
        warnings.clear();
        // Taken before the request, because a file dropped partway must leave the total as it was.
        // Whole files loaded by other cases do add to it.
        const int64_t held = cache.samplesHeld;
        const ComparisonAudio* audio = CompareAudioWithinBudget(cache, path);
        if (c.cutBytes == ~uint64_t{0}) {
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->samples.size(), 40000u);
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        EXPECT_EQ(audio, nullptr) << c.name;
        EXPECT_EQ(CompareAudioWithinBudget(cache, path), nullptr) << c.name;
        EXPECT_EQ(warnings, std::vector<std::string>{"\"" + std::string(c.name) +
                                                     "\" could not be read to its end - placed by its edges"});
        // Checked before the lookup below, since operator[] would itself create a missing entry
        // and hide the failure.
        ASSERT_EQ(cache.entries.count(path), 1u);
        EXPECT_TRUE(cache.entries[path].samples.empty());
        EXPECT_EQ(cache.samplesHeld, held);
    }
}

TEST(ReportReconformLine, AppendsToTheSinkWhenThereIsOne) {
    AudioComparisonCache cache;
    // Reported before a sink is set, this line is dropped, not queued: the sink below ends up with
    // the later line only.
    ReportReconformLine(cache, "nowhere to keep it");
    std::vector<std::string> sink;
    cache.reportSink = &sink;
    ReportReconformLine(cache, "kept");
    EXPECT_EQ(sink, std::vector<std::string>{"kept"});
}

// ---- Rates and positions ----

TEST_F(AudioCacheTest, ComparisonRateComesFromTheMediaElseTheEditRate) {
    AafImportClip clip;
    clip.mediaPath = Wav("media.wav", 100, 44100);
    // An edit rate of 25 is no audio rate, so 44100 can only have come from the media file.
    clip.editRate = 25.0;
    EXPECT_EQ(ComparisonRate(cache, clip), 44100);
    // With no readable media the edit rate is used when plausible, else 48000. The lowest one
    // accepted here is 8000, and the bound applies before rounding: 7999.9 would round to 8000 yet
    // falls back. NaN, huge and negative rates fall back as well.
    const struct {
        double editRate;
        int32_t rate;
    } cases[] = {{96000.0, 96000}, {47999.5, 48000}, {8000.0, 8000}, {7999.9, 48000}, {25.0, 48000},
                 {std::nan(""), 48000}, {1e300, 48000}, {-96000.0, 48000}};
    for (const auto& c : cases) {
        AafImportClip noMedia;
        noMedia.mediaPath = dir.File("missing.wav");
        noMedia.editRate = c.editRate;
        EXPECT_EQ(ComparisonRate(cache, noMedia), c.rate) << c.editRate;
    }
}

TEST(SamplePositions, RescaleRoundsHalfAwayFromZero) {
    // 3 samples going from 96000 to 48000 are 1.5 and round to 2, and -3 give -2. 1001 * 44100 /
    // 48000 = 919.67 rounds to 920. A source rate of zero or below leaves the count unchanged, and
    // a result too large for int64 saturates.
    const struct {
        int64_t n;
        double from, to;
        int64_t expected;
    } cases[] = {{1, 48000, 96000, 2},   {3, 96000, 48000, 2},          {-3, 96000, 48000, -2},
                 {5, 0, 48000, 5},       {5, -1, 48000, 5},             {1001, 48000, 44100, 920},
                 {25, 25, 48000, 48000}, {INT64_MAX / 2, 1, 48000, INT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(RescaleSamples(c.n, c.from, c.to), c.expected) << c.n << " " << c.from;
    EXPECT_EQ(SecondsToSamples(1.5, 48000), 72000);
    EXPECT_EQ(SecondsToSamples(-1.25, 2), -3);
    EXPECT_EQ(SecondsToSamples(std::nan(""), 48000), 0);

    AafImportClip clip;
    clip.editRate = 48000;
    clip.timelineStart = 96000;
    clip.sourceOffset = 48001;
    // The origin is where the media's sample 0 would lie on the timeline: clip start less source
    // offset. At 96000 both double, giving 192000 - 96002 = 95998. At the clip's own rate it is
    // 96000 - 48001 = 47999.
    EXPECT_EQ(MediaOriginOnTimeline(clip, 96000), 192000 - 96002);
    EXPECT_EQ(MediaOriginOnTimeline(clip, 48000), 47999);
}

// ---- Exact match ----

TEST(MatchSamplesExactly, HeadTrimAndConsolidatedCopiesMatchAtTheirShift) {
    const std::vector<int32_t> delivered = IntNoise(5000, 1);
    // Trimmed at the head by 300: the same file, region starting later.
    int64_t shift = 99;
    // The shift starts at 99, so a result of 0 proves it was written. Region index 300 is the same
    // index in both files, hence no shift although the region starts late.
    ASSERT_TRUE(MatchSamplesExactly(delivered, 300, 2000, delivered, 0, shift));
    EXPECT_EQ(shift, 0);
    // A new file holding delivered[1000, 3000) from its start.
    const std::vector<int32_t> consolidated(delivered.begin() + 1000, delivered.begin() + 3000);
    ASSERT_TRUE(MatchSamplesExactly(consolidated, 0, 2000, delivered, 0, shift));
    EXPECT_EQ(shift, 1000);
    // The region is clipped to the returned samples.
    ASSERT_TRUE(MatchSamplesExactly(consolidated, -50, 1 << 30, delivered, 0, shift));
    EXPECT_EQ(shift, 1000);
}

TEST(MatchSamplesExactly, NoAnchorNoMatch) {
    std::vector<int32_t> silence(4000, 0);
    std::vector<int32_t> quiet = IntNoise(4000, 2);
    // Masking leaves 1 to 262,144, so there are no zeros here and only the narrow range can rule
    // out an anchor.
    for (int32_t& s : quiet) s = (s & 0x3FFFF) + 1;  // range within 262,144
    std::vector<int32_t> gappy = IntNoise(4000, 3);
    // The step of 60 is shorter than the 64-sample anchor, so no window can fall between two
    // zeros.
    for (size_t i = 0; i < gappy.size(); i += 60) gappy[i] = 0;  // every window holds a zero
    int64_t shift = 0;
    // Each signal is compared with itself, where a match plainly exists; refusing it shows that
    // the anchor rule alone decides.
    for (const std::vector<int32_t>* w : {&silence, &quiet, &gappy})
        EXPECT_FALSE(MatchSamplesExactly(*w, 0, 4000, *w, 0, shift));
    const std::vector<int32_t> loud = IntNoise(4000, 4);
    // The end is exclusive: 100 to 163 holds 63 samples, one fewer than an anchor, and 100 to 164
    // holds exactly 64.
    EXPECT_FALSE(MatchSamplesExactly(loud, 100, 163, loud, 0, shift));  // shorter than an anchor
    EXPECT_TRUE(MatchSamplesExactly(loud, 100, 164, loud, 0, shift));
}

TEST(MatchSamplesExactly, AnchorSkipsSilenceAndEveryRegionSampleMustAgree) {
    const std::vector<int32_t> delivered = IntNoise(6000, 5);
    std::vector<int32_t> returned(delivered.begin() + 2000, delivered.begin() + 4000);
    std::fill(returned.begin(), returned.begin() + 500, 0);
    std::vector<int32_t> source = delivered;
    std::fill(source.begin() + 2000, source.begin() + 2500, 0);  // the delivered file faded in the same way
    int64_t shift = 0;
    // The anchor has to come from after the 500 zeros, but the shift it yields is then checked
    // over the whole region, zeros included.
    ASSERT_TRUE(MatchSamplesExactly(returned, 0, 2000, source, 0, shift));
    EXPECT_EQ(shift, 2000);
    // Leading silence that the delivered file does not share: the region differs.
    EXPECT_FALSE(MatchSamplesExactly(returned, 0, 2000, delivered, 0, shift));
    EXPECT_TRUE(MatchSamplesExactly(returned, 500, 2000, delivered, 0, shift));
    // Flips the lowest bit of the last sample, far behind the anchor, to show that the comparison
    // runs to the region's end and has no tolerance.
    returned[1999] ^= 1;
    EXPECT_FALSE(MatchSamplesExactly(returned, 500, 2000, delivered, 0, shift));
    // A region that would run off the delivered file's start does not match.
    const std::vector<int32_t> head(delivered.begin(), delivered.begin() + 1000);
    // 200 zeros come before the delivered file's first 1000 samples, so the shift is -200. A
    // region from 0 would need delivered index -200, while one from 200 starts at index 0 and
    // matches. A negative shift is therefore valid.
    std::vector<int32_t> longer(200, 0);
    longer.insert(longer.end(), head.begin(), head.end());
    EXPECT_FALSE(MatchSamplesExactly(longer, 0, 1200, delivered, 0, shift));
    EXPECT_TRUE(MatchSamplesExactly(longer, 200, 1200, delivered, 0, shift));
    EXPECT_EQ(shift, -200);
}

TEST(MatchSamplesExactly, RegionHeldTwiceMatchesAtTheShiftNearestTheExpectedOne) {
    const std::vector<int32_t> region = IntNoise(1000, 6);
    std::vector<int32_t> delivered = IntNoise(10000, 7);
    std::copy(region.begin(), region.end(), delivered.begin() + 2000);
    std::copy(region.begin(), region.end(), delivered.begin() + 6000);
    const struct {
        // The copies lie at 2000 and 6000, so 4000 is equally far from both and the lower shift is
        // kept; at 4001 the distances are 2001 and 1999 and the upper one wins. The int64 extremes
        // demand a distance computed without overflow.
        int64_t expected, shift;
    } cases[] = {{0, 2000}, {3999, 2000}, {4000, 2000}, {4001, 6000}, {9000, 6000}, {INT64_MIN, 2000}, {INT64_MAX, 6000}};
    for (const auto& c : cases) {
        int64_t shift = 0;
        ASSERT_TRUE(MatchSamplesExactly(region, 0, 1000, delivered, c.expected, shift)) << c.expected;
        EXPECT_EQ(shift, c.shift) << c.expected;
    }
}

TEST(MatchSamplesExactly, LooksAtTheFirst64AnchorPlacesOnly) {
    const std::vector<int32_t> region = IntNoise(200, 8);
    std::vector<int32_t> delivered;
    // Copies of the anchor alone, then the whole region.
    for (int i = 0; i < 64; ++i) {
        delivered.insert(delivered.end(), region.begin(), region.begin() + 64);
        // Separates the decoys and makes each differ from the region right after its 64 anchor
        // samples, so a decoy uses up one anchor place without matching.
        delivered.push_back(5);
    }
    delivered.insert(delivered.end(), region.begin(), region.end());
    int64_t shift = 0;
    EXPECT_FALSE(MatchSamplesExactly(region, 0, 200, delivered, 0, shift));
    // Removes one decoy of 64 + 1 samples. The true region moves from the 65th anchor place to the
    // 64th, the last one examined, and now starts after 63 decoys at 63 * 65 = 4095.
    delivered.erase(delivered.begin(), delivered.begin() + 65);
    ASSERT_TRUE(MatchSamplesExactly(region, 0, 200, delivered, 0, shift));
    EXPECT_EQ(shift, 63 * 65);
}

// ---- Correlation ----

TEST(NormalisedCrossCorrelation, EqualsPearsonBlockedOrNot) {
    // Query and reference lengths. The first pair has a single lag; the others range from fewer
    // lags than the largest blocks to several blocks of the smaller sizes.
    const struct {
        size_t n, L;
    } sizes[] = {{64, 64}, {64, 300}, {100, 777}, {257, 1000}};
    for (const auto& s : sizes) {
        const std::vector<float> q = RandomFloats(s.n, uint32_t(s.n));
        std::vector<float> r = RandomFloats(s.L, uint32_t(s.L + 1));
        std::copy(q.begin(), q.end(), r.begin() + (s.L - s.n) / 2);  // one perfect match
        // Stops short of the planted copy. For 64 in 300, the first 90 values are flat, so the
        // windows at lags 0 to 26 are wholly constant; with the longer queries no window fits
        // inside the flat part.
        std::fill(r.begin(), r.begin() + std::min<size_t>(s.L - s.n, 90), 0.25f);  // flat windows give 0
        // Block sizes of zero and below must also give the full result, so callers need not check
        // the value.
        for (int64_t block : {int64_t(-5), int64_t(0), int64_t(1), int64_t(7), int64_t(96), int64_t(500), kCorrelationBlockLags}) {
            const std::vector<double> corr = NormalisedCrossCorrelation(q, r, block);
            ASSERT_EQ(corr.size(), s.L - s.n + 1) << s.n << " " << block;
            for (size_t k = 0; k < corr.size(); ++k)
                ASSERT_NEAR(corr[k], Pearson(q, r, k), 2e-5) << s.n << " " << s.L << " " << block << " lag " << k;
        }
        EXPECT_EQ(NormalisedCrossCorrelation(q, r), NormalisedCrossCorrelation(q, r, kCorrelationBlockLags));
    }
}

TEST(NormalisedCrossCorrelation, EmptyWhenShortOrFlat) {
    // The bounds of a usable query: 63 samples are too few, 501 exceed the reference's 500, and a
    // constant one has no variance to divide by. A query as long as the reference is allowed and
    // gives one lag.
    const std::vector<float> r = RandomFloats(500, 9);
    EXPECT_TRUE(NormalisedCrossCorrelation(RandomFloats(63, 10), r).empty());
    EXPECT_TRUE(NormalisedCrossCorrelation(RandomFloats(501, 11), r).empty());
    EXPECT_TRUE(NormalisedCrossCorrelation(std::vector<float>(100, 0.3f), r).empty());
    EXPECT_EQ(NormalisedCrossCorrelation(RandomFloats(500, 12), r).size(), 1u);
}

// ---- Waveform search ----

struct Located {
    std::vector<int32_t> returned, delivered;
};

// delivered: noise; returned: 1000 samples of other noise, then delivered[from, from + length), forward or reversed.
Located CopyOf(int64_t from, int64_t length, bool reversed, uint32_t seed) {
    // The 1000 samples of unrelated noise in front keep returned and delivered positions apart. A
    // forward copy from 12000 starts at returned index 1000 and so has lag 11000; a lag counted
    // from the region's start would show as 12000.
    Located l;
    l.delivered = IntNoise(30000, seed);
    l.returned = IntNoise(1000, seed + 1);
    std::vector<int32_t> region(l.delivered.begin() + from, l.delivered.begin() + from + length);
    if (reversed) std::reverse(region.begin(), region.end());
    l.returned.insert(l.returned.end(), region.begin(), region.end());
    return l;
}

TEST(LocateByWaveform, FindsForwardAndReversedCopiesInTheirPassOnly) {
    for (int64_t block : {int64_t(500), int64_t(4096), kCorrelationBlockLags}) {
        const Located fwd = CopyOf(12000, 5000, false, 20);
        WaveformMatch m = LocateByWaveform(fwd.returned, 1000, 6000, fwd.delivered, 0, 30000, block);
        EXPECT_TRUE(m.found && m.sampleAccurate && !m.reversed) << block;
        EXPECT_EQ(m.lag, 11000) << block;  // delivered index = returned index + lag
        EXPECT_NEAR(m.score, 1.0, 1e-4);
        EXPECT_DOUBLE_EQ(m.score, m.forwardPeak);
        EXPECT_LT(m.reversedPeak, 0.2);
        EXPECT_LT(m.forwardSide, 0.2);
        // An unset side value is -2.0, so anything above -1 shows that a runner-up away from the
        // peak was really measured.
        EXPECT_GT(m.forwardSide, -1.0);

        const Located rev = CopyOf(12000, 5000, true, 30);
        // The search starts at 2000 here, yet the lag expected below is still an index into the
        // whole delivered file, not into the window. For a reversed copy it is where the copy
        // begins.
        m = LocateByWaveform(rev.returned, 1000, 6000, rev.delivered, 2000, 30000, block);
        EXPECT_TRUE(m.found && m.sampleAccurate && m.reversed) << block;
        EXPECT_EQ(m.lag, 12000) << block;  // delivered lag + i holds returned e - 1 - i
        EXPECT_NEAR(m.reversedPeak, 1.0, 1e-4);
        EXPECT_LT(m.forwardPeak, 0.2);
        // Searching from past the copy finds nothing.
        m = LocateByWaveform(rev.returned, 1000, 6000, rev.delivered, 12001, 30000, block);
        EXPECT_FALSE(m.found);
        EXPECT_LT(m.reversedPeak, 0.5);
    }
}

TEST(LocateByWaveform, SearchWindowAndQueryLength) {
    const Located l = CopyOf(12000, 5000, false, 40);
    // The window may end where the copy starts: the reference reaches the region's length past it.
    WaveformMatch m = LocateByWaveform(l.returned, 1000, 6000, l.delivered, 11000, 12000);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.lag, 11000);
    // The window bounds where a copy may start, with its end included: 12000 finds the copy that
    // starts there and 11999 misses it by one.
    m = LocateByWaveform(l.returned, 1000, 6000, l.delivered, 0, 11999);
    EXPECT_FALSE(m.found);
    // Near the delivered file's end the window still ends where it was asked to.
    const Located late = CopyOf(24001, 5000, false, 41);
    // The copy starts at 24001, one past this window's end. There is enough delivered audio to
    // reach it, so only the requested end keeps it out.
    EXPECT_FALSE(LocateByWaveform(late.returned, 1000, 6000, late.delivered, 0, 24000).found);
    m = LocateByWaveform(late.returned, 1000, 6000, late.delivered, 0, 24001);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.lag, 23001);
    // A region of 2047 samples is too short; 2048 is enough.
    EXPECT_EQ(LocateByWaveform(l.returned, 1000, 3047, l.delivered, 0, 30000).forwardPeak, -2.0);
    m = LocateByWaveform(l.returned, 1000, 3048, l.delivered, 0, 30000);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.lag, 11000);
    // A reference shorter than the query.
    m = LocateByWaveform(l.returned, 1000, 6000, l.delivered, 29000, 1 << 30);
    // From 29000 only 1000 delivered samples remain for a region of 5000. Neither pass can run, so
    // both peaks keep -2.0, a value no correlation can take.
    EXPECT_EQ(m.forwardPeak, -2.0);
    EXPECT_EQ(m.reversedPeak, -2.0);
}

TEST(LocateByWaveform, ConstantQueryLeavesBothPeaksUnset) {
    const std::vector<int32_t> returned(5000, 1 << 20);
    const WaveformMatch m = LocateByWaveform(returned, 0, 5000, IntNoise(20000, 50), 0, 20000);
    EXPECT_FALSE(m.found || m.reversed || m.sampleAccurate);
    EXPECT_EQ(m.lag, 0);
    EXPECT_EQ(m.score, 0.0);
    for (double v : {m.forwardPeak, m.reversedPeak, m.forwardSide, m.reversedSide}) EXPECT_EQ(v, -2.0);
}

TEST(LocateByWaveform, LargerPeakWinsAndTheForwardPassOnATie) {
    const std::vector<int32_t> delivered = IntNoise(20000, 60);
    const int64_t n = 4000;
    // Adds a forward copy from 2000 and a reversed one from 12000. Halving the sum keeps it inside
    // int32: 0.5 * 1.7 * 2^30 is below 2^31. With gains 1 and 0.7 the correlations come to about 1
    // / sqrt(1.49) = 0.82 and 0.57, so both pass 0.5 and only their size decides the direction.
    auto mix = [&](double forwardGain, double reversedGain) {
        std::vector<int32_t> q(size_t(n), 0);
        for (int64_t i = 0; i < n; ++i)
            q[size_t(i)] = int32_t(0.5 * (forwardGain * delivered[size_t(2000 + i)] +
                                          reversedGain * delivered[size_t(12000 + n - 1 - i)]));
        return q;
    };
    WaveformMatch m = LocateByWaveform(mix(1.0, 0.7), 0, n, delivered, 0, 20000);
    EXPECT_TRUE(m.found && !m.reversed);
    EXPECT_EQ(m.lag, 2000);
    EXPECT_GT(m.reversedPeak, 0.5);
    EXPECT_DOUBLE_EQ(m.score, m.forwardPeak);
    m = LocateByWaveform(mix(0.7, 1.0), 0, n, delivered, 0, 20000);
    EXPECT_TRUE(m.found && m.reversed);
    EXPECT_EQ(m.lag, 12000);
    EXPECT_GT(m.forwardPeak, 0.5);
    EXPECT_DOUBLE_EQ(m.score, m.reversedPeak);

    // A palindrome: both passes give the very same peak, and the forward one is kept.
    std::vector<int32_t> palindrome(delivered.begin() + 5000, delivered.begin() + 5000 + n / 2);
    palindrome.insert(palindrome.end(), palindrome.rbegin(), palindrome.rend());
    std::vector<int32_t> reference = IntNoise(3000, 61);
    reference.insert(reference.end(), palindrome.begin(), palindrome.end());
    // The reference has 3000 + 4000 samples, so 3000 is the last lag at which the query fits, and
    // the window includes it.
    m = LocateByWaveform(palindrome, 0, n, reference, 0, 3000);
    EXPECT_EQ(m.forwardPeak, m.reversedPeak);
    EXPECT_TRUE(m.found && !m.reversed);
    EXPECT_EQ(m.lag, 3000);
}

TEST(LocateByWaveform, PeakAndSideEqualTheWholeListsAtAnyBlockSize) {
    // References holding the query several times, faint or clear, near or far
    // from each other, so the side value comes from before, after or neither.
    const int64_t n = 2048;
    const std::vector<int32_t> query = IntNoise(size_t(n), 70);
    const struct {
        // The pairs around 1000 test the edge of the zone ignored beside the peak: 1096 and 904
        // are 96 away and do not count as a side value, 1097 and 903 are 97 away and do. Two equal
        // copies at 800 and 2000 leave no clear lead, and the empty list leaves noise alone.
        std::vector<std::pair<int64_t, double>> copies;  // lag, gain over the noise
    } cases[] = {{{{500, 0.5}, {3000, 3.0}}},
                 {{{500, 3.0}, {3000, 0.5}}},
                 {{{1000, 0.8}, {1060, 3.0}}},
                 {{{1000, 3.0}, {1096, 0.9}, {1097, 0.4}}},
                 {{{904, 0.9}, {903, 0.4}, {1000, 3.0}}},
                 {{{800, 3.0}, {2000, 3.0}}},
                 {{}}};
    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        std::vector<int32_t> ref = IntNoise(6000, 71 + uint32_t(ci));
        // Quarters the noise so that a gain of 1 adds a copy as loud as the noise itself. The
        // clamp below keeps the sum within int32 before the cast.
        for (int32_t& s : ref) s /= 4;
        for (const auto& [lag, gain] : cases[ci].copies)
            for (int64_t i = 0; i < n; ++i)
                ref[size_t(lag + i)] = int32_t(std::clamp(ref[size_t(lag + i)] + gain * 0.25 * query[size_t(i)],
                                                          -2e9, 2e9));
        for (int64_t block : {int64_t(1), int64_t(13), int64_t(96), int64_t(97), int64_t(1000), kCorrelationBlockLags}) {
            const std::vector<double> corr = NormalisedCrossCorrelation(AsFloats(query), AsFloats(ref), block);
            ASSERT_EQ(corr.size(), size_t(6000 - n + 1));
            // max_element returns the first of equal maxima, so a tie goes to the lowest lag.
            const size_t p = size_t(std::max_element(corr.begin(), corr.end()) - corr.begin());
            double side = -2.0;
            // Written as k + 96 < p because p - 96 would wrap around in size_t for a peak near the
            // start.
            for (size_t k = 0; k < corr.size(); ++k)
                if (k + 96 < p || k > p + 96) side = std::max(side, corr[k]);
            const WaveformMatch m = LocateByWaveform(query, 0, n, ref, 0, 6000, block);
            // Compared for equality, without a tolerance: searching block by block must give the
            // very values of the whole list made with the same block size.
            EXPECT_EQ(m.forwardPeak, corr[p]) << ci << " " << block;
            EXPECT_EQ(m.forwardSide, side) << ci << " " << block;
            // A match needs a peak of at least 0.5 and a lead of at least 0.15 over the side
            // value. A side value below zero counts as 0, so an unset -2.0 or a negative
            // correlation cannot inflate the lead.
            const bool accepted = corr[p] >= 0.5 && corr[p] - std::max(0.0, side) >= 0.15;
            EXPECT_EQ(m.found, accepted) << ci << " " << block;
            if (accepted) {
                EXPECT_EQ(m.lag, int64_t(p));
            }
        }
    }
}

// ---- Memory running out ----

// Runs work with the address space held to what is mapped now plus headroom.
template <typename Work>
void WithAddressSpaceHeadroom(size_t headroom, Work work) {
    // Saves the current limit, lowers it around work and puts it back. The ASSERT macros return
    // from the function on failure, so it has to return void. work must return normally, since the
    // restore is a plain statement after it.
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &was), 0);
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t mappedKiB = 0;
    // The kernel gives the size as text in kB. substr(7) drops the "VmSize:" label, and stoul
    // skips the blanks and stops at the unit.
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) mappedKiB = std::stoul(line.substr(7));
    ASSERT_GT(mappedKiB, 0u);
    rlimit tight = was;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards without privileges.
    tight.rlim_cur = rlim_t(mappedKiB * 1024 + headroom);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    work();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &was), 0);
}

// Each headroom runs out at another allocation of the correlation: the
// result is then no correlation at all, never a partial one or a crash. 0
// when every result was one or the other and both were seen.
int CorrelateShortOfMemory() {
    // The 131072 + 2 * 20000 delivered samples give 151073 lags, more than one block of 131072, so
    // memory can also run short after part of the work is done. The copy lies at 100000.
    const int64_t n = 20000, block = int64_t{1} << 17;
    const std::vector<int32_t> delivered = IntNoise(size_t(block + 2 * n), 80);
    const std::vector<int32_t> returned(delivered.begin() + 100000, delivered.begin() + 100000 + n);
    const std::vector<float> query = AsFloats(returned), reference = AsFloats(delivered);
    bool ok = true;
    int failed = 0, located = 0;
    // Headroom grows from 0 to 8 MiB in steps of 512 KiB. Inputs are built beforehand, so the
    // limit bears on the correlation calls and not on the setup.
    for (size_t step = 0; step <= 16; ++step) {
        WaveformMatch m;
        std::vector<double> corr;
        WithAddressSpaceHeadroom(step << 19, [&] {
            m = LocateByWaveform(returned, 0, n, delivered, 0, int64_t(delivered.size()), block);
            corr = NormalisedCrossCorrelation(query, reference, block);
        });
        // All four values must still be unset: a single one filled in would mean that a pass had
        // left a partial result behind.
        const bool none = !m.found && m.forwardPeak == -2.0 && m.reversedPeak == -2.0 && m.forwardSide == -2.0 &&
                          m.reversedSide == -2.0;
        const bool found = m.found && !m.reversed && m.lag == 100000;
        ok &= none || found;
        // The list may be empty or complete with its peak in place; a shorter list counts as a
        // failure.
        ok &= corr.empty() || (corr.size() == delivered.size() - size_t(n) + 1 && corr[100000] > 0.999);
        failed += none;
        located += found;
    }
    std::fprintf(stderr, "no correlation %d, located %d\n", failed, located);
    // Both outcomes must occur. If each step failed or each succeeded, the headrooms would have
    // missed the point where memory runs out and the test would prove nothing.
    return ok && failed > 0 && located > 0 ? 0 : 1;
}

// In a freshly started child process, so the limit touches no other test
// and no memory that earlier tests freed but kept mapped meets the need.
TEST(CorrelationOutOfMemory, GivesNoCorrelationInsteadOfThrowing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator reports running out itself instead of throwing";
#endif
    // The threadsafe style runs the test program anew for the child instead of only forking. It is
    // a global flag, so the earlier value is saved here and put back for the tests that follow.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _Exit ends the child at once with the function's result as its exit code, without running
    // exit handlers or static destructors.
    EXPECT_EXIT(std::_Exit(CorrelateShortOfMemory()), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace

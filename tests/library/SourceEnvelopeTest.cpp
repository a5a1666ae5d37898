/*
 * Profiles WAV files built from simple formulas and compares the sounding regions and energy bins
 * with values worked out by hand. LoadSourceEnvelope gives the regions with their peak and
 * transient flag; LoadSourceEnergyBins gives the level over time. Bins are cached for the whole
 * process, so a ProfileCaches object at the top of a test or loop round keeps results from leaking
 * into the next. The channel order preference is shared in the same way and is set back by the
 * test that changes it.
 */
#include "library/SourceEnvelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "library/ChannelRoles.h"
#include "tests/library/WavFixture.h"

namespace {

using wavfixture::WriteSignal;

constexpr double kPi = 3.14159265358979323846;

// Clears on entry and again on exit. The destructor also runs when a failed ASSERT leaves the test
// early.
struct ProfileCaches {
    ProfileCaches() { ClearSourceProfileCaches(); }
    ~ProfileCaches() { ClearSourceProfileCaches(); }
};

// The phase is computed in double and narrowed only at the end, so it stays accurate at high
// sample numbers.
float Sine(int64_t k, int rate, double hz, double amplitude) {
    return static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(k) / rate));
}

}  // namespace

TEST(SourceEnvelope, TenMinutesAreProfiledOverTheirFirstFive) {
    ProfileCaches caches;
    libtest::TempDir dir;
    // A low rate keeps ten minutes down to 600,000 samples.
    const int rate = 1000;
    const std::string path = dir.File("long.wav");
    // Louder after 300 s: that half must not reach the bins.
    ASSERT_TRUE(WriteSignal(path, 1, rate, int64_t(600) * rate, [](int64_t k, int) {
        return Sine(k, rate, 100.0, k < int64_t(300) * rate ? 0.3 : 0.9);
    }));
    std::vector<SoundRegion> regions = LoadSourceEnvelope(path, 600.0f, kSourceShortestRegion);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_FLOAT_EQ(regions[0].start, 0.0f);
    EXPECT_FLOAT_EQ(regions[0].end, 600.0f);  // still sounding where the analysis stops
    EXPECT_EQ(regions[0].transient, 0);

    std::vector<float> bins = LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond);
    // Five minutes at 20 bins a second make 6,000; the full ten minutes would make 12,000.
    ASSERT_EQ(bins.size(), 6000u);
    // A sine's RMS is its amplitude over the square root of two, here 0.212. Had the louder half
    // reached the last bin, it would be near 0.636.
    EXPECT_NEAR(bins.front(), 0.3 / std::sqrt(2.0), 2e-3);
    EXPECT_NEAR(bins.back(), 0.3 / std::sqrt(2.0), 2e-3);
}

TEST(SourceEnvelope, SilenceHasNoRegionsButCachedZeroBinsUntilACacheClear) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const std::string path = dir.File("quiet.wav");
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 4800, [](int64_t, int) { return 0.0f; }));
    EXPECT_TRUE(LoadSourceEnvelope(path, 0.1f, kSourceShortestRegion).empty());
    std::vector<float> bins = LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond);
    ASSERT_EQ(bins.size(), 2u);
    EXPECT_EQ(bins, std::vector<float>(2, 0.0f));

    // The same path now sounds: regions were not cached, bins were.
    ASSERT_TRUE(WriteSignal(path, 1, 48000, 4800, [](int64_t k, int) { return Sine(k, 48000, 440.0, 0.5); }));
    EXPECT_EQ(LoadSourceEnvelope(path, 0.1f, kSourceShortestRegion).size(), 1u);
    // The zeros are out of date but expected: rewriting a file does not drop its cached bins, only
    // a cache clear does.
    EXPECT_EQ(LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond), std::vector<float>(2, 0.0f));

    ClearSourceProfileCaches();
    bins = LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond);
    ASSERT_EQ(bins.size(), 2u);
    // A sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_GT(bins[0], 0.3f);

    // An unreadable file gives no bins at all, whereas silence gives bins of zero.
    EXPECT_TRUE(LoadSourceEnvelope(dir.File("none.wav"), 1.0f, kSourceShortestRegion).empty());
    EXPECT_TRUE(LoadSourceEnergyBins(dir.File("none.wav"), kSourceEnergyBinsPerSecond).empty());
}

TEST(SourceEnvelope, TheLowFrequencyChannelCountsForBinsOnly) {
    const std::vector<int> wave51 = {SF_CHANNEL_MAP_LEFT,         SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                     SF_CHANNEL_MAP_LFE,          SF_CHANNEL_MAP_REAR_LEFT,
                                     SF_CHANNEL_MAP_REAR_RIGHT};
    struct Case {
        const char* name;
        std::vector<int> map;  // empty: the channel order preference decides
        int order;
        bool hasRegions;
    };
    // Only channel 3 sounds.
    const Case cases[] = {{"mapped_lfe", wave51, kChannelOrderFilm, false},
                          {"wave_order_lfe", {}, 0, false},
                          {"film_order_surround", {}, kChannelOrderFilm, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileCaches caches;
        // Has to be set before the file is profiled, since it decides what channel 3 of an
        // unmapped file is.
        SetChannelOrderFallback(c.order);
        libtest::TempDir dir;
        const std::string path = dir.File(std::string(c.name) + ".wav");
        // A plain WAV header has no place for a channel map, so the mapped case is written as
        // WAVEX.
        ASSERT_TRUE(WriteSignal(
            path, 6, 48000, 24000, [](int64_t k, int ch) { return ch == 3 ? Sine(k, 48000, 60.0, 0.5) : 0.0f; },
            c.map, c.map.empty() ? SF_FORMAT_WAV | SF_FORMAT_PCM_16 : SF_FORMAT_WAVEX | SF_FORMAT_PCM_16));
        EXPECT_EQ(!LoadSourceEnvelope(path, 0.5f, kSourceShortestRegion).empty(), c.hasRegions);
        std::vector<float> bins = LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond);
        ASSERT_EQ(bins.size(), 10u);
        // The RMS of 0.354 shared among six channels is about 0.059, well above the limit in all
        // three cases.
        EXPECT_GT(bins[5], 0.02f);  // mean over six channels of a 0.5 sine
    }
    SetChannelOrderFallback(0);
}

TEST(SourceEnvelope, AHitThatDecaysIsATransientASwellIsNot) {
    struct Case {
        const char* name;
        float peakAt;   // seconds
        float sustain;  // level the decay stops at
        uint8_t transient;
    };
    // A transient needs both an early peak and a decay: the swell lacks the first, the sustained
    // sound the second.
    const Case cases[] = {{"hit", 0.0f, 0.0f, 1}, {"swell", 0.1f, 0.0f, 0}, {"peaks at once, then sustains", 0.0f, 0.5f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileCaches caches;
        libtest::TempDir dir;
        const std::string path = dir.File(std::string(c.name) + ".wav");
        const float peakAt = c.peakAt, sustain = c.sustain;
        ASSERT_TRUE(WriteSignal(path, 1, 48000, 48000, [peakAt, sustain](int64_t k, int) {
            const double t = static_cast<double>(k) / 48000.0;
            const double level =
                t < peakAt ? t / peakAt : std::max<double>(sustain, std::exp(-(t - peakAt) * 12.0));
            return Sine(k, 48000, 220.0, 0.9 * level);
        }));
        std::vector<SoundRegion> regions = LoadSourceEnvelope(path, 1.0f, kSourceShortestRegion);
        ASSERT_FALSE(regions.empty());
        EXPECT_EQ(regions[0].transient, c.transient);
        EXPECT_LE(regions[0].peak, 1.0f);
    }
}

TEST(SourceEnvelope, OneSecondAt48kHasNinetyOneWindowsAndARunOfFour) {
    struct Case {
        const char* name;
        int64_t from, to;  // the only sounding samples
        bool region;       // a run of at least four windows
        bool seen;         // some window holds the sound
    };
    // The cases fit windows of 1,024 samples starting every 512. Samples 10,240 to 11,264 touch
    // windows 19 to 21, and going on to 11,776 adds window 22. The last of 91 windows starts at
    // 46,080 and ends at 47,104, before the sound of the final case begins.
    const Case cases[] = {
        {"three_windows", 10240, 11264, false, true},
        {"four_windows", 10240, 11776, true, true},
        {"last_window", 46600, 47100, false, true},
        {"after_the_last_window", 47200, 48000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileCaches caches;
        libtest::TempDir dir;
        const std::string path = dir.File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteSignal(path, 1, 48000, 48000, [&c](int64_t k, int) {
            return k >= c.from && k < c.to ? Sine(k, 48000, 1000.0, 0.5) : 0.0f;
        }));
        std::vector<SoundRegion> regions = LoadSourceEnvelope(path, 1.0f, kSourceShortestRegion);
        ASSERT_EQ(regions.size(), 1u);
        if (c.region) {
            // The region runs from the start of window 19 to the start of window 23: 0.2027 s to
            // 0.2453 s.
            EXPECT_NEAR(regions[0].start, 19 * 512 / 48000.0, 1e-6);
            EXPECT_NEAR(regions[0].end, 23 * 512 / 48000.0, 1e-6);
        } else {
            // No run is long enough at any threshold: the whole sound.
            EXPECT_FLOAT_EQ(regions[0].start, 0.0f);
            EXPECT_FLOAT_EQ(regions[0].end, 1.0f);
            // A peak of zero tells that no window heard the sound, although the file still gets
            // its one region.
            EXPECT_EQ(regions[0].peak > 0.0f, c.seen);
        }
    }
}

TEST(SourceEnvelope, AHundredthOfASecondGivesOneBin) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const std::string path = dir.File("blip.wav");
    // The signs differ on purpose: a signed mean would give 0.125 and not 0.375. The 480 frames
    // fill only a fifth of a bin, yet one bin is returned.
    ASSERT_TRUE(WriteSignal(path, 2, 48000, 480, [](int64_t, int ch) { return ch == 0 ? 0.5f : -0.25f; }));
    std::vector<float> bins = LoadSourceEnergyBins(path, kSourceEnergyBinsPerSecond);
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_NEAR(bins[0], 0.375f, 1e-3f);  // mean of the absolute values over both channels
}

TEST(SourceEnvelope, ACancelledPassEndsEmptyAndLeavesNothingCached) {
    ProfileCaches caches;
    libtest::TempDir dir;
    const std::string path = dir.File("hit.wav");
    ASSERT_TRUE(WriteSignal(path, 1, 8000, 8000, [](int64_t k, int) { return Sine(k, 8000, 200.0, 0.5); }));
    std::atomic<bool> cancel{true};
    // The flag is set before the call. The empty result looks the same as silence, so a caller has
    // to check its own flag to tell them apart.
    EXPECT_TRUE(LoadSourceEnvelope(path, 1.0f, kSourceShortestRegion, &cancel).empty());
    cancel.store(false);
    EXPECT_FALSE(LoadSourceEnvelope(path, 1.0f, kSourceShortestRegion, &cancel).empty());  // measured afresh
}

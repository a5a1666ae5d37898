/*
 * Checks the conversion between a band spectrum in floating point dB and its compact stored form,
 * in both directions. FillDeconProfile writes levels as 16-bit hundredths of a dB, and
 * MakeDeconSpectrum rebuilds a spectrum or returns nothing if the record is incomplete. The final
 * test checks that rebalancing voices starts no analysis thread.
 */
#include "engine/DeconEQ.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "engine/AudioMixerState.h"
#include "library/AnalysisCache.h"

namespace {

DeconEQ::Spectrum TwoFrames() {
    DeconEQ::Spectrum s;
    s.frameSeconds = 0.05f;
    s.frameCount = 2;
    s.frameLevels.assign(2 * DeconEQ::kBands, -12.345f);
    s.bandLevels.assign(DeconEQ::kBands, -6.0f);
    return s;
}

}  // namespace

TEST(FillDeconProfile, StoresHundredthsClampedWithUnknownsLow) {
    DeconEQ::Spectrum s = TwoFrames();
    struct Case {
        float db;
        int16_t stored;
    } cases[] = {{400.0f, 32000},
                 {-400.0f, -32000},
                 {-std::numeric_limits<float>::infinity(), -20000},
                 {std::numeric_limits<float>::quiet_NaN(), -20000},
                 {-0.005f, -1},  // halves away from zero
                 {12.344f, 1234}};
    for (size_t i = 0; i < std::size(cases); ++i) s.bandLevels[i] = cases[i].db;
    AnalysisArrays record;
    FillDeconProfile(&s, record);
    // The frame duration is kept as the bit pattern of a float in an integer field, so it must be
    // read back with bit_cast, not converted.
    EXPECT_EQ(std::bit_cast<float>(record.spectrumLead), 0.05f);
    ASSERT_EQ(record.spectrumFrames.size(), 62u);
    EXPECT_EQ(record.spectrumFrames[61], -1235);
    ASSERT_EQ(record.spectrumAverages.size(), 31u);
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(record.spectrumAverages[i], cases[i].stored) << i;

    // And back: hundredths of a dB again.
    std::shared_ptr<DeconEQ::Spectrum> back = MakeDeconSpectrum(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frameCount, 2);
    // The round trip is lossy: -12.345 is stored as -1235 and returns as -12.35, and the clamped
    // 400 dB returns as 320.
    EXPECT_FLOAT_EQ(back->frameLevels[0], -12.35f);
    EXPECT_FLOAT_EQ(back->bandLevels[0], 320.0f);
}

TEST(FillDeconProfile, AbsentOrMalformedSpectrumClearsTheStoredForm) {
    DeconEQ::Spectrum s = TwoFrames();
    AnalysisArrays record;
    FillDeconProfile(&s, record);
    // A null spectrum is valid input and wipes what the previous call stored, so no old profile
    // survives in a reused record.
    FillDeconProfile(nullptr, record);
    EXPECT_EQ(record.spectrumLead, 0);
    EXPECT_TRUE(record.spectrumFrames.empty() && record.spectrumAverages.empty());
    s.frameLevels.pop_back();
    FillDeconProfile(&s, record);
    EXPECT_EQ(record.spectrumLead, 0);
}

TEST(MakeDeconSpectrum, NeedsWholeFramesAllBandsAndADuration) {
    const DeconEQ::Spectrum s = TwoFrames();
    AnalysisArrays good;
    FillDeconProfile(&s, good);
    ASSERT_TRUE(MakeDeconSpectrum(good));
    AnalysisArrays partial = good;
    // 61 values are not a multiple of the 31 bands, so the second frame would be incomplete.
    partial.spectrumFrames.resize(62 - 1);
    EXPECT_FALSE(MakeDeconSpectrum(partial));
    AnalysisArrays fewBands = good;
    fewBands.spectrumAverages.pop_back();
    EXPECT_FALSE(MakeDeconSpectrum(fewBands));
    AnalysisArrays noDuration = good;
    // Zero bits are also the float 0.0, so a cleared record reads as having no frame duration.
    noDuration.spectrumLead = 0;
    EXPECT_FALSE(MakeDeconSpectrum(noDuration));
    AnalysisArrays noFrames = good;
    noFrames.spectrumFrames.clear();
    EXPECT_FALSE(MakeDeconSpectrum(noFrames));
}

TEST(DeconEQ, TheSwitchStaysOffAndNoAnalysisThreadStarts) {
    AudioMixerState engine;
    EXPECT_EQ(engine.deconflictSwitch, 0);
    engine.RebalanceVoices(true);
    EXPECT_FALSE(engine.deconThread.joinable());
    // Stopping must also work when no thread was started, as joining a std::thread that is not
    // joinable throws.
    engine.StopDeconEQ();
}

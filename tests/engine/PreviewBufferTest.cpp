/*
 * Tests how a sound is levelled and handed to the audio thread for previewing. A load measures the
 * interleaved samples, picks one gain for all channels and writes the result into one of three
 * slots, then makes that slot current. The gain aims at a target loudness, but is limited by a 12
 * dB raise and by a peak of 0.891. The tests therefore find their result through previewCurrent
 * after each load, never through a fixed slot number.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engine/AudioMixerState.h"
#include "library/Loudness.h"

namespace {

// Samples are interleaved, and each channel carries the same 997 Hz sine. One channel can thus
// stand for all when loudness is worked out.
std::vector<float> PreviewSine(double amplitude, int rate, int frames, int channels = 1) {
    std::vector<float> v((size_t)frames * channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[(size_t)i * channels + c] = (float)(amplitude * std::sin(2 * std::numbers::pi * 997.0 * i / rate));
    return v;
}

// Measures a single channel; for more channels the caller has to add their weights itself.
float Loudness(const std::vector<float>& mono, int rate) {
    return IntegratedLoudness(mono.data(), nullptr, (int64_t)mono.size(), rate);
}

float Peak(const std::vector<float>& v) {
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

// Reaching the target would take 20 dB, so the cap decides and the sound ends near -28 LUFS. A
// single channel without given roles gets role 2.
TEST(PreviewBuffer, QuietSoundIsRaisedByAtMost12dB) {
    AudioMixerState engine;
    const auto quiet = PreviewSine(0.0141, 48000, 48000 * 2);  // about -40 LUFS, 20 dB below the target
    const float before = Loudness(quiet, 48000);
    ASSERT_NEAR(before, -40.0f, 0.5f);
    engine.LoadPreviewBufferMono(quiet.data(), quiet.size(), 48000);
    const PreviewSlot& slot = engine.previewSlots[engine.previewCurrent.load()];
    EXPECT_NEAR(Loudness(slot.samples, 48000) - before, 12.0f, 0.01f);
    EXPECT_EQ(slot.channels, 1);
    EXPECT_EQ(slot.roles[0], 2);
}

TEST(PreviewBuffer, LoudPeakIsHeldAt0891) {
    // The click is in the first channel only: the other channel must not
    // dilute it.
    for (int channels : {1, 2}) {
        AudioMixerState engine;
        std::vector<float> s = PreviewSine(0.001, 48000, 48000, channels);  // quiet body ...
        s[1000 * channels] = 0.95f;                                  // ... with one loud click
        engine.LoadPreviewBuffer(s.data(), s.size(), 48000, channels, nullptr);
        // The body alone would ask for the full 12 dB, about 3.98 times, and lift the click to
        // 3.78. The peak limit wins and even lowers the sound: 0.891 / 0.95 is a gain of about
        // 0.94.
        EXPECT_NEAR(Peak(engine.previewSlots[engine.previewCurrent.load()].samples), 0.891f, 1e-5) << channels;
    }
}

TEST(PreviewBuffer, LfeIsLeftOutOfTheMeasurement) {
    const int rate = 48000, frames = rate;
    const int32_t roles[6] = {0, 1, 2, 3, 4, 5};
    std::vector<float> withLfe = PreviewSine(0.02, rate, frames, 6), without = withLfe;
    for (int i = 0; i < frames; ++i) {
        // The LFE is five times as strong as the other channels, so counting it would visibly
        // change the gain. Raised by about 9 dB it peaks near 0.29, well under the peak limit,
        // which therefore cannot cause a difference either.
        withLfe[(size_t)i * 6 + 3] = 0.1f * (float)std::sin(2 * std::numbers::pi * 50.0 * i / rate);
        without[(size_t)i * 6 + 3] = 0.0f;
    }
    AudioMixerState a, b;
    a.LoadPreviewBuffer(withLfe.data(), withLfe.size(), rate, 6, roles);
    b.LoadPreviewBuffer(without.data(), without.size(), rate, 6, roles);
    const auto& sa = a.previewSlots[a.previewCurrent.load()].samples;
    const auto& sb = b.previewSlots[b.previewCurrent.load()].samples;
    // Index 600 is frame 100 of channel 0, where both inputs are equal. Equal outputs there mean
    // equal gains.
    EXPECT_FLOAT_EQ(sa[6 * 100], sb[6 * 100]);  // same gain on the left channel
    EXPECT_EQ(a.previewSlots[a.previewCurrent.load()].roles[3], 3);
}

// Channel powers add up, the side surrounds 1.41 times, the LFE not at all:
// each layout lands on the target whatever its channel count.
TEST(PreviewBuffer, EveryLayoutLandsOnTheTarget) {
    // The level of 0.05 keeps each layout clear of the limits: mono needs about 9 dB, less than
    // the 12 dB cap, and louder sums need less.
    struct Case {
        int channels;
        std::vector<int32_t> roles;  // empty: the defaults
        double weightSum;            // what one channel's power counts for in all of them
    };
    const Case cases[] = {
        {1, {}, 1.0},
        {2, {}, 2.0},
        {6, {0, 1, 2, 3, 4, 5}, 3.0 + 2 * 1.41},
        {4, {0, 1, 10, 11}, 4.0},
    };
    const int rate = 48000;
    AudioMixerState engine;
    for (const Case& c : cases) {
        const auto s = PreviewSine(0.05, rate, rate * 2, c.channels);
        engine.LoadPreviewBuffer(s.data(), s.size(), rate, c.channels, c.roles.empty() ? nullptr : c.roles.data());
        const auto& out = engine.previewSlots[engine.previewCurrent.load()].samples;
        std::vector<float> first(out.size() / c.channels);
        for (size_t i = 0; i < first.size(); ++i) first[i] = out[i * c.channels];
        // Adds the weights in decibels to the loudness of one channel. For six channels the sum is
        // 3 + 2.82 = 5.82, or 7.65 dB; roles 10 and 11 count once, not 1.41 times.
        const float total = Loudness(first, rate) + 10.0f * (float)std::log10(c.weightSum);
        EXPECT_NEAR(total, engine.previewTargetLufs, 0.05f) << c.channels << " channels";
    }
}

// At about -103 LUFS no part of the sound passes the loudness gate, so a gated measurement has
// nothing to average. The sound must still be raised, here by a factor of about 3.98.
TEST(PreviewBuffer, AllBelowGateUsesMeanSquare) {
    AudioMixerState engine;
    const auto faint = PreviewSine(1e-5, 48000, 48000);  // below -70 LUFS
    engine.LoadPreviewBufferMono(faint.data(), faint.size(), 48000);
    const auto& out = engine.previewSlots[engine.previewCurrent.load()].samples;
    EXPECT_NEAR(out[100] / faint[100], std::pow(10.0f, 12.0f / 20.0f), 1e-3);  // raised, capped at 12 dB
}

TEST(PreviewBuffer, PublishesIntoSlotsTheAudioThreadIsNotReading) {
    AudioMixerState engine;
    engine.sampleRate = 48000;
    const auto s = PreviewSine(0.1, 24000, 2400, 2);
    // Slot 1 is marked as being read, which leaves slots 0 and 2 for the three loads. The value 9
    // in it would be gone if a load had written there.
    engine.previewReading.store(1);
    engine.previewSlots[1].samples = {9.0f};
    const uint32_t generation = engine.previewGeneration.load();
    int seen[3] = {};
    for (int i = 0; i < 3; ++i) {
        engine.LoadPreviewBuffer(s.data(), s.size(), 24000, 2, nullptr);
        const int current = engine.previewCurrent.load();
        EXPECT_NE(current, 1);
        ++seen[current];
        EXPECT_EQ(engine.previewLength.load(), 4800);  // 2400 frames at 24 kHz for a 48 kHz engine
        // Each load starts again from the beginning and raises the generation by one. The samples
        // keep their own rate of 24 kHz, while the length is counted in engine frames.
        EXPECT_EQ(engine.previewPosition.load(), 0);
        EXPECT_EQ(engine.previewRate.load(), 24000);
    }
    EXPECT_EQ(seen[0] + seen[2], 3);
    EXPECT_EQ(engine.previewSlots[1].samples, std::vector<float>{9.0f});
    EXPECT_EQ(engine.previewGeneration.load(), generation + 3);
    const PreviewSlot& slot = engine.previewSlots[engine.previewCurrent.load()];
    EXPECT_EQ(slot.roles[0], 0);
    EXPECT_EQ(slot.roles[1], 1);
    // Two channels fill roles 0 and 1; the entry after them holds 12.
    EXPECT_EQ(slot.roles[2], 12);
}

TEST(PreviewBuffer, TooFewSamplesPublishNothing) {
    AudioMixerState engine;
    const float three[3] = {0.1f, 0.2f, 0.3f};
    engine.previewLength.store(77);
    engine.LoadPreviewBuffer(three, 3, 48000, 4, nullptr);
    // Three samples do not fill one frame of four channels. The earlier length is cleared all the
    // same, but the generation stays, as no new sound was published.
    EXPECT_EQ(engine.previewLength.load(), 0);
    EXPECT_EQ(engine.previewGeneration.load(), 0u);
    engine.LoadPreviewBuffer(three, 3, 48000, 2, nullptr);  // one whole frame, the odd sample is cut
    EXPECT_EQ(engine.previewSlots[engine.previewCurrent.load()].samples.size(), 2u);
    engine.LoadPreviewBuffer(three, 3, 48000, 0, nullptr);  // no channel count reads as one
    EXPECT_EQ(engine.previewSlots[engine.previewCurrent.load()].channels, 1);
}

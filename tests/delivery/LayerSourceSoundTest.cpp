/*
 * Checks two questions asked about a layer: whether the source audio it would play holds any
 * sound, and whether its plan plays anything at all. One generated stereo file, silent up to one
 * second and sounding after it on one channel, lets each case be decided by where its range falls.
 * The first test asks about plain ranges of the file, the second about layers whose mode decides
 * which ranges count.
 */
#include "delivery/LayerSourceSound.h"

#include <gtest/gtest.h>

#include "core/ResultBlock.h"
#include "tests/library/TempDir.h"
#include "tests/library/WavFixture.h"

namespace layer_source_sound_test {

constexpr int kRate = 1000;

// Two seconds of stereo: silence for the first, then the right channel alone sounds.
std::string HalfSilentSource(const libtest::TempDir& dir) {
    const std::string path = dir.File("half.wav");
    EXPECT_TRUE(wavfixture::WriteSignal(path, 2, kRate, 2 * kRate,
                                        [](int64_t i, int c) { return i >= kRate && c == 1 ? 0.25f : 0.0f; }));
    return path;
}

// One scatter slice. The member is an index into the layer's scatter sources, and either gain at
// zero silences the hit.
ScatterHit Hit(float start, float length, float gain, uint16_t member = 0, float density = 1.0f) {
    ScatterHit hit;
    hit.sliceStart = start;
    hit.sliceLength = length;
    hit.gain = gain;
    hit.member = member;
    hit.densityGain = density;
    return hit;
}

// The end is exclusive: 0.5 s from 0.5 stops just before the first sounding frame, and one
// millisecond more takes it in. A duration of zero or less runs to the end of the file, and one
// shorter than a frame still reads a frame.
TEST(LayerSourceSound, ARangeSoundsWhenAnyChannelHoldsASampleOtherThanZero) {
    libtest::TempDir dir;
    const std::string path = HalfSilentSource(dir);
    struct Case {
        double offset, duration;
        bool sounds;
    } const cases[] = {
        {0.0, 1.0, false}, {0.5, 0.5, false}, {0.5, 0.501, true}, {1.5, 0.1, true},
        {0.0, 0.0, true},  {0.999, -1.0, true}, {2.5, 1.0, false}, {-1.0, 1.0, false}, {1.0, 0.0005, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SourceRangeSounds(path, c.offset, c.duration), c.sounds) << c.offset << " " << c.duration;
    // A file that cannot be found counts as silent, even when asked for its whole length.
    EXPECT_FALSE(SourceRangeSounds(dir.File("gone.wav"), 0.0, 0.0));
    EXPECT_FALSE(SourceRangeSounds("", 0.0, 0.0));
}

TEST(LayerSourceSound, ALayerIsJudgedByTheRangesItsPlanPlays) {
    libtest::TempDir dir;
    const std::string path = HalfSilentSource(dir);
    const auto plain = [&](int32_t mode, float offset, float duration) {
        ResultBlock layer;
        layer.procMode = mode;
        layer.filepath = path;
        layer.sourceOffset = offset;
        layer.sourceDuration = duration;
        return layer;
    };
    const auto scatter = [&](std::vector<ScatterHit> hits) {
        // This region would sound, so a scatter layer reported silent proves that it was ignored.
        ResultBlock layer = plain(ProcScatter, 1.0f, 1.0f);  // its own region is no part of its plan
        // Member 0 is a file that does not exist and member 1 the half-silent one; there is no
        // member 2.
        layer.scatterSources = {ScatterSource{dir.File("gone.wav"), "", "gone"}, ScatterSource{path, "", "half"}};
        layer.scatterHits = std::move(hits);
        return layer;
    };
    // Its own region is silent, so only the bands can make it sound. The high band covers 1.2 to
    // 1.7 s; moved to 0.1 in the quiet copy, it ends at 0.6 s.
    ResultBlock alloy = plain(ProcAlloy, 0.0f, 1.0f);
    alloy.alloyMid = AlloyBandRef{path, "", 0.2f, 0.5f, "mid"};
    alloy.alloyHigh = AlloyBandRef{path, "", 1.2f, 0.5f, "high"};
    ResultBlock quietAlloy = alloy;
    quietAlloy.alloyHigh.offset = 0.1f;
    struct Case {
        const char* what;
        ResultBlock layer;
        // Not opposites: silent slices or a missing source give false for both, because hits are
        // still planned. Only a scatter with no hit that has both length and gain plays nothing.
        bool sounds, playsNothing;
    } const cases[] = {
        {"plain, silent region", plain(ProcPlain, 0.0f, 1.0f), false, false},
        {"plain, into the sound", plain(ProcPlain, 0.5f, 1.0f), true, false},
        {"fill, on to the end", plain(ProcFill, 0.0f, 0.5f), true, false},
        {"alloy, a band sounds", alloy, true, false},
        {"alloy, every band silent", quietAlloy, false, false},
        {"scatter, no hits", scatter({}), false, true},
        {"scatter, silent slices", scatter({Hit(0.1f, 0.3f, 1.0f, 1), Hit(0.5f, 0.4f, 1.0f, 1)}), false, false},
        {"scatter, a sounding slice", scatter({Hit(0.1f, 0.3f, 1.0f, 1), Hit(0.8f, 0.3f, 1.0f, 1)}), true, false},
        {"scatter, a slice inside another keeps the outer end", scatter({Hit(0.8f, 0.25f, 1.0f, 1), Hit(0.85f, 0.05f, 1.0f, 1)}),
         true, false},
        {"scatter, the sound in the missing member", scatter({Hit(1.5f, 0.3f, 1.0f, 0)}), false, false},
        {"scatter, a member it does not have", scatter({Hit(1.5f, 0.3f, 1.0f, 2)}), false, false},
        {"scatter, only silent hits", scatter({Hit(1.5f, 0.3f, 0.0f, 1), Hit(1.5f, 0.3f, 1.0f, 1, 0.0f)}), false,
         true},
        {"scatter, hits of no length", scatter({Hit(1.5f, 0.0f, 1.0f, 1)}), false, true},
    };
    // In the nested case the outer slice ends at 1.05 s and the inner at 0.90 s; taking the later
    // slice's end would miss the sound that begins at 1.0 s.
    for (const Case& c : cases) {
        EXPECT_EQ(LayerSourcesSound(c.layer), c.sounds) << c.what;
        EXPECT_EQ(LayerPlaysNothing(c.layer), c.playsNothing) << c.what;
    }
}

}  // namespace layer_source_sound_test

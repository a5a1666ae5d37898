/*
 * Checks how AudioMixerState turns a ResultBlock into CachedAudio voices: their length, gain,
 * pitch, fill chunks, and whether they stream. The tests write short sine files to a temporary
 * directory, render a layer through RenderBlock, then inspect both the voices and the layer,
 * because rendering writes results back into the layer. GoogleTest builds a fresh fixture for each
 * test, so engine switches set in one do not reach the next. Expected frame counts such as 24000
 * for half a second rely on kRate being 48000.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/ShapeType.h"
#include "engine/AudioMixerState.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/engine/TestRate.h"

namespace {

class BlockRenderTest : public ::testing::Test {
protected:
    // Renders the layer into the test's list; events may be empty.
    std::vector<CachedAudio> Render(ResultBlock& layer, const std::vector<SyncEvent>& events = {}) {
        std::vector<CachedAudio> out;
        engine_.RenderBlock(layer, 0, kRate, events.data(), static_cast<int>(events.size()), 0, 0, false,
                            &out);
        return out;
    }

    ResultBlock PlainLayer(const std::string& path, float seconds) {
        ResultBlock layer;
        layer.filepath = path;
        layer.duration = layer.sourceDuration = seconds;
        // With -1 the layer belongs to no event, so it can be rendered with an empty event list.
        layer.eventIdx = -1;
        return layer;
    }

    std::string SineFile(const std::string& name, float amplitude, int64_t frames) {
        std::vector<float> samples = sinefixture::Sine(441.0, frames);
        for (float& s : samples) s *= amplitude;
        return pagedtest::WriteFloatWav(dir_, name, samples);
    }

    static float Peak(const std::vector<float>& samples) {
        float peak = 0.0f;
        for (float s : samples) peak = std::max(peak, std::fabs(s));
        return peak;
    }

    AudioMixerState engine_;
    wavfixture::TempDir dir_;
};

TEST_F(BlockRenderTest, APlaceholderSoundsSilentAndALayerWithoutPathGivesNoVoice) {
    ResultBlock placeholder;
    placeholder.isSketch = true;
    placeholder.duration = 0.5f;
    placeholder.eventIdx = -1;
    std::vector<CachedAudio> voices = Render(placeholder);
    ASSERT_EQ(voices.size(), 1u);
    // 0.5 s at 48000 frames a second is 24000 frames: a placeholder keeps its full length although
    // it is silent.
    EXPECT_EQ(voices[0].length, 24000);
    EXPECT_EQ(voices[0].stereo, 0);
    EXPECT_EQ(Peak(voices[0].samplesLeft), 0.0f);
    EXPECT_TRUE(placeholder.isSketch);

    ResultBlock empty;
    empty.duration = 0.5f;
    EXPECT_TRUE(Render(empty).empty());
    // With no output list given, the engine's own voice list is the one to check, and it must stay
    // empty too.
    engine_.RenderBlock(empty, 0, kRate, nullptr, 0, 0, 0, false, nullptr);
    EXPECT_TRUE(engine_.voices.empty());
}

TEST_F(BlockRenderTest, HeavyLayersAreTurnedDownButScatterLayersAreNot) {
    struct Case {
        float weight;
        int32_t mode;
        float gain;
    };
    // Gain stays at 1.0 up to weight 0.7, falls in a straight line to 0.7 at weight 0.85, and
    // stays there above it. Weight 0.775 is halfway, giving 0.85. The last row repeats the
    // heaviest weight in scatter mode, where no reduction applies.
    for (const Case& c : {Case{0.85f, ProcPlain, 0.7f}, Case{0.7f, ProcPlain, 1.0f}, Case{1.0f, ProcPlain, 0.7f},
                          Case{0.775f, ProcPlain, 0.85f}, Case{1.0f, ProcScatter, 1.0f}}) {
        ResultBlock layer;
        layer.isSketch = true;
        layer.duration = 0.1f;
        layer.eventIdx = -1;
        layer.weight = c.weight;
        layer.procMode = c.mode;
        // A unit layer gain leaves the weight as the only thing that can move the voice's gain.
        layer.layerGain = 1.0f;
        std::vector<CachedAudio> voices = Render(layer);
        ASSERT_EQ(voices.size(), 1u);
        EXPECT_NEAR(voices[0].gain, c.gain, 1e-5f) << c.weight << " mode " << c.mode;
        EXPECT_EQ(voices[0].baseGain, voices[0].gain);
    }
}

TEST_F(BlockRenderTest, ALoudPeakTrimsTheGain) {
    // Loudness matching is off so that only the peak trim acts on the gain.
    engine_.normalizeLoudness = false;
    ResultBlock layer = PlainLayer(SineFile("loud.wav", 0.8f, kRate), 1.0f);
    std::vector<CachedAudio> voices = Render(layer);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].length, kRate);
    // The file peaks at 0.8, and 0.8 * 0.625 = 0.5, so the trimmed voice peaks at 0.5.
    EXPECT_NEAR(voices[0].gain, 0.625f, 1e-3f);
    EXPECT_FALSE(layer.isSketch || layer.unplayable);
}

TEST_F(BlockRenderTest, LoudnessGainReachesTheGroupTargetWithinThePeakCeiling) {
    struct Case {
        float loudness, peak, gain;
    };
    engine_.groupTargetLufs[2] = -16.0f;
    // From -23 to the -16 target is 7 dB, a gain of about 2.24. At peak 0.1 that fits; at peak 0.5
    // it would reach 1.12, so the gain is held to 0.891 / 0.5 = 1.782. A loudness of -95 is left
    // at unity, and so is a voice already on target. The last row would need -36 dB but gets -30
    // dB, the lower limit.
    for (const Case& c : {Case{-23.0f, 0.1f, std::pow(10.0f, 7.0f / 20.0f)}, Case{-23.0f, 0.5f, 0.891f / 0.5f},
                          Case{-95.0f, 0.1f, 1.0f}, Case{-16.0f, 0.0f, 1.0f},
                          Case{20.0f, 0.0f, std::pow(10.0f, -1.5f)}}) {
        CachedAudio voice;
        voice.group = 2;
        voice.length = 100;
        voice.loudness = c.loudness;
        voice.peak = c.peak;
        EXPECT_NEAR(engine_.ComputeNormGain(voice, kRate), c.gain, 1e-4f) << c.loudness << " " << c.peak;
    }
    CachedAudio voice;
    voice.loudness = -23.0f;
    voice.length = 100;
    engine_.normalizeLoudness = false;
    // This voice is well below -16, yet with matching switched off its gain is exactly 1.
    EXPECT_EQ(engine_.ComputeNormGain(voice, kRate), 1.0f);
}

// Twelve semitones double the playback rate, so 48000 source frames become 24000, and the voice's
// duration shrinks to match.
TEST_F(BlockRenderTest, AnOctaveUpHalvesTheVoice) {
    ResultBlock layer = PlainLayer(SineFile("octave.wav", 0.3f, kRate), 1.0f);
    layer.pitchShift = 12.0f;
    std::vector<CachedAudio> voices = Render(layer);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].length, 24000);
    EXPECT_FLOAT_EQ(voices[0].duration, 0.5f);
    EXPECT_EQ(voices[0].samplesLeft.size(), 24000u);
}

// The layer starts with a shift of -5 and a scale correction of 1.5. For a clip event the render
// replaces the shift with the variation of 3 and clears the correction, both written back to the
// layer.
TEST_F(BlockRenderTest, AClipLayerTakesItsPitchVariationAndIsNotTuned) {
    std::vector<SyncEvent> events(1);
    events[0].shape = ShapeClip;
    ResultBlock layer = PlainLayer(SineFile("clip.wav", 0.3f, kRate), 1.0f);
    layer.eventIdx = 0;
    layer.pitchVarShift = 3.0f;
    layer.pitchShift = -5.0f;
    layer.scaleCorrection = 1.5f;
    std::vector<CachedAudio> voices;
    // Called directly because the sixth argument is 1 here, where Render passes 0.
    engine_.RenderBlock(layer, 0, kRate, events.data(), 1, 1, 0, false, &voices);
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(layer.pitchShift, 3.0f);
    EXPECT_EQ(layer.scaleCorrection, 0.0f);
    // Three semitones up is a rate of about 1.1892, so 48000 frames shrink to 40363 after
    // rounding.
    EXPECT_EQ(voices[0].length, static_cast<int32_t>(kRate / std::pow(2.0, 3.0 / 12.0) + 0.5));
}

TEST_F(BlockRenderTest, FillChunksMatchWithinFiftyMilliseconds) {
    const std::string path = SineFile("fill.wav", 0.3f, 3 * kRate);
    struct Case {
        int32_t chunkFrames;
        bool kept;
    };
    // Against the 48000 frames wanted, 49920 is 1920 too many (40 ms) and is accepted, while 50880
    // is 2880 too many (60 ms) and is not.
    for (const Case& c : {Case{49920, true}, Case{50880, false}}) {  // 1.04 s and 1.06 s for 1.0 s
        ResultBlock layer = PlainLayer(path, 1.0f);
        layer.procMode = ProcFill;
        layer.fillChunks = {FillChunk{0, c.chunkFrames, 0}};
        std::vector<CachedAudio> voices = Render(layer);
        ASSERT_EQ(voices.size(), 1u);
        // The voice lasts exactly one second in both cases; only the layer's chunk list shows
        // whether the given plan survived.
        EXPECT_EQ(voices[0].length, kRate);
        const bool kept = layer.fillChunks.size() == 1 && layer.fillChunks[0].l == c.chunkFrames;
        EXPECT_EQ(kept, c.kept) << c.chunkFrames;
        EXPECT_FALSE(layer.isSketch);
    }
}

// Which fill layers play from the source's pages and which from memory: only
// a Fill at rate 1, or a pitched Fill or Bed, whose source starts at its
// beginning and plays forwards, with streaming on; a Bed without scale
// tuning streams whatever its channel count.
TEST_F(BlockRenderTest, AFillStreamsOnlyWhenItsShapeRateDirectionAndOffsetAllow) {
    const std::string mono = SineFile("bed.wav", 0.3f, 3 * kRate);
    const std::string quad = dir_.File("quad.wav");
    // The callback ignores the channel, so all four channels carry the same 441 Hz tone at the
    // amplitude used for the mono file.
    ASSERT_TRUE(wavfixture::WriteSignal(quad, 4, kRate, 3 * kRate, [](int64_t k, int) {
        return 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 441.0 * static_cast<double>(k) / kRate));
    }));
    struct Case {
        const char* label;
        int32_t shape;
        float semitones;
        bool reversed;
        float offset;
        bool streaming;
        const std::string* path;
        bool streamed;
        double ratio;  // of the source's rate to the engine's, as streamed
    };
    // Each row after the first changes a condition of the plain fill. The mono bed must come
    // before the four-channel bed, because its planned span becomes the reference for the second.
    const Case cases[] = {
        {"fill", ShapeFill, 0.0f, false, 0.0f, true, &mono, true, 1.0},
        {"fill, streaming off", ShapeFill, 0.0f, false, 0.0f, false, &mono, false, 1.0},
        {"fill, reversed", ShapeFill, 0.0f, true, 0.0f, true, &mono, false, 1.0},
        {"fill, offset", ShapeFill, 0.0f, false, 0.5f, true, &mono, false, 1.0},
        {"fill, octave up", ShapeFill, 12.0f, false, 0.0f, true, &mono, true, 2.0},
        {"fill, octave up, streaming off", ShapeFill, 12.0f, false, 0.0f, false, &mono, false, 1.0},
        {"spot", ShapeSpot, 0.0f, false, 0.0f, true, &mono, false, 1.0},
        {"bed", ShapeBed, 0.0f, false, 0.0f, true, &mono, true, 1.0},
        {"bed of four channels", ShapeBed, 0.0f, false, 0.0f, true, &quad, true, 1.0},
    };
    engine_.analysisPlacement = true;
    int64_t monoBedFrames = -1;  // the source span a Bed plans from its pages
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        engine_.streamVoices = c.streaming;
        std::vector<SyncEvent> events(1);
        events[0].shape = c.shape;
        events[0].duration = 1.0f;
        ResultBlock layer = PlainLayer(*c.path, 1.0f);
        layer.procMode = ProcFill;
        layer.eventIdx = 0;
        layer.pitchShift = c.semitones;
        layer.reversed = c.reversed;
        layer.sourceOffset = c.offset;
        std::vector<CachedAudio> voices = Render(layer, events);
        ASSERT_EQ(voices.size(), 1u);
        const CachedAudio& v = voices[0];
        // A voice counts as streamed only when the flag is set and it also holds a paged source.
        EXPECT_EQ(v.streamed && v.pagedSource != nullptr, c.streamed);
        EXPECT_EQ(v.length, kRate);  // one second at the engine's rate, pitched or not
        // An octave up gives a ratio of 2 when streamed, but 1 when played from memory.
        EXPECT_EQ(v.ratio, c.ratio);
        // Without scale tuning a Bed of any channel count is planned from its pages alike.
        if (c.shape == ShapeBed && monoBedFrames < 0) monoBedFrames = v.sourceFrames;
        if (c.shape == ShapeBed) { EXPECT_EQ(v.sourceFrames, monoBedFrames); }
    }
}

// The file is missing at the first render and written before the second, using the same layer
// throughout. This shows that a failed load does not turn the layer into a lasting placeholder.
TEST_F(BlockRenderTest, AFileUnreadableAtOneRenderSoundsAtTheNext) {
    const std::string path = dir_.File("late.wav");
    ResultBlock layer = PlainLayer(path, 0.5f);
    std::vector<CachedAudio> first = Render(layer);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Peak(first[0].samplesLeft), 0.0f);
    EXPECT_EQ(first[0].length, 24000);
    // A failed load sets both flags, whereas an ordinary placeholder is made with isSketch alone.
    // The engine lists the missing file by name, without its directory.
    EXPECT_TRUE(layer.isSketch);
    EXPECT_TRUE(layer.unplayable);
    EXPECT_EQ(engine_.missingSources, std::vector<std::string>{"late.wav"});

    std::vector<float> samples = sinefixture::Sine(441.0, kRate);
    for (float& s : samples) s *= 0.3f;
    pagedtest::WriteFloatWav(dir_, "late.wav", samples);
    std::vector<CachedAudio> second = Render(layer);
    ASSERT_EQ(second.size(), 1u);
    // The written tone peaks at 0.3, so a peak above 0.25 shows that real audio replaced the
    // silence. Both flags must be cleared as well.
    EXPECT_GT(Peak(second[0].samplesLeft), 0.25f);
    EXPECT_FALSE(layer.isSketch);
    EXPECT_FALSE(layer.unplayable);
}

}  // namespace

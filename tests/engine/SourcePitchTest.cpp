/*
 * Checks pitch estimation and the rendering of voice spans that its paged form builds on. Most
 * pitch tests go through RunScripted, which replaces the detector with a ScriptedDetector and
 * records the spans asked for, so the choice of blocks is tested apart from the real detector. The
 * estimator first scans for the loudest window, then runs the detector on up to three blocks from
 * there and combines the estimates that pass the limits. The last two tests use real audio data, a
 * tone and a ramp.
 */
#include "engine/SourcePitch.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/AudioMixerState.h"
#include "engine/SourceExtension.h"
#include "engine/SourceWindowReader.h"
#include "engine/VoiceSpan.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

std::vector<float> Tone(int64_t n, float hz, float level = 0.5f) {
    std::vector<float> x(n);
    for (int64_t i = 0; i < n; ++i) x[i] = level * std::sin(2.0f * float(M_PI) * hz * float(i) / kRate);
    return x;
}

// A detector that answers from a script and notes what it was given.
struct ScriptedDetector {
    std::vector<PitchEstimate> answers;
    std::vector<size_t> lengths;
    // The length is noted before the answer is picked, so the number of lengths is also the number
    // of the current call. Once the script runs out, calls return an empty estimate, which the
    // limits reject.
    PitchEstimate operator()(const float*, size_t count, float) {
        lengths.push_back(count);
        return lengths.size() <= answers.size() ? answers[lengths.size() - 1] : PitchEstimate{};
    }
};

// Runs the estimator over n frames, silent unless a signal is given; a signal must hold at least n
// samples. Spans are noted in the order they are asked for, the loudness scan first and the
// detector's blocks last.
PitchEstimate RunScripted(int64_t n, ScriptedDetector& detector, std::vector<std::pair<int64_t, int64_t>>* spans =
                                                                     nullptr,
                          const std::vector<float>* signal = nullptr) {
    auto span = [&](int64_t from, int64_t to, std::vector<float>& out) {
        if (spans) spans->emplace_back(from, to);
        out.assign(to - from, 0.0f);
        if (signal)
            for (int64_t i = from; i < to; ++i) out[i - from] = (*signal)[i];
    };
    // Passing the detector by reference keeps the recorded lengths in the caller's object, where
    // the tests read them.
    return detail::EstimatePitchWith(n, kRate, span, std::ref(detector));
}

}  // namespace

TEST(SourcePitch, EstimatesAreCombinedByMedianOrConfidence) {
    struct Case {
        std::vector<PitchEstimate> kept;
        float frequency, confidence;
    };
    // Three estimates give the one with the middle frequency, 110, along with its own confidence.
    // Two give the more confident one, and the first on a tie. A single one is returned as it is,
    // and none gives zeros.
    const std::vector<Case> cases = {
        {{{100, 0.5f}, {200, 0.9f}, {110, 0.7f}}, 110, 0.7f},
        {{{300, 0.6f}, {150, 0.6f}}, 300, 0.6f},
        {{{300, 0.5f}, {150, 0.6f}}, 150, 0.6f},
        {{{440, 0.3f}}, 440, 0.3f},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        const PitchEstimate e = CombinePitchEstimates(c.kept);
        EXPECT_EQ(e.frequency, c.frequency) << c.kept.size();
        EXPECT_EQ(e.confidence, c.confidence) << c.kept.size();
    }
}

// Frequencies have to lie between 20 and 10000 and the confidence above 0.25, with the limits
// themselves left out. Only the first of the three runs has an answer, so a rejected one leaves
// nothing to combine and the result is 0.
TEST(SourcePitch, OnlyEstimatesStrictlyInsideTheLimitsAreKept) {
    struct Case {
        PitchEstimate answer;
        bool kept;
    };
    const std::vector<Case> cases = {{{20.0f, 0.9f}, false},   {{10000.0f, 0.9f}, false}, {{440.0f, 0.25f}, false},
                                     {{20.5f, 0.26f}, true},   {{9999.0f, 0.9f}, true}};
    for (const Case& c : cases) {
        ScriptedDetector detector{{c.answer}};
        const PitchEstimate e = RunScripted(100000, detector);
        EXPECT_EQ(e.frequency, c.kept ? c.answer.frequency : 0.0f) << c.answer.frequency << " " << c.answer.confidence;
        EXPECT_EQ(detector.lengths.size(), 3u);
    }
}

TEST(SourcePitch, RunsUpToThreeBlocksAfterTheLoudestWindow) {
    // A burst at 40000: windows hop by 2048, so the loudest starts at 38912 or 40960.
    std::vector<float> signal(100000, 0.01f);
    // Windows are 4096 long. The one at 38912 holds 3008 loud samples, up to 43008, and the one at
    // 40960 holds 3136, up to 44096, so the later one wins.
    for (int64_t i = 40000; i < 44096; ++i) signal[i] = 0.9f;
    ScriptedDetector detector{{{100, 0.5f}, {200, 0.9f}, {110, 0.7f}}};
    std::vector<std::pair<int64_t, int64_t>> spans;
    EXPECT_EQ(RunScripted(100000, detector, &spans, &signal).frequency, 110.0f);
    ASSERT_GE(spans.size(), 3u);
    // The scan asks for spans too, so the three detector blocks are taken from the end of the
    // list. Each starts 8192 after the one before.
    const auto last = spans.end() - 3;
    EXPECT_EQ(last[0].first, 40960);
    EXPECT_EQ(last[0].second, 40960 + kPitchBlock);
    EXPECT_EQ(last[1].first, 40960 + 8192);
    EXPECT_EQ(last[2].first, 40960 + 16384);
    EXPECT_EQ(last[2].second, 40960 + 16384 + kPitchBlock);
}

TEST(SourcePitch, LoudestWindowMayBeTheFirstOrTheLast) {
    struct Case {
        int64_t burst;
        int64_t start;
        std::vector<int64_t> lengths;
    };
    // The last window starts at 45 x 2048 = 92160 and ends at 96256, within 100000.
    const std::vector<Case> cases = {{0, 0, {32768, 32768, 32768}}, {95000, 92160, {7840}}};
    for (const Case& c : cases) {
        std::vector<float> signal(100000, 0.01f);
        for (int64_t i = c.burst; i < c.burst + 1000; ++i) signal[i] = 0.9f;
        ScriptedDetector detector;
        std::vector<std::pair<int64_t, int64_t>> spans;
        RunScripted(100000, detector, &spans, &signal);
        ASSERT_EQ(detector.lengths.size(), c.lengths.size()) << c.burst;
        const auto runs = spans.end() - int64_t(c.lengths.size());
        EXPECT_EQ(runs[0].first, c.start) << c.burst;
        for (size_t i = 0; i < c.lengths.size(); ++i) EXPECT_EQ(detector.lengths[i], size_t(c.lengths[i]));
    }
}

TEST(SourcePitch, NothingAfterTheLoudestWindowGivesNoEstimate) {
    // A block needs more than 128 samples to be worth a run. With so few frames the second block,
    // 8192 further on, does not exist.
    for (int64_t n : {int64_t(0), int64_t(128), int64_t(129)}) {
        ScriptedDetector detector{{{440.0f, 0.9f}}};
        const PitchEstimate e = RunScripted(n, detector);
        EXPECT_EQ(detector.lengths.size(), n > 128 ? 1u : 0u) << n;
        EXPECT_EQ(e.frequency, n > 128 ? 440.0f : 0.0f) << n;
    }
}

TEST(SourcePitch, PagedVoiceGivesThePitchOfItsRenderedSpan) {
    const std::vector<float> tone = Tone(3 * kRate, 220.0f);
    float frequency = 0.0f, confidence = 0.0f;
    EstimatePitch(int64_t(tone.size()), kRate, LayerBuffers{tone.data(), nullptr, false}, frequency, confidence);
    EXPECT_NEAR(frequency, 220.0f, 2.0f);
    EXPECT_GT(confidence, 0.25f);
    // A stereo layer is heard as the mean of its channels.
    EstimatePitch(int64_t(tone.size()), kRate, LayerBuffers{tone.data(), tone.data(), true}, frequency, confidence);
    EXPECT_NEAR(frequency, 220.0f, 2.0f);

    // The segments give 48000 + 96000 - 4800 = 139200 frames, the 2.9 s asked for below. At 220 Hz
    // the source positions 24000 and 43200 both fall on whole cycles, so the tone runs on in phase
    // through the crossfade.
    CachedAudio voice;
    voice.AddSourceSegment(0, kRate, 0);
    voice.AddSourceSegment(kRate / 2, 2 * kRate, 4800);
    SourceWindowReader reader(pagedtest::MemorySource(tone), nullptr);
    std::vector<float> left, right;
    float pagedFrequency = 0.0f, pagedConfidence = 0.0f;
    EstimatePitchPaged(int64_t(2.9 * kRate), kRate, PagedPitchContext{&voice, &reader, false, &left, &right},
                       pagedFrequency, pagedConfidence);
    EXPECT_NEAR(pagedFrequency, 220.0f, 2.0f);
}

TEST(VoiceSpan, SpansRenderTheSegmentsWithTheirCrossfades) {
    // Source sample i holds i, so every output names the source sample it came from.
    std::vector<float> ramp(3 * Paged::kPageFrames);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i);
    auto source = pagedtest::MemorySource(ramp);
    CachedAudio voice;
    voice.AddSourceSegment(60000, 10000, 0);
    voice.AddSourceSegment(100, 3000, 1000);
    voice.AddSourceSegment(130000, 5000, 400);
    // Each segment starts before the previous end by its crossfade: 10000 - 1000 = 9000, then 9000
    // + 3000 - 400 = 11600. The last one ends at 16600.
    EXPECT_EQ(SegmentOffsets(voice), (std::vector<int64_t>{0, 9000, 11600}));

    SourceWindowReader reader(source, nullptr);
    std::vector<float> whole, right;
    RenderVoiceSpan(voice, reader, int64_t(ramp.size()), false, 0, 16600, whole, right);
    ASSERT_EQ(whole.size(), 16600u);
    EXPECT_TRUE(right.empty());
    EXPECT_EQ(whole[5536], 65536.0f);  // across the page boundary
    EXPECT_EQ(whole[10500], 100.0f + 1500.0f);
    float in = 0.0f, out = 0.0f;
    EqualPowerPan(0.25f, in, out);
    // Frame 9250 is a quarter into the second crossfade: the new segment is at source sample 100 +
    // 250 and the old one at 60000 + 9250.
    EXPECT_FLOAT_EQ(whole[9250], in * 350.0f + out * 69250.0f);
    EXPECT_EQ(whole[16599], 130000.0f + 4999.0f);

    // A span starting inside the last crossfade blends as the whole render does.
    std::vector<float> part;
    // The crossfade runs from 11600 to 12000, so this span starts 100 frames into it and ends 100
    // frames after it.
    RenderVoiceSpan(voice, reader, int64_t(ramp.size()), false, 11700, 12100, part, right);
    for (int64_t i = 0; i < 400; ++i) ASSERT_EQ(part[i], whole[11700 + i]) << i;

    // Past the source's end nothing is copied.
    RenderVoiceSpan(voice, reader, 132000, false, 11600, 16600, part, right);
    EXPECT_EQ(part[1999], 131999.0f);
    EXPECT_EQ(part[2000], 0.0f);
}

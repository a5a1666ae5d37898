/*
 * Checks the pass that measures a streamed voice straight from its source: loudness, peak, level
 * envelope and overview columns. The PrepareFromSource tests build a paged source from samples
 * made in memory, wrap it in a voice through StreamedVoice, run the pass, and compare the result
 * with hand-worked values or with a second pass. The resume test hands the record left by one pass
 * to a pass over an edited voice, and removes pages so that the frame a pass starts from shows in
 * its result. The last two tests take the checkpoint byte layout and the loudness gates on their
 * own.
 */
#include "engine/VoiceAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/CachedAudio.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A streamed voice playing segments of source at ratio 1.
CachedAudio StreamedVoice(const std::shared_ptr<Paged::Source>& source, std::vector<CachedAudio::Segment> segments,
                          bool stereo) {
    CachedAudio voice;
    voice.stereo = stereo ? 1 : 0;
    voice.pagedSource = source;
    voice.streamed = true;
    voice.streamSegments = std::move(segments);
    // Works from streamSegments, so it has to come after they are in place.
    voice.BuildSegmentOffsets();
    // Each segment overlaps the one before it by its x frames, which therefore count once: {0,
    // 1200000, 0} and {1250000, 400000, 2000} make 1,598,000. At ratio 1 this is also the output
    // length.
    int64_t n = 0;
    for (const CachedAudio::Segment& s : voice.streamSegments) n += int64_t(s.l) - s.x;
    voice.sourceFrames = n;
    return voice;
}

// The seed fixes the samples, so two sources built from the same arguments hold the same audio,
// while a read from a wrong place shows up as a different measurement.
std::vector<float> AnalysisNoise(int64_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> draw(-0.5f, 0.5f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = draw(random);
    return v;
}

// Everything a pass leaves that a resumed pass must reproduce exactly.
void ExpectSameMeasurement(const CachedAudio& a, const CachedAudio& b) {
    // A fatal assertion returns from this helper only, which is enough to keep the lines below
    // from dereferencing an empty record.
    ASSERT_TRUE(a.streamResume && b.streamResume);
    EXPECT_EQ(a.streamResume->gatingBlocks, b.streamResume->gatingBlocks);
    EXPECT_EQ(a.loudness, b.loudness);
    EXPECT_EQ(a.peak, b.peak);
    EXPECT_EQ(a.levelPeak, b.levelPeak);
    EXPECT_EQ(a.levelPower, b.levelPower);
}

// The envelope travels with the resume record because a resumed pass does not read the frames
// before its checkpoint and needs their entries from the earlier pass.
CachedAudio::StreamPrior PriorOf(const CachedAudio& voice) {
    return CachedAudio::StreamPrior{voice.streamResume, voice.levelPeak, voice.levelPower};
}

// The same source with the pages before `frame` gone: a pass that reads them gets silence.
std::shared_ptr<Paged::Source> WithoutPagesBefore(const std::vector<std::vector<float>>& channels, int64_t frame) {
    std::shared_ptr<Paged::Source> source = pagedtest::MemorySourceChannels(channels, kRate);
    // The division rounds down, so a page that holds `frame` itself stays.
    for (int64_t p = 0; p < frame / Paged::kPageFrames; ++p) {
        source->pages[p].reset();
        // Both tables have to forget the page, or residentPages would still name one that pages
        // has let go.
        source->residentPages[p] = nullptr;
    }
    return source;
}

}  // namespace

TEST(PrepareFromSource, SineMeasuresItsLoudnessAndSilenceNone) {
    std::vector<float> sine = sinefixture::Sine(1000.0, 5 * kRate);
    for (float& v : sine) v *= 0.1f;  // -20 dBFS peak
    CachedAudio voice = StreamedVoice(pagedtest::MemorySource(sine, kRate), {{0, 5 * kRate, 0}}, false);
    // Stamped just before the pass, so the difference between the two serials counts the stamps
    // made since.
    CachedAudio earlier;
    StampOverviewSerial(earlier);
    voice.PrepareFromSource(5 * kRate, kRate, nullptr);
    // Stamped as the pass starts and again once its columns are whole, so no view keeps the empty ones.
    EXPECT_GE(voice.overviewSerial - earlier.overviewSerial, 2);
    // The mean square of 0.005 is -23 dB, and the K-weighting gain at 1 kHz cancels the -0.691
    // offset of the loudness formula.
    EXPECT_NEAR(voice.loudness, -23.0f, 0.05f);
    EXPECT_NEAR(voice.peak, 0.1f, 1e-4f);
    // The entry count rounds up: 240,000 frames at 256 an entry are 937.5, so 938 entries, the
    // last over 128 frames.
    ASSERT_EQ(voice.levelPeak.size(), static_cast<size_t>((5 * kRate + kLevelBlockFrames - 1) / kLevelBlockFrames));
    double power = 0.0;  // a sine's mean square is half its peak squared
    for (float p : voice.levelPower) power += p;
    EXPECT_NEAR(power / voice.levelPower.size(), 0.005, 1e-5);
    EXPECT_NEAR(voice.overviewPeak[1000], 0.1f, 1e-3f);
    EXPECT_NEAR(voice.overviewRms[1000], 0.1f / std::sqrt(2.0f), 1e-3f);
    EXPECT_TRUE(voice.streamResume);

    CachedAudio silent = StreamedVoice(pagedtest::MemorySource(std::vector<float>(kRate, 0.0f)), {{0, kRate, 0}}, false);
    silent.PrepareFromSource(kRate, kRate, nullptr);
    EXPECT_EQ(silent.loudness, -100.0f);
    EXPECT_EQ(silent.peak, 0.0f);
}

TEST(PrepareFromSource, ShortVoiceGetsOneBlockAndNoResumeRecord) {
    const int64_t n = kRate * 3 / 10;  // 0.3 s: 56 whole envelope entries and one of 64 frames
    std::vector<float> left = AnalysisNoise(n, 1), right = AnalysisNoise(n, 2);
    CachedAudio voice = StreamedVoice(pagedtest::MemorySourceChannels({left, right}, kRate), {{0, int32_t(n), 0}}, true);
    voice.PrepareFromSource(n + 1000, kRate, nullptr);  // more than the voice has: all of it
    // One block over everything, as the whole-buffer measure takes a short sound.
    EXPECT_NEAR(voice.loudness, IntegratedLoudness(left.data(), right.data(), n, kRate), 1e-4f);
    EXPECT_FALSE(voice.streamResume);
    ASSERT_EQ(voice.levelPower.size(), 57u);
    double sum = 0.0;
    for (int64_t t = 56 * kLevelBlockFrames; t < n; ++t) {
        // An entry's power is the mean square of the louder channel at each frame, and a short
        // last entry divides by the 64 frames it has, not by 256.
        const double v = std::max(std::fabs(left[t]), std::fabs(right[t]));
        sum += v * v;
    }
    EXPECT_FLOAT_EQ(voice.levelPower.back(), static_cast<float>(sum / 64.0));

    // Nothing analysed: the envelope still covers the voice.
    voice.PrepareFromSource(0, kRate, nullptr);
    EXPECT_EQ(voice.loudness, -100.0f);
    EXPECT_EQ(voice.peak, 0.0f);
    // The frame count passed in limits the loudness, peak and overview, but not the envelope.
    EXPECT_GT(voice.levelPeak[10], 0.0f);
    EXPECT_EQ(voice.overviewPeak[10], 0.0f);
}

TEST(PrepareFromSource, ResumesAfterAnEditFromTheCheckpointBeforeIt) {
    const int64_t length = 1700000;
    const std::vector<std::vector<float>> channels = {AnalysisNoise(length, 3), AnalysisNoise(length, 4)};
    std::shared_ptr<Paged::Source> whole = pagedtest::MemorySourceChannels(channels, kRate);
    CachedAudio before = StreamedVoice(whole, {{0, 1200000, 0}, {1250000, 400000, 2000}}, true);
    before.PrepareFromSource(before.sourceFrames, kRate, nullptr);
    ASSERT_TRUE(before.streamResume);
    AnalysisCheckpoint c;
    // Record i is taken at (i + 1) x 524,288 frames. Record 1 is at 1,048,576, and record 3 would
    // be at 2,097,152, past the voice's 1,598,000 frames.
    ASSERT_TRUE(ReadCheckpointRecord(before.streamResume->checkpoints, 1, c));
    EXPECT_EQ(c.frame, 2 * kCheckpointEvery);
    EXPECT_FALSE(ReadCheckpointRecord(before.streamResume->checkpoints, 3, c));
    const CachedAudio::StreamPrior prior = PriorOf(before);

    // Edited past frame 1,100,000: the pass starts at 1,048,576, so the
    // missing early pages go unread and the result is a full pass's.
    const std::vector<CachedAudio::Segment> late = {{0, 1150000, 0}, {1200000, 448000, 2000}};
    // The first segment now ends at 1,150,000 with a 2,000-frame crossfade, so the voice first
    // differs at 1,148,000, after the second checkpoint.
    CachedAudio full = StreamedVoice(whole, late, true);
    full.PrepareFromSource(full.sourceFrames, kRate, nullptr);
    CachedAudio resumed = StreamedVoice(WithoutPagesBefore(channels, 983040), late, true);
    resumed.PrepareFromSource(resumed.sourceFrames, kRate, &prior);
    ExpectSameMeasurement(full, resumed);
    EXPECT_EQ(resumed.streamResume->checkpoints, full.streamResume->checkpoints);

    // Edited before the first checkpoint: the pass starts at 0 and reads the gap as silence.
    const std::vector<CachedAudio::Segment> early = {{0, 400000, 0}, {500000, 1100000, 2000}};
    // Here the second segment enters at voice frame 398,000, ahead of the first checkpoint at
    // 524,288. Both passes read the same gapped source, so they agree only if the prior
    // contributes nothing.
    CachedAudio fresh = StreamedVoice(WithoutPagesBefore(channels, 983040), early, true);
    fresh.PrepareFromSource(fresh.sourceFrames, kRate, nullptr);
    CachedAudio restarted = StreamedVoice(WithoutPagesBefore(channels, 983040), early, true);
    restarted.PrepareFromSource(restarted.sourceFrames, kRate, &prior);
    ExpectSameMeasurement(fresh, restarted);

    // A prior of another rate does not match: a full pass.
    CachedAudio::StreamPrior other = prior;
    // Changed on a copy, so the record that `prior` and `before` refer to keeps its rate.
    auto changed = std::make_shared<CachedAudio::StreamResume>(*prior.resume);
    changed->sampleRate = 44100;
    other.resume = changed;
    CachedAudio unmatched = StreamedVoice(WithoutPagesBefore(channels, 983040), late, true);
    unmatched.PrepareFromSource(unmatched.sourceFrames, kRate, &other);
    // Differing from the full pass is the proof: a pass resumed at 1,048,576 would have matched
    // it, while one from frame 0 takes in the missing pages as silence.
    EXPECT_NE(unmatched.streamResume->gatingBlocks, full.streamResume->gatingBlocks);
}

TEST(PrepareFromSource, VarispeedVoiceKeepsNoResumeRecord) {
    const std::vector<float> source = AnalysisNoise(3 * kRate, 5);
    CachedAudio voice = StreamedVoice(pagedtest::MemorySource(source, kRate), {{0, 3 * kRate, 0}}, false);
    voice.ratio = 1.5;
    // StreamedVoice sets only the source length; at ratio 1.5 the 144,000 source frames play in
    // 96,000, which is 375 whole envelope entries.
    voice.frames = 2 * kRate;
    voice.PrepareFromSource(voice.frames, kRate, nullptr);
    EXPECT_FALSE(voice.streamResume);
    EXPECT_EQ(voice.levelPeak.size(), static_cast<size_t>(2 * kRate / kLevelBlockFrames));
    // Uniform noise within 0.5 has a mean square of 1/12, about -10.8 dB, so -20 leaves room for
    // what interpolation takes away.
    EXPECT_GT(voice.loudness, -20.0f);
}

TEST(CheckpointRecord, RoundTripsInItsFixedLayout) {
    AnalysisCheckpoint c;
    c.frame = 524288;
    c.leftHighPass.c.a1 = -1.5;
    c.rightShelf.z2 = 0.25;
    c.blocksDone = 7;
    c.nextBlockStart = 33600;
    c.leftPeak = 0.5f;
    c.rightPeak = 0.75f;
    std::string records;
    AppendCheckpointRecord(c, records);
    ASSERT_EQ(records.size(), kCheckpointBytes);
    // Read at raw offsets rather than through ReadCheckpointRecord, so writer and reader cannot
    // change the layout together unnoticed. The values are exact in binary, which allows exact
    // comparison.
    double a1 = 0.0;
    std::memcpy(&a1, records.data() + 64 + 24, sizeof(a1));
    EXPECT_EQ(a1, -1.5);
    float right = 0.0f;
    std::memcpy(&right, records.data() + 252, sizeof(right));
    EXPECT_EQ(right, 0.75f);
    AnalysisCheckpoint back;
    ASSERT_TRUE(ReadCheckpointRecord(records, 0, back));
    EXPECT_EQ(back.frame, 524288);
    EXPECT_EQ(back.rightShelf.z2, 0.25);
    EXPECT_EQ(back.blocksDone, 7);
    EXPECT_EQ(back.nextBlockStart, 33600);
    EXPECT_EQ(back.leftPeak, 0.5f);
}

TEST(GatedLoudness, GatesAbsoluteThenRelative) {
    const double quiet = std::pow(10.0, -7.5);  // below -70 LUFS
    const double loud = std::pow(10.0, -1.9309);  // -20 LUFS
    const double soft = loud / 20.0;              // 13 LU below: under the relative gate
    struct Case {
        std::vector<double> powers;
        float lufs;
    } cases[] = {{{}, -100.0f}, {{quiet, quiet}, -100.0f}, {{loud}, -20.0f}, {{loud, soft, quiet}, -20.0f}};
    // The last case depends on the order of the gates. Without `quiet` the mean of the other two
    // is -22.8, the relative gate lies 10 lower at -32.8, and `soft` at -33.0 just fails. Were
    // `quiet` counted in that mean, the gate would drop to about -34.6 and let `soft` in.
    for (const Case& c : cases) EXPECT_NEAR(GatedLoudness(c.powers.data(), c.powers.size()), c.lufs, 1e-3f);
}

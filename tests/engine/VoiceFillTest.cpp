/*
 * Checks how a voice gets its samples from a layer, and when it may give them up to play from the
 * source instead. FillVoice and the readers under it are run on small WAV files written to a
 * temporary directory, whose content is a formula or a sine, so an expected sample can be computed
 * from its frame number. MakeStreamable and AdoptVarispeedStream are then given voices whose
 * samples do or do not match what the source would yield. The source, native and scatter caches
 * are shared by the whole process, so the fixture empties them before each test.
 */
#include "engine/VoiceFill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/ResultBlock.h"
#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "engine/ScatterAudioCache.h"
#include "engine/SourceExtension.h"
#include "engine/SourceWindowReader.h"
#include "library/SourceAudio.h"
#include "library/SourceAudioCaches.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"

namespace {

// A low rate keeps the files small and the frame numbers easy to follow: 0.5 s is 4,000 frames.
constexpr int kFillRate = 8000;

// Channel c of frame i of the multichannel fixture: distinct everywhere.
float Level(int c, int64_t i) { return (c + 1) / 10.0f + static_cast<float>(i) / 1000000.0f; }

std::vector<float> FillTone(int64_t n) { return sinefixture::Sine(331.0, n, kFillRate); }

class VoiceFillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An entry left by an earlier test could otherwise satisfy a read that this test expects
        // to reach the file, or to fail.
        GetSourceAudioCache().Clear();
        GetNativeAudioCache().Clear();
        GetScatterAudioCache().Clear();
    }
    std::string SixChannels(int64_t frames) {
        const std::string path = dir_.File("six.wav");
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The float format stores the levels without rounding them to integer
        // steps.
        EXPECT_TRUE(wavfixture::WriteSignal(
            path, 6, kFillRate, frames, [](int64_t i, int c) { return Level(c, i); }, {},
            SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        return path;
    }
    wavfixture::TempDir dir_;
    AudioMixerState engine_;
};

TEST(FitNativeChannel, PadsShortOnesAndReadsOthersLinearly) {
    std::vector<float> one{0.5f};
    // A single frame has no neighbour to interpolate towards, so it is kept and followed by
    // silence instead of being stretched.
    detail::FitNativeChannel(one, 500);
    ASSERT_EQ(one.size(), 500u);
    EXPECT_EQ(one[0], 0.5f);
    EXPECT_EQ(one[1], 0.0f);
    std::vector<float> thousand(1000);
    for (int i = 0; i < 1000; ++i) thousand[i] = float(i);
    // The step is old size over new size, here exactly 2, so entry 499 reads frame 998. Mapping
    // last frame to last frame would give 999.
    detail::FitNativeChannel(thousand, 500);
    ASSERT_EQ(thousand.size(), 500u);
    EXPECT_EQ(thousand[1], 2.0f);
    EXPECT_EQ(thousand[499], 998.0f);
    std::vector<float> four{0.0f, 1.0f, 2.0f, 3.0f};
    detail::FitNativeChannel(four, 8);
    EXPECT_FLOAT_EQ(four[1], 0.5f);
    EXPECT_FLOAT_EQ(four[7], 3.0f);  // the last frame has no next: it repeats
}

TEST_F(VoiceFillTest, FillNativeChannelsFollowTheSegments) {
    ResultBlock block;
    block.procMode = ProcFill;
    block.filepath = SixChannels(150000);
    block.duration = 91200.0f / kFillRate;
    CachedAudio voice;
    // 48,000 + 48,000 less the 4,800 shared frames; the second segment therefore enters at voice
    // frame 43,200.
    voice.length = 91200;
    voice.segments = {{0, 48000, 0}, {96000, 48000, 4800}};
    voice.segmentCount = 2;
    AttachNativeChannels(engine_, voice, block, kFillRate);
    ASSERT_TRUE(voice.hasNativeChannels);
    EXPECT_FALSE(voice.nativeFromReader);
    ASSERT_EQ(voice.nativeChannels.size(), 6u);
    EXPECT_EQ(voice.nativeRoles.size(), 6u);
    // The first and last channels, which also shows that the channels keep the file's order.
    for (int c : {0, 5}) {
        const std::vector<float>& ch = voice.nativeChannels[c];
        ASSERT_EQ(ch.size(), 91200u);
        EXPECT_FLOAT_EQ(ch[0], Level(c, 0));
        EXPECT_FLOAT_EQ(ch[43199], Level(c, 43199));
        for (int k : {0, 2400, 4799}) {
            // Inside the crossfade both segments sound: the incoming one from source frame 96,000
            // + k, the outgoing one still at 43,200 + k.
            float in = 0.0f, out = 0.0f;
            EqualPowerPan(float(k) / 4800.0f, in, out);
            EXPECT_NEAR(ch[43200 + k], in * Level(c, 96000 + k) + out * Level(c, 43200 + k), 1e-6) << k;
        }
        // The second segment has already played 4,800 frames under the crossfade, so it goes on
        // from 96,000 + 4,800. The voice's last frame is likewise 96,000 + 47,999.
        EXPECT_FLOAT_EQ(ch[48000], Level(c, 100800));
        EXPECT_FLOAT_EQ(ch[91199], Level(c, 143999));
    }
    // A reversed plain layer reads the file's section and turns it round.
    block.procMode = ProcPlain;
    block.reversed = true;
    block.sourceOffset = 1.0f;
    block.sourceDuration = 0.5f;
    voice.length = 4000;
    // The voice still carries the Fill segments, but a plain layer goes by the block's offset
    // instead. It reads frames 8,000 to 11,999, and reversed, the last sample is frame 8,000.
    AttachNativeChannels(engine_, voice, block, kFillRate);
    ASSERT_TRUE(voice.hasNativeChannels);
    EXPECT_FLOAT_EQ(voice.nativeChannels[2][3999], Level(2, 8000));
    // Alloy and Scatter layers, sketches and empty voices get none.
    block.procMode = ProcAlloy;
    // The voice still holds six channels from the call above, so this also shows that stale ones
    // are dropped.
    AttachNativeChannels(engine_, voice, block, kFillRate);
    EXPECT_FALSE(voice.hasNativeChannels);
    EXPECT_TRUE(voice.nativeChannels.empty());
}

TEST_F(VoiceFillTest, PlainAndSyncTransientReads) {
    const std::string path = pagedtest::WriteFloatWav(dir_, "tone.wav", FillTone(8000), kFillRate);
    CachedAudio voice;
    ASSERT_TRUE(ReadPlainSpan(path, 0.25f, 0.5f, kFillRate, true, voice));
    EXPECT_EQ(voice.length, 4000);
    EXPECT_EQ(voice.stereo, 0);
    EXPECT_FALSE(voice.readerFlag);
    // The span starts at 0.25 s, which is frame 2,000.
    EXPECT_FLOAT_EQ(voice.samplesLeft[0], FillTone(8000)[2000]);
    EXPECT_FALSE(ReadPlainSpan(dir_.File("none.wav"), 0.0f, 1.0f, kFillRate, false, voice));
    EXPECT_FALSE(ReadSyncTransientSpan(dir_.File("none.wav"), 0.0f, 1.0f, kFillRate, false, voice));
    EXPECT_TRUE(ReadSyncTransientSpan(path, 0.0f, 0.1f, kFillRate, false, voice));
}

TEST_F(VoiceFillTest, FillVoiceByModeMarksFailuresAndReverses) {
    const std::vector<float> tone = FillTone(8000);
    ResultBlock block;
    block.filepath = pagedtest::WriteFloatWav(dir_, "tone.wav", tone, kFillRate);
    block.duration = 0.5f;
    block.sourceDuration = 0.5f;
    block.reversed = true;
    // 36 semitones would be a rate of 8, which is held at 4. The rate is only recorded on the
    // voice: its length stays 4,000 and the samples are read at normal speed.
    block.pitchVarShift = 36.0f;
    CachedAudio voice;
    engine_.FillVoice(voice, block, kFillRate, false);
    EXPECT_FALSE(voice.sourceFailed);
    ASSERT_EQ(voice.length, 4000);
    EXPECT_FLOAT_EQ(voice.samplesLeft[0], tone[3999]);
    EXPECT_FLOAT_EQ(voice.pitchRate, 4.0f);
    EXPECT_EQ(voice.sourceKey, SourceKey::Hash(block));

    ResultBlock octave = block;
    octave.reversed = false;
    octave.pitchShift = 12.0f;
    CachedAudio up;
    // Given a duration beforehand so that its scaling can be seen: an octave up halves the 4,000
    // frames to 2,000 and 0.5 s to 0.25 s.
    up.duration = 0.5f;
    up.streamSegmentsValid = true;
    engine_.FillVoice(up, octave, kFillRate, false);
    EXPECT_EQ(up.length, 2000);
    EXPECT_EQ(up.samplesLeft.size(), 2000u);
    EXPECT_FLOAT_EQ(up.duration, 0.25f);
    // The segments map voice frames to source frames one to one, which no longer holds once the
    // samples are resampled.
    EXPECT_FALSE(up.streamSegmentsValid);
    EXPECT_NEAR(up.samplesLeft[1000], tone[2000], 0.02f);  // read at twice the speed

    block.filepath = dir_.File("gone.wav");
    block.reversed = false;
    CachedAudio failed;
    engine_.FillVoice(failed, block, kFillRate, false);
    EXPECT_TRUE(failed.sourceFailed);
    // A failed read still leaves a voice of the requested length, filled with silence, so the flag
    // is what tells it from a quiet source.
    EXPECT_EQ(failed.length, 4000);
    EXPECT_EQ(failed.samplesLeft, std::vector<float>(4000, 0.0f));

    ResultBlock sketch;
    sketch.isSketch = true;
    sketch.filepath = dir_.File("gone.wav");
    sketch.duration = 0.0f;
    CachedAudio quiet;
    engine_.FillVoice(quiet, sketch, kFillRate, true);
    // The file is just as absent as before, but a sketch does not count that as a failure. Its
    // zero duration still gives a length of one frame.
    EXPECT_FALSE(quiet.sourceFailed);
    EXPECT_EQ(quiet.length, 1);
    EXPECT_FALSE(quiet.hasNativeChannels);
}

TEST_F(VoiceFillTest, StreamedVoiceOnlyReacquiresItsSource) {
    ResultBlock block;
    block.filepath = pagedtest::WriteFloatWav(dir_, "tone.wav", FillTone(8000), kFillRate);
    CachedAudio voice;
    voice.streamed = true;
    voice.streamSpan = 600.0f;
    // The voice is marked as streamed but has no source attached, so filling it brings back the
    // native entry and renders no samples.
    engine_.FillVoice(voice, block, kFillRate, true);
    ASSERT_TRUE(voice.nativeEntry);
    EXPECT_EQ(voice.nativeEntry->frames, 8000);
    EXPECT_FALSE(voice.sourceFailed);
    EXPECT_TRUE(voice.samplesLeft.empty());
    // The voice was filled successfully a moment ago; the new failure still has to be reported.
    block.filepath = dir_.File("gone.wav");
    engine_.FillVoice(voice, block, kFillRate, true);
    EXPECT_TRUE(voice.sourceFailed);
}

TEST_F(VoiceFillTest, ScatterMixIsCachedAndPitchedRendersAreMeasuredAgain) {
    ResultBlock block;
    block.procMode = ProcScatter;
    block.duration = 1.0f;
    block.scatterSources.push_back({pagedtest::WriteFloatWav(dir_, "hit.wav", FillTone(4000), kFillRate), "", "hit"});
    // The hits start 0.2 s apart and last 0.15 s, so they do not overlap, and the last ends at
    // 0.75 s, inside the one-second mix. Their pans run from -0.5 to 0.4, which makes the two
    // sides differ.
    for (int i = 0; i < 4; ++i) {
        ScatterHit h;
        h.time = 0.2f * i;
        h.sliceStart = 0.0f;
        h.sliceLength = 0.15f;
        h.gain = 0.8f;
        h.pitchRatio = 1.0f;
        h.pan = -0.5f + 0.3f * i;
        block.scatterHits.push_back(h);
    }
    CachedAudio zero;
    ResultBlock empty = block;
    empty.duration = 0.0f;
    // With no length or no sources there is nothing to mix, and the result is false rather than an
    // empty success.
    EXPECT_FALSE(RenderScatterVoice(empty, kFillRate, true, zero, 0, 0));
    empty = block;
    empty.scatterSources.clear();
    EXPECT_FALSE(RenderScatterVoice(empty, kFillRate, true, zero, 0, 0));

    CachedAudio first;
    ASSERT_TRUE(RenderScatterVoice(block, kFillRate, true, first, 0, 0));
    EXPECT_EQ(first.length, kFillRate);
    EXPECT_TRUE(first.isScatterMix);
    // A loudness below -900 stands for not yet measured, so this only asks that a measurement was
    // made.
    EXPECT_GT(first.loudness, -900.0f);
    EXPECT_GT(first.peak, 0.0f);
    std::filesystem::remove(block.scatterSources[0].filepath);  // a second render cannot read it again
    CachedAudio second;
    ASSERT_TRUE(RenderScatterVoice(block, kFillRate, true, second, 0, 0));
    EXPECT_EQ(second.samplesLeft, first.samplesLeft);
    EXPECT_EQ(second.samplesRight, first.samplesRight);
    EXPECT_EQ(second.scatterMixGain, first.scatterMixGain);
    EXPECT_EQ(second.scatterMixKey, first.scatterMixKey);
    ResultBlock pitched = block;
    pitched.pitchShift = 2.0f;
    CachedAudio shifted;
    ASSERT_TRUE(RenderScatterVoice(pitched, kFillRate, true, shifted, 0, 0));
    // The samples equal the unpitched mix, so pitchShift is not applied here. The stored loudness
    // would not fit the audio once it is pitched, and is therefore left unmeasured.
    EXPECT_EQ(shifted.samplesLeft, first.samplesLeft);
    EXPECT_LT(shifted.loudness, -900.0f);
    // Each line changes one argument from the first render, and either change has to lead to
    // another key, or two different mixes would share a cache entry.
    EXPECT_NE(ScatterKeyHash(block, kFillRate, false, kFillRate, 0, 0), first.scatterMixKey);
    EXPECT_NE(ScatterKeyHash(block, kFillRate, true, kFillRate, 1, 0), first.scatterMixKey);
}

TEST_F(VoiceFillTest, MakeStreamableGivesUpSamplesOnlyWhenTheSourceReproducesThem) {
    ResultBlock block;
    block.filepath = pagedtest::WriteFloatWav(dir_, "tone.wav", FillTone(8000), kFillRate);
    // Builds a voice that meets every condition: unpitched samples, one valid segment mapping them
    // to the source, and a loaded native entry. Each case below starts from a fresh one and breaks
    // a single condition.
    auto ready = [&] {
        CachedAudio v;
        v.samplesLeft = FillTone(6000);
        v.length = 6000;
        v.streamSegments = {{0, 6000, 0}};
        v.streamSegmentsValid = true;
        v.nativeEntry = LoadNativeSource(block.filepath, 0.0f, 600.0f, kFillRate, false);
        return v;
    };
    CachedAudio voice = ready();
    voice.MakeStreamable(block, kFillRate, false);
    EXPECT_TRUE(voice.streamed);
    EXPECT_TRUE(voice.samplesLeft.empty());
    EXPECT_EQ(voice.sourceFrames, 6000);
    // One entry per segment, the voice frame where it begins.
    EXPECT_EQ(voice.segmentFrames, std::vector<int64_t>{0});
    ASSERT_TRUE(voice.nativeEntry);

    CachedAudio paged = ready();
    paged.MakeStreamable(block, kFillRate, true);
    EXPECT_TRUE(paged.streamed);
    EXPECT_TRUE(paged.pagedSource);
    // The paged source takes the place of the native entry; the voice does not hold both.
    EXPECT_FALSE(paged.nativeEntry);

    ResultBlock reversed = block;
    reversed.reversed = true;
    CachedAudio kept = ready();
    kept.MakeStreamable(reversed, kFillRate, true);
    EXPECT_FALSE(kept.streamed);
    EXPECT_EQ(kept.samplesLeft.size(), 6000u);
    // The samples stay because forward reads of the source would not reproduce them. The native
    // entry goes all the same, since a voice that keeps its samples does not play from it.
    EXPECT_FALSE(kept.nativeEntry);
    ResultBlock pitched = block;
    pitched.pitchShift = 0.5f;
    kept = ready();
    kept.MakeStreamable(pitched, kFillRate, false);
    EXPECT_FALSE(kept.streamed);
    kept = ready();
    // Without valid segments nothing says which source frames the samples came from, so they
    // cannot be given up.
    kept.streamSegmentsValid = false;
    kept.MakeStreamable(block, kFillRate, false);
    EXPECT_FALSE(kept.streamed);
}

TEST_F(VoiceFillTest, VarispeedStreamIsAdoptedOnlyWhenThreeWindowsMatch) {
    const int64_t sourceLength = 40000;
    ResultBlock block;
    block.procMode = ProcFill;
    block.filepath = pagedtest::WriteFloatWav(dir_, "tone.wav", FillTone(sourceLength), kFillRate);
    // The plan covers 20,000 + 18,000 - 400 = 37,600 source frames, and the 24,000 voice frames
    // use 36,000 of them at ratio 1.5.
    const std::vector<CachedAudio::Segment> plan = {{0, 20000, 0}, {22000, 18000, 400}};
    const double ratio = 1.5;
    const int32_t n = 24000;
    // The voice's samples as the stream itself would render them.
    CachedAudio probe;
    probe.pagedSource = Paged::OpenSource(GetPageCache(), block.filepath, kFillRate, false, 0, 0);
    ASSERT_TRUE(probe.pagedSource);
    probe.streamSegments = plan;
    probe.BuildSegmentOffsets();
    probe.sourceFrames = 37600;
    probe.ratio = ratio;
    SourceWindowReader reader(probe.pagedSource, nullptr);
    std::vector<float> rendered, right, s0, s1;
    // Rendered by the stream's own code, because the comparison is strict enough for a 0.01 change
    // in one sample to be refused. The source has one channel, and of the four buffers only
    // `rendered` is used afterwards.
    probe.RenderStreamSpan(reader, probe.pagedSource->outputFrames, false, 0, n, rendered, right, s0, s1);
    auto voiceOf = [&] {
        CachedAudio v;
        v.samplesLeft = rendered;
        v.length = n;
        v.streamSegmentsValid = true;
        return v;
    };
    CachedAudio rate5 = voiceOf();
    // The same samples, offered at a ratio they were not rendered at, are refused.
    rate5.AdoptVarispeedStream(block, kFillRate, 37600, 5.0, plan);
    EXPECT_FALSE(rate5.streamed);
    // A difference inside the middle window (around 20000 / 1.5 - 1024) keeps the samples.
    CachedAudio changed = voiceOf();
    // The middle window lies about the first segment's end, 20,000 / 1.5 = 13,333, starting 1,024
    // frames earlier at 12,309, so frame 13,000 is inside it.
    changed.samplesLeft[13000] += 0.01f;
    changed.AdoptVarispeedStream(block, kFillRate, 37600, ratio, plan);
    EXPECT_FALSE(changed.streamed);
    CachedAudio outside = voiceOf();
    outside.samplesLeft[6000] += 0.01f;  // between the windows: not compared
    outside.AdoptVarispeedStream(block, kFillRate, 37600, ratio, plan);
    EXPECT_TRUE(outside.streamed);
    EXPECT_TRUE(outside.samplesLeft.empty());
    // An adopted varispeed voice is described by its ratio, frames and sourceFrames; its segments
    // no longer map one to one onto voice frames.
    EXPECT_FALSE(outside.streamSegmentsValid);
    EXPECT_EQ(outside.ratio, ratio);
    EXPECT_EQ(outside.frames, n);
    EXPECT_EQ(outside.sourceFrames, 37600);
    // The second segment begins 400 frames before the first ends, at 19,600, counted in source
    // frames and not divided by the ratio.
    EXPECT_EQ(outside.segmentFrames, (std::vector<int64_t>{0, 19600}));
    EXPECT_GT(outside.loudness, -900.0f);
    EXPECT_TRUE(outside.pagedSource);
    ResultBlock offset = block;
    offset.sourceOffset = 1.0f;
    CachedAudio moved = voiceOf();
    moved.AdoptVarispeedStream(offset, kFillRate, 37600, ratio, plan);
    EXPECT_FALSE(moved.streamed);
}

TEST(SourceSpanSeconds, StreamSegmentsWhenValidElseSegments) {
    CachedAudio v;
    // 700 s of source give a span of 1,200 s.
    v.segments = {{0, 8000 * 700, 0}};
    // This segment is one second long but ends 20,001 s into the source, so the position counts
    // and not the length, and the span is held at 10,800 s.
    v.streamSegments = {{8000 * 20000, 8000, 0}};
    EXPECT_DOUBLE_EQ(v.SourceSpanSeconds(8000), 1200.0);
    v.streamSegmentsValid = true;
    EXPECT_DOUBLE_EQ(v.SourceSpanSeconds(8000), 10800.0);
    // With no segments, even a rate of 0 gives the smallest span seen here, 600 s.
    EXPECT_DOUBLE_EQ(CachedAudio{}.SourceSpanSeconds(0), 600.0);
}

}  // namespace

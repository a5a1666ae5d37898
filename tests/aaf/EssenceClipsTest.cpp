/*
 * Checks how a result layer becomes rows of an essence table: file names, frame snapping, channel
 * suffixes, gain curves, fades and fill chunks. The clip tests first build a BlockClipValues from
 * a layer and a session clock, may then set gains on it, and pass it to AddEssenceClip or
 * AddFillChunkClips, which append rows to the fixture's table. Positions are samples at 48 kHz, so
 * the expected numbers can be worked out by hand. The remembered export names are shared state
 * outside the fixture, which is why it clears them around every test.
 */
#include "aaf/EssenceClips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "aaf/SessionExport.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/VoiceFades.h"
#include "ledger/PrintIdentity.h"
#include "ledger/PrintRefCut.h"
#include "tests/common/EssenceColumn.h"

namespace {

// Built once from fixed bytes, so every test gets the same token and whole file names can be
// compared as strings.
const std::string& TestPrintToken() {
    static const std::string token = [] {
        const uint8_t bytes[kPrintIdentityBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        return MakePrintIdentity(bytes).printToken;
    }();
    return token;
}

// An fps of 0 gives a frame length of 0, which stands for a session without a frame grid; 25 fps
// gives 48000 / 25 = 1920 samples.
SessionClock Clock(float fps, bool snap, int64_t startSamples = 0) {
    SessionClock clock;
    clock.sampleRate = 48000;
    clock.startSamples = startSamples;
    clock.snapToFrames = snap;
    clock.samplesPerFrame = fps > 0.0f ? 48000.0f / fps : 0.0f;
    return clock;
}

class EssenceClipsTest : public ::testing::Test {
protected:
    // The name list outlives a test, so it is emptied on both sides: entries left by another test
    // would break the exact comparison of the list, and ours must not reach the next one.
    void SetUp() override { ExportClipNames().clear(); }
    void TearDown() override { ExportClipNames().clear(); }
    EssenceTable table;
    EssenceGroups groups;
};

TEST_F(EssenceClipsTest, EssenceFilesAreNamedByLaneBlockLayerPrintAndStart) {
    ResultBlock layer;
    layer.name = "door slam";
    layer.group = 0;
    layer.groupTrack = 0;
    layer.startTime = 12.345f;
    // The start time ends up in the name as milliseconds padded to nine digits: 12.345 s becomes
    // t000012345. The track tag is the group's name plus groupTrack + 1, and block 7 is padded to
    // 007.
    const BlockClipValues v = MakeBlockClipValues(layer, 7, {"Doors"}, TestPrintToken(), Clock(0, false), false);
    ASSERT_EQ(TestPrintToken().size(), 11u);
    EXPECT_EQ(EssenceFileName(v.trackTag, 7, false, v.baseName, ".wav"),
              "Doors1_007_door slam " + TestPrintToken() + "-t000012345.wav");
    // Every block owns a range of 1048576 group keys, which leaves room to add chunk numbers
    // without running into the next block's keys.
    EXPECT_EQ(v.groupBase, 7 * 1048576);

    // Group 1 has no entry in the one-name list, so the tag falls back to T and groupTrack + 1.
    // The decon offset moves the time to 12.345 + 0.5 = 12.845 s, and the colon, not usable in
    // every file system, turns into an underscore.
    layer.group = 1;
    layer.groupTrack = 2;
    layer.deconOffset = 0.5f;
    layer.name = "a:b";
    const BlockClipValues w = MakeBlockClipValues(layer, 1234, {"Doors"}, TestPrintToken(), Clock(0, false), false);
    EXPECT_EQ(w.trackTag, "T3");
    EXPECT_EQ(EssenceFileName(w.trackTag, 1234, true, w.baseName, ".L.wav"),
              "T3_1234_src_a_b " + TestPrintToken() + "-t000012845.L.wav");
}

TEST_F(EssenceClipsTest, TwoFilesOfOneClipRememberOneClipName) {
    // The left and right files differ only after the time mark, so both cut down to the same stem
    // and must leave one entry, not two.
    const std::string stem = "Doors1_007_door slam " + TestPrintToken();
    RememberExportClipName(stem + "-t000012345.L.wav", 7);
    RememberExportClipName(stem + "-t000012345.R.wav", 7);
    RememberExportClipName("Rain2_008_rain-t000001000.wav", 8);
    RememberExportClipName("Rain2_009_rain-t12345.wav", 9);  // too few digits: no stable part
    RememberExportClipName("plain.wav", 10);
    const std::vector<std::pair<std::string, int32_t>> expected = {{stem + "-t000012345", 7},
                                                                   {"Rain2_008_rain-t000001000", 8}};
    EXPECT_EQ(ExportClipNames(), expected);
    // With two time marks the cut falls after the last one. A name with a token but no time mark
    // is cut right after the token's 11 characters, and an empty name stays empty.
    EXPECT_EQ(CutAtPrintRef("a-t123456-t654321.wav"), "a-t123456-t654321");
    EXPECT_EQ(CutAtPrintRef("x ~QXabcdefgh tail"), "x ~QXabcdefgh");
    EXPECT_EQ(CutAtPrintRef(""), "");
}

TEST_F(EssenceClipsTest, ClipPositionsSnapToWholeFrames) {
    // A frame is 1920 samples here and a tie goes up: 2879 is just under 1.5 frames and falls to
    // 1920, while 2880 is exactly 1.5 and rises to 3840.
    const SessionClock pal = Clock(25.0f, true);
    EXPECT_EQ(SnapToFrame(pal, 2879), 1920);
    EXPECT_EQ(SnapToFrame(pal, 2880), 3840);
    EXPECT_EQ(SnapToFrame(pal, 959), 0);
    EXPECT_EQ(SnapToFrame(pal, 960), 1920);
    // The nearest frame would be -1920, so the zero shows that positions before the session start
    // are held at its beginning.
    EXPECT_EQ(SnapToFrame(pal, -1000), 0);
    // 48000 / 23.976 is about 2002.002, and half of that lies just above 1001. That 1001 still
    // rises to 2002 means the limit works on a frame of whole samples.
    const SessionClock film = Clock(23.976f, true);
    EXPECT_EQ(SnapToFrame(film, 1001), 2002);
    EXPECT_EQ(SnapToFrame(film, 1000), 0);
    // Without snapping, or with a frame length of zero, the position passes through unchanged; the
    // second case would otherwise divide by zero.
    EXPECT_EQ(SnapToFrame(Clock(25.0f, false), 2879), 2879);
    EXPECT_EQ(SnapToFrame(Clock(0.0f, true), 2879), 2879);
}

TEST_F(EssenceClipsTest, FramesBecomeSamplesRoundedHalfAwayFromZero) {
    // NTSC rates run at 1000/1001 of their nominal speed, so 30 frames last 1.001 s, which is
    // 48048 samples and not 48000.
    const TimecodeRate ntsc = MakeTimecodeRate(29.97, false);
    EXPECT_EQ(FramesToSamples(30, ntsc, 48000), 48048);
    EXPECT_EQ(FramesToSamples(-30, ntsc, 48000), -48048);
    EXPECT_EQ(FramesToSamples(1, ntsc, 48000), 1602);  // 1601.6
    EXPECT_EQ(FramesToSamples(1, MakeTimecodeRate(23.976, false), 44100), 1839);  // 1839.3375
    EXPECT_EQ(FramesToSamples(25, MakeTimecodeRate(25.0, false), 48000), 48000);
    EXPECT_EQ(FramesToSamples(1, MakeTimecodeRate(96.0, false), 48000), 500);
    EXPECT_EQ(FramesToSamples(1, MakeTimecodeRate(64.0, false), 48000), 750);
    EXPECT_EQ(FramesToSamples(-1, MakeTimecodeRate(32.0, false), 1000), -31);  // -31.25
    // An exact tie on the negative side: adding a half and rounding down would give -62, so this
    // line pins the direction away from zero.
    EXPECT_EQ(FramesToSamples(-1, MakeTimecodeRate(16.0, false), 1000), -63);  // -62.5
}

TEST_F(EssenceClipsTest, ChannelSuffixesFollowTheLayoutRoles) {
    const std::vector<int32_t> film = {0, 1, 2, 3, 4, 5};
    // A layout with one channel or none needs no suffix, since there is no second file to tell
    // apart.
    EXPECT_EQ(LayoutChannelSuffix({}, 0), "");
    EXPECT_EQ(LayoutChannelSuffix({2}, 0), "");
    EXPECT_EQ(LayoutChannelSuffix(film, 0), ".L");
    EXPECT_EQ(LayoutChannelSuffix(film, 3), ".LFE");
    // An index outside the layout falls back to its number counted from one, so 6 gives .7 and -1
    // gives .0. A role without a suffix of its own, such as 12 below, does the same and gives .3
    // at index 2.
    EXPECT_EQ(LayoutChannelSuffix(film, 6), ".7");
    EXPECT_EQ(LayoutChannelSuffix(film, -1), ".0");
    EXPECT_EQ(LayoutChannelSuffix({8, 11, 12}, 1), ".Rtr");
    EXPECT_EQ(LayoutChannelSuffix({8, 11, 12}, 2), ".3");
}

TEST_F(EssenceClipsTest, TheCurveTakesIntensityAndFillOnlyWithAutomationAndDeconAlways) {
    ResultBlock layer;
    layer.hasIntGain = true;
    for (int i = 0; i < kIntGainPoints; ++i) layer.intGain[size_t(i)] = float(i) / 255.0f * 2.0f;  // 0 .. 2
    layer.hasFillGain = true;
    for (int i = 0; i < kFillGainPoints; ++i) layer.fillGain[size_t(i)] = 0.5f;
    layer.hasDeconGain = true;
    // The step lies at the middle of the decon points, so curve points 0 and 21 see a decon gain
    // of 1 and points 40 and 63 see 0.25.
    for (int i = 0; i < kDeconGainPoints; ++i) layer.deconGain[size_t(i)] = i < 16 ? 1.0f : 0.25f;

    const EssenceCurve all = BlockEssenceCurve(layer, true);
    EXPECT_TRUE(all.applies);
    EXPECT_FLOAT_EQ(all.points[0], 0.0f);
    EXPECT_NEAR(all.points[21], 2.0f / 3.0f * 0.5f, 1e-5f);  // intensity 2/3 of the way to 2, fill 0.5
    EXPECT_FLOAT_EQ(all.points[40], 1.0f * 0.5f * 0.25f);    // intensity capped at 1
    EXPECT_FLOAT_EQ(all.points[63], 0.5f * 0.25f);

    // Without automation the intensity and fill gains are left out even though the layer still has
    // them, so the first point is the bare decon gain of 1 and not 0.
    const EssenceCurve decon = BlockEssenceCurve(layer, false);
    EXPECT_TRUE(decon.applies);
    EXPECT_FLOAT_EQ(decon.points[0], 1.0f);
    EXPECT_FLOAT_EQ(decon.points[63], 0.25f);

    layer.hasDeconGain = false;
    // A NaN intensity has to count as zero; multiplied in as it is, it would make the curve point
    // NaN as well.
    layer.intGain[0] = std::nanf("");
    EXPECT_FALSE(BlockEssenceCurve(layer, false).applies);
    EXPECT_FLOAT_EQ(BlockEssenceCurve(layer, true).points[0], 0.0f);
}

TEST_F(EssenceClipsTest, AClipSitsAtItsLayersSnappedStartWithItsVoicesGain) {
    ResultBlock layer;
    layer.name = "door";
    layer.startTime = 1.0f;
    layer.deconOffset = 0.03f;
    layer.duration = 1.0f;
    layer.fadeIn = 0.01f;
    layer.fadeOut = 0.5f;
    CachedAudio voice;
    voice.length = 47000;
    voice.normGain = 0.5f;
    voice.gain = 2.0f;
    voice.eventIndex = 1;
    auto mixer = std::make_unique<AudioMixerState>();
    mixer->eventGains = {0.5f, 0.75f};
    // A start of 24 hours is 4147200000 samples, more than a signed 32-bit number holds, hence the
    // 64-bit literal.
    const SessionClock clock = Clock(25.0f, true, 86400 * 48000LL);
    BlockClipValues v = MakeBlockClipValues(layer, 2, {"Doors"}, TestPrintToken(), clock, false);
    // The voice and pair gains are set by the caller and must be in place before AddEssenceClip,
    // which reads them into the row. The expected 0.75 is 0.5 normalising gain x 2.0 voice gain x
    // 0.75 for event 1.
    v.voiceGain = VoiceOwnExportGain(voice, *mixer);
    // The mix's fades, off the frame grid: the 15 ms floor, and 45 % of the layer.
    EXPECT_EQ(v.fadeInSamples, 720);
    EXPECT_EQ(v.fadeOutSamples, 21600);
    v.gainFactor = kPairFromMonoGain;
    AddEssenceClip(table, v, layer, voice, clock, "/a/x.wav", "x.wav", 60000, 1200, {3, 1});
    ASSERT_EQ(table.size(), 1u);
    // The layer's 1.03 s is 49440 samples or 25.75 frames, which snaps to 26 frames. The length
    // comes out as 24 whole frames, 46080 samples, from the voice's 47000.
    EXPECT_EQ(table[0].start, 86400 * 48000LL + 49920);  // 49440 snapped
    EXPECT_EQ(table[0].length, 46080);
    EXPECT_EQ(table[0].offset, 1200);
    EXPECT_EQ(table[0].fileLength, 60000);
    EXPECT_EQ(table[0].track, 3);
    EXPECT_EQ(table[0].fadeOut, 21600);
    EXPECT_FLOAT_EQ(table[0].gain, 0.75f * kPairFromMonoGain);
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::groupKey), (std::vector<int64_t>{2 * kEssenceGroupStride}));
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::groupChannel), (std::vector<int32_t>{1}));
    EXPECT_EQ(table[0].name, "x.wav");
}

struct SessionFadeCase {
    const char* what;
    bool syncTransient;
    float syncOffset;
    float duration;
    float fadeIn;
    float fadeOut;
    int32_t inSamples;
    int32_t outSamples;
};

// The session's clips fade as the mix plays the layer: an impact (a
// sync-transient) with its 1.5 ms fade-in however long the layer asks for, a
// footstep with the 15 ms floor, and a short layer scaled to 90 % of itself.
TEST_F(EssenceClipsTest, AClipFadesAsTheMixPlaysItsLayer) {
    // In the second row the 4 ms sync offset replaces the 1.5 ms fade: 0.004 x 48000 = 192. In the
    // short layer the limit of 45 % per fade beats the 15 ms floor: 0.45 x 0.02 s = 9 ms, or 432
    // samples.
    const std::vector<SessionFadeCase> cases = {
        {"impact", true, 0.0f, 0.4f, 0.018f, 0.05f, 72, 2400},
        {"impact with a sync offset", true, 0.004f, 0.4f, 0.018f, 0.05f, 192, 2400},
        {"footstep", false, 0.0f, 0.3f, 0.003f, 0.003f, 720, 720},
        {"short layer", false, 0.0f, 0.02f, 0.015f, 0.015f, 432, 432},
        {"long fades", false, 0.0f, 1.0f, 0.8f, 0.8f, 21600, 21600},
    };
    for (const SessionFadeCase& c : cases) {
        ResultBlock layer;
        layer.duration = c.duration;
        layer.syncTransient = c.syncTransient;
        layer.audioSyncOffset = c.syncOffset;
        layer.fadeIn = c.fadeIn;
        layer.fadeOut = c.fadeOut;
        const BlockClipValues v = MakeBlockClipValues(layer, 0, {"FX"}, TestPrintToken(), Clock(25.0f, true), false);
        EXPECT_EQ(v.fadeInSamples, c.inSamples) << c.what;
        EXPECT_EQ(v.fadeOutSamples, c.outSamples) << c.what;
        // MakeVoiceFade takes the sync settings from the voice, not the layer, so they are copied
        // over. The checks below then hold the export to the mixer's own result as well as to the
        // fixed numbers.
        CachedAudio voice;
        voice.syncTransient = c.syncTransient;
        voice.audioSyncOffset = c.syncOffset;
        const VoiceFade mix = MakeVoiceFade(voice, c.duration, c.fadeIn, c.fadeOut);
        EXPECT_EQ(v.fadeInSamples, int32_t(std::lround(mix.fadeIn * 48000.0f))) << c.what;
        EXPECT_EQ(v.fadeOutSamples, int32_t(std::lround(mix.fadeOut * 48000.0f))) << c.what;
    }
}

TEST_F(EssenceClipsTest, FillChunksOverlapByTheirCrossfadesAndShareTheFadesAtTheEnds) {
    ResultBlock layer;
    layer.startTime = 2.0f;
    layer.deconOffset = 7.0f;  // not part of a fill's place
    layer.duration = 2.8f;
    layer.fadeIn = 0.1f;
    layer.fadeOut = 0.2f;
    layer.hasDeconGain = true;
    // The decon gain rises evenly from 0 to 1 over the layer, so a curve value read back from a
    // chunk tells how far into the layer that chunk begins.
    for (int i = 0; i < kDeconGainPoints; ++i) layer.deconGain[size_t(i)] = float(i) / 31.0f;
    CachedAudio voice;
    // Each chunk starts one length minus its crossfade after the one before: 48000 - 4800 = 43200,
    // then 86400. The negative source position of the last chunk is raised to 0 in its row.
    voice.fillChunks = {{1000, 48000, 0}, {0, 48000, 4800}, {-5, 48000, 4800}};
    voice.length = 3 * 48000 - 2 * 4800;
    const SessionClock clock = Clock(0.0f, false, 480);
    const BlockClipValues v = MakeBlockClipValues(layer, 1, {"Doors"}, TestPrintToken(), clock, false);
    const FillChunkPlacement place = MakeFillChunkPlacement(layer, voice, clock, 1.0, 200000);
    EXPECT_EQ(place.clipStart, 96480);
    EXPECT_EQ(place.clipEnd, 96480 + 134400);
    AddFillChunkClips(table, v, voice, clock, place, "/a/src.wav", "src.wav", {0, 0});
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::start), (std::vector<int64_t>{96480, 96480 + 43200, 96480 + 86400}));
    EXPECT_EQ(table[2].start + table[2].length, place.clipEnd);
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::offset), (std::vector<int64_t>{1000, 0, 0}));
    // Only the outer ends carry the layer's fades, 0.1 s and 0.2 s. The inner edges have none in
    // the table, although the clips overlap there.
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::fadeIn), (std::vector<int32_t>{4800, 0, 0}));
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::fadeOut), (std::vector<int32_t>{0, 0, 9600}));
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::groupKey),
              (std::vector<int64_t>{kEssenceGroupStride, kEssenceGroupStride + 1, kEssenceGroupStride + 2}));
    // Each chunk plays its own stretch of the layer's curve.
    EXPECT_TRUE(table[1].curve.applies);
    EXPECT_NEAR(table[0].curve.points[0], 0.0f, 1e-6f);
    EXPECT_NEAR(table[1].curve.points[0], 43200.0f / 134400.0f, 1e-4f);
    EXPECT_NEAR(table[2].curve.points[63], 1.0f, 1e-4f);
}

TEST_F(EssenceClipsTest, AnEmptyChunkKeepsItsNumberAndAddsNoClip) {
    ResultBlock layer;
    CachedAudio voice;
    voice.fillChunks = {{0, 1000, 0}, {0, 0, 0}, {0, 1000, 100}};
    voice.length = 1900;
    const SessionClock clock = Clock(0.0f, false);
    const BlockClipValues v = MakeBlockClipValues(layer, 0, {}, TestPrintToken(), clock, false);
    // Pitched up an octave: the chunks are half as long in the file.
    const FillChunkPlacement place = MakeFillChunkPlacement(layer, voice, clock, 0.5, 950);
    AddFillChunkClips(table, v, voice, clock, place, "/a/src.wav", "src.wav", {0, 0});
    ASSERT_EQ(table.size(), 2u);
    // The skipped chunk still uses up number 1, so the keys of later chunks do not depend on which
    // ones are empty.
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::groupKey), (std::vector<int64_t>{0, 2}));
    // The third chunk starts at (1000 + 0 - 100) x 0.5 = 450, and as the last one it runs on to
    // the clip's end at 1900.
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::start), (std::vector<int64_t>{0, 450}));
    EXPECT_EQ(EssenceColumn(table, &EssenceRow::length), (std::vector<int64_t>{500, 1900 - 450}));
}

} // namespace

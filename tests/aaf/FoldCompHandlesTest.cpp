/*
 * Checks the handles of a fold comp: extra audio before and after it, read from the source files
 * of its members and mixed into the comp's channels. The fixture keeps the comp as block 0 and its
 * voice apart from the mixer's; Member adds a block and its matching voice, and Render then asks
 * for the head and tail. Expected levels come from the same gain and pan functions the mix uses,
 * applied to constant signals. One test runs the whole session export and reads the written file
 * back.
 */
#include "aaf/FoldCompHandles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "aaf/BlockEssence.h"
#include "delivery/ExportRunReport.h"
#include "delivery/NeverClipGain.h"
#include "delivery/render/VoiceEnvelope.h"
#include "engine/AudioMixerState.h"
#include "engine/EditHandOff.h"
#include "engine/SpeakerGains.h"
#include "tests/aaf/SessionExportFixture.h"
#include "tests/delivery/DeliveryWriterFixture.h"
#include "tests/library/WavFixture.h"

namespace fold_comp_handles_test {

constexpr int kRate = 48000;
constexpr float kLeftLevel = 0.25f;
constexpr float kRightLevel = 0.125f;

// The level depends on the channel and not on the frame, so a handle sample has the same expected
// value wherever in the source it was read.
float Level(int64_t, int c) { return c == 0 ? kLeftLevel : kRightLevel; }

class FoldCompHandlesTest : public ::testing::Test {
protected:
    // The comp is copied into the block list, so later changes must go to blocks[0]. Its voice is
    // passed to the renderer directly, and tests may change it between two renders.
    void SetUp() override {
        comp.foldState = FoldComp;
        comp.name = "comp";
        blocks.push_back(comp);
        compVoice.blockIndex = 0;
        compVoice.startTime = 1.0f;
        compVoice.length = kRate;
        compVoice.stereo = 0;
    }
    std::string Source(const std::string& name, int channels, double seconds) {
        const std::string path = dir.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, kRate, int64_t(seconds * kRate), Level, {},
                                            SF_FORMAT_WAV | SF_FORMAT_FLOAT));
        return path;
    }
    // A member of comp 0 starting `delay` seconds after it, playing [offset, offset + 1 s) of its source.
    ResultBlock& Member(const std::string& source, float offset, float delay = 0.0f, int32_t stereo = 0) {
        ResultBlock member;
        member.name = "member";
        member.filepath = source;
        member.foldState = FoldMember;
        member.foldComp = 0;
        member.sourceOffset = offset;
        member.sourceDuration = 1.0f;
        CachedAudio voice;
        // Taken before the block is pushed, so it is the index the new member is about to get.
        voice.blockIndex = int32_t(blocks.size());
        voice.startTime = voice.placedStart = compVoice.startTime + delay;
        voice.length = kRate;
        voice.duration = 1.0f;
        voice.stereo = stereo;
        // The voice's own samples differ from the source levels of 0.25 and 0.125, so handles
        // taken from this buffer instead of the file would fail the level checks.
        voice.samplesLeft.assign(size_t(kRate), 0.1f);
        if (stereo != 0) voice.samplesRight.assign(size_t(kRate), 0.1f);
        mixer.voices.push_back(std::move(voice));
        blocks.push_back(std::move(member));
        // The reference points into the vector and may dangle after the next Member call, so it
        // must be used at once.
        return blocks.back();
    }
    FoldCompHandles Render(float seconds) {
        return RenderFoldCompHandles(blocks, 0, compVoice, mixer, kRate, seconds, 0.0f, nullptr);
    }
    // The gain the member's edge frames are added at.
    float EdgeGain(size_t voice) {
        VoiceExportGain record = ComputeVoiceExportGain(mixer.voices[voice], int(voice), mixer, 1.0f, kRate,
                                                        compVoice.startTime);
        // The first frame lies at the start of the fade-in. Clearing both fades leaves the steady
        // gain, which is the one that handles outside the member's span are added at.
        record.fadeIn = record.fadeOut = 0.0f;
        return VoiceFadeGainAt(mixer.voices[voice], record, 0);
    }

    libtest::TempDir dir;
    ResultBlock comp;
    std::vector<ResultBlock> blocks;
    CachedAudio compVoice;
    AudioMixerState mixer;
};

TEST_F(FoldCompHandlesTest, TheHandleLengthFollowsTheHandleSeconds) {
    // The member plays 10.5 s to 11.5 s of a 22 s file, leaving 10.5 s on each side, enough for
    // the longest case of 10 s.
    Member(Source("long.wav", 1, 22.0), 10.5f);
    struct Case {
        float seconds;
        // Negative seconds select the default of 10 s, or 480000 samples. The last case is 0.48 of
        // a sample and gives no handle at all.
        int32_t length;
    } cases[] = {{-1.0f, 480000}, {0.0f, 0}, {2.0f, 96000}, {0.00001f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const FoldCompHandles h = Render(c.seconds);
        EXPECT_EQ(h.headLength, c.length);
        EXPECT_EQ(h.tailLength, c.length);
        EXPECT_EQ(h.head.size(), c.length > 0 ? 1u : 0u);
    }
}

TEST_F(FoldCompHandlesTest, OnlyAMemberAtTheCompsStartGetsAHead) {
    const std::string source = Source("four.wav", 1, 4.0);
    struct Case {
        // One sample late still counts as the comp's start and 10 ms does not. A member that
        // begins before the comp qualifies too.
        float delay;
        bool head;
    } cases[] = {{1.0f / kRate, true}, {0.01f, false}, {-0.5f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        // Blocks and voices are reset together, because each voice finds its block by index; only
        // the comp stays.
        blocks.resize(1);
        mixer.voices.clear();
        Member(source, 2.0f, c.delay);
        const FoldCompHandles h = Render(1.0f);
        EXPECT_EQ(h.headLength > 0, c.head);
    }
}

TEST_F(FoldCompHandlesTest, AShortHeadFillsTheLastColumnsAndTheLeadingSilenceIsTrimmed) {
    const std::string source = Source("four.wav", 1, 4.0);
    struct Case {
        // Only 0.5 s of source lies before the member, so 24000 of the 96000 samples asked for
        // remain. An octave up reads the source twice as fast and uses it up in 12000.
        float semitones;
        int32_t head;
    } cases[] = {{0.0f, 24000}, {12.0f, 12000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.semitones);
        blocks.resize(1);
        mixer.voices.clear();
        Member(source, 0.5f).pitchShift = c.semitones;
        const FoldCompHandles h = Render(2.0f);
        ASSERT_EQ(h.headLength, c.head);
        ASSERT_EQ(h.head[0].size(), size_t(c.head));
        float a = 0, b = 0, rl = 0, rr = 0;
        PanGains(mixer.voices[0], false, a, b, rl, rr, PanCentring::kPlainStems);
        // The mono member is panned to left and right first, and the mono comp then takes their
        // sum times 0.7071.
        const float expected = (kLeftLevel * EdgeGain(0) * a + kLeftLevel * EdgeGain(0) * b) * 0.70710677f;
        // Checking the first and the last sample shows that the silence is gone and that no fade
        // was put on the head.
        EXPECT_NEAR(h.head[0][0], expected, 1e-4);
        EXPECT_NEAR(h.head[0][size_t(c.head) - 1], expected, 1e-4);
    }
}

TEST_F(FoldCompHandlesTest, MembersAreRoutedIntoTheCompsChannels) {
    const std::string source = Source("pair.wav", 2, 4.0);
    Member(source, 2.0f, 0.0f, 1);
    const float g = EdgeGain(0);
    float ll = 0, lr = 0, rl = 0, rr = 0;
    PanGains(mixer.voices[0], true, ll, lr, rl, rr, PanCentring::kPlainStems);
    // Each output side takes both source channels through the pan matrix: ll and rl feed the left,
    // lr and rr the right.
    const float left = kLeftLevel * g * ll + kRightLevel * g * rl;
    const float right = kLeftLevel * g * lr + kRightLevel * g * rr;

    FoldCompHandles mono = Render(1.0f);
    ASSERT_EQ(mono.head.size(), 1u);
    EXPECT_NEAR(mono.head[0][0], (left + right) * 0.70710677f, 1e-5);

    // The comp's stereo value sets the channel count: 0 gives one channel, 1 gives two and 2 gives
    // six. The member stays the same throughout.
    compVoice.stereo = 1;
    FoldCompHandles pair = Render(1.0f);
    ASSERT_EQ(pair.head.size(), 2u);
    EXPECT_NEAR(pair.head[0][0], left, 1e-5);
    EXPECT_NEAR(pair.head[1][0], right, 1e-5);
    EXPECT_NEAR(pair.tail[1][kRate - 1], right, 1e-5);

    compVoice.stereo = 2;
    FoldCompHandles surround = Render(1.0f);
    EXPECT_EQ(surround.head.size(), 6u);
    EXPECT_EQ(surround.headLength, kRate);
}

TEST_F(FoldCompHandlesTest, MembersThatCannotGiveHandlesGiveNone) {
    const std::string source = Source("four.wav", 1, 4.0);
    EXPECT_EQ(Render(1.0f).headLength, 0);  // no member at all
    // Each member from here on has one reason to be refused: a processing mode, reverse play, a
    // source that does not exist, another comp, or a muted voice. The rest of its setup would give
    // handles, so one wrongly accepted member makes the lengths nonzero.
    Member(source, 2.0f).procMode = ProcFill;
    Member(source, 2.0f).procMode = ProcAlloy;
    Member(source, 2.0f).procMode = ProcScatter;
    Member(source, 2.0f).reversed = true;
    Member(dir.File("gone.wav"), 2.0f);
    Member(source, 2.0f).foldComp = 7;
    Member(source, 2.0f);
    mixer.voices.back().muted = true;
    const FoldCompHandles h = Render(1.0f);
    EXPECT_EQ(h.headLength, 0);
    EXPECT_EQ(h.tailLength, 0);
    EXPECT_TRUE(h.head.empty());
    EXPECT_TRUE(h.tail.empty());
}

// Through the session export: the comp's file holds its handles around it.
TEST_F(FoldCompHandlesTest, ACompsEssenceCarriesItsMembersHandles) {
    libtest::TempDir out;
    aaftest::SessionExportSetup setup;
    setup.in.outPath = (out.path / "dest").string();
    setup.in.sessionName = "Reel";
    setup.in.handleDuration = 1.0f;
    const std::string source = Source("four.wav", 1, 4.0);
    setup.blocks = blocks;
    setup.blocks[0].filepath = source;
    setup.blocks[0].startTime = 1.0f;
    Member(source, 2.0f);
    // The member becomes block 1 in the setup as it is in the fixture, so the block index stored
    // in its voice stays valid.
    setup.blocks.push_back(blocks.back());
    setup.mixer->voices = mixer.voices;
    std::vector<CachedAudio> comps{compVoice};
    comps[0].samplesLeft.assign(size_t(kRate), 0.5f);
    setup.in.foldComps = &comps;
    EssenceTable table;
    SessionExportStages stages;
    // Catches the finished table at the hand-off stage and reports success, so the export
    // completes with the rows at hand.
    stages.handOff = [&](SessionExportState& s) {
        table = s.table;
        return true;
    };
    SetSessionExportStages(stages);
    GetThreadExportState() = ThreadExportState{};
    ResetExportRunReport();
    const bool ok = ExportAAF(setup.Inputs());
    // The stage holds a reference to the local table, so it is removed before an assertion can
    // leave the test.
    SetSessionExportStages({});
    ASSERT_TRUE(ok);
    ASSERT_EQ(table.size(), 1u);
    // The clip skips the one-second head, and the file holds head, comp and tail: 3 x 48000
    // samples.
    EXPECT_EQ(table[0].offset, kRate);
    EXPECT_EQ(table[0].fileLength, 3 * kRate);
    const std::vector<float> samples = deliverytest::ReadFrames(table[0].path);
    ASSERT_EQ(samples.size(), size_t(3 * kRate));
    // The first sample after the head is the comp's own 0.5, so the handles are placed around its
    // audio and not mixed over it.
    EXPECT_NEAR(samples[kRate], 0.5f, 1e-6);
    EXPECT_GT(samples[0], 0.1f);
    EXPECT_GT(samples[3 * kRate - 1], 0.1f);
    ExportClipNames().clear();
}

TEST_F(FoldCompHandlesTest, NothingAppliesWithoutACompOrItsMembersVoice) {
    Member(Source("four.wav", 1, 4.0), 2.0f);
    // Shows that this setup does give handles, so each zero below comes from the one argument that
    // was changed.
    ASSERT_GT(Render(1.0f).headLength, 0);
    // The list is indexed by block and holds voice indices, with -1 for none. Here block 1 is the
    // member, whose voice is number 0; 5 lies past the mixer's single voice.
    const std::vector<int32_t> noVoice{-1, -1};
    const std::vector<int32_t> pastTheEnd{-1, 5};
    const std::vector<int32_t> itsVoice{-1, 0};
    EXPECT_EQ(RenderFoldCompHandles(blocks, 0, compVoice, mixer, kRate, 1.0f, 0.0f, &noVoice).headLength, 0);
    EXPECT_EQ(RenderFoldCompHandles(blocks, 0, compVoice, mixer, kRate, 1.0f, 0.0f, &pastTheEnd).headLength, 0);
    EXPECT_EQ(RenderFoldCompHandles(blocks, 0, compVoice, mixer, kRate, 1.0f, 0.0f, &itsVoice).headLength, kRate);
    // Only blocks 0 and 1 exist, so comp index 2 is out of range. A sample rate of 0 and a comp
    // voice without length must give nothing either.
    EXPECT_EQ(RenderFoldCompHandles(blocks, 2, compVoice, mixer, kRate, 1.0f, 0.0f, nullptr).headLength, 0);
    EXPECT_EQ(RenderFoldCompHandles(blocks, 0, compVoice, mixer, 0, 1.0f, 0.0f, nullptr).headLength, 0);
    compVoice.length = 0;
    EXPECT_EQ(Render(1.0f).headLength, 0);
}

TEST_F(FoldCompHandlesTest, AShortTailFillsTheFirstColumnsAndTheTrailingSilenceIsTrimmed) {
    // The member plays 2.5 s to 3.5 s of 4 s, so the tail has only 0.5 s left, 24000 samples,
    // while the head gets its full 2 s.
    Member(Source("four.wav", 1, 4.0), 2.5f);
    const FoldCompHandles h = Render(2.0f);
    EXPECT_EQ(h.headLength, 96000);
    ASSERT_EQ(h.tailLength, 24000);
    ASSERT_EQ(h.tail[0].size(), 24000u);
    // The source is constant, so the shortened tail must match the head's level at both ends; a
    // lower value would mean leftover silence or a fade.
    EXPECT_NEAR(h.tail[0][0], h.head[0][0], 1e-6);
    EXPECT_NEAR(h.tail[0][23999], h.head[0][0], 1e-6);
}

} // namespace fold_comp_handles_test

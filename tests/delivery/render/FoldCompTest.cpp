/*
 * Checks how BuildFoldComp mixes the member voices of a fold into one comp voice. The fixture adds
 * members with constant levels, so the expected sum at a frame can be worked out by hand. Samples
 * are stored scaled towards a peak of -1 dB and comp.gain undoes that scaling, which is why most
 * level checks go through Played. Fades and gain curves are either mixed into the samples or
 * handed over beside them, and the tests make sure neither is applied twice.
 */
#include "delivery/render/FoldComp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/LayerExportRole.h"
#include "engine/AudioMixerState.h"
#include "library/ChannelRoles.h"

namespace {

// At 1 kHz one frame is one millisecond, so sample index 500 lies half a second into the comp.
constexpr int kCompRate = 1000;

}  // namespace

// Members' voices at 1 kHz: layer i gets voice i.
struct FoldCompTest : ::testing::Test {
    // Keeps the layer index equal to the voice index and the two fade lists in step with the
    // voices. The returned reference is good until the next member is added, since the vector may
    // then move its elements.
    CachedAudio& AddMember(float start, float seconds, float left, float right, bool stereo) {
        CachedAudio v;
        v.blockIndex = static_cast<int32_t>(mixer.voices.size());
        v.placedStart = start;
        v.startTime = start;
        v.duration = seconds;
        v.length = static_cast<int32_t>(std::lround(seconds * kCompRate));
        v.samplesLeft.assign(static_cast<size_t>(v.length), left);
        if (stereo) v.samplesRight.assign(static_cast<size_t>(v.length), right);
        v.stereo = stereo ? 1 : 0;
        mixer.voices.push_back(v);
        mixer.voiceFadeIn.push_back(0.1f);
        mixer.voiceFadeOut.push_back(0.1f);
        fold.members.push_back(v.blockIndex);
        return mixer.voices.back();
    }
    void Build(int32_t format, float lfe = 0.0f, bool carry = false) {
        BuildFoldComp(plan, fold, mixer, kCompRate, format, lfe, comp, &fadeIn, &fadeOut, carry, &curveMade, &curve,
                      &missing);
    }
    // A comp sample at the level it plays at.
    float Played(const std::vector<float>& channel, size_t i) const { return channel[i] * comp.gain; }

    AudioMixerState mixer;
    DeliveryPlan plan;
    DeliveryFold fold;
    CachedAudio comp;
    // The fades and the flag start at values the tests do not expect back, so an output that was
    // left unwritten is noticed.
    float fadeIn = -1.0f, fadeOut = -1.0f;
    bool curveMade = true;
    std::array<float, kIntGainPoints> curve{};
    std::vector<int32_t> missing;
};

// Level 0.5 is raised by 0.8913 / 0.5 = 1.7826. Level 0.02 would need a factor of 44.6 but stops
// at 15.85, which is 24 dB, and so peaks at 0.317. Level 1.5 is turned down to 0.8913. In each
// case the gain is the inverse of the scale, so the played level stays that of the member.
TEST_F(FoldCompTest, TheCompPeaksAtMinusOneDecibelWithAtMost24DecibelsOfMakeUp) {
    struct Case {
        float level, scale;
    };
    for (const Case c : {Case{0.5f, 1.7826f}, Case{0.02f, 15.85f}, Case{1.5f, 0.8913f / 1.5f}}) {
        mixer.voices.clear();
        mixer.voiceFadeIn.clear();
        mixer.voiceFadeOut.clear();
        fold = DeliveryFold{};
        AddMember(2.0f, 1.0f, c.level, c.level, true);
        Build(ChannelFormatStereo);
        ASSERT_EQ(comp.length, 1000);
        EXPECT_NEAR(comp.samplesLeft[500], c.level * c.scale, 1e-5f) << c.level;
        EXPECT_NEAR(comp.samplesRight[500], c.level * c.scale, 1e-5f) << c.level;
        EXPECT_NEAR(comp.gain, 1.0f / c.scale, 1e-4f) << c.level;
        EXPECT_NEAR(Played(comp.samplesLeft, 500), c.level, 1e-5f);
    }
    EXPECT_NEAR(1.0f / 1.7826f, 0.561f, 1e-3f);
    // From here on the comp is the one from the last case, level 1.5.
    EXPECT_EQ(comp.normGain, 1.0f);
    EXPECT_TRUE(comp.carriesEventGain) << "the members were mixed at their event gains";
    EXPECT_FLOAT_EQ(comp.placedStart, 2.0f);
    EXPECT_FLOAT_EQ(comp.startTime, 2.0f);
    EXPECT_FLOAT_EQ(comp.duration, 1.0f);
    EXPECT_EQ(comp.stereo, ChannelFormatStereo);
    EXPECT_NEAR(comp.overviewPeak.Top(), 0.8913f, 1e-5f);
}

// Panned hard left, the member plays at 0.3 on the left and silent on the right. The mono comp
// holds 0.7071 * 0.3 = 0.212, where a plain average of the two sides would give 0.15.
TEST_F(FoldCompTest, AMonoCompOfAMemberPannedLeftHoldsHalfPowerOfItsLeftOutput) {
    AddMember(0.0f, 1.0f, 0.3f, 0.0f, false).panX = -1.0f;
    Build(ChannelFormatMono);
    ASSERT_EQ(comp.length, 1000);
    EXPECT_TRUE(comp.samplesRight.empty());
    EXPECT_EQ(comp.stereo, ChannelFormatMono);
    EXPECT_NEAR(Played(comp.samplesLeft, 400), 0.70710677f * 0.3f, 1e-6f);
}

// The native channels are indexed by role. The send of 0.316 is -10 dB, so the LFE plays at 0.063,
// and a mono member in the centre reaches each side of the stereo pair at 0.7071 of its level.
TEST_F(FoldCompTest, SurroundCompsAreMixedIntoTheLayoutWithTheirLfeSend) {
    AddMember(0.0f, 1.0f, 0.2f, 0.2f, false);
    Build(ChannelFormat51, 0.31622779f);
    ASSERT_EQ(comp.nativeChannels.size(), 6u);
    EXPECT_TRUE(comp.hasNativeChannels);
    EXPECT_EQ(comp.nativeRoles, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_NEAR(Played(comp.nativeChannels[kRoleLFE], 500), 0.31622779f * 0.2f, 1e-6f);
    EXPECT_NEAR(Played(comp.samplesLeft, 500), 0.70710677f * 0.2f, 1e-6f);  // the stereo pair as well

    // The same comp is built again, so each build has to replace the channels of the one before. A
    // send of 0 still yields an LFE channel, filled with silence.
    Build(ChannelFormat71, 0.0f);
    ASSERT_EQ(comp.nativeChannels.size(), 8u);
    EXPECT_EQ(comp.nativeChannels[kRoleLFE], std::vector<float>(1000, 0.0f));
    Build(ChannelFormatStereo, 0.31622779f);  // stereo comps have no LFE
    EXPECT_TRUE(comp.nativeChannels.empty());
    EXPECT_FALSE(comp.hasNativeChannels);
}

// The first two members span the whole comp, so their fades are left out of the mix and the
// longest of each, 0.3 s in and 0.25 s out, is returned for the comp. Fading them in the mix as
// well would fade the edges twice. The third lies inside and has its own fades mixed in.
TEST_F(FoldCompTest, EdgesKeepTheLongestFadeAndInnerMembersTheirOwn) {
    AddMember(0.0f, 2.0f, 0.2f, 0.2f, true);
    AddMember(0.0f, 2.0f, 0.1f, 0.1f, true);
    AddMember(1.0f, 0.5f, 0.1f, 0.1f, true);  // starts 1 s in: keeps its own fade-in
    mixer.voiceFadeIn = {0.1f, 0.3f, 0.2f};
    mixer.voiceFadeOut = {0.25f, 0.05f, 0.2f};
    Build(ChannelFormatStereo);
    EXPECT_FLOAT_EQ(fadeIn, 0.3f);
    EXPECT_FLOAT_EQ(fadeOut, 0.25f);
    EXPECT_FLOAT_EQ(comp.duration, 2.0f);
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.3f, 1e-5f);    // neither edge fade is audible inside
    EXPECT_NEAR(Played(comp.samplesLeft, 1999), 0.3f, 1e-5f);
    EXPECT_NEAR(Played(comp.samplesLeft, 1000), 0.3f, 1e-5f);  // the inner member fades in from silence
    // The inner member is 0.25 s in, past its 0.2 s fade-in and before its fade-out begins at 1.3
    // s, so its full 0.1 adds to the 0.3.
    EXPECT_NEAR(Played(comp.samplesLeft, 1250), 0.4f, 1e-5f);
    EXPECT_TRUE(missing.empty());
}

TEST_F(FoldCompTest, MembersSharingTheirEventsCurveHandItToTheComp) {
    EventCurve intensity{};
    for (size_t i = 0; i < intensity.size(); ++i) intensity[i] = float(i) / float(intensity.size() - 1);
    for (int k = 0; k < 3; ++k) {
        CachedAudio& v = AddMember(1.0f, 1.0f, 0.1f, 0.1f, true);
        v.eventIndex = 0;
        v.intensityCurve = &intensity;
        v.intensityScale = 2.0f;
    }
    Build(ChannelFormatStereo, 0.0f, true);
    ASSERT_TRUE(curveMade);
    for (size_t j : {size_t(0), size_t(100), size_t(255)}) {
        // The scaled intensity is capped at 1 and mapped to a gain between 0.3 and 1. Point 100
        // gives 2 * 100 / 255 = 0.784 and so a gain of 0.849.
        const float v = std::min(1.0f, 2.0f * float(j) / 255.0f);
        EXPECT_NEAR(curve[j], 0.7f * v + 0.3f, 1e-5f) << j;
    }
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.3f, 1e-5f);  // mixed flat: the curve is not applied twice

    // When the curve is not handed over it must be mixed into the samples: the first frame plays
    // at the summed 0.3 times the curve's lowest gain of 0.3.
    Build(ChannelFormatStereo, 0.0f, false);  // not asked to carry it
    EXPECT_FALSE(curveMade);
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.3f * 0.3f, 1e-5f);

    // Members that start at different frames run through the curve at different times, so a single
    // curve can no longer stand for all of them and it goes into the mix.
    mixer.voices[2].placedStart = 1.0f + 0.6f / kCompRate;  // more than half a sample later
    Build(ChannelFormatStereo, 0.0f, true);
    EXPECT_FALSE(curveMade);
    EXPECT_NEAR(Played(comp.samplesLeft, 500), 0.3f * (0.7f * std::min(1.0f, 2.0f * 0.5f) + 0.3f), 1e-3f);
}

// Layer 7 has no voice and layer 8 has one without frames; both are listed in member order while
// the rest is still mixed. The voice of layer 8 sits at index 1, so it has to be found by its
// blockIndex and not by its position.
TEST_F(FoldCompTest, MembersWithoutAudioAreListedAndAFoldWithoutAnyGetsNoFrames) {
    AddMember(0.0f, 1.0f, 0.2f, 0.2f, true);
    fold.members.push_back(7);
    mixer.voices.push_back(CachedAudio{});  // a voice of layer 8 without frames
    mixer.voices.back().blockIndex = 8;
    fold.members.push_back(8);
    Build(ChannelFormatStereo);
    EXPECT_EQ(missing, (std::vector<int32_t>{7, 8}));
    EXPECT_EQ(comp.length, 1000);

    // The comp still holds 1000 frames here, so this build also shows that old samples are dropped
    // when no member has audio.
    missing.clear();
    fold.members = {7};
    Build(ChannelFormatStereo);
    EXPECT_EQ(comp.length, 0);
    EXPECT_TRUE(comp.samplesLeft.empty());
    EXPECT_EQ(missing, (std::vector<int32_t>{7}));
    fold.members.clear();
    // With no members, a rate of 0 and null for each optional output are accepted.
    BuildFoldComp(plan, fold, mixer, 0, ChannelFormatStereo, 0.0f, comp, nullptr, nullptr, false, nullptr, nullptr,
                  nullptr);
    EXPECT_EQ(comp.length, 0);
}

// Each voice holds its own copy of the gain curve, so sharing depends on the values being equal.
// The shared curve is returned exactly and the samples stay flat at 0.1 + 0.1.
TEST_F(FoldCompTest, SharedIntGainCurvesAreCarriedAndMembersWithoutACurveCarryNone) {
    for (int k = 0; k < 2; ++k) {
        CachedAudio& v = AddMember(0.0f, 1.0f, 0.1f, 0.1f, true);
        v.eventIndex = 0;
        v.hasIntGain = true;
        for (size_t j = 0; j < v.intGain.size(); ++j) v.intGain[j] = 0.5f + 0.5f * float(j) / 255.0f;
    }
    Build(ChannelFormatStereo, 0.0f, true);
    ASSERT_TRUE(curveMade);
    EXPECT_EQ(curve, mixer.voices[0].intGain);
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.2f, 1e-5f);  // mixed flat

    // One differing point is enough to mix both curves in; the first frame then plays at 0.2 times
    // their starting gain of 0.5.
    mixer.voices[1].intGain[100] = 0.0f;  // curves that differ are not shared
    Build(ChannelFormatStereo, 0.0f, true);
    EXPECT_FALSE(curveMade);
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.1f, 1e-5f);

    // The 0.1 expected here is the plain level of the one remaining member, with no curve gain in
    // it.
    fold.members = {0};
    mixer.voices[0].hasIntGain = false;  // a member without any curve
    Build(ChannelFormatStereo, 0.0f, true);
    EXPECT_FALSE(curveMade);
    EXPECT_NEAR(Played(comp.samplesLeft, 0), 0.1f, 1e-5f);
}

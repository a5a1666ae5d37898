/*
 * Drives AudioMixerState::RenderMultichannel with small hand-made voices and compares chosen
 * output samples with values worked out by hand or taken from the engine's own gain functions.
 * Engine builds a playing state for one speaker layout, ChannelConstant, Channels and Streamed
 * build voices for it, and Render runs one pass and returns its interleaved samples. Many voices
 * hold constants, so an output sample is the constant times a gain. Play position, stop fade,
 * equaliser and stem gains carry over from pass to pass, so the order of renders inside a test
 * matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/ScatterStemPlacement.h"
#include "engine/SpeakerLayouts.h"
#include "library/ChannelRoles.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// One over the square root of two: squared it gives 0.5, so a signal at this gain carries half its
// power.
constexpr float kHalfPowerGain = 0.70710677f;

// The state sounds at full level from its first frame, and with the reverb off the output holds
// nothing but the voices' direct sound. Tests that need the reverb switch it on afterwards.
std::unique_ptr<AudioMixerState> Engine(int32_t layout) {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, 0);
    PrepareMixerDsp(*engine);
    engine->reverb.enabled = false;
    engine->voicesReady = true;
    engine->playing = true;
    engine->stopFade = 1.0f;  // already faded in
    engine->monitorLayout = layout;
    return engine;
}

// A mono voice holding `value` for `seconds` from `start`.
CachedAudio ChannelConstant(double start, float seconds, float value) {
    CachedAudio v;
    // Tests that want a steady level start the voice at -1 s: position 0 then reads its frame
    // 48000, far from either end and its fades.
    v.placedStart = static_cast<float>(start);
    v.length = static_cast<int32_t>(seconds * kRate);
    v.duration = seconds;
    v.samplesLeft.assign(static_cast<size_t>(v.length), value);
    return v;
}

// A voice whose native channels hold one constant each, with their roles.
CachedAudio Channels(const std::vector<float>& values, const std::vector<uint32_t>& roles) {
    // The base voice holds zeros, so what is heard on the speakers comes from the native channels.
    // Each of them gets the same length as the voice.
    CachedAudio v = ChannelConstant(-1.0, 10.0f, 0.0f);
    v.hasNativeChannels = true;
    for (float x : values) v.nativeChannels.emplace_back(static_cast<size_t>(v.length), x);
    v.nativeRoles = roles;
    return v;
}

// A voice streaming its whole source through one segment, at `ratio` source
// frames per output frame, from `start` seconds.
CachedAudio Streamed(std::shared_ptr<Paged::Source> source, double ratio, float start) {
    CachedAudio v;
    // Read before the move below, which leaves `source` null.
    const int64_t n = source->outputFrames;
    v.streamed = true;
    v.pagedSource = std::move(source);
    v.streamSegments = {{0, static_cast<int32_t>(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = n;
    v.ratio = ratio;
    // The segment counts source frames, while length and duration count output frames: 192000
    // source frames at ratio 2 make 96000 output frames, or 2 s.
    v.frames = v.length = static_cast<int32_t>(static_cast<double>(n) / ratio);
    v.duration = static_cast<float>(v.length) / kRate;
    v.placedStart = start;
    return v;
}

// Interleaved output of one pass.
struct Pass {
    std::vector<float> out;
    int channels;
    // With 6 channels, frame 10 of channel 2 is sample 10 * 6 + 2 = 62.
    float At(int frame, int channel) const { return out[static_cast<size_t>(frame) * channels + channel]; }
};

Pass Render(AudioMixerState& engine, int channels, int frames) {
    // The buffer starts at -7, a value no test expects after a render, so a sample the pass failed
    // to write cannot be mistaken for silence.
    Pass p{std::vector<float>(static_cast<size_t>(channels) * frames, -7.0f), channels};
    engine.RenderMultichannel(p.out.data(), channels, frames);
    return p;
}

}  // namespace

TEST(RenderMultichannel, EmptyPassesAndChannelsPastTheLayout) {
    auto engine = Engine(kLayoutCode51);
    const int64_t finished = Paged::renderEpoch.load();
    float untouched = -7.0f;
    // A pass of zero frames writes nothing but still counts as a finished render: the epoch goes
    // up by one and no render stays in flight.
    engine->RenderMultichannel(&untouched, 6, 0);
    EXPECT_EQ(untouched, -7.0f);
    EXPECT_EQ(Paged::renderEpoch.load(), finished + 1);
    EXPECT_EQ(Paged::rendersInFlight.load(), 0);

    engine->voices.push_back(Channels({0.1f, 0.2f, 0.3f, 0.05f, 0.4f, 0.5f},
                                      {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}));
    // The buffer has twice the layout's six channels. Channels 6 to 11 must be written as zero,
    // not left at -7.
    const Pass p = Render(*engine, 12, 64);
    for (int c = 0; c < 12; ++c) {
        const float want = c < 6 ? engine->voices[0].nativeChannels[c][0] : 0.0f;
        EXPECT_NEAR(p.At(10, c), want, 1e-6) << c;
    }
    // The meters follow the buffer's channel count, not the layout's six.
    EXPECT_EQ(engine->meters.channelCount, 12);
    // 64 and no more: the empty pass above did not move the transport.
    EXPECT_EQ(engine->playPosition.load(), 64);

    // Two channels of a 7.1.4 layout: only the fronts are routed.
    engine->monitorLayout = kLayoutCode714;
    const Pass two = Render(*engine, 2, 64);
    EXPECT_NEAR(two.At(10, 0), 0.1f, 1e-6);
    EXPECT_NEAR(two.At(10, 1), 0.2f, 1e-6);
}

TEST(RenderMultichannel, StopFadeSeekAndDropout) {
    auto engine = Engine(kLayoutCode51);
    engine->voices.push_back(ChannelConstant(-1.0, 10.0f, 0.5f));
    Render(*engine, 6, 128);
    const int64_t stoppedAt = engine->playPosition.load();
    engine->playing = false;
    std::vector<Pass> passes;
    float centre = 1.0f;
    // The limit of ten passes ends the loop even if the fade never moves; the count is then
    // checked below.
    while (engine->stopFade > 0.0001f && passes.size() < 10) {
        passes.push_back(Render(*engine, 6, 128));
        EXPECT_EQ(engine->renderEndFrame, stoppedAt + 128 * static_cast<int64_t>(passes.size()));
        EXPECT_LT(passes.back().At(0, 2), centre);  // falling level, channel C
        centre = passes.back().At(0, 2);
        // Asked for in the middle of the fade, so the checks below can tell when the new position
        // is taken.
        if (passes.size() == 1) engine->Seek(1.0);  // waits for the fade
    }
    // 6 ms at 48 kHz is 288 frames: three passes; the third sets the position.
    ASSERT_EQ(passes.size(), 3u);
    EXPECT_GT(passes[0].At(0, 2), 0.3f);
    // Two passes cover 256 of the 288 fade frames, so the fade ends 32 frames into the third and
    // its last frame is exactly zero.
    EXPECT_EQ(passes[2].At(127, 2), 0.0f);
    // Still the place where the fade ended, 128 + 384 = 512, and not the seek target.
    EXPECT_EQ(engine->playPosition.load(), stoppedAt + 3 * 128);
    Render(*engine, 6, 128);
    EXPECT_EQ(engine->stopFade, 0.0f);
    engine->playing = true;
    Render(*engine, 6, 128);
    // The seek to 1 s has now been taken: 48000 plus the 128 frames just played. The stopped pass
    // in between added nothing.
    EXPECT_EQ(engine->playPosition.load(), kRate + 128);

    // A busy engine lock costs one pass; the next fades in.
    engine->stopFade = 1.0f;
    const int64_t dropouts = engine->renderDropouts.load();
    const int64_t at = engine->playPosition.load();
    Pass dropped;
    {
        std::lock_guard<std::mutex> held(engine->engineMutex);
        // This pass is silent, leaves the play position alone and adds one to the dropout count.
        dropped = Render(*engine, 6, 128);
    }
    EXPECT_EQ(engine->renderDropouts.load(), dropouts + 1);
    EXPECT_EQ(engine->playPosition.load(), at);
    EXPECT_EQ(dropped.At(50, 2), 0.0f);
    // 512 frames are more than the 288 of the fade, so this one pass shows both its start near
    // zero and its end at the settled level.
    const Pass back = Render(*engine, 6, 512);
    EXPECT_LT(back.At(0, 2), 0.01f);
    EXPECT_NEAR(back.At(511, 2), 0.5f * engine->voices[0].gain, 0.2f);
    EXPECT_GT(back.At(511, 2), back.At(100, 2));
    EXPECT_EQ(engine->playPosition.load(), at + 512);
}

TEST(RenderMultichannel, EachVoiceKindReachesItsChannels) {
    // A mono voice panned hard left lists only channels with a left gain.
    {
        auto engine = Engine(kLayoutCode51);
        engine->voices.push_back(ChannelConstant(-1.0, 10.0f, 0.5f));
        engine->voices[0].panX = -1.0f;
        std::vector<float> gains, right;
        // The engine's own gain function supplies the expected values, so the test checks that the
        // pass applies these gains and does not depend on the pan law's numbers.
        VoiceSpeakerGains(*engine, engine->voices[0], false, LayoutChannelList(kLayoutCode51).roles, 1.0f, gains, right);
        const Pass p = Render(*engine, 6, 64);
        EXPECT_GT(p.At(10, 0), 0.1f);
        for (int c = 0; c < 6; ++c) {
            EXPECT_NEAR(p.At(10, c), 0.5f * gains[c], 1e-6) << c;
            // An exact comparison: a channel with no gain must be precisely zero, not merely
            // within the tolerance above.
            EXPECT_EQ(p.At(10, c) != 0.0f, gains[c] != 0.0f) << c;
        }
    }
    // `what` names the failing case in the test output, and the length of `expected` is also the
    // channel count the pass is rendered with.
    struct Case {
        const char* what;
        int32_t layout;
        std::vector<float> values;
        std::vector<uint32_t> roles;
        std::vector<float> expected;  // per output channel
    };
    const float r = kHalfPowerGain;
    // In the second case the rear pair folds into the sides at half power: 0.2 + 0.7071 * 0.4 =
    // 0.4828 on the left and 0.1 + 0.7071 * 0.3 = 0.3121 on the right. In the third the centre
    // gives 0.7071 * 0.4 = 0.2828 to both sides, and the LFE's 0.6 is left out.
    const Case cases[] = {
        {"5.1 on 7.1.4", kLayoutCode714, {0.1f, 0.2f, 0.3f, 0.05f, 0.4f, 0.5f},
         {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs},
         {0.1f, 0.2f, 0.3f, 0.05f, 0, 0, 0.4f, 0.5f, 0, 0, 0, 0}},  // the sides follow the rears
        {"7.1 on 5.1", kLayoutCode51, {0.1f, 0.2f, 0.3f, 0.05f, 0.2f, 0.1f, 0.4f, 0.3f},
         {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs, kRoleLrs, kRoleRrs},
         {0.1f, 0.2f, 0.3f, 0.05f, 0.2f + r * 0.4f, 0.1f + r * 0.3f}},
        {"C and LFE on Stereo", kLayoutCodeStereo, {0.4f, 0.6f}, {kRoleC, kRoleLFE}, {r * 0.4f, r * 0.4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto engine = Engine(c.layout);
        engine->voices.push_back(Channels(c.values, c.roles));
        const int channels = static_cast<int>(c.expected.size());
        const Pass p = Render(*engine, channels, 64);
        for (int j = 0; j < channels; ++j) EXPECT_NEAR(p.At(20, j), c.expected[j], 1e-6) << j;
    }

    // First-order W on 7.1.4 reaches every speaker but the LFE; a fifth channel is ignored.
    auto engine = Engine(kLayoutCode714);
    // 0.55 shared by the eleven speakers other than the LFE gives 0.05 each. The 0.8 in the fifth
    // channel would stand out at once if it were mixed in.
    engine->voices.push_back(Channels({0.55f, 0.0f, 0.0f, 0.0f, 0.8f}, {}));
    engine->voices[0].ambisonic = true;
    const Pass p = Render(*engine, 12, 64);
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(p.At(20, j), j == 3 ? 0.0f : 0.05f, 1e-6) << j;
}

TEST(RenderMultichannel, StemsGlideToTheirNewGainsAtThePassEnd) {
    auto engine = Engine(kLayoutCode51);
    std::vector<float> stems(kScatterGridStems, 0.0f);
    stems[7] = 0.5f;  // the grid's centre
    engine->voices.push_back(Channels(stems, {}));
    CachedAudio& v = engine->voices[0];
    v.scatterStems = true;
    // One row of 12 gains per stem, so the gain of stem s for channel j sits at s * 12 + j even
    // when a pass has only 6 channels.
    v.stemGains.assign(kScatterHeightStems * 12, 0.0f);
    v.scatterX = v.scatterY = v.scatterZ = v.scatterW = 0.0f;
    // At the origin with no extent a stem is omni over the ear-level speakers.
    const Pass omni = Render(*engine, 6, 64);
    // Five speakers at 1 / sqrt(5) each keep the stem's power: 0.5 becomes about 0.2236 per
    // speaker. Frame 0 already has it, because a first pass has no earlier gains to glide from.
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(omni.At(0, j), j == 3 ? 0.0f : 0.5f / std::sqrt(5.0f), 1e-6) << j;
    // The pass leaves its gains in the voice along with the channel count they were made for. The
    // next pass with 6 channels glides from them; the one with 12 does not.
    EXPECT_TRUE(v.stemGainsValid);
    EXPECT_EQ(v.stemGainsChannels, 6);

    v.scatterX = 1.0f;  // moves to the right
    std::vector<float> old(kScatterGridStems * 12), fresh(kScatterGridStems * 12), scratch;
    // Copied before the next render, which overwrites the stored gains with the new ones.
    std::copy(v.stemGains.begin(), v.stemGains.begin() + old.size(), old.begin());
    // Reads the voice after scatterX has changed, so `fresh` holds the gains at which the glide
    // must end.
    StemSpeakerGains(v, LayoutChannelList(kLayoutCode51).roles, false, kScatterGridStems, fresh.data(), 12, scratch);
    const Pass glide = Render(*engine, 6, 64);
    for (int j = 0; j < 6; ++j) {
        const float a = old[7 * 12 + j], b = fresh[7 * 12 + j];
        // The glide is linear over the pass and counts from one: frame 0 has gone 1/64 of the way,
        // frame 31 exactly half, and frame 63 stands on the new gain.
        for (int f : {0, 31, 63}) EXPECT_NEAR(glide.At(f, j), 0.5f * (a + (f + 1) * (b - a) / 64.0f), 1e-6) << j;
    }
    EXPECT_GT(glide.At(63, 1), glide.At(63, 0));

    // Another channel count jumps straight to the new gains.
    engine->monitorLayout = kLayoutCode714;
    // Here frame 0 is compared with the new gains directly, so a glide of any length would fail.
    const Pass jump = Render(*engine, 12, 64);
    std::vector<float> wide(kScatterGridStems * 12);
    StemSpeakerGains(v, LayoutChannelList(kLayoutCode714).roles, false, kScatterGridStems, wide.data(), 12, scratch);
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(jump.At(0, j), 0.5f * wide[7 * 12 + j], 1e-6) << j;
}

TEST(RenderMultichannel, ShortVoiceFadesPageMissesAndEqualiserGlide) {
    // 0.02 s with asked fades of 0.04 and 0.05 s plays 0.009 s fades.
    auto engine = Engine(kLayoutCode51);
    engine->voices.push_back(ChannelConstant(0.0, 0.02f, 0.5f));
    engine->voiceFadeIn = {0.04f};
    engine->voiceFadeOut = {0.05f};
    const Pass p = Render(*engine, 6, 1024);
    // The voice is 960 frames long and each shortened fade takes 432, so full level lasts from
    // about frame 432 to 528. Frame 480 is its middle, and 433 and 526 lie just inside its edges.
    const float full = p.At(480, 2);
    EXPECT_GT(full, 0.1f);
    EXPECT_LT(p.At(200, 2), full * 0.7f);
    for (int f : {433, 480, 526}) EXPECT_NEAR(p.At(f, 2), full, 1e-6) << f;
    EXPECT_LT(p.At(760, 2), full * 0.1f);
    EXPECT_EQ(p.At(961, 2), 0.0f);

    // Pages missing for two passes: silence counted as misses, then a 5 ms fade-in.
    auto streamed = Engine(kLayoutCode51);
    const int64_t n = 4 * kRate;
    CachedAudio v = Streamed(pagedtest::MemorySource(std::vector<float>(static_cast<size_t>(n), 0.5f)), 1.0, -1.0f);
    streamed->voices.push_back(std::move(v));
    const float level = Render(*streamed, 6, 128).At(64, 2);
    EXPECT_GT(level, 0.1f);
    // Taken through the voice in the engine, since `v` has been moved from.
    Paged::Source& source = *streamed->voices[0].pagedSource;
    // Clearing the resident pointer makes the page look unloaded. The page itself stays owned by
    // `pages`, from where it is put back below.
    source.residentPages[0] = nullptr;
    const int64_t misses = Paged::pageMissFrames.load();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Render(*streamed, 6, 128).At(64, 2), 0.0f);
    // Two passes of 128 frames. The counter does not belong to one engine, so it is compared with
    // the value read before.
    EXPECT_EQ(Paged::pageMissFrames.load(), misses + 256);
    source.residentPages[0] = source.pages[0].get();
    const Pass back = Render(*streamed, 6, 256);
    // 5 ms are 240 frames of linear ramp: frame 0 has 1/240 of the level, frame 238 has 239/240
    // and frame 239 the whole.
    EXPECT_NEAR(back.At(0, 2), level / 240.0f, 1e-5);
    EXPECT_LT(back.At(238, 2), level);
    EXPECT_NEAR(back.At(239, 2), level, 1e-6);

    // An equaliser change glides over 1024 samples, and applies at once after a seek.
    auto eq = Engine(kLayoutCode51);
    eq->voices.push_back(ChannelConstant(-1.0, 10.0f, 0.5f));
    CachedAudio& voice = eq->voices[0];
    voice.eqStates.assign(kVoiceEqStates, EqChannelState{});
    // One pass before the change, so that the new target meets a voice already playing and has
    // something to glide from.
    Render(*eq, 6, 128);
    voice.eqTarget = DesignEQBiquads(ChannelEQ{1000.0f, 0.0f}, kRate);
    // The new target comes with a new serial number; both changes in this test raise it.
    voice.eqSerial = 1;
    Render(*eq, 6, 128);
    // The first 128 steps of the glide are done, so 896 remain.
    EXPECT_EQ(voice.eq.glideSteps, 1024 - 128);
    voice.eqTarget = DesignEQBiquads(ChannelEQ{500.0f, 0.0f}, kRate);
    voice.eqSerial = 2;
    // The seek comes while the first glide is still running. The next pass starts elsewhere, so
    // the new filter applies at once and no steps remain.
    eq->Seek(2.0);
    Render(*eq, 6, 128);
    EXPECT_EQ(voice.eq.glideSteps, 0);
    // The equaliser remembers where its last pass ended: 96000 for the seek to 2 s, plus 128.
    EXPECT_EQ(voice.eqEndFrame, 2 * kRate + 128);
}

TEST(RenderMultichannel, StreamedDiscreteVoiceReadsItsChannelPages) {
    auto engine = Engine(kLayoutCode714);
    const int64_t n = 2 * kRate;
    const std::vector<float> values{0.1f, 0.2f, 0.3f, 0.05f, 0.4f, 0.5f};
    std::vector<std::vector<float>> channels;
    for (float x : values) channels.emplace_back(static_cast<size_t>(n), x);
    // The voice has two sources: a stereo one with the first two channels, and a second one with
    // all six.
    CachedAudio v = Streamed(pagedtest::MemorySourceChannels({channels[0], channels[1]}), 1.0, -0.5f);
    v.stereo = 1;
    // The centre, LFE and surround values exist only in this source, so finding them in the output
    // proves that the pass read it.
    v.pagedSourceAlt = pagedtest::MemorySourceChannels(channels);
    v.hasNativeChannels = true;
    v.nativeRoles = {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};
    engine->voices.push_back(std::move(v));
    const Pass p = Render(*engine, 12, 64);
    const std::vector<float> expected{0.1f, 0.2f, 0.3f, 0.05f, 0, 0, 0.4f, 0.5f, 0, 0, 0, 0};
    for (int j = 0; j < 12; ++j) EXPECT_NEAR(p.At(30, j), expected[size_t(j)], 1e-6) << j;

    // A missing page of the channel source silences the voice for the pass.
    Paged::Source& alt = *engine->voices[0].pagedSourceAlt;
    // The stereo source keeps its pages, yet the voice goes silent: the pass does not fall back to
    // it.
    alt.residentPages[0] = nullptr;
    const int64_t misses = Paged::pageMissFrames.load();
    const Pass missing = Render(*engine, 12, 64);
    for (int j = 0; j < 12; ++j) EXPECT_EQ(missing.At(30, j), 0.0f) << j;
    // Misses count output frames, 64 for the pass, and are not multiplied by the six channels.
    EXPECT_EQ(Paged::pageMissFrames.load(), misses + 64);
}

TEST(RenderMultichannel, StereoVoicesTailsSendsAndTheAnalyserTap) {
    auto engine = Engine(kLayoutCode51);
    engine->voices.reserve(2);  // the references below stay valid
    engine->voices.push_back(ChannelConstant(-1.0, 10.0f, 0.4f));
    CachedAudio& stereo = engine->voices[0];
    stereo.stereo = 1;
    stereo.samplesRight.assign(stereo.samplesLeft.size(), 0.2f);
    stereo.tailLeft.assign(100, 0.5f);  // the replaced voice, crossfaded out under this one
    stereo.tailRight.assign(100, 0.25f);
    stereo.tailStart = 0;
    stereo.eventIndex = 4;
    // A discrete voice a quarter frame late, its left channel a ramp.
    engine->voices.push_back(Channels({0.0f, 0.3f, 0.0f, 0.0f, 0.0f, 0.0f},
                                      {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}));
    CachedAudio& discrete = engine->voices[1];
    // A ramp makes the voice's position readable from its level, which a constant could not show.
    for (size_t i = 0; i < discrete.nativeChannels[0].size(); ++i) discrete.nativeChannels[0][i] = 1e-6f * i;
    discrete.placedStart = -1.0f + 0.25f / kRate;
    // Not heard on the speakers, where this voice plays its native channels; it is what the voice
    // sends to the reverb.
    discrete.samplesLeft.assign(discrete.samplesLeft.size(), 0.1f);
    discrete.panX = -1.0f;  // a discrete voice sends from the centre whatever its pan
    engine->reverb.groupSends[0] = 1.0f;
    // Matches the stereo voice's eventIndex, not its place in the list, which is 0.
    engine->captureVoice = 4;
    std::vector<float> left, right;
    VoiceSpeakerGains(*engine, stereo, true, LayoutChannelList(kLayoutCode51).roles, 1.0f, left, right);
    const int64_t passes = engine->renderCallbacks.load();
    const Pass p = Render(*engine, 6, 64);
    EXPECT_EQ(engine->renderCallbacks.load(), passes + 1);
    // Weight of the new voice at frame 10 of the 100-frame tail, taken at the middle of the frame:
    // 0.105. The left side is 0.895 * 0.5 + 0.105 * 0.4 = 0.4895, the right 0.895 * 0.25 + 0.105 *
    // 0.2 = 0.24475.
    const float w = 10.5f / 100.0f;
    const float l = (1.0f - w) * 0.5f + w * 0.4f, r = (1.0f - w) * 0.25f + w * 0.2f;
    // Position 0 lies a quarter frame before the voice's frame 48000, so frame 10 reads the ramp
    // at 48009.75.
    const float ramp = 1e-6f * (kRate + 10 - 0.25f);
    for (int j = 0; j < 6; ++j) {
        const float own = j == 0 ? ramp : j == 1 ? 0.3f : 0.0f;
        EXPECT_NEAR(p.At(10, j), l * left[j] + r * right[j] + own, 1e-6) << j;
    }
    // Sends at half the send level: the stereo voice side by side, the discrete one centred.
    EXPECT_NEAR(engine->reverbSendLeft[10], 0.5f * (l + 0.1f * kHalfPowerGain), 1e-6);
    EXPECT_NEAR(engine->reverbSendRight[10], 0.5f * (r + 0.1f * kHalfPowerGain), 1e-6);
    // The analyser hears the stereo voice before its routing.
    EXPECT_NEAR(engine->captureRing[0][10], l, 1e-6);
    EXPECT_NEAR(engine->captureRing[1][10], r, 1e-6);
    EXPECT_EQ(engine->captureWrite.load(), 64);
    // The group's peak is at frame 0, where the tail still has weight 0.995 and the blend, falling
    // from 0.5 towards 0.4, is highest.
    EXPECT_NEAR(engine->meters.groupPeakLeft[0], 0.995f * 0.5f + 0.005f * 0.4f, 1e-6);
    // Frames 64 to 127 take in the end of the 100-frame tail, and the voice then drops it.
    Render(*engine, 6, 64);
    EXPECT_EQ(stereo.tailStart, -1);  // played out

    // Before the mixer is prepared the reverb returns only to L and R.
    engine->dspPrepared = false;
    engine->reverb.enabled = true;
    Pass last{};
    for (int i = 0; i < 8; ++i) last = Render(*engine, 6, 512);
    EXPECT_NE(last.At(100, 0), p.At(10, 0));
    for (int j = 2; j < 6; ++j) EXPECT_NEAR(last.At(100, j), 0.0f, 1e-6) << j;
}

TEST(RenderMultichannel, StreamedVoiceAtAnotherRateReadsItsResampleWindow) {
    auto engine = Engine(kLayoutCode51);
    const int64_t n = 4 * kRate;  // a source at twice the engine rate
    std::vector<float> samples(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) samples[i] = 0.5f * float(i) / float(n);
    CachedAudio v = Streamed(pagedtest::MemorySource(samples), 2.0, -1.0f);
    engine->voices.push_back(std::move(v));
    std::vector<float> gains, right;
    VoiceSpeakerGains(*engine, engine->voices[0], false, LayoutChannelList(kLayoutCode51).roles, 1.0f, gains, right);
    for (int pass = 0; pass < 2; ++pass) {
        const Pass p = Render(*engine, 6, 64);
        // Each output frame moves two source frames. In the second pass frame 31 reads source
        // frame 2 * (48000 + 64 + 31) = 96190. Two passes show that the reading goes on without a
        // jump from one to the next.
        for (int i : {0, 31, 63})
            EXPECT_NEAR(p.At(i, 2), samples[2 * (kRate + 64 * pass + i)] * gains[2], 1e-4) << pass << " " << i;
    }
}

TEST(RenderMultichannel, ReverbReturnsComeFromEightDirections) {
    auto engine = Engine(kLayoutCode714);
    engine->reverb.enabled = true;
    engine->voices.push_back(ChannelConstant(0.0, 0.05f, 0.5f));
    Pass p{};
    // The voice ends at frame 2400 and the last of the twelve passes starts at 5632. Only that
    // last pass is kept.
    for (int i = 0; i < 12; ++i) p = Render(*engine, 12, 512);  // the voice is over: only the reverb rings
    EXPECT_EQ(p.At(100, 3), 0.0f);  // never the LFE
    int ringing = 0;
    // Adds one for each channel that is not exactly zero at frame 100; the LFE was just shown to
    // be silent, so at most eleven can count.
    for (int j = 0; j < 12; ++j) ringing += p.At(100, j) != 0.0f;
    EXPECT_GE(ringing, 8);
}

// Mixes the voice kinds in one state: mono and stereo voices with an equaliser, a discrete voice,
// scatter stems, the analyser tap, a preview and the reverb. Buffers the pass writes into, such as
// eqStates and stemGains, are sized beforehand.
TEST(RenderMultichannel, RendersWithoutAllocating) {
    auto engine = Engine(kLayoutCode714);
    engine->reverb.enabled = true;
    for (int i = 0; i < 6; ++i) {
        engine->voices.push_back(ChannelConstant(-0.5 + 0.01 * i, 3.0f, 0.05f));
        engine->voices.back().stereo = i % 2;
        engine->voices.back().samplesRight = engine->voices.back().samplesLeft;
        engine->voices.back().eqStates.assign(kVoiceEqStates, EqChannelState{});
        engine->voices.back().eqTarget = DesignEQBiquads(ChannelEQ{200.0f, 8000.0f}, kRate);
        engine->voices.back().eqSerial = 1;
    }
    engine->voices.push_back(Channels({0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f},
                                      {kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs}));
    engine->voices.push_back(Channels(std::vector<float>(kScatterHeightStems, 0.02f), {}));
    engine->voices.back().scatterStems = true;
    engine->voices.back().stemGains.assign(kScatterHeightStems * 12, 0.0f);
    engine->captureVoice = engine->voices[0].eventIndex = 0;
    engine->previewSlots[1].samples.assign(4000, 0.1f);
    engine->previewCurrent = 1;
    engine->previewLength = 4000;
    std::vector<float> out(12 * 512);
    alloccount::allocations = 0;
    alloccount::counting = true;
    // Called directly because Render builds a new vector for each pass, which would be counted.
    // Counting stops before the checks for the same reason: they may allocate too.
    for (int i = 0; i < 10; ++i) engine->RenderMultichannel(out.data(), 12, 512);
    alloccount::counting = false;
    EXPECT_EQ(alloccount::allocations.load(), 0);
    // Frame 100 of the first channel. Sound here shows that the passes did real work and were not
    // simply dropped.
    EXPECT_GT(std::fabs(out[100 * 12]), 0.0f);
}

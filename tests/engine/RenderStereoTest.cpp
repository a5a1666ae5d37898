/*
 * Drives AudioMixerState::RenderStereo with short voices held in memory or in pages and compares
 * single samples of the left and right buffers with values worked out by hand. StereoEngine gives
 * a playing state at full level, StereoVoice and StereoConstant make mono voices, and Render runs
 * one buffer. Each render goes on from where the last one ended unless the test sets the play
 * position or seeks, so the order of calls matters. A mono voice in the middle reaches either side
 * at kCentre.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <vector>

#include "engine/AudioMixerState.h"
#include "engine/VoiceFades.h"
#include "tests/engine/AllocationCounter.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/TestRate.h"

namespace {

// A centred mono voice gets this gain on both sides, so the two together keep its power: a
// constant 0.5 reads about 0.3536 left and right.
constexpr float kCentre = 0.70710677f;

struct Mix {
    std::vector<float> left, right;
};

// With the reverb off and the stop fade already at 1, the first buffer holds just the voices at
// full level.
std::unique_ptr<AudioMixerState> StereoEngine() {
    auto engine = std::make_unique<AudioMixerState>();
    engine->Reset(kRate, 0);
    engine->reverb.enabled = false;
    engine->voicesReady = true;
    engine->playing = true;
    engine->stopFade = 1.0f;  // already faded in
    return engine;
}

// A mono in-memory voice of `frames` samples from f(i), placed at `start` seconds.
template <class F>
CachedAudio StereoVoice(double start, int frames, F f) {
    CachedAudio v;
    // A negative start means that the voice is already under way at position 0: one placed at -1 s
    // is first read at its frame 48000.
    v.placedStart = static_cast<float>(start);
    v.length = frames;
    v.duration = static_cast<float>(frames) / kRate;
    v.samplesLeft.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v.samplesLeft[i] = f(i);
    return v;
}

CachedAudio StereoConstant(double start, float seconds, float value) {
    return StereoVoice(start, static_cast<int>(seconds * kRate), [value](int) { return value; });
}

Mix Render(AudioMixerState& engine, int frames) {
    Mix m{std::vector<float>(frames), std::vector<float>(frames)};
    engine.RenderStereo(m.left.data(), m.right.data(), frames);
    return m;
}

}  // namespace

TEST(RenderStereo, VoiceStartsAtItsSubSamplePosition) {
    struct Case {
        double offset;  // frames after the buffer start
        int firstFrame;
        double sourcePosition;
    } cases[] = {{0.4, 0, -0.4}, {0.6, 1, 0.4}};
    for (const Case& c : cases) {
        auto engine = StereoEngine();
        engine->voices.push_back(StereoVoice(c.offset / kRate, kRate, [](int i) { return float(i + 1); }));
        const Mix m = Render(*engine, 8);
        for (int i = 0; i < c.firstFrame; ++i) EXPECT_EQ(m.left[i], 0.0f);
        const CachedAudio& v = engine->voices[0];
        const VoiceFade fade = MakeVoiceFade(v, v.duration, kDefaultFadeInSeconds, kDefaultFadeOutSeconds);
        const double k = c.sourcePosition;
        // The source holds i + 1, so the line through its first two samples reads 1 + k: 1.4 at k
        // = 0.4 and, carried on backwards, 0.6 at k = -0.4.
        const float sample = float((1 - k) * 1 + k * 2);  // linear between source frames 0 and 1
        const float expect = v.EnvelopeGain(fade, k / kRate) * sample * kCentre;
        // The tolerance is relative because the fade-in has barely begun and the expected value is
        // tiny.
        EXPECT_NEAR(m.left[c.firstFrame], expect, std::fabs(expect) * 1e-3) << c.offset;
        EXPECT_GT(m.left[c.firstFrame], 0.0f);
    }
}

TEST(RenderStereo, SoloMutesAndGroupPeaks) {
    auto engine = StereoEngine();
    // Two voices of group 2 panned left and one muted voice in group 5.
    for (float g : {0.3f, 0.2f}) {
        engine->voices.push_back(StereoConstant(-1.0, 3.0f, 1.0f));
        engine->voices.back().gain = g;
        engine->voices.back().group = 2;
        // Hard left the gain is 1 and not kCentre, so the two voices add up to 0.3 + 0.2 = 0.5.
        engine->voices.back().panX = -1.0f;
    }
    engine->voices.push_back(StereoConstant(-1.0, 3.0f, 0.25f));
    engine->voices.back().muted = true;
    engine->voices.back().group = 5;
    Mix m = Render(*engine, 64);
    EXPECT_NEAR(m.left[10], 0.5f, 1e-5);
    EXPECT_NEAR(m.right[10], 0.0f, 1e-6);
    EXPECT_NEAR(engine->meters.groupPeakLeft[2], 0.3f, 1e-5);  // the louder voice, not the sum
    // A muted voice does not show in its group's peak either.
    EXPECT_EQ(engine->meters.groupPeakLeft[5], 0.0f);
    EXPECT_NEAR(engine->meters.peakLeft, 0.5f, 1e-5);

    // The index of the muted voice: soloing a voice directly overrides its own mute, and the two
    // others fall silent.
    engine->soloVoice = 2;
    m = Render(*engine, 64);
    EXPECT_NEAR(m.left[10], 0.25f * kCentre, 1e-5);
    EXPECT_NEAR(m.right[10], 0.25f * kCentre, 1e-5);
    EXPECT_EQ(engine->meters.groupPeakLeft[2], 0.0f);

    engine->soloVoice = -1;
    engine->groupSolo[5] = true;  // a muted voice stays muted in a soloed group
    m = Render(*engine, 64);
    EXPECT_EQ(m.left[10], 0.0f);
    engine->groupSolo[5] = false;
    engine->groupMute[2] = true;
    // Muting group 2 silences the two voices on the left, and the third still has its own mute, so
    // nothing is left.
    m = Render(*engine, 64);
    EXPECT_EQ(m.left[10], 0.0f);
}

TEST(RenderStereo, StopFadesOutFromTheRenderEnd) {
    auto engine = StereoEngine();
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.5f));
    Render(*engine, 128);
    const int64_t stoppedAt = engine->playPosition.load();
    EXPECT_EQ(stoppedAt, 128);
    // While the fade runs the play position stands still, and it jumps to the end of the fade in
    // the buffer that finishes it. The loop below waits for that jump and gives up after ten
    // buffers.
    engine->playing = false;
    std::vector<Mix> buffers;
    while (engine->playPosition.load() == stoppedAt && buffers.size() < 10) buffers.push_back(Render(*engine, 128));
    // 6 ms at 48 kHz is 288 frames: three buffers of 128, each rendered from the last one's end.
    ASSERT_EQ(buffers.size(), 3u);
    EXPECT_EQ(engine->renderEndFrame, stoppedAt + 3 * 128);
    EXPECT_EQ(engine->playPosition.load(), stoppedAt + 3 * 128);
    // Nearly the full centred level of 0.3536, so the fade starts from the sounding level without
    // a step.
    EXPECT_GT(buffers[0].left[0], 0.3f);
    EXPECT_GT(buffers[1].left[0], 0.0f);
    // The fade ends 32 frames into this buffer, since the first two covered 256 of its 288.
    EXPECT_EQ(buffers[2].left[127], 0.0f);
    // Once the fade is over, a stopped render is silent and moves nothing.
    const Mix idle = Render(*engine, 128);
    EXPECT_EQ(engine->stopFade, 0.0f);
    EXPECT_EQ(idle.left[0], 0.0f);
    EXPECT_EQ(engine->playPosition.load(), stoppedAt + 3 * 128);
}

TEST(RenderStereo, BusyLockDropsTheBufferButNotThePreview) {
    auto engine = StereoEngine();
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.5f));
    const int slot = 1;
    engine->previewSlots[slot].samples.assign(1000, 0.25f);
    engine->previewCurrent = slot;
    engine->previewLength = 1000;
    const int64_t dropouts = engine->renderDropouts.load();
    Mix m;
    {
        std::lock_guard<std::mutex> held(engine->engineMutex);
        m = Render(*engine, 256);
    }
    EXPECT_EQ(engine->renderDropouts.load(), dropouts + 1);
    EXPECT_EQ(engine->playPosition.load(), 0);
    // The fade falls back to zero along with the dropped buffer, so the next one rises from
    // silence instead of jumping in at full level.
    EXPECT_EQ(engine->stopFade, 0.0f);
    EXPECT_NEAR(m.left[100], 0.25f, 1e-6);  // only the preview
    // Ends the preview, so the levels below come from the voice alone.
    engine->previewLength = 0;
    m = Render(*engine, 512);
    EXPECT_LT(m.left[0], 0.01f);  // fades back in over 6 ms
    // Frame 511 is past the 288 frames of the fade-in, hence the full centred level.
    EXPECT_NEAR(m.left[511], 0.5f * kCentre, 1e-4);
    EXPECT_EQ(engine->playPosition.load(), 512);
    EXPECT_EQ(engine->renderDropouts.load(), dropouts + 1);
}

TEST(RenderStereo, SeekTakesThePendingFrameAndClearsTheReverb) {
    auto engine = StereoEngine();
    engine->reverb.enabled = true;
    engine->voices.push_back(StereoConstant(0.0, 0.05f, 0.5f));
    for (int i = 0; i < 20; ++i) Render(*engine, 512);
    // The voice ended at frame 2400. Frame 9600 is also past its end, so any sound after the seek
    // could only be reverb left from before it.
    engine->Seek(0.2);  // past the voice, while its tail rings
    const Mix after = Render(*engine, 512);
    EXPECT_EQ(engine->playPosition.load(), int64_t(0.2 * kRate) + 512);
    EXPECT_FALSE(engine->seekPending.load());
    EXPECT_TRUE(std::all_of(after.left.begin(), after.left.end(), [](float x) { return x == 0.0f; }));

    // Without the seek the tail goes on.
    auto ringing = StereoEngine();
    ringing->reverb.enabled = true;
    ringing->voices.push_back(StereoConstant(0.0, 0.05f, 0.5f));
    for (int i = 0; i < 20; ++i) Render(*ringing, 512);
    // The same twenty buffers without a seek still ring. This shows that the zeros above come from
    // the seek and not from a reverb that never sounded.
    const Mix tail = Render(*ringing, 512);
    EXPECT_GT(std::fabs(tail.left[0]) + std::fabs(tail.left[511]), 0.0f);
}

TEST(RenderStereo, MutedMasterReadsZeroAndReferenceStays) {
    auto engine = StereoEngine();
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.5f));
    engine->masterMuted = true;
    // Static, so that the lambda can write to it without a capture.
    static double tapTime = -1;
    ReferenceAudioTap = [](float* l, float* r, int frames, double seconds, int) {
        tapTime = seconds;
        for (int i = 0; i < frames; ++i) l[i] = r[i] = 0.1f;
    };
    engine->playPosition = 4800;
    const Mix m = Render(*engine, 64);
    EXPECT_EQ(engine->meters.peakLeft, 0.0f);
    EXPECT_EQ(engine->meters.channels[0], 0.0f);
    // The tap is told the time at which the buffer starts: 4800 / 48000 = 0.1 s.
    EXPECT_DOUBLE_EQ(tapTime, 0.1);
    // The reference audio gets past the master mute, and the zero meters above show that it is not
    // measured with the mix.
    EXPECT_NEAR(m.left[5], 0.1f, 1e-6);
    // Idle while the voices are not ready: the reference audio plays and the transport runs.
    engine->voicesReady = false;
    const Mix idle = Render(*engine, 64);
    EXPECT_NEAR(idle.right[5], 0.1f, 1e-6);
    // Two buffers of 64: the one with the muted master and this one both moved the transport.
    EXPECT_EQ(engine->playPosition.load(), 4800 + 128);
    // Unlike the master mute, the monitor mute silences the reference audio as well.
    engine->monitorMuted = true;
    EXPECT_EQ(Render(*engine, 64).left[5], 0.0f);
    // The tap is global, so it must be cleared or later tests would hear it too.
    ReferenceAudioTap = nullptr;
}

TEST(RenderStereo, LiveRateCrossfadesToTheNewSpeed) {
    auto engine = StereoEngine();
    const int frames = 4 * kRate;
    engine->voices.push_back(StereoVoice(-0.5, frames, [](int i) { return float(i) / (4 * kRate); }));
    CachedAudio& v = engine->voices[0];
    v.liveRate = true;
    // A rate above the limit is cut to 4, as the check below shows.
    v.pendingRate = 10.0f;  // plays at 4
    // The crossfade takes 1200 frames, so it is over within this one buffer and the next is read
    // at the new speed alone.
    Render(*engine, 2048);  // past the 25 ms crossfade
    EXPECT_EQ(v.rate, 4.0);
    EXPECT_EQ(v.rateFadeLeft, 0);
    const Mix m = Render(*engine, 64);
    // The ramp rises four source frames per output frame.
    const double slope = (m.left[40] - m.left[20]) / 20.0;
    // One source frame adds 1/192000 to the ramp, so four of them at the centre gain give about
    // 1.47e-5 per output frame.
    EXPECT_NEAR(slope, 4.0 / (4 * kRate) * kCentre, 1e-7);
}

TEST(RenderStereo, PagedVoiceReadsResidentPagesAndFadesBackAfterAMiss) {
    auto engine = StereoEngine();
    // Just over one page, which leaves 1000 frames in a second page that can be taken away.
    const int64_t n = Paged::kPageFrames + 1000;
    std::vector<float> samples(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) samples[i] = 0.25f + 0.5f * float(i) / float(n);
    CachedAudio v;
    v.streamed = true;
    v.pagedSource = pagedtest::MemorySource(samples);
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = v.frames = v.length = int32_t(n);
    v.duration = float(n) / kRate;
    v.placedStart = -1.0f + 0.5f / kRate;  // frame 0 of the buffer lies half-way before source frame 48000
    engine->voices.push_back(std::move(v));
    Mix m = Render(*engine, 64);
    // Frame 3 reads position 48002.5, so linear reading gives the mean of the two samples around
    // it.
    EXPECT_NEAR(m.left[3], 0.5f * (samples[48002] + samples[48003]) * kCentre, 1e-5);

    Paged::Source& source = *engine->voices[0].pagedSource;
    source.residentPages[1] = nullptr;  // the buffer needs page 1 from here on
    // The buffer starts about ten frames before the page boundary and crosses into page 1.
    engine->playPosition = Paged::kPageFrames - kRate - 10;
    const int64_t misses = Paged::pageMissFrames.load();
    m = Render(*engine, 64);
    // Frame 0 lies in page 0, which is still resident, yet it is silent: one missing page silences
    // the voice for the whole buffer, and all 64 frames count as missed.
    EXPECT_EQ(m.left[0], 0.0f);
    EXPECT_EQ(Paged::pageMissFrames.load(), misses + 64);
    EXPECT_EQ(engine->voices[0].pageGain, 0.0f);
    source.residentPages[1] = source.pages[1].get();
    m = Render(*engine, 64);
    EXPECT_LT(m.left[0], 0.01f);  // ramps back over 5 ms
    EXPECT_GT(m.left[63], m.left[0]);
    // 64 of the ramp's 240 frames are done, so the gain stands near 0.267.
    EXPECT_GT(engine->voices[0].pageGain, 0.2f);
}

// The modulo steps mix mono with stereo and fixed with live rate: voice 3, for example, is both
// stereo and live, voice 1 only stereo.
TEST(RenderStereo, RendersWithoutAllocating) {
    auto engine = StereoEngine();
    engine->reverb.enabled = true;
    for (int i = 0; i < 8; ++i) {
        engine->voices.push_back(StereoConstant(-0.5 + 0.01 * i, 3.0f, 0.1f));
        engine->voices.back().stereo = i % 2;
        engine->voices.back().samplesRight = engine->voices.back().samplesLeft;
        engine->voices.back().liveRate = i % 3 == 0;
        engine->voices.back().pendingRate = 1.5f;
        engine->voices.back().eqStates.assign(kVoiceEqStates, EqChannelState{});
        engine->voices.back().eqTarget = DesignEQBiquads(ChannelEQ{200.0f, 8000.0f}, kRate);
        engine->voices.back().eqSerial = 1;
    }
    engine->captureVoice = engine->voices[0].eventIndex = 0;
    engine->previewSlots[1].samples.assign(4000, 0.1f);
    engine->previewCurrent = 1;
    engine->previewLength = 4000;
    std::vector<float> l(512), r(512);
    alloccount::allocations = 0;
    alloccount::counting = true;
    // Called directly, since the helper Render makes two vectors for each buffer. `l` and `r` are
    // allocated before counting starts.
    for (int i = 0; i < 10; ++i) engine->RenderStereo(l.data(), r.data(), 512);
    alloccount::counting = false;
    EXPECT_EQ(alloccount::allocations.load(), 0);
    EXPECT_GT(engine->renderCallbacks.load(), 0);
    EXPECT_GT(std::fabs(l[100]), 0.0f);
}

TEST(RenderStereo, TailCaptureAndEqualiser) {
    auto engine = StereoEngine();
    // The voice itself is silent, so what is heard is the tail's fade alone.
    CachedAudio v = StereoConstant(-1.0, 10.0f, 0.0f);
    v.tailLeft.assign(100, 1.0f);  // the replaced voice's last sound, faded out under the new one
    v.tailStart = 0;
    v.eventIndex = 0;
    engine->voices.push_back(std::move(v));
    engine->captureVoice = 0;
    Mix m = Render(*engine, 128);
    // The tail's weight is taken at the middle of each frame: 0.995 at frame 0, 0.495 at frame 50
    // and 0.005 at frame 99.
    for (int j : {0, 50, 99}) EXPECT_NEAR(m.left[j], (1.0f - (j + 0.5f) / 100.0f) * kCentre, 1e-5) << j;
    EXPECT_EQ(m.left[100], 0.0f);
    EXPECT_EQ(engine->voices[0].tailStart, -1);
    // The same 0.495 without the centre gain.
    EXPECT_NEAR(engine->captureRing[0][50], 0.495f, 1e-5);  // before the pan
    EXPECT_EQ(engine->captureWrite.load(), 128);

    // A 1 kHz high-pass takes a constant away within a few buffers.
    auto eq = StereoEngine();
    eq->voices.push_back(StereoConstant(-1.0, 10.0f, 0.5f));
    CachedAudio& voice = eq->voices[0];
    voice.eqStates.assign(kVoiceEqStates, EqChannelState{});
    voice.eqTarget = DesignEQBiquads(ChannelEQ{1000.0f, 0.0f}, kRate);
    voice.eqSerial = 1;
    // 2048 frames, about 43 ms. A constant has no frequency content above zero, so a high-pass
    // lets it die away once its start has settled.
    for (int i = 0; i < 4; ++i) m = Render(*eq, 512);
    EXPECT_LT(std::fabs(m.left[511]), 1e-3f);
    EXPECT_EQ(voice.eqEndFrame, 4 * 512);
}

TEST(RenderStereo, PagedVoiceAtAnotherRateReadsThroughItsResampleWindow) {
    auto engine = StereoEngine();
    const int64_t n = 4 * kRate;  // a source at twice the engine rate
    std::vector<float> samples(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) samples[i] = 0.5f * float(i) / float(n);
    CachedAudio v;
    v.streamed = true;
    v.pagedSource = pagedtest::MemorySource(samples);
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    // sourceFrames counts at the source's rate, while frames, length and duration count at the
    // engine's: 192000 against 96000, or 2 s.
    v.sourceFrames = int32_t(n);
    v.ratio = 2.0;
    v.frames = v.length = int32_t(n / 2);
    v.duration = float(n / 2) / kRate;
    v.placedStart = -1.0f;
    engine->voices.push_back(std::move(v));
    const Mix m = Render(*engine, 64);
    // Output frame 31 reads source frame 2 * (48000 + 31) = 96062.
    for (int i : {0, 31, 63}) EXPECT_NEAR(m.left[i], samples[2 * (kRate + i)] * kCentre, 1e-4) << i;
    // The resample window belongs to the engine and notes by address which voice it holds.
    EXPECT_EQ(engine->resampleWindow.voice, &engine->voices[0]);
}

TEST(RenderStereo, AfterAdoptionAFoldedLayersVoiceIsSilentWhileItsFoldPlays) {
    auto engine = StereoEngine();
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.1f));
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.2f));
    engine->voices[0].blockIndex = 0;
    engine->voices[1].blockIndex = 1;
    // The flags in the last list are looked up by the voices' blockIndex: the voice of block 0 is
    // marked as folded, the one of block 1 plays on.
    engine->AdoptRebuiltVoices({StereoConstant(-1.0, 10.0f, 0.4f)}, {0.0f}, {0.0f}, {1, 0});  // layer 0 folds away
    engine->playPosition = int64_t(1.0 * kRate);
    const Mix m = Render(*engine, 16);
    // 0.2 from the remaining voice and 0.4 from the fold. With the folded voice left in, the sum
    // would be 0.7.
    EXPECT_NEAR(m.left[0], (0.2f + 0.4f) * kCentre, 1e-5);
}

TEST(RenderStereo, FoldOverlayReplacesFoldedVoices) {
    auto engine = StereoEngine();
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.1f));  // replaced by the overlay
    engine->voices.push_back(StereoConstant(-1.0, 10.0f, 0.2f));
    engine->foldVoices.push_back(StereoConstant(0.0, 10.0f, 0.4f));
    engine->foldFadeIn = {0.3f};
    engine->foldFadeOut = {0.05f};
    // One flag for two voices: the first is folded, and the second, which has no entry, plays as
    // usual.
    engine->voiceFolded = {1};
    engine->foldActive = true;
    engine->playPosition = int64_t(0.15 * kRate);  // half-way through the fold voice's fade-in
    Mix m = Render(*engine, 16);
    // The fold voice has risen to 0.7035 of its level, so the sum before the centre gain is 0.2 +
    // 0.2814 = 0.4814.
    EXPECT_NEAR(m.left[0], (0.2f + 0.4f * 0.7035f) * kCentre, 1e-3);
    // With two live voices, index 2 is the first fold voice.
    engine->soloVoice = 2;  // live voices first, then the fold voices
    engine->playPosition = int64_t(1.0 * kRate);
    m = Render(*engine, 16);
    EXPECT_NEAR(m.left[0], 0.4f * kCentre, 1e-5);
    engine->foldActive = false;
    engine->soloVoice = -1;
    m = Render(*engine, 16);
    // With the overlay off, the folded voice is back and the fold voice gone: 0.1 + 0.2 = 0.3.
    EXPECT_NEAR(m.left[0], 0.3f * kCentre, 1e-5);
}

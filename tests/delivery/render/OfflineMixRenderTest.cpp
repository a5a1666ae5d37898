/*
 * Checks how one voice of a mix is rendered offline into speaker or ambisonic channels and a
 * stereo reverb send. The fixtures build a layer and a voice whose sample levels differ, so the
 * value found in an output channel tells whether the source file, the scatter stems or the voice's
 * own samples were used. A test then renders in a single call, or begins a render and pulls blocks
 * in order, and compares the result with hand-computed levels, another mixing path or the other
 * way of rendering. Tests that need the equaliser switch it on in per-thread export state and
 * switch it off again before they end.
 */
#include "delivery/render/OfflineMixRender.h"

#include <gtest/gtest.h>

#include <cmath>

#include "delivery/NeverClipGain.h"
#include "delivery/SpeakerLayout.h"
#include "delivery/render/VoiceEnvelope.h"
#include "delivery/render/VoiceMix.h"
#include "engine/DeliveryStems.h"
#include "engine/ScatterAudioCache.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/library/WavFixture.h"

namespace {

constexpr int32_t kOfflineRate = 8000;

// Sample c of frame i of a source file: each channel its own level.
float OfflineLevel(int64_t i, int c) { return 0.05f * float(c + 1) + float(i % 7) * 1e-3f; }

class OfflineMixRenderTest : public ::testing::Test {
protected:
    // Unity group gains keep the mixer out of the arithmetic, so expected values can be written
    // straight from source or voice levels.
    void SetUp() override { mixer_.groupGains.fill(1.0f); }
    std::string Source(const std::string& name, int channels, const std::vector<int>& map) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, kOfflineRate, kOfflineRate, OfflineLevel, map,
                                            SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, {}));
        return path;
    }
    // A plain layer over the first second of its source, and its voice.
    void PlainLayer(const std::string& path, bool stereoVoice) {
        // Replaces voice_ as a whole, so a test must call this before it changes pan, placement or
        // equaliser settings on the voice.
        ResultBlock layer;
        layer.filepath = path;
        layer.sourceDuration = 1.0f;
        layer.duration = 1.0f;
        layers_.push_back(layer);
        CachedAudio v;
        v.duration = 1.0f;
        v.length = kOfflineRate;
        // Ties the voice to the layer just pushed; the renderer finds the source path, pitch,
        // direction and processing mode through this index.
        v.blockIndex = int32_t(layers_.size()) - 1;
        // 0.3 and -0.2 lie well away from what OfflineLevel gives for the first channels, and the
        // opposite signs keep the two sides apart when the voice itself is rendered.
        v.samplesLeft.assign(size_t(kOfflineRate), 0.3f);
        if (stereoVoice) v.samplesRight.assign(size_t(kOfflineRate), -0.2f);
        v.stereo = stereoVoice ? 1 : 0;
        voice_ = v;
    }
    std::vector<std::vector<float>> Render(int32_t layoutCode, float diffuse = 0.0f, int64_t count = kOfflineRate) {
        const SpeakerLayout layout = MakeSpeakerLayout(layoutCode);
        // One buffer for each speaker role of the layout, zeroed so that frames the renderer
        // leaves alone read as silence.
        std::vector<std::vector<float>> out(layout.roles.size(), std::vector<float>(size_t(count), 0.0f));
        std::vector<float*> pointers;
        for (std::vector<float>& c : out) pointers.push_back(c.data());
        // Zeroed on each call, so a test that renders twice sees the sends of the latest render
        // alone.
        sendLeft_.assign(size_t(count), 0.0f);
        sendRight_.assign(size_t(count), 0.0f);
        RenderMixOffline(voice_, 0, mixer_, layers_, layout, pointers.data(), count, kOfflineRate, 1.0f, 0.0f, 0,
                         0.0f, diffuse, sendLeft_.data(), sendRight_.data());
        return out;
    }
    // The same render in blocks of 1001 samples; send gets the left send.
    std::vector<std::vector<float>> RenderIn1001s(OfflineVoiceRender& render, int32_t layoutCode, float diffuse,
                                                  int64_t count, std::vector<float>& send) {
        const SpeakerLayout layout = MakeSpeakerLayout(layoutCode);
        // The full count is given here once; the blocks that follow share the state kept in
        // render, which the caller can still inspect after the last block.
        BeginOfflineVoiceRender(render, voice_, 0, mixer_, layers_, layout, count, kOfflineRate, 1.0f, 0.0f, 0, diffuse,
                                true);
        std::vector<std::vector<float>> blocks(layout.roles.size(), std::vector<float>(size_t(count), 0.0f));
        send.assign(size_t(count), 0.0f);
        std::vector<float> sendRight(size_t(count), 0.0f);
        // 9000 frames make eight blocks of 1001 and a last one of 992, hence the std::min below.
        // An odd size keeps block edges off round numbers, and each pointer is advanced by first
        // so a block lands at its own place in the full buffers.
        for (int64_t first = 0; first < count; first += 1001) {
            std::vector<float*> pointers;
            for (std::vector<float>& c : blocks) pointers.push_back(c.data() + first);
            RenderOfflineVoiceBlock(render, pointers.data(), send.data() + first, sendRight.data() + first, first,
                                    std::min<int64_t>(1001, count - first));
        }
        return blocks;
    }
    // Largest absolute sample, and 0 for an empty buffer. A peak of exactly 0 therefore means that
    // no sample was written with a non-zero value.
    static float Peak(const std::vector<float>& x) {
        float p = 0.0f;
        for (float v : x) p = std::max(p, std::fabs(v));
        return p;
    }

    AudioMixerState mixer_;
    std::vector<ResultBlock> layers_;
    CachedAudio voice_;
    std::vector<float> sendLeft_, sendRight_;
    wavfixture::TempDir dir_;
};

// Same channel order as the 5.1 output the tests expect, so source channel c can be compared with
// output channel c directly.
const std::vector<int> kFiveOneMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                      SF_CHANNEL_MAP_LFE,  SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};

TEST_F(OfflineMixRenderTest, AFiveOneSourceLandsChannelForChannelAndFoldsInStereo) {
    PlainLayer(Source("six.wav", 6, kFiveOneMap), true);
    voice_.panX = -0.8f;  // routed by roles, whatever the pan
    // The diffuse of 0.5 is what gives the silent sends below their meaning: with 0 they would be
    // silent for a stereo source as well.
    const std::vector<std::vector<float>> surround = Render(kLayoutCode51, 0.5f);
    // Frame 4000 is the middle of the voice, far from the fades at its ends, so levels can be
    // compared without an envelope factor.
    const size_t mid = size_t(kOfflineRate / 2);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(surround[size_t(c)][mid], OfflineLevel(int64_t(mid), c), 1e-6f) << c;
    EXPECT_EQ(Peak(sendLeft_), 0.0f) << "six channels send nothing to the reverb";
    EXPECT_EQ(Peak(sendRight_), 0.0f);

    const std::vector<std::vector<float>> stereo = Render(kLayoutCodeStereo);
    const float h = 0.70710677f;
    // At frame 4000 this is 0.053 + 0.7071 * 0.153 + 0.7071 * 0.253, about 0.340. An LFE leak
    // would add some part of 0.203 and miss the tolerance by far.
    const float expectedLeft = OfflineLevel(int64_t(mid), 0) + h * OfflineLevel(int64_t(mid), 2) +
                               h * OfflineLevel(int64_t(mid), 4);
    EXPECT_NEAR(stereo[0][mid], expectedLeft, 1e-5f) << "C and Ls at -3 dB, LFE dropped";
}

TEST_F(OfflineMixRenderTest, AStereoSourcePansAndFeedsTheSends) {
    PlainLayer(Source("pair.wav", 2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}), true);
    const std::vector<std::vector<float>> surround = Render(kLayoutCode51, 0.5f);
    const size_t mid = size_t(kOfflineRate / 2);
    EXPECT_GT(std::fabs(surround[0][mid]), 0.0f);
    EXPECT_GT(Peak(sendLeft_), 0.0f);
    // Uses the voice's own weight and scatter flag, the inputs that together with the diffuse set
    // how much reaches the reverb.
    const float v = ReverbSendAmount(0.5f, voice_.weight, voice_.scatterPlaced);
    // The sends carry the envelope times the source, channel for channel.
    const float env = surround[0][mid] != 0.0f ? sendLeft_[mid] / (v * OfflineLevel(int64_t(mid), 0)) : 0.0f;
    EXPECT_NEAR(sendRight_[mid], v * env * OfflineLevel(int64_t(mid), 1), 1e-6f);
    Render(kLayoutCode51, 0.0005f);
    EXPECT_EQ(Peak(sendLeft_), 0.0f) << "a diffuse of 0.0005 sends nothing";
}

TEST_F(OfflineMixRenderTest, AMissingSourceRendersFromTheVoiceAndStillPans) {
    // The path is never written, so the layer names a file that cannot be opened and the voice's
    // 0.3 samples have to take its place.
    PlainLayer(dir_.File("gone.wav"), false);
    voice_.panX = -1.0f;
    const std::vector<std::vector<float>> surround = Render(kLayoutCode51);
    const size_t mid = size_t(kOfflineRate / 2);
    EXPECT_GT(surround[0][mid], 0.2f) << "panned hard left";
    EXPECT_NEAR(surround[1][mid], 0.0f, 1e-6f);
    // Mono voices land like the voice mix's own rows.
    std::vector<std::vector<float>> viaMix(6, std::vector<float>(size_t(kOfflineRate), 0.0f));
    std::vector<float*> pointers;
    for (std::vector<float>& c : viaMix) pointers.push_back(c.data());
    // Mixes the same voice through the other entry point as a reference, which ties the fallback's
    // pan gains to that mixer rather than to numbers copied into the test.
    MixVoiceToChannels(voice_, 0, mixer_, pointers.data(), 6, kOfflineRate, kOfflineRate, 1.0f, 0.0f, 0.0f, 0, 0.0f,
                       false, false, nullptr, nullptr, false);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(surround[size_t(c)][mid], viaMix[size_t(c)][mid], 1e-5f) << c;
}

TEST_F(OfflineMixRenderTest, AnAlloyLayerAlwaysRendersFromTheVoice) {
    PlainLayer(Source("six.wav", 6, kFiveOneMap), false);
    // The six-channel file exists and could be read. It would put 0.203 in the LFE and 0.153 in C,
    // so silence in one and about 0.3 in the other prove that the mode overrides the file.
    layers_[0].procMode = ProcAlloy;
    const std::vector<std::vector<float>> surround = Render(kLayoutCode51);
    const size_t mid = size_t(kOfflineRate / 2);
    EXPECT_EQ(surround[3][mid], 0.0f) << "the voice has no LFE";
    EXPECT_NEAR(surround[2][mid], 0.3f, 0.05f) << "a centred mono voice sits in C";
}

TEST_F(OfflineMixRenderTest, AnAmbixMonoVoiceAtTheFrontGetsWAndX) {
    PlainLayer(dir_.File("gone.wav"), false);
    voice_.panX = 0.0f;
    voice_.panY = 1.0f;
    const std::vector<std::vector<float>> ambix = Render(kLayoutCodeAmbiX);
    ASSERT_EQ(ambix.size(), 4u);
    const size_t mid = size_t(kOfflineRate / 2);
    // AmbiX orders its channels W, Y, Z, X, so a source straight ahead fills indexes 0 and 3
    // equally and leaves 1 and 2 silent.
    const AmbisonicGains g = SurroundPanGains(0.0f, 1.0f, 0.0f);
    EXPECT_NEAR(g[0], 1.0f, 1e-5f);
    EXPECT_NEAR(g[3], 1.0f, 1e-5f);
    EXPECT_NEAR(ambix[0][mid], ambix[3][mid], 1e-6f);
    EXPECT_NEAR(ambix[1][mid], 0.0f, 1e-6f);
    EXPECT_NEAR(ambix[2][mid], 0.0f, 1e-6f);
    EXPECT_GT(ambix[0][mid], 0.2f);
}

TEST_F(OfflineMixRenderTest, WholeSpansBeforeTheRangeAreSkippedUnlessTheEqualiserRuns) {
    PlainLayer(dir_.File("gone.wav"), false);
    voice_.length = 200000;
    voice_.duration = 200000.0f / kOfflineRate;
    voice_.samplesLeft.assign(200000, 0.3f);
    // Starts the voice 12.5 s before the output, so its sample 100000 falls on output frame 0.
    voice_.placedStart = -100000.0f / kOfflineRate;
    const SpeakerLayout layout = MakeSpeakerLayout(kLayoutCode51);
    OfflineVoiceRender render;
    BeginOfflineVoiceRender(render, voice_, 0, mixer_, layers_, layout, 1000, kOfflineRate, 1.0f, 0.0f, 0, 0.0f, false);
    // Skipping goes by whole spans: 98304 is the last span edge not past sample 100000, so 1696
    // samples are still worked through ahead of the first audible one.
    EXPECT_EQ(render.next, 98304);
    // A filter's output depends on the samples before it, so with the low cut active the voice has
    // to run from its first sample even though nothing of that part is heard.
    voice_.eqSettings.lowCut = 200.0f;
    GetThreadExportState().exportEqOverride = true;
    BeginOfflineVoiceRender(render, voice_, 0, mixer_, layers_, layout, 1000, kOfflineRate, 1.0f, 0.0f, 0, 0.0f, false);
    // The override belongs to the thread and outlives the test, so it is put back before the
    // check; left on, it would change later tests.
    GetThreadExportState().exportEqOverride = false;
    EXPECT_EQ(render.next, 0);
}

TEST_F(OfflineMixRenderTest, BlocksGiveWhatTheWholeRenderGives) {
    PlainLayer(Source("pair.wav", 2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}), true);
    // The voice covers output frames 800 to 8799 of 9000, so the blocks meet its start inside the
    // first one and its end inside the last one.
    voice_.placedStart = 0.1f;
    voice_.eqSettings.lowCut = 150.0f;
    // Has to stay on through both renders. The equaliser then carries filter state from block to
    // block, which is where a block render could drift from the whole one.
    GetThreadExportState().exportEqOverride = true;
    const std::vector<std::vector<float>> whole = Render(kLayoutCode714, 0.4f, 9000);
    const std::vector<float> wholeSend = sendLeft_;
    OfflineVoiceRender render;
    std::vector<float> send;
    const std::vector<std::vector<float>> blocks = RenderIn1001s(render, kLayoutCode714, 0.4f, 9000, send);
    GetThreadExportState().exportEqOverride = false;
    // Compared without tolerance: the block size must not change a single sample.
    EXPECT_EQ(blocks, whole);
    EXPECT_EQ(send, wholeSend);
    EXPECT_TRUE(render.done);
    EXPECT_TRUE(render.whole.empty()) << "the material is dropped after the voice";
}

TEST_F(OfflineMixRenderTest, AStereoVoiceFromAMissingSourceKeepsItsTwoSides) {
    PlainLayer(dir_.File("gone.wav"), true);
    const std::vector<std::vector<float>> surround = Render(kLayoutCode51);
    const size_t mid = size_t(kOfflineRate / 2);
    EXPECT_GT(surround[0][mid], 0.2f) << "the left side in L";
    EXPECT_LT(surround[1][mid], -0.1f) << "the right side in R";
}

TEST_F(OfflineMixRenderTest, AReadSourceIsReversedOrPitchedThenFittedToTheVoice) {
    PlainLayer(Source("six.wav", 6, kFiveOneMap), false);
    layers_[0].reversed = true;
    const std::vector<std::vector<float>> reversed = Render(kLayoutCode51);
    // Frame 4000 must hold source frame 3999, level 0.152, and frame 4001 source frame 3998, level
    // 0.151. Played forwards they would be 0.153 and 0.154, so the pair settles both direction and
    // offset.
    EXPECT_NEAR(reversed[2][4000], OfflineLevel(kOfflineRate - 1 - 4000, 2), 1e-6f);
    EXPECT_NEAR(reversed[2][4001], OfflineLevel(kOfflineRate - 1 - 4001, 2), 1e-6f);
    layers_[0].reversed = false;
    // 8000 source frames shrink to 4000, so frame 2000 still sounds and frame 6000 lies in the
    // padding. The 0.01 tolerance leaves room for the ripple after resampling around the 0.15 of
    // channel 2.
    layers_[0].pitchShift = 12.0f;  // an octave up: half as long, the rest of the voice silent
    const std::vector<std::vector<float>> raised = Render(kLayoutCode51);
    EXPECT_NEAR(raised[2][2000], 0.15f, 0.01f);
    EXPECT_EQ(raised[2][6000], 0.0f);
}

TEST_F(OfflineMixRenderTest, AnAmbixScatterPairSpreadsItsSidesEitherWayOfItsDirection) {
    PlainLayer(dir_.File("gone.wav"), true);
    voice_.isScatterMix = true;
    voice_.panAzimuth = 0.2f;
    voice_.panWidth = 0.5f;
    const std::vector<std::vector<float>> ambix = Render(kLayoutCodeAmbiX);
    // The width is applied in full to each side: 0.2 + 0.5 = 0.7 for the left samples and 0.2 -
    // 0.5 = -0.3 for the right. Each ambisonic channel is then the sum of both sides, weighted by
    // their levels 0.3 and -0.2.
    const AmbisonicGains left = AmbisonicGainsFOA(0.7f, 0.0f);
    const AmbisonicGains right = AmbisonicGainsFOA(-0.3f, 0.0f);
    const size_t mid = size_t(kOfflineRate / 2);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(ambix[c][mid], 0.3f * left[c] - 0.2f * right[c], 1e-5f) << c;
}

TEST_F(OfflineMixRenderTest, AFillLayerRaisedAnOctaveIsBuiltWholeHalvedAndPadded) {
    PlainLayer(Source("fill.wav", 2, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT}), true);
    layers_[0].procMode = ProcFill;
    // Layer and voice carry the same plan, a single chunk as long as the whole voice.
    layers_[0].fillChunks = {{0, kOfflineRate, 0}};
    voice_.fillChunks = {{0, kOfflineRate, 0}};
    const std::vector<std::vector<float>> laid = Render(kLayoutCode51);
    EXPECT_GT(std::fabs(laid[0][6000]), 0.03f) << "the plan fills the whole voice";
    layers_[0].pitchShift = 12.0f;
    const std::vector<std::vector<float>> raised = Render(kLayoutCode51);
    EXPECT_GT(std::fabs(raised[0][1000]), 0.03f);
    // Frames 3900 and 4100 bracket the expected end at 4000, so material that is too short or too
    // long by more than 100 frames fails.
    EXPECT_GT(std::fabs(raised[0][3900]), 0.03f);
    EXPECT_EQ(raised[0][4100], 0.0f) << "half as long, then silence to the voice's end";
    EXPECT_EQ(raised[0][6000], 0.0f);
}

// A Scatter layer of four hits of one sine slice, spread left to right, and
// a mono voice of another level, so stems and voice cannot be mistaken.
class OfflineScatterRenderTest : public OfflineMixRenderTest {
protected:
    void SetUp() override {
        OfflineMixRenderTest::SetUp();
        // The cache is shared beyond this fixture, so it is emptied before and after each test to
        // keep one test's audio from serving another.
        GetScatterAudioCache().Clear();
        ResultBlock layer;
        layer.procMode = ProcScatter;
        layer.fmt = 1;
        layer.duration = 1.0f;
        layer.scatterSources.push_back(
            {pagedtest::WriteFloatWav(dir_, "hit.wav", sinefixture::Sine(331.0, 4000, kOfflineRate), kOfflineRate),
             "", "hit"});
        for (int i = 0; i < 4; ++i) {
            ScatterHit h;
            // Hits start at 0, 0.2, 0.4 and 0.6 s and last 0.15 s, so they do not overlap and the
            // last ends at 0.75 s, inside the voice. Their pans are -0.9, -0.3, 0.3 and 0.9.
            h.time = 0.2f * float(i);
            h.sliceLength = 0.15f;
            h.gain = 0.8f;
            h.pitchRatio = 1.0f;
            h.pan = -0.9f + 0.6f * float(i);
            layer.scatterHits.push_back(h);
        }
        layers_.push_back(layer);
        voice_.duration = 1.0f;
        voice_.length = kOfflineRate;
        voice_.blockIndex = 0;
        voice_.samplesLeft.assign(size_t(kOfflineRate), 0.3f);
        // An off-centre placement, so that the stems of different speakers differ and a swapped
        // channel shows up.
        voice_.scatterX = -0.6f;
        voice_.scatterY = 0.4f;
        voice_.scatterZ = 0.5f;
        voice_.scatterW = 0.3f;
    }
    void TearDown() override { GetScatterAudioCache().Clear(); }

    std::vector<std::vector<float>> Stems(int32_t layoutCode) {
        const SpeakerLayout layout = MakeSpeakerLayout(layoutCode);
        // Taken from the voice's fields, because the reference stems must be placed just as the
        // voice's render places them.
        const ScatterPlacement placement{voice_.scatterX, voice_.scatterY, voice_.scatterZ, voice_.scatterW,
                                         voice_.panElevation};
        std::vector<std::vector<float>> stems;
        bool bFormat = false;
        EXPECT_TRUE(RenderBlockStems(layers_[0], kOfflineRate, SpeakerRoles(layout.roles), layout.ambisonic,
                                     placement, 0, 0, stems, bFormat));
        return stems;
    }
    // The voice's own fade and gain at each output sample.
    std::vector<float> Envelope(int32_t layoutCode, int64_t count) {
        const SpeakerLayout layout = MakeSpeakerLayout(layoutCode);
        OfflineVoiceRender render;
        // Begun only to obtain the start frame and fade; no block is rendered from it.
        BeginOfflineVoiceRender(render, voice_, 0, mixer_, layers_, layout, count, kOfflineRate, 1.0f, 0.0f, 0, 0.0f,
                                false);
        std::vector<float> env(size_t(count), 0.0f);
        for (int64_t i = 0; i < count; ++i) {
            // Output frame to voice sample. Frames before the voice starts or after its length
            // keep an envelope of 0.
            const int64_t k = i - render.record.startFrame;
            if (k >= 0 && k < voice_.length) env[size_t(i)] = VoiceFadeGainAt(voice_, render.record, render.fade, k);
        }
        return env;
    }
};

TEST_F(OfflineScatterRenderTest, EachChannelIsItsStemUnderTheVoicesEnvelope) {
    for (const int32_t code : {kLayoutCode51, kLayoutCode714, kLayoutCodeAmbiX}) {
        SCOPED_TRACE(code);
        // Each layout starts from an empty cache, so its stems are built for it and not taken from
        // the previous turn.
        GetScatterAudioCache().Clear();
        const std::vector<std::vector<float>> out = Render(code, 0.5f);
        const std::vector<std::vector<float>> stems = Stems(code);
        const std::vector<float> env = Envelope(code, kOfflineRate);
        // Must stop the test on a mismatch, since the loops below index stems by the output's
        // channels.
        ASSERT_EQ(stems.size(), out.size());
        EXPECT_GT(Peak(stems[0]), 0.05f);
        EXPECT_GT(std::fabs(Peak(stems[0]) - Peak(stems[1])), 1e-3f) << "the channels differ as placed";
        // Every thirteenth frame is enough to follow both sine and fade. The product has no
        // further gain in it, so a second panning of the already placed stems would fail here.
        for (size_t c = 0; c < out.size(); ++c)
            for (size_t i = 0; i < out[c].size(); i += 13)
                ASSERT_NEAR(out[c][i], env[i] * stems[c][i], 1e-6f) << "channel " << c << " sample " << i;
        EXPECT_EQ(Peak(sendLeft_), 0.0f) << "stems send nothing to the reverb";
        EXPECT_EQ(Peak(sendRight_), 0.0f);
    }
}

TEST_F(OfflineScatterRenderTest, StemsAreNeitherPitchedNorReversedAgain) {
    const std::vector<std::vector<float>> plain = Render(kLayoutCode51);
    // The same fields do change a source read from file, as the reversed and pitched test shows.
    // Here the hits stay untouched, so the output must match to the last bit.
    layers_[0].pitchShift = 12.0f;
    layers_[0].reversed = true;
    EXPECT_EQ(Render(kLayoutCode51), plain) << "the layer's pitch and direction are in its hits already";
}

TEST_F(OfflineScatterRenderTest, StereoAndALayerOutsideTheListRenderFromTheVoice) {
    // A layer with no source path and no hits, used to record what the voice alone sounds like in
    // both layouts.
    ResultBlock plainLayer;
    plainLayer.duration = 1.0f;
    const std::vector<ResultBlock> scatterLayers = layers_;
    layers_ = {plainLayer};
    const std::vector<std::vector<float>> fromVoice = Render(kLayoutCodeStereo);
    const std::vector<std::vector<float>> fromVoice51 = Render(kLayoutCode51);
    layers_ = scatterLayers;
    EXPECT_EQ(Render(kLayoutCodeStereo), fromVoice) << "a stereo delivery takes the voice";
    // Only one layer exists, so index 3 is out of range and the renderer has to fall back to the
    // voice's samples.
    voice_.blockIndex = 3;
    EXPECT_EQ(Render(kLayoutCode51), fromVoice51) << "no layer, no stems";
    EXPECT_NEAR(fromVoice51[2][size_t(kOfflineRate / 2)], 0.3f, 0.05f);
}

TEST_F(OfflineScatterRenderTest, BlocksOf1001GiveWhatTheWholeRenderGives) {
    voice_.placedStart = 0.1f;
    voice_.eqSettings.lowCut = 150.0f;
    GetThreadExportState().exportEqOverride = true;
    const std::vector<std::vector<float>> whole = Render(kLayoutCode714, 0.4f, 9000);
    OfflineVoiceRender render;
    std::vector<float> send;
    const std::vector<std::vector<float>> blocks = RenderIn1001s(render, kLayoutCode714, 0.4f, 9000, send);
    GetThreadExportState().exportEqOverride = false;
    // Scatter stems are held as complete material, like a source that is built whole, and for a
    // speaker layout they are already one signal per speaker instead of B-format.
    EXPECT_EQ(render.material, OfflineMaterial::kWhole);
    EXPECT_FALSE(render.bFormatStems);
    EXPECT_EQ(blocks, whole);
    EXPECT_GT(Peak(whole[0]), 0.01f);
    // 0.1 s at 8000 Hz is frame 800, so 799 is the last frame that must be silent.
    EXPECT_EQ(whole[0][799], 0.0f) << "nothing before the voice's start at 0.1 s";
    EXPECT_TRUE(render.done);
    EXPECT_TRUE(render.whole.empty()) << "the stems are dropped after the voice";
}

}  // namespace

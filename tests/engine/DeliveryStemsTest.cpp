/*
 * Checks the rendering of scatter layers into stems, from single members on a position grid to
 * finished speaker or B-format channels. Members are first spread over 15 flat or 30 height grid
 * stems, and each output channel is then the sum of those stems weighted by speaker gains. Placed
 * results are kept in the global scatter cache under a key built from mix, placement, roles and
 * the B-format flag, so the fixture clears that cache around each test. The last test covers the
 * native channels that an AAF render leaves on a voice.
 */
#include "engine/DeliveryStems.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/ResultBlock.h"
#include "engine/AudioMixerState.h"
#include "engine/CachedAudio.h"
#include "engine/ScatterAudioCache.h"
#include "engine/ScatterStemPlacement.h"
#include "engine/SpeakerLayouts.h"
#include "engine/VoiceFill.h"
#include "engine/VoiceStems.h"
#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"

namespace {

constexpr int kStemRate = 8000;

class DeliveryStemsTest : public ::testing::Test {
protected:
    // Without this, stems left by an earlier test could answer a render or change the entry counts
    // checked below.
    void SetUp() override { GetScatterAudioCache().Clear(); }
    void TearDown() override { GetScatterAudioCache().Clear(); }

    ResultBlock Cloud() {
        ResultBlock block;
        block.procMode = ProcScatter;
        block.fmt = 1;
        block.duration = 1.0f;
        block.scatterSources.push_back(
            {pagedtest::WriteFloatWav(dir_, "hit.wav", sinefixture::Sine(331.0, 4000, kStemRate), kStemRate), "",
             "hit"});
        // Hits start every 0.2 s and last 0.15 s, so they do not overlap, and the last ends at
        // 0.75 s of the one-second layer. Pans run from -0.9 to 0.9 in steps of 0.6, which spreads
        // them over several grid columns.
        for (int i = 0; i < 4; ++i) {
            ScatterHit h;
            h.time = 0.2f * i;
            h.sliceLength = 0.15f;
            h.gain = 0.8f;
            h.pitchRatio = 1.0f;
            h.pan = -0.9f + 0.6f * i;
            block.scatterHits.push_back(h);
        }
        return block;
    }
    wavfixture::TempDir dir_;
};

const ScatterPlacement kPlacement{0.2f, 0.5f, 0.7f, 0.4f, 0.3f};

TEST(ScatterStemPlacement, MembersSpreadOverTheGridAndTheCentreIsOmni) {
    // Sized for both height layers, because the same array also receives the flat placements.
    float w[kScatterHeightStems];
    PlaceScatterMember(1.0f, 1.0f, 0.0f, false, w);
    // The flat grid has three rows of five columns, indexed row * 5 + column. The corner (1, 1) is
    // therefore 2 * 5 + 4 = 14 and the centre 1 * 5 + 2 = 7.
    EXPECT_FLOAT_EQ(w[14], 1.0f);
    PlaceScatterMember(0.0f, 0.0f, 0.0f, false, w);
    EXPECT_FLOAT_EQ(w[7], 1.0f);
    PlaceScatterMember(-0.25f, 0.0f, 0.4f, true, w);  // halfway to column 1, halfway up
    // Columns are 0.5 apart, so -0.25 splits evenly between columns 1 and 2, and the height splits
    // evenly between the layers. Each of the four stems gets 0.5 * 0.5 = 0.25, and the upper
    // layer's indices are 15 higher: 6 and 7 become 21 and 22.
    EXPECT_FLOAT_EQ(w[6], 0.25f);
    EXPECT_FLOAT_EQ(w[7], 0.25f);
    EXPECT_FLOAT_EQ(w[21], 0.25f);
    EXPECT_FLOAT_EQ(w[22], 0.25f);

    CachedAudio centre;
    centre.scatterX = centre.scatterY = centre.scatterZ = centre.scatterW = 0.0f;
    const SpeakerLayout& surround = LayoutChannelList(kLayoutCode51);
    std::vector<float> gains(6), scratch;
    StemSpeakerGains(centre, surround.roles, false, 1, gains.data(), 6, scratch);
    // With no offset and no extent, the five full-range speakers share the stem equally. Gains of
    // 1 / sqrt(5) make the squares add up to 1, and the LFE gets nothing.
    for (int c = 0; c < 6; ++c)
        EXPECT_FLOAT_EQ(gains[c], surround.roles[c] == kRoleLFE ? 0.0f : 1.0f / std::sqrt(5.0f)) << c;
}

TEST_F(DeliveryStemsTest, LayoutsOutsideOneToThirtyTwoChannelsRenderNothing) {
    const ResultBlock block = Cloud();
    // Both outputs start with stale values to show that a refused layout resets them instead of
    // leaving old stems for the caller.
    std::vector<std::vector<float>> stems{{1.0f}};
    bool bFormat = true;
    EXPECT_FALSE(RenderBlockStems(block, kStemRate, {}, false, kPlacement, 0, 0, stems, bFormat));
    EXPECT_TRUE(stems.empty());
    EXPECT_FALSE(bFormat);
    // One channel over the limit of 32; the roles themselves are otherwise acceptable as entries.
    const std::vector<int32_t> many(33, kRoleNone);
    EXPECT_FALSE(RenderBlockStems(block, kStemRate, many, false, kPlacement, 0, 0, stems, bFormat));
    EXPECT_TRUE(stems.empty());
    ResultBlock silent = block;
    silent.scatterSources.clear();
    EXPECT_FALSE(AudioMixerState::LoadAudioScatterStems(silent, kStemRate, false, 0, 0, stems));
}

// The background worker's requests reach the render of their kind.
TEST_F(DeliveryStemsTest, AStemsRequestIsRenderedByItsKind) {
    struct Case {
        int32_t kind;
        int32_t layoutCode;
        uint8_t flag;
        bool rendered;
        size_t stems;
        bool reportedFlag;
    };
    // For the scatter kind the flag selects the height grid, 30 stems instead of 15. For the
    // layout kind the channel count follows the layout code, and the reported flag tells whether
    // the result is B-format.
    const Case cases[] = {
        {kStemsKindScatter, 0, 0, true, 15u, false},
        {kStemsKindScatter, 0, 1, true, 30u, false},
        {kStemsKindLayout, kLayoutCode51, 0, true, 6u, false},
        {kStemsKindLayout, kLayoutCodeAmbiX, 0, true, LayoutChannelList(kLayoutCodeAmbiX).roles.size(), true},
        {kStemsKindNone, kLayoutCode51, 0, false, 0u, false},
    };
    for (const Case& c : cases) {
        // The flag is a uint8_t, which a stream would print as a character, hence the int
        // conversion.
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " layout " << c.layoutCode << " flag " << int(c.flag));
        VoiceStemsRequest request;
        request.kind = c.kind;
        request.layer = Cloud();
        request.sampleRate = kStemRate;
        request.layoutCode = c.layoutCode;
        request.flag = c.flag;
        request.placement = kPlacement;
        VoiceStemsResult result;
        EXPECT_EQ(RenderVoiceStems(request, result), c.rendered);
        EXPECT_EQ(result.stems.size(), c.stems);
        EXPECT_EQ(result.reportedFlag, c.reportedFlag);
    }
}

TEST_F(DeliveryStemsTest, HeightAndBFormatLayoutsPlaceThirtyGridStemsOthersFifteen) {
    const ResultBlock block = Cloud();
    struct Case {
        int32_t code;
        bool spatial;
    };
    for (const Case& c : {Case{kLayoutCode51, false}, Case{kLayoutCode714, true}, Case{kLayoutCodeAmbiX, true}}) {
        SCOPED_TRACE(c.code);
        const SpeakerLayout& layout = LayoutChannelList(c.code);
        std::vector<std::vector<float>> grid;
        ASSERT_TRUE(AudioMixerState::LoadAudioScatterStems(block, kStemRate, c.spatial, 0, 0, grid));
        ASSERT_EQ(grid.size(), c.spatial ? 30u : 15u);

        // Each channel is the grid stems weighted by their speaker gains.
        CachedAudio placed;
        // The voice keeps the centre in scatterX and scatterY but the extents in scatterZ and
        // scatterW, so scatterZ is not a height here. The height goes into panElevation.
        placed.scatterX = kPlacement.centreX;
        placed.scatterY = kPlacement.centreY;
        placed.scatterZ = kPlacement.extentX;
        placed.scatterW = kPlacement.extentY;
        placed.panElevation = kPlacement.elevation;
        const int channels = static_cast<int>(layout.roles.size());
        // One row of channel gains per grid stem: the gain of stem j into channel ch is at j *
        // channels + ch, the order the sum below relies on.
        std::vector<float> gains(grid.size() * channels), scratch;
        StemSpeakerGains(placed, layout.roles, layout.ambisonic, static_cast<int32_t>(grid.size()), gains.data(),
                         channels, scratch);
        std::vector<std::vector<float>> stems;
        bool bFormat = false;
        ASSERT_TRUE(
            RenderBlockStems(block, kStemRate, layout.roles, layout.ambisonic, kPlacement, 0, 0, stems, bFormat));
        EXPECT_EQ(bFormat, layout.ambisonic);
        ASSERT_EQ(stems.size(), size_t(channels));
        double energy = 0.0;
        for (int ch = 0; ch < channels; ++ch) {
            ASSERT_EQ(stems[ch].size(), size_t(kStemRate));
            for (int i = 0; i < kStemRate; i += 37) {
                float expected = 0.0f;
                for (size_t j = 0; j < grid.size(); ++j) expected += gains[j * channels + ch] * grid[j][i];
                EXPECT_NEAR(stems[ch][i], expected, 1e-5f) << ch << " " << i;
                energy += double(stems[ch][i]) * stems[ch][i];
            }
        }
        // Guards against a pass in which the grid, and so the expected values, are silent
        // throughout.
        EXPECT_GT(energy, 0.01);
    }
}

TEST_F(DeliveryStemsTest, OneLayoutAndPlacementIsComputedOnceAndAnotherRoleGetsAnotherKey) {
    const ResultBlock block = Cloud();
    const std::vector<int32_t> roles{kRoleL, kRoleR, kRoleC, kRoleLFE, kRoleLs, kRoleRs};
    std::vector<std::vector<float>> first, second;
    bool bFormat = false;
    ASSERT_TRUE(RenderBlockStems(block, kStemRate, roles, false, kPlacement, 0, 0, first, bFormat));
    ScatterAudioCache& cache = GetScatterAudioCache();
    ASSERT_EQ(cache.stems.size(), 1u);
    // Writing a marker into the stored stems tells a cache hit from a fresh render that would
    // merely give equal audio.
    cache.stems.begin()->second[0][0] = 42.0f;  // a second render must come from the cache
    ASSERT_TRUE(RenderBlockStems(block, kStemRate, roles, false, kPlacement, 0, 0, second, bFormat));
    EXPECT_EQ(second[0][0], 42.0f);
    EXPECT_EQ(cache.stems.size(), 1u);

    CachedAudio mix;
    // Rendering the voice supplies the mix key, which the stems key needs as its first part. Stems
    // built from another mix thus get their own entry.
    ASSERT_TRUE(RenderScatterVoice(block, kStemRate, true, mix, 0, 0));
    const uint64_t key = ScatterStemsKey(mix.scatterMixKey, kPlacement, roles, false);
    EXPECT_EQ(cache.stems.begin()->first, key);
    std::vector<int32_t> other = roles;
    // Only the last of six roles changes, so the channel count alone cannot tell the two layouts
    // apart.
    other[5] = kRoleRrs;
    EXPECT_NE(ScatterStemsKey(mix.scatterMixKey, kPlacement, other, false), key);
    EXPECT_NE(ScatterStemsKey(mix.scatterMixKey, kPlacement, roles, true), key);
    ScatterPlacement moved = kPlacement;
    // Even a change of 0.001 in elevation must give a new key, or a small move of the cloud would
    // play the old stems.
    moved.elevation += 0.001f;
    EXPECT_NE(ScatterStemsKey(mix.scatterMixKey, moved, roles, false), key);
    ASSERT_TRUE(RenderBlockStems(block, kStemRate, other, false, kPlacement, 0, 0, second, bFormat));
    EXPECT_EQ(cache.stems.size(), 2u);
}

TEST_F(DeliveryStemsTest, AafNativeChannelsLeaveTheLayerAndSkipAlloyScatterAndSketches) {
    const std::string path = dir_.File("four.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(
        path, 4, kStemRate, 8000, [](int64_t i, int c) { return 0.1f * (c + 1); }, {},
        SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    AudioMixerState engine;
    ResultBlock block;
    block.filepath = path;
    block.duration = 0.5f;
    block.sourceDuration = 0.5f;
    CachedAudio voice;
    // Half a second at 8000 Hz, matching the block's duration, although the file holds a full
    // second.
    voice.length = 4000;
    RenderBlockForAAF(engine, voice, block, kStemRate);
    ASSERT_TRUE(voice.hasNativeChannels);
    ASSERT_EQ(voice.nativeChannels.size(), 4u);
    EXPECT_FLOAT_EQ(voice.nativeChannels[3][100], 0.4f);
    // The value -1 is not a processing mode; it selects the sketch case, which is set by its own
    // flag.
    for (const int mode : {int(ProcAlloy), int(ProcScatter), -1}) {
        ResultBlock other = block;
        if (mode < 0) other.isSketch = true;
        else other.procMode = static_cast<decltype(other.procMode)>(mode);
        CachedAudio scratch;
        scratch.length = 4000;
        RenderBlockForAAF(engine, scratch, other, kStemRate);
        EXPECT_FALSE(scratch.hasNativeChannels) << mode;
        EXPECT_TRUE(scratch.nativeChannels.empty());
    }
}

}  // namespace

/*
 * Reads a layer's samples back from its source file, both as a plain slice and as a fill layer
 * stitched from chunks, and compares them with what was written. The test files are float WAVs
 * whose samples encode their own frame and channel, so a result is checked against RereadLevel at
 * the frame it must have come from. The fill path runs twice, whole through RenderFillFromSource
 * and in spans through PrepareFillChunks and then LayFillChunks, and both must give the same
 * samples. Channel interpretations live in a map outside the fixture, which is emptied after each
 * test.
 */
#include "delivery/render/LayerSourceReread.h"

#include <gtest/gtest.h>

#include "core/ResultBlock.h"
#include "engine/CachedAudio.h"
#include "engine/SourceExtension.h"
#include "library/LibraryCollection.h"
#include "tests/library/WavFixture.h"

namespace {

// Sample c of frame i, exact in a float file.
float RereadLevel(int64_t i, int c) { return static_cast<float>(i) * 1e-4f + 0.25f * static_cast<float>(c); }

class LayerSourceRereadTest : public ::testing::Test {
protected:
    // The map outlives the fixture, so without this rebuild from an empty collection a discrete
    // override set by one test would still be there for the next.
    void TearDown() override { RebuildInterpretationMap(LibraryCollection{}); }

    // A channel map needs the extensible WAV header, so a non-empty map switches the format to
    // WAVEX. The check is an EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::string Levels(const std::string& name, int channels, int64_t frames, const std::vector<int>& map = {},
                       const std::string& ixml = {}) {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(wavfixture::WriteSignal(path, channels, kRate, frames, RereadLevel, map,
                                            (map.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | SF_FORMAT_FLOAT, ixml));
        return path;
    }
    // Offset and duration are in seconds. The played length equals the source length, so the layer
    // asks for no change of speed.
    static ResultBlock Layer(const std::string& path, float offset, float duration) {
        ResultBlock layer;
        layer.filepath = path;
        layer.sourceOffset = offset;
        layer.sourceDuration = duration;
        layer.duration = duration;
        return layer;
    }
    // Replaces the whole map with this one file's entry; an override set earlier for another path
    // is gone afterwards.
    static void SetInterpretation(const std::string& path, int code) {
        LibraryCollection collection;
        collection.libraries.emplace_back();
        collection.libraries[0].files.emplace_back();
        collection.libraries[0].files[0].path = path;
        collection.libraries[0].files[0].interpretation = code;
        RebuildInterpretationMap(collection);
    }

    static constexpr int32_t kRate = 8000;
    wavfixture::TempDir dir_;
};

TEST_F(LayerSourceRereadTest, APlainLayerComesBackWithEveryChannelAndItsRoles) {
    const std::string pair = Levels("pair.wav", 2, 8000, {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT});
    std::vector<std::vector<float>> channels;
    ChannelRoles roles;
    // At 8000 Hz an offset of 0.5 s is frame 4000 and 0.25 s is 2000 frames, so sample 3 of the
    // result is source frame 4003.
    ASSERT_TRUE(ReadLayerSourceForRender(Layer(pair, 0.5f, 0.25f), kRate, 0, channels, roles));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(roles.roles, (std::vector<int32_t>{kRoleL, kRoleR}));
    ASSERT_EQ(channels[1].size(), 2000u);
    EXPECT_EQ(channels[0][3], RereadLevel(4003, 0));
    EXPECT_EQ(channels[1][3], RereadLevel(4003, 1));

    // Without a channel map six channels take the order the option gives.
    const std::string six = Levels("six.wav", 6, 800);
    for (int order : {0, kChannelOrderFilm}) {
        SCOPED_TRACE(order);
        ASSERT_TRUE(ReadLayerSourceForRender(Layer(six, 0, 0.1f), kRate, order, channels, roles));
        EXPECT_EQ(channels.size(), 6u);
        EXPECT_EQ(roles.roles, ReadChannelMap(nullptr, 6, order, kInterpretAuto).roles);
    }
    // Guards the loop above: if both orders gave the same roles, it would pass even with the
    // option ignored.
    EXPECT_NE(ReadChannelMap(nullptr, 6, 0, kInterpretAuto).roles,
              ReadChannelMap(nullptr, 6, kChannelOrderFilm, kInterpretAuto).roles);
}

TEST_F(LayerSourceRereadTest, RolesDecideWhichSourcesAreTaken) {
    const std::string bformat = Levels("bformat.wav", 4, 800, {},
                                       wavfixture::IxmlTrackList({"<NAME>W</NAME>", "<NAME>Y</NAME>",
                                                                  "<NAME>Z</NAME>", "<NAME>X</NAME>"}));
    std::vector<std::vector<float>> channels;
    ChannelRoles roles;
    ASSERT_TRUE(ReadLayerSourceForRender(Layer(bformat, 0, 0.1f), kRate, 0, channels, roles));
    // An ambisonic file is taken although its roles are not known, so the known flag alone does
    // not decide.
    EXPECT_TRUE(roles.ambisonic);
    EXPECT_FALSE(roles.known);
    EXPECT_EQ(channels.size(), 4u);

    const std::string pair = Levels("discrete.wav", 2, 800);
    SetInterpretation(pair, kInterpretDiscrete);
    EXPECT_FALSE(ReadLayerSourceForRender(Layer(pair, 0, 0.1f), kRate, 0, channels, roles));
    // The vector still held the four channels of the read before, so this shows that a refused
    // read empties its output.
    EXPECT_TRUE(channels.empty());
    EXPECT_FALSE(ReadLayerSourceForRender(Layer(dir_.File("gone.wav"), 0, 0.1f), kRate, 0, channels, roles));
    // A file that opens with known roles but holds no frames.
    const std::string empty = Levels("empty.wav", 1, 0);
    EXPECT_FALSE(ReadLayerSourceForRender(Layer(empty, 0, 0.1f), kRate, 0, channels, roles));
    EXPECT_TRUE(channels.empty());

    // A fill layer needs known roles too.
    CachedAudio voice;
    // An ordinary chunk of 100 frames without a crossfade, so the refusals below come from the
    // layer and its source, not from the chunk list.
    voice.fillChunks = {{0, 100, 0}};
    FillChunkPlan plan;
    EXPECT_FALSE(PrepareFillChunks(plan, Layer(pair, 0, 0.1f), voice, kRate, 0, roles));
    EXPECT_FALSE(plan.ready);
    // The same ambisonic file that a plain read accepts is refused as a fill source.
    EXPECT_FALSE(RenderFillFromSource(Layer(bformat, 0, 0.1f), voice, kRate, 0, channels, roles));
    EXPECT_FALSE(PrepareFillChunks(plan, Layer(empty, 0, 0.1f), voice, kRate, 0, roles));
    EXPECT_FALSE(RenderFillFromSource(Layer(empty, 0, 0.1f), voice, kRate, 0, channels, roles));
    // The mono file is readable here; it is the layer's duration of 0 that leaves nothing to
    // render.
    EXPECT_FALSE(RenderFillFromSource(Layer(Levels("mono.wav", 1, 800), 0, 0.0f), voice, kRate, 0, channels, roles));
}

// Lays a fill layer out whole and span by span; both must agree.
std::vector<float> LaidWholeAndInSpans(const std::string& path, const CachedAudio& voice, float duration) {
    ResultBlock layer;
    layer.filepath = path;
    layer.duration = duration;
    std::vector<std::vector<float>> whole;
    ChannelRoles roles;
    EXPECT_TRUE(RenderFillFromSource(layer, voice, 8000, 0, whole, roles));
    FillChunkPlan plan;
    EXPECT_TRUE(PrepareFillChunks(plan, layer, voice, 8000, 0, roles));
    EXPECT_TRUE(plan.ready);
    // Five samples more than the output, all preset to -1, so a sample that LayFillChunks leaves
    // unwritten shows up. Past the output's end it must write 0.
    std::vector<float> spans(static_cast<size_t>(plan.outputLength) + 5, -1.0f);
    constexpr int64_t kSpan = 37;
    for (int64_t g = 0; g < static_cast<int64_t>(spans.size()); g += kSpan) {
        // For an output of 100 samples the buffer holds 105, so the spans start at 0, 37 and 74
        // and the last is cut to 31. Their edges fall inside chunks and crossfades.
        LayFillChunks(plan, 0, g, std::min<int64_t>(kSpan, static_cast<int64_t>(spans.size()) - g), spans.data() + g);
    }
    EXPECT_EQ(whole.size(), 1u);
    // A failed EXPECT does not stop the function, so an empty result has to leave before whole[0]
    // is used.
    if (whole.empty()) return {};
    EXPECT_EQ(whole[0].size(), static_cast<size_t>(plan.outputLength));
    for (size_t i = 0; i < whole[0].size(); ++i) {
        if (whole[0][i] != spans[i]) {
            ADD_FAILURE() << "span and whole differ at " << i;
            break;
        }
    }
    for (size_t i = whole[0].size(); i < spans.size(); ++i) EXPECT_EQ(spans[i], 0.0f);
    return whole[0];
}

TEST_F(LayerSourceRereadTest, FillChunksAreLaidEndToEndWithTheirCrossfades) {
    const std::string path = Levels("fill.wav", 1, 1000);
    CachedAudio voice;
    // Plain concatenation; the last chunk runs past the file's end and leaves the rest at 0.
    voice.fillChunks = {{100, 50, 0}, {500, 30, 0}, {980, 40, 0}};
    std::vector<float> out = LaidWholeAndInSpans(path, voice, 0.0125f);  // 100 samples
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[0], RereadLevel(100, 0));
    EXPECT_EQ(out[49], RereadLevel(149, 0));
    // The chunks are start frame, length and crossfade. The first fills outputs 0 to 49, the
    // second 50 to 79, and the third starts at 80, where 20 samples reach from frame 980 to the
    // file's last frame, 999.
    EXPECT_EQ(out[50], RereadLevel(500, 0));
    EXPECT_EQ(out[79], RereadLevel(529, 0));
    EXPECT_EQ(out[80], RereadLevel(980, 0));
    EXPECT_EQ(out[99], RereadLevel(999, 0));

    // The first chunk's crossfade lies before the layer and is dropped; the
    // second fades in over the first's end; a chunk past the file keeps the
    // previous chunk's tail under it.
    voice.fillChunks = {{200, 60, 10}, {600, 40, 20}, {2000, 30, 5}};
    out = LaidWholeAndInSpans(path, voice, 0.0125f);
    ASSERT_EQ(out.size(), 100u);
    EXPECT_EQ(out[0], RereadLevel(210, 0));  // output 0 is chunk sample 10, past its crossfade
    EXPECT_EQ(out[29], RereadLevel(239, 0));
    float a = 0, b = 0;
    // The first chunk loses its 10 crossfade samples and covers outputs 0 to 49. The second
    // overlaps its last 20, so it starts at 30 and ends at 69. Output 35 is therefore 5 samples
    // into a fade of 20, mixing frame 605 with frame 245.
    EqualPowerPan(5.0f / 20.0f, a, b);
    EXPECT_FLOAT_EQ(out[35], a * RereadLevel(605, 0) + b * RereadLevel(245, 0));
    EXPECT_EQ(out[55], RereadLevel(625, 0));
    // The third chunk starts at output 65, 5 before the second ends, but frame 2000 lies past the
    // 1000 frames of the file. The second chunk stays at full level to output 69, without fading
    // out.
    EXPECT_EQ(out[65], RereadLevel(635, 0));  // under the unreadable chunk
    EXPECT_EQ(out[69], RereadLevel(639, 0));
    EXPECT_EQ(out[70], 0.0f);
    EXPECT_EQ(out[99], 0.0f);
}

}  // namespace

/*
 * Checks how MaterialiseExportVoices fills the mixer's voices with samples ahead of an export.
 * Voices with a failed source are rendered again from their layer and counted if the source is
 * still gone, streamed voices are read or resampled into memory, and voices that already hold
 * samples stay as they are. The tests put voices into a mixer, run the pass, then look at the
 * returned count, the names and the sample buffers. The run report is shared state, so the fixture
 * resets it around each test.
 */
#include "delivery/render/ExportVoiceMaterialise.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "delivery/ExportRunReport.h"
#include "engine/AudioMixerState.h"
#include "library/SourceAudioCaches.h"

namespace {

constexpr int kMaterialiseRate = 48000;

// A streamed voice playing a ramp held in a decoded entry, at a rate ratio.
CachedAudio StreamedRampVoice(int32_t uid, int32_t length, double ratio) {
    // The 64 frames beyond length * ratio leave source material after the last output frame: 2000
    // frames at ratio 2 get 4064. Only the left channel is filled, which makes the voice mono.
    auto entry = std::make_shared<RawAudioEntry>();
    const int32_t sourceFrames = int32_t(length * ratio) + 64;
    for (int32_t i = 0; i < sourceFrames; ++i) entry->left.push_back(float(i) / float(sourceFrames));
    entry->frames = sourceFrames;
    entry->rate = kMaterialiseRate;
    CachedAudio voice;
    voice.blockUid = uid;
    voice.blockIndex = -1;
    voice.streamed = true;
    voice.nativeEntry = entry;
    // One segment spans the entire entry. The offsets are built from the segment list, so that
    // call has to follow the assignment.
    voice.streamSegments = {{0, sourceFrames, 0}};
    voice.BuildSegmentOffsets();
    voice.sourceFrames = sourceFrames;
    voice.length = length;
    voice.frames = length;
    voice.ratio = ratio;
    return voice;
}

struct ExportVoiceMaterialiseTest : ::testing::Test {
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    std::vector<ResultBlock> layers;
    void SetUp() override {
        mixer->sampleRate.store(kMaterialiseRate);
        ResetExportRunReport();
    }
    void TearDown() override { ResetExportRunReport(); }
    // A voice of layer index `layer` whose source file is gone.
    void AddMissingSourceVoice(int32_t layer, int32_t event) {
        if (layers.size() <= size_t(layer)) layers.resize(size_t(layer) + 1);
        layers[size_t(layer)].uid = 500 + layer;
        layers[size_t(layer)].eventIdx = event;
        layers[size_t(layer)].duration = 0.5f;
        layers[size_t(layer)].filepath = "/nonexistent/tessaloom/moved/gone.wav";
        CachedAudio voice;
        voice.blockIndex = layer;
        voice.blockUid = 500 + layer;
        voice.eventIndex = event;
        voice.sourceFailed = true;
        voice.samplesLeft.assign(100, 0.0f);
        mixer->voices.push_back(voice);
    }
};

// The name list is emptied even when nothing is missing, so entries from an earlier run cannot
// leak into this one.
TEST_F(ExportVoiceMaterialiseTest, WithEverySourcePresentNothingIsCounted) {
    CachedAudio held;
    held.samplesLeft.assign(10, 0.5f);
    held.length = 10;
    mixer->voices.push_back(held);
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, nullptr, &names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(mixer->voices[0].samplesLeft, std::vector<float>(10, 0.5f));
}

// Two voices sharing one path give two entries, as the count is per voice and not per file, and
// the folder is cut from each name. The failed flag outlives the pass, so a second run counts both
// again.
TEST_F(ExportVoiceMaterialiseTest, AMovedSourceIsRenderedAgainAndListedOncePerVoice) {
    AddMissingSourceVoice(0, 0);
    AddMissingSourceVoice(1, 0);
    layers[1].filepath = layers[0].filepath;
    std::vector<std::string> names;
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, nullptr, &names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"gone.wav", "gone.wav"}));
    for (const CachedAudio& v : mixer->voices) {
        EXPECT_TRUE(v.sourceFailed);
        EXPECT_FALSE(v.released) << "the re-render was taken over";
        EXPECT_NE(v.samplesLeft.size(), 100u) << "the held silence was replaced by the render's";
    }
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, nullptr, nullptr), 2) << "names are optional";
}

// The set holds event indices, and a null pointer means no filter. Voices outside it must keep
// their buffers and their streaming state untouched.
TEST_F(ExportVoiceMaterialiseTest, AFilterLeavesOtherEventsAloneAndUncounted) {
    AddMissingSourceVoice(0, 0);
    AddMissingSourceVoice(1, 1);
    mixer->voices.push_back(StreamedRampVoice(9, 400, 1.0));
    mixer->voices.back().eventIndex = 1;
    const std::set<int32_t> onlyFirst{0};
    std::vector<std::string> names;
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, &onlyFirst, &names), 1);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(mixer->voices[1].samplesLeft.size(), 100u) << "the other event's voice was not re-rendered";
    EXPECT_FALSE(mixer->voices[1].released);
    EXPECT_TRUE(mixer->voices[2].samplesLeft.empty()) << "the other event's streamed voice stays streamed";
}

TEST_F(ExportVoiceMaterialiseTest, AStreamedVoiceAtItsOwnRateIsReadWhole) {
    mixer->voices.push_back(StreamedRampVoice(9, 1000, 1.0));
    // This copy keeps the entry alive for the comparison, whatever the pass does with the voice's
    // own pointer.
    const std::shared_ptr<const RawAudioEntry> entry = mixer->voices[0].nativeEntry;
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, nullptr, nullptr), 0);
    const CachedAudio& v = mixer->voices[0];
    ASSERT_EQ(v.samplesLeft.size(), 1000u);
    // Steps of 111 end exactly on frame 999, so the last frame is covered. Equality is exact
    // because a ratio of 1 needs no interpolation.
    for (size_t i = 0; i < 1000; i += 111) EXPECT_EQ(v.samplesLeft[i], entry->left[i]) << i;
    EXPECT_TRUE(v.samplesRight.empty());
    EXPECT_EQ(GetExportRunReport().exportNote, "");
}

TEST_F(ExportVoiceMaterialiseTest, AStreamedVoiceAtTwiceTheRateIsResampledFromTwiceItsFrames) {
    mixer->voices.push_back(StreamedRampVoice(9, 2000, 2.0));
    const std::shared_ptr<const RawAudioEntry> entry = mixer->voices[0].nativeEntry;
    EXPECT_EQ(MaterialiseExportVoices(*mixer, layers, nullptr, nullptr), 0);
    const CachedAudio& v = mixer->voices[0];
    ASSERT_EQ(v.samplesLeft.size(), 2000u);
    // A ramp keeps its slope: output frame j sits at source frame 2j.
    for (size_t j = 100; j < 1900; j += 301) EXPECT_NEAR(v.samplesLeft[j], entry->left[2 * j], 2e-3) << j;
}

}  // namespace

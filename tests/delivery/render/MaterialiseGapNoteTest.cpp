/*
 * Materialises streamed voices that have lost a page and checks that the gap becomes silence of
 * exactly that page's length and is told in the run's note. VoiceWithLostPage builds the voice,
 * MaterialiseExportVoices turns it into plain samples, and the export run report collects the
 * note. The report is shared between runs, so the fixture resets it before and after each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "delivery/ExportRunReport.h"
#include "delivery/render/ExportVoiceMaterialise.h"
#include "engine/AudioMixerState.h"
#include "tests/engine/PagedFixture.h"

namespace {

// A streamed paged voice of three pages whose middle page is gone from the
// cache and cannot be decoded again (its file does not exist).
CachedAudio VoiceWithLostPage(std::vector<float>& samples) {
    const int64_t n = 3 * Paged::kPageFrames;
    samples.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) samples[size_t(i)] = 0.5f * std::sin(0.01f * float(i)) + 0.1f;
    CachedAudio v;
    v.streamed = true;
    v.blockUid = 41;
    v.pagedSource = pagedtest::MemorySource(samples);
    // Both the page entry and its resident pointer are cleared, so neither still leads to the
    // samples.
    v.pagedSource->pages[1].reset();
    v.pagedSource->residentPages[1] = nullptr;
    v.streamSegments = {{0, int32_t(n), 0}};
    v.BuildSegmentOffsets();
    v.sourceFrames = n;
    v.frames = int32_t(n);
    v.length = int32_t(n);
    return v;
}

struct MaterialiseGapNoteTest : ::testing::Test {
    std::unique_ptr<AudioMixerState> mixer = std::make_unique<AudioMixerState>();
    void SetUp() override {
        mixer->sampleRate.store(48000);
        ResetExportRunReport();
    }
    void TearDown() override { ResetExportRunReport(); }
};

TEST_F(MaterialiseGapNoteTest, ADeliveryWithUnreadableFramesSaysHowManyPlayAsSilence) {
    std::vector<float> samples;
    mixer->voices.push_back(VoiceWithLostPage(samples));
    // The call returns 0 even though a page is lost; the loss is told through the note.
    EXPECT_EQ(MaterialiseExportVoices(*mixer, {}, nullptr, nullptr), 0);
    EXPECT_EQ(GetExportRunReport().exportNote,
              std::to_string(Paged::kPageFrames) + " source frames could not be read and play as silence");
    const CachedAudio& v = mixer->voices[0];
    ASSERT_EQ(v.samplesLeft.size(), samples.size());
    // The frames on either side of the gap keep their values, so the silence neither starts early
    // nor runs on.
    EXPECT_EQ(v.samplesLeft[Paged::kPageFrames - 1], samples[Paged::kPageFrames - 1]);
    EXPECT_EQ(v.samplesLeft[Paged::kPageFrames], 0.0f) << "the lost page plays as silence";
    EXPECT_EQ(v.samplesLeft[2 * Paged::kPageFrames], samples[2 * Paged::kPageFrames]);
}

TEST_F(MaterialiseGapNoteTest, TheNoteFollowsOthersOfTheRunAndCountsEveryVoice) {
    AppendExportNote("earlier note");
    std::vector<float> samples;
    mixer->voices.push_back(VoiceWithLostPage(samples));
    mixer->voices.push_back(VoiceWithLostPage(samples));
    MaterialiseExportVoices(*mixer, {}, nullptr, nullptr);
    // Two voices lose one page each, and the note gives one sum for both, joined to the earlier
    // text by a comma.
    EXPECT_EQ(GetExportRunReport().exportNote, "earlier note, " + std::to_string(2 * Paged::kPageFrames) +
                                                   " source frames could not be read and play as silence");
}

}  // namespace

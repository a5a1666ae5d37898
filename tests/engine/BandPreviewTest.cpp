/*
 * Runs BandPreviewThread directly on the test's own thread and checks what it leaves in the object
 * from GetBandPreview. That object outlives a single test, so SetUp resets it and gives it the
 * same serial as the job, which a job needs in order to publish.
 */
#include "engine/BandPreview.h"

#include <gtest/gtest.h>

#include "tests/engine/PagedFixture.h"
#include "tests/engine/SineFixture.h"
#include "tests/engine/TestRate.h"

namespace {

class BandPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        BandPreview& preview = GetBandPreview();
        preview.samples.clear();
        preview.tag = 0;
        preview.serial = 5;
        job_.sampleRate = kRate;
        job_.serial = 5;
        job_.tag = 11;
        ResultBlock& layer = job_.layer;
        layer.procMode = ProcAlloy;
        layer.duration = 20.0f;
        // One second of source sits under a 20-second layer, so twelve seconds of band 0 cannot
        // come from a single pass through the file.
        layer.filepath = pagedtest::WriteFloatWav(dir_, "low.wav", sinefixture::Sine(97.0, kRate, kRate), kRate);
        layer.sourceDuration = 1.0f;
        layer.alloyEnv.filepath =
            pagedtest::WriteFloatWav(dir_, "env.wav", sinefixture::Sine(5.0, 13 * kRate, kRate), kRate);
        layer.alloyEnv.offset = 0.5f;
        layer.alloyEnv.duration = 12.5f;
    }
    wavfixture::TempDir dir_;
    BandPreviewJob job_;
};

TEST_F(BandPreviewTest, ALongLayerPublishesTwelveSecondsOfItsBand) {
    for (const int32_t band : {0, kBandPreviewEnvelope}) {
        SCOPED_TRACE(band);
        GetBandPreview().samples.clear();
        job_.band = band;
        BandPreviewThread(job_);
        EXPECT_EQ(GetBandPreview().samples.size(), size_t(12 * kRate));
        EXPECT_EQ(GetBandPreview().tag, 11);
        EXPECT_EQ(GetBandPreview().sampleRate, kRate);
    }
    // The envelope band ran last, so its samples remain. The 0.5 s offset makes preview sample
    // 1000 match file sample 24000 + 1000.
    const std::vector<float> env = sinefixture::Sine(5.0, 13 * kRate, kRate);
    EXPECT_NEAR(GetBandPreview().samples[1000], env[kRate / 2 + 1000], 1e-6f);
}

TEST_F(BandPreviewTest, ASupersededOrFailedRequestPublishesNothing) {
    job_.band = kBandPreviewEnvelope;
    GetBandPreview().serial = 6;  // a newer request came in
    BandPreviewThread(job_);
    EXPECT_TRUE(GetBandPreview().samples.empty());
    // Matching serials again leave the missing file as the only reason to publish nothing.
    GetBandPreview().serial = 5;
    job_.layer.alloyEnv.filepath = dir_.File("missing.wav");
    BandPreviewThread(job_);
    EXPECT_TRUE(GetBandPreview().samples.empty());
    EXPECT_EQ(GetBandPreview().tag, 0);
}

}  // namespace

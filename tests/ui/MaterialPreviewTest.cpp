#include "ui/library/MaterialPreview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/SourceEnvelope.h"
#include "tests/library/WavFixture.h"

TEST(MaterialPreview, ANewJobCancelsTheRunningOneAndEndsDone) {
    libtest::TempDir dir;
    const std::string path = dir.File("tone.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, 8000, 16000, [](int64_t k, int) { return k % 2 ? 0.4f : -0.4f; }));

    StartWaveJob(dir.File("missing.wav"));
    std::shared_ptr<WaveJob> first = GetMaterialPreview().job;
    StartWaveJob(path);
    std::shared_ptr<WaveJob> second = GetMaterialPreview().job;
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->cancel.load());
    EXPECT_TRUE(first->done.load());  // joined before the next one started

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!second->done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(second->done.load());
    EXPECT_EQ(second->overview.size(), size_t(kWaveJobColumns));
    EXPECT_FLOAT_EQ(second->seconds, 2.0f);
    EXPECT_FALSE(second->regions.empty());

    StopMaterialPreview();
    EXPECT_TRUE(second->cancel.load());
    EXPECT_FALSE(GetMaterialPreview().thread.joinable());
    ClearSourceProfileCaches();
}

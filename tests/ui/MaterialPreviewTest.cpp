/*
 * Runs background wave jobs on real files and checks how they are replaced, finished and stopped.
 * StartWaveJob puts a new job into the state behind GetMaterialPreview() and cancels the previous
 * one, whose thread may stay in the ending list until a later call joins it. The tests keep shared
 * pointers to both jobs, so a replaced job's flags and results can still be read. Results are read
 * after polling the atomic done flag, with a deadline so that a stuck thread cannot hang the run.
 */
#include "ui/library/MaterialPreview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/SourceEnvelope.h"
#include "tests/library/WavFixture.h"

TEST(MaterialPreview, ANewJobCancelsTheRunningOneAndEndsDone) {
    libtest::TempDir dir;
    const std::string path = dir.File("tone.wav");
    // 16000 frames at 8000 a second give the 2 seconds expected below, and the steady level of 0.4
    // leaves sound for a region to be found in.
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, 8000, 16000, [](int64_t k, int) { return k % 2 ? 0.4f : -0.4f; }));

    StartWaveJob(dir.File("missing.wav"));
    std::shared_ptr<WaveJob> first = GetMaterialPreview().job;
    StartWaveJob(path);
    std::shared_ptr<WaveJob> second = GetMaterialPreview().job;
    ASSERT_NE(first, second);
    EXPECT_TRUE(first->cancel.load());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!second->done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(second->done.load());
    EXPECT_EQ(second->overview.size(), size_t(kWaveJobColumns));
    EXPECT_FLOAT_EQ(second->seconds, 2.0f);
    EXPECT_FALSE(second->regions.empty());

    // Stopping sets cancel even on a job that is already done, and joins the threads, so the first
    // job must be done too.
    StopMaterialPreview();
    EXPECT_TRUE(first->done.load());
    EXPECT_TRUE(second->cancel.load());
    EXPECT_FALSE(GetMaterialPreview().thread.joinable());
    EXPECT_TRUE(GetMaterialPreview().ending.empty());
    ClearSourceProfileCaches();
}

TEST(MaterialPreview, ANewJobDoesNotWaitForTheLongOneItReplaces) {
    libtest::TempDir dir;
    const std::string longPath = dir.File("long.wav");
    const std::string shortPath = dir.File("short.wav");
    // Four minutes of stereo, switching between loud and quiet every 4800 frames (0.1 s), make it
    // likely that this job is still reading when the short one replaces it.
    ASSERT_TRUE(wavfixture::WriteSignal(longPath, 2, 48000, 240 * 48000, [](int64_t k, int) {
        return (k / 4800) % 2 ? 0.4f : 0.01f;
    }));
    ASSERT_TRUE(wavfixture::WriteSignal(shortPath, 1, 8000, 8000, [](int64_t k, int) { return k % 2 ? 0.4f : -0.4f; }));

    StartWaveJob(longPath);
    std::shared_ptr<WaveJob> first = GetMaterialPreview().job;
    StartWaveJob(shortPath);
    // Left to end by itself, not waited for: while it reads it waits among the
    // ending jobs. A thread that starts only after the cancel ends at once.
    if (!first->done.load()) { EXPECT_EQ(GetMaterialPreview().ending.size(), 1u); }
    EXPECT_TRUE(first->cancel.load());
    std::shared_ptr<WaveJob> second = GetMaterialPreview().job;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(first->done.load() && second->done.load()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(first->regions.empty());  // cancelled before or during its region pass
    EXPECT_FALSE(second->regions.empty());

    StartWaveJob(shortPath);  // joins the replaced jobs, both done
    EXPECT_TRUE(GetMaterialPreview().ending.empty());
    StopMaterialPreview();
    EXPECT_TRUE(GetMaterialPreview().ending.empty());
    ClearSourceProfileCaches();
}

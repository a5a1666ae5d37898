// Loading a picture on the "video load" thread into a staging player, its
// progress and cancel, and unloading.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FakeVideoTextures.h"
#include "VideoTestClips.h"
#include "core/ThreadGuards.h"
#include "video/ReferenceAudio.h"
#include "video/VideoPlayback.h"
#include "video/VideoPlayer.h"

namespace {

// Loads clips with LoadVideo into a staging player over a fake texture device, then checks what a
// finished, cancelled, failed or unloaded picture leaves behind. LoadOnThread runs the load on a
// second thread while the test thread polls its progress; ExpectSteps then judges the values seen
// and ExpectEmpty the player. The cancel flag, the progress, the published reference audio and
// LOCALAPPDATA belong to the whole process, so SetUp puts each in a known state and TearDown
// resets or restores it.
class VideoLoadTest : public ::testing::Test {
protected:
    VideoPlayer staged;
    std::string root;
    std::string savedLocal;
    // Tells a variable that was unset from one that was empty, so that TearDown can put back
    // either.
    bool hadLocal = false;
    void SetUp() override {
        // Has to come before CurrentVideoDevice is read below, so that the staging player gets the
        // fake device.
        fakevideo::Install();
        ClearVideoLoadCancel();
        // A value that no load step shows, standing in for one left by an earlier load.
        GetVideoLoadThread().progress.store(0.5f);
        PublishReferenceAudio(nullptr);
        staged.device = CurrentVideoDevice();
        // The reference-audio cache of the test's own, empty.
        root = (std::filesystem::temp_directory_path() / ("tl_videoload_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(root);
        const char* local = std::getenv("LOCALAPPDATA");
        hadLocal = local != nullptr;
        if (local) savedLocal = local;
        setenv("LOCALAPPDATA", root.c_str(), 1);
    }
    void TearDown() override {
        // Unloading releases the texture on the fake device, so it must come before
        // fakevideo::Remove.
        UnloadVideo(staged);
        ClearVideoLoadCancel();
        GetVideoLoadThread().progress.store(0.0f);
        PublishReferenceAudio(nullptr);
        fakevideo::Remove();
        if (hadLocal)
            setenv("LOCALAPPDATA", savedLocal.c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // LoadVideo on a thread of that name, as the interface starts it, with
    // every progress value it shows on the way and the log.
    bool LoadOnThread(const std::string& path, std::vector<float>* seen, std::string* log) {
        // Only done is shared while both threads run. The plain opened is read after the join,
        // which makes the load thread's write visible.
        std::atomic<bool> done{false};
        bool opened = false;
        testing::internal::CaptureStdout();
        std::thread load([&] {
            RunThreadGuarded("video load", [&] { opened = LoadVideo(staged, path); });
            done.store(true);
        });
        while (!done.load()) {
            const float p = VideoLoadProgress();
            // Only changes are kept. A value that comes and goes between two polls can be missed,
            // so tests may not demand that each step appears.
            if (seen->empty() || seen->back() != p) seen->push_back(p);
            std::this_thread::yield();
        }
        load.join();
        // The load may end after the last poll, so the value is read once more after the join and
        // the final one is always in the list.
        const float p = VideoLoadProgress();
        if (seen->empty() || seen->back() != p) seen->push_back(p);
        *log = testing::internal::GetCapturedStdout();
        return opened;
    }
    static void ExpectEmpty(const VideoPlayer& p) {
        EXPECT_FALSE(p.loaded);
        EXPECT_FALSE(p.playback);
        EXPECT_EQ(p.frameTexture, nullptr);
        EXPECT_EQ(p.frameWidth, 0);
        EXPECT_EQ(p.duration, 0.0);
        EXPECT_FALSE(p.refStrip);
    }
};

// Only values of 0, 0.06 and 1, never going back.
void ExpectSteps(const std::vector<float>& seen, float last) {
    ASSERT_FALSE(seen.empty());
    EXPECT_FLOAT_EQ(seen.back(), last);
    for (size_t i = 1; i < seen.size(); ++i) {
        const float v = seen[i];
        EXPECT_TRUE(v == 0.0f || v == 0.06f || v == 1.0f) << v;
        // The first value may still be the 0.5 from SetUp, so a drop after it is allowed: 0.5, 0,
        // 0.06, 1 passes, while 0.06 followed by 0 fails.
        if (i > 1) {
            EXPECT_GE(v, seen[i - 1]);
        }
    }
}

TEST_F(VideoLoadTest, AClipLoadsThroughFFmpegWithProgressToTheEnd) {
    const std::string path = testclips::Small();
    ASSERT_FALSE(path.empty());
    std::vector<float> seen;
    std::string log;
    ASSERT_TRUE(LoadOnThread(path, &seen, &log)) << log;
    ExpectSteps(seen, 1.0f);
    EXPECT_TRUE(staged.loaded);
    EXPECT_TRUE(staged.exists);
    EXPECT_TRUE(staged.refStrip);
    EXPECT_EQ(staged.currentPath, path);
    ASSERT_TRUE(staged.playback);
    EXPECT_TRUE(staged.playback->ff.useFFmpeg);
    EXPECT_EQ(staged.playback->path, path);
    EXPECT_EQ(staged.playback->device, CurrentVideoDevice());
    // The frame waits in memory until PrepareFrame is called, which is what makes the texture.
    EXPECT_TRUE(staged.playback->uploadPending);
    EXPECT_EQ(staged.playback->pendingFrame.size(), 320u * 180u * 4u);
    EXPECT_EQ(staged.frameWidth, 320);
    EXPECT_NEAR(staged.duration, 10.0, 0.05);
    // No texture is made off the interface thread.
    EXPECT_EQ(fakevideo::GetDevice().created, 0);
    EXPECT_NE(log.find("[Video] loaded via FFmpeg"), std::string::npos) << log;
}

TEST_F(VideoLoadTest, ACancelDuringTheOpenLeavesTheStagingPlayerEmpty) {
    const std::string path = testclips::Small();
    ASSERT_FALSE(path.empty());
    // Set before the load starts and still honoured, so LoadVideo does not clear the flag itself.
    // Whoever starts the next load has to call ClearVideoLoadCancel first.
    CancelVideoLoad();  // a newer request came while the file opened
    EXPECT_TRUE(IsVideoLoadCancelled());
    std::vector<float> seen;
    std::string log;
    EXPECT_FALSE(LoadOnThread(path, &seen, &log));
    // A cancelled load stays at the step it had reached, while a failed one ends at 0.
    ExpectSteps(seen, 0.06f);
    ExpectEmpty(staged);
    EXPECT_NE(log.find("[Video] load cancelled (" + path + ")"), std::string::npos) << log;
    ClearVideoLoadCancel();
    EXPECT_FALSE(IsVideoLoadCancelled());
}

TEST_F(VideoLoadTest, FilesThatDoNotDecodeFailWithNothingLeft) {
    const std::string text = root + "/notes.mp4";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(text) << "not a video at all";
    const std::string fifo = root + "/pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The same staging player takes every path in turn, so each failure must also leave it fit for
    // the next load. The last two are a folder and an empty path.
    for (const std::string& path : {text, testclips::Corrupt(), fifo, root + "/missing.mp4", root, std::string()}) {
        SCOPED_TRACE(path);
        std::vector<float> seen;
        std::string log;
        EXPECT_FALSE(LoadOnThread(path, &seen, &log));  // a FIFO without a writer must not hold the thread
        ExpectSteps(seen, 0.0f);
        ExpectEmpty(staged);
    }
}

TEST_F(VideoLoadTest, WithoutADeviceNothingOpens) {
    staged.device = nullptr;
    std::vector<float> seen;
    std::string log;
    EXPECT_FALSE(LoadOnThread(testclips::Small(), &seen, &log));
    ExpectEmpty(staged);
    EXPECT_NE(log.find("[Video] load failed: no GPU device ("), std::string::npos) << log;
}

TEST_F(VideoLoadTest, UnloadingKeepsTheStartAndDuringTheSoundReadPublishesNothing) {
    const std::string path = testclips::LongSound();
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(LoadVideo(staged, path));
    staged.startTime = 12.5f;
    // The sound of the picture in use stays what the audio thread mixes.
    auto inUse = std::make_shared<VideoRefAudio>();
    PublishReferenceAudio(inUse);
    staged.StartReferenceAudio();
    VideoPlayback* p = staged.playback.get();
    // A deadline, so that a read that never starts fails the test and does not hang it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits until the read has made some progress, so that the unload falls in the middle of it. A
    // read that has already ended also leaves the loop and is caught by the check below.
    while (p->refProgress.load() <= 0.0f && p->refState.load() == ReferenceAudioReading &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    EXPECT_EQ(p->refState.load(), ReferenceAudioReading) << "the read ended before the unload";
    // Frees the playback that p points to, so p must not be used after this.
    UnloadVideo(staged);
    ExpectEmpty(staged);
    EXPECT_FLOAT_EQ(staged.startTime, 12.5f);
    // Back to -1, which no frame has, since 0 would be the time of a first frame.
    EXPECT_EQ(staged.position, -1.0);
    EXPECT_EQ(PublishedReferenceAudio(), inUse);
}

TEST_F(VideoLoadTest, UnloadingThePictureInUseStopsItsSound) {
    ASSERT_TRUE(LoadVideo(staged, testclips::Small()));
    // Makes the texture whose release is checked at the end.
    ASSERT_TRUE(staged.PrepareFrame());
    staged.StartReferenceAudio();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polled until the finished sound has been collected, which also publishes it.
    while (!staged.CollectReferenceAudio(nullptr) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(PublishedReferenceAudio());
    // UnloadVideo clears frameTexture, so the pointer is kept to look up the fake's record of it.
    void* texture = staged.frameTexture;
    UnloadVideo(staged);
    // Here the published sound is the player's own, so it is withdrawn; sound published for
    // another picture stays, as the test above shows.
    EXPECT_FALSE(PublishedReferenceAudio());
    EXPECT_TRUE(fakevideo::Of(texture).released);
    EXPECT_EQ(fakevideo::GetDevice().released, 1);
}

}  // namespace

/*
 * Runs FingerprintVideo on a real two second clip and checks how it works with the cache. The
 * fixture copies the clip into a temporary folder and puts the cache there too; Run fingerprints
 * that copy and CachePath tells where its cache file belongs. Tests then alter the video's time or
 * the cache file between runs and see whether the next run decodes or reads. The number of
 * progress reports tells the two apart: several for a decode, a single 1.0 for a hit.
 */
#include "conform/PictureFingerprint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "conform/FingerprintCache.h"
#include "tests/library/TempDir.h"
#include "tests/video/VideoTestClips.h"

namespace fs = std::filesystem;
using PictureConform::Fingerprint;

namespace {

struct FingerprintVideoTest : ::testing::Test {
    libtest::TempDir dir;
    std::optional<std::string> savedLocal;
    std::string video;

    void SetUp() override {
        if (const char* v = std::getenv("LOCALAPPDATA")) savedLocal = v;
        setenv("LOCALAPPDATA", dir.path.c_str(), 1);
        const std::string clip = testclips::Make(
            "conform_24.mp4", testclips::Join({testclips::Picture("160x90", 24, 2.0), testclips::kH264}));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // clip; TearDown still runs.
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not make the clip";
        // A copy of our own: its time is ours to change.
        video = dir.File("reel 1.mp4");
        fs::copy_file(clip, video);
    }
    void TearDown() override {
        if (savedLocal)
            setenv("LOCALAPPDATA", savedLocal->c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
    }
    bool Run(Fingerprint& out, std::vector<float>& progress, std::string& error) {
        return PictureFingerprint::FingerprintVideo(
            video, out, nullptr, [&progress](float p) { progress.push_back(p); }, error);
    }
    // Works from the video's identity at the time of the call, so the result changes once the
    // video is touched. Keep the old value if it is needed later.
    std::string CachePath() {
        PictureConform::FileIdentity identity;
        EXPECT_TRUE(PictureConform::GetFileIdentity(video, identity));
        return FingerprintCachePath(identity);
    }
};

TEST_F(FingerprintVideoTest, AVideoIsDecodedOnceThenComesFromTheCache) {
    Fingerprint first;
    std::vector<float> progress;
    // Starts with leftover text to show that a successful run clears it.
    std::string error = "old";
    ASSERT_TRUE(Run(first, progress, error)) << error;
    EXPECT_TRUE(error.empty());
    // 2.0 seconds at 24 frames a second.
    EXPECT_EQ(first.filled.size(), 48u);
    EXPECT_EQ(first.frames.size(), 48u * PictureConform::kFingerprintFrameBytes);
    // Compares the rate as a fraction, so 24/1 and 48/2 both pass.
    EXPECT_EQ(first.fpsNum * 1, 24 * first.fpsDen);
    EXPECT_EQ(first.fileName, "reel 1.mp4");
    EXPECT_EQ(first.fileSize, fs::file_size(video));
    EXPECT_EQ(first.description.rfind("FFmpeg ", 0), 0u) << first.description;
    EXPECT_NE(first.description.find(" 160x90"), std::string::npos) << first.description;
    EXPECT_GT(progress.size(), 1u) << "a decode reports its way through the file";
    ASSERT_TRUE(fs::exists(CachePath()));

    // Mark the cached copy: what comes back next can only have come from it.
    Fingerprint cached;
    ASSERT_TRUE(ReadFingerprintFile(CachePath(), cached));
    cached.description = "from the cache";
    ASSERT_TRUE(WriteFingerprintFile(cached, CachePath()));
    // Moved back an hour so that the time set by a hit is clearly later, even on a file system
    // with coarse times. The value is read back because the file system may have rounded it.
    fs::last_write_time(CachePath(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto before = fs::last_write_time(CachePath());

    Fingerprint second;
    progress.clear();
    ASSERT_TRUE(Run(second, progress, error));
    EXPECT_EQ(second.description, "from the cache");
    EXPECT_EQ(progress, std::vector<float>{1.0f});
    EXPECT_EQ(second.frames, first.frames);
    EXPECT_EQ(second.filled, first.filled);
    EXPECT_GT(fs::last_write_time(CachePath()), before) << "a hit counts as recent use";
}

TEST_F(FingerprintVideoTest, ATouchedVideoMissesAndIsDecodedAgain) {
    Fingerprint print;
    std::vector<float> progress;
    std::string error;
    ASSERT_TRUE(Run(print, progress, error));
    const std::string oldCache = CachePath();
    // Ten seconds is more than the rounding of coarse file times, so the identity is sure to
    // differ.
    fs::last_write_time(video, fs::last_write_time(video) + std::chrono::seconds(10));
    EXPECT_NE(CachePath(), oldCache);
    Fingerprint lookup;
    EXPECT_FALSE(LoadCachedFingerprint(video, lookup));
    progress.clear();
    ASSERT_TRUE(Run(print, progress, error));
    EXPECT_GT(progress.size(), 1u);
    EXPECT_TRUE(fs::exists(CachePath()));
}

TEST_F(FingerprintVideoTest, AStaleCacheFileMissesAndIsReplaced) {
    Fingerprint stale;
    stale.fileSize = fs::file_size(video);
    stale.writeTime = 1;  // not the video's time
    fs::create_directories(FingerprintCacheFolder());
    // Stored under the very name the lookup computes, but with a write time inside that differs
    // from the video's. A matching name alone must not make a hit.
    ASSERT_TRUE(WriteFingerprintFile(stale, CachePath()));
    Fingerprint print;
    EXPECT_FALSE(LoadCachedFingerprint(video, print));
    std::vector<float> progress;
    std::string error;
    ASSERT_TRUE(Run(print, progress, error));
    EXPECT_TRUE(LoadCachedFingerprint(video, print)) << "the decoded fingerprint took the stale file's place";
}

TEST_F(FingerprintVideoTest, MissingOrUnreadableFilesSayWhy) {
    Fingerprint print;
    std::string error;
    // Neither a cancel flag nor a progress function is required: null and an empty function are
    // accepted.
    EXPECT_FALSE(PictureFingerprint::FingerprintVideo(dir.File("gone.mov"), print, nullptr, {}, error));
    EXPECT_EQ(error, "The file can't be found");
    const std::string text = dir.Write("notes.mov", "not a video at all");
    EXPECT_FALSE(PictureFingerprint::FingerprintVideo(text, print, nullptr, {}, error));
    EXPECT_FALSE(error.empty());
    // The file exists, so the reason must differ from the one for a missing file.
    EXPECT_NE(error, "The file can't be found");
}

TEST_F(FingerprintVideoTest, ACancelledFingerprintSaysNothingAndCachesNothing) {
    // Set before the call, so the run is cancelled from the start. False with an empty error is
    // how a caller tells cancelling from failing.
    std::atomic<bool> cancel{true};
    Fingerprint print;
    std::string error = "old";
    EXPECT_FALSE(PictureFingerprint::FingerprintVideo(video, print, &cancel, {}, error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(fs::exists(CachePath()));
}

}  // namespace

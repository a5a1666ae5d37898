// Two cuts of a two-minute film, written as H.264 by ffmpeg, fingerprinted by
// the decoder and matched: an insert and a removal are found where the
// editor made them.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conform/PictureFingerprint.h"
#include "conform/PictureMatch.h"
#include "tests/conform/match/SyntheticPictures.h"
#include "tests/library/TempDir.h"
#include "tests/project/UserFolderEnv.h"
#include "tests/video/VideoTestClips.h"

namespace {

constexpr int kScale = 4;  // pixels per fingerprint cell

// Writes the cut's cells as 128 x 72 grey frames and encodes them at 24 fps.
std::string EncodeCut(const libtest::TempDir& dir, const std::string& name, const PictureConform::Fingerprint& cut) {
    const std::string raw = dir.File(name + ".gray");
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<char> frame(static_cast<size_t>(576) * kScale * kScale);
        const int width = 32 * kScale;
        for (size_t f = 0; f < cut.filled.size(); ++f) {
            for (int y = 0; y < 18 * kScale; ++y)
                for (int x = 0; x < width; ++x)
                    frame[y * width + x] = static_cast<char>(cut.frames[f * 576 + (y / kScale) * 32 + x / kScale]);
            out.write(frame.data(), static_cast<std::streamsize>(frame.size()));
        }
    }
    const std::string video = testclips::Make(
        name + ".mp4", testclips::Join({{"-f", "rawvideo", "-pix_fmt", "gray", "-s", "128x72", "-r", "24", "-i", raw},
                                        testclips::kH264}));
    std::filesystem::remove(raw);
    return video;
}

}  // namespace

// Fresh user folders: the fingerprint cache starts empty and goes with the test.
struct PictureMatchVideoTest : UserFolderEnv {
    libtest::TempDir dir;
};

TEST_F(PictureMatchVideoTest, AnInsertAndARemovalInATwoMinuteFilm) {
    const int seconds = 120, fps = 24;
    const std::vector<uint8_t> film = synthetic::Film(2024, seconds * fps);
    const std::vector<uint8_t> insert = synthetic::Film(4048, 4 * fps);
    // 4 s put in at 30 s; 2 s of the old cut taken out at 80 s.
    const int at = 30 * fps, removedAt = 80 * fps, removed = 2 * fps;
    const std::string v1 = EncodeCut(dir, "cut_v1", synthetic::Cut({{&film, 0, seconds * fps}}));
    const std::string v2 = EncodeCut(
        dir, "cut_v2",
        synthetic::Cut({{&film, 0, at}, {&insert, 0, 4 * fps}, {&film, at, removedAt}, {&film, removedAt + removed, seconds * fps}}));
    ASSERT_FALSE(v1.empty() || v2.empty()) << "ffmpeg could not make the videos";

    PictureConform::Fingerprint current, incoming;
    std::string error;
    ASSERT_TRUE(PictureFingerprint::FingerprintVideo(v1, current, nullptr, {}, error)) << error;
    ASSERT_TRUE(PictureFingerprint::FingerprintVideo(v2, incoming, nullptr, {}, error)) << error;
    ASSERT_EQ(current.filled.size(), 2880u);
    ASSERT_EQ(incoming.filled.size(), 2880u + 96u - 48u);

    const PictureConform::MatchResult r =
        PictureConform::MatchPictures(current, incoming, PictureConform::Params{}, nullptr, {});
    EXPECT_EQ(r.status, 0) << r.message;
    std::vector<int> matchedOffsets;
    int newRegions = 0;
    for (const auto& region : r.regions) {
        if (region.kind == PictureConform::RegionMatched && region.primary &&
            (matchedOffsets.empty() || matchedOffsets.back() != region.offset))
            matchedOffsets.push_back(region.offset);
        if (region.kind == PictureConform::RegionNew) {
            ++newRegions;
            EXPECT_LE(region.newStart, at + 1);
            EXPECT_GE(region.newEnd, at + 95);
            EXPECT_LE(region.newEnd - region.newStart, 96 + 4);
        }
    }
    EXPECT_EQ(matchedOffsets, (std::vector<int>{0, 96, 48}));
    EXPECT_EQ(newRegions, 1);
    ASSERT_EQ(r.removed.size(), 1u);
    EXPECT_EQ(r.removed[0].end - r.removed[0].start, 48);
    EXPECT_NEAR(r.removed[0].start, removedAt, 1);
    EXPECT_GT(r.coverage, 0.95);
}

#include "build/AnotherSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "tests/library/WavFixture.h"

namespace {

constexpr int kRate = 8000;
constexpr int kPeriod = 80;  // samples of the test tone: every analysis window starts in the same phase

// A tone whose level climbs steadily, so every stretch looks most like its
// own neighbourhood; seconds long. Decoded sources are cached by path, so
// each test names its own file.
std::string WriteRisingTone(const wavfixture::TempDir& dir, const char* name, int seconds, bool fallsAgain = false) {
    const std::string path = dir.File(name);
    const int64_t frames = int64_t(seconds) * kRate;
    EXPECT_TRUE(wavfixture::WriteSignal(path, 1, kRate, frames, [frames, fallsAgain](int64_t i, int) {
        float x = static_cast<float>(i) / static_cast<float>(frames);
        if (fallsAgain) x = 1.0f - std::fabs(2.0f * x - 1.0f);
        const float level = 0.6f + 0.3f * x;
        return level * std::sin(2.0f * 3.14159265f * static_cast<float>(i % kPeriod) / kPeriod);
    }, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    return path;
}

ResultBlock FillLayer(const std::string& path, std::vector<FillChunk> chunks) {
    ResultBlock layer;
    layer.procMode = ProcFill;
    layer.filepath = path;
    layer.duration = 4.0f;
    layer.fillChunks = std::move(chunks);
    return layer;
}

}  // namespace

TEST(AnotherSection, RefusesLoopsAndChunksOutOfRangeAtOnce) {
    // The source does not exist: each refusal comes before any read.
    ResultBlock layer = FillLayer("/nowhere/tone.wav", {{0, 100, 0}});
    TriedSectionList tried;
    EXPECT_FALSE(TryAnotherSection(layer, kRate, -1, tried));
    EXPECT_FALSE(TryAnotherSection(layer, kRate, 1, tried));
    layer.fillLoop = true;
    EXPECT_FALSE(TryAnotherSection(layer, kRate, 0, tried));
    layer.fillLoop = false;
    EXPECT_FALSE(TryAnotherSection(layer, kRate, 0, tried));  // unreadable
    EXPECT_EQ(layer.fillChunks[0].s, 0);
}

TEST(AnotherSection, ALoneChunkGoesFarthestFromEveryTriedStart) {
    wavfixture::TempDir dir;
    ResultBlock layer = FillLayer(WriteRisingTone(dir, "lone.wav", 10), {{20000, kRate, 0}});
    TriedSectionList tried;

    // Nothing tried yet: the first frame that fits.
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 0, tried));
    EXPECT_EQ(layer.fillChunks[0].s, 0);

    // 0 s and 5 s tried: the last stretch lies farthest from both.
    tried.starts = {0, 40000};
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 0, tried));
    EXPECT_EQ(layer.fillChunks[0].s, 10 * kRate - kRate);
    EXPECT_EQ(layer.fillChunks[0].l, kRate);

    // Tried everywhere (every 8000 samples, each shutting out 8000 around it): none fits.
    tried.starts.clear();
    for (int t = 0; t <= 10 * kRate; t += 8000) tried.starts.push_back(t);
    EXPECT_FALSE(TryAnotherSection(layer, kRate, 0, tried));
    EXPECT_EQ(layer.fillChunks[0].s, 10 * kRate - kRate);
}

TEST(AnotherSection, ALastChunkJoinsItsNeighbourInPhaseButNotAsItsContinuation) {
    wavfixture::TempDir dir;
    const int chunk = 2 * kRate;
    ResultBlock layer = FillLayer(WriteRisingTone(dir, "last.wav", 20), {{0, chunk, 0}, {chunk, chunk, 800}});
    TriedSectionList tried;
    NoteTriedSection(tried, 3, layer, 1);
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 1, tried));

    // The join P is at 2 s and g is 4 s (a fifth of 20 s): the nearest frame
    // beyond it looks most like the join, slid by at most 128 samples so the
    // tone runs on in phase from the 256 samples before P.
    const int64_t P = chunk;
    const int64_t start = layer.fillChunks[1].s;
    EXPECT_LE(std::llabs(start - (P + 2 * chunk)), 128);
    EXPECT_EQ(((start - (P - 256)) % kPeriod + kPeriod) % kPeriod, 0);
    EXPECT_EQ(layer.fillChunks[1].l, chunk);
    EXPECT_EQ(layer.fillChunks[1].x, 800);
    EXPECT_EQ(layer.fillChunks[0].s, 0);

    // The next try keeps away from both tried starts.
    NoteTriedSection(tried, 3, layer, 1);
    ASSERT_EQ(tried.starts.size(), 2u);
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 1, tried));
    EXPECT_GE(layer.fillChunks[1].s, start + chunk - 128);
    EXPECT_LE(layer.fillChunks[1].s + chunk, 20 * kRate);
}

TEST(AnotherSection, AFirstChunkEndsInPhaseWithTheNextOne) {
    wavfixture::TempDir dir;
    const int chunk = 2 * kRate;
    ResultBlock layer = FillLayer(WriteRisingTone(dir, "first.wav", 20), {{0, chunk, 0}, {chunk, chunk, 800}});
    TriedSectionList tried;
    NoteTriedSection(tried, 0, layer, 0);
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 0, tried));
    // Its last 256 samples run on into the next chunk's first ones.
    const int64_t start = layer.fillChunks[0].s;
    EXPECT_LE(std::llabs(start - 2 * chunk), 128);
    EXPECT_EQ(((start + chunk - 256 - chunk) % kPeriod + kPeriod) % kPeriod, 0);
}

TEST(AnotherSection, ALastChunkTakesTheStretchThatSoundsLikeItsJoin) {
    // The level rises to 10 s and falls again: the previous chunk ends at
    // 4 s, and the stretch of that level beyond the shut-out 8 s lies at 16 s.
    wavfixture::TempDir dir;
    ResultBlock layer = FillLayer(WriteRisingTone(dir, "peak.wav", 20, true),
                                  {{0, 4 * kRate, 0}, {4 * kRate, 2 * kRate, 800}});
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 1, {}));
    EXPECT_LE(std::llabs(layer.fillChunks[1].s - 16 * kRate), kRate / 5);
}

TEST(AnotherSection, AMiddleChunkStaysAwayFromBothJoins) {
    wavfixture::TempDir dir;
    const int chunk = kRate;
    ResultBlock layer = FillLayer(WriteRisingTone(dir, "middle.wav", 20),
                                  {{0, chunk, 0}, {chunk, chunk, 400}, {2 * chunk, chunk, 400}});
    TriedSectionList tried;
    NoteTriedSection(tried, 0, layer, 1);
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 1, tried));
    const int64_t g = 4 * kRate;
    const int64_t start = layer.fillChunks[1].s;
    // Both joins shut out g around them (the previous chunk's end at 1 s, the
    // next one's start at 2 s, less the chunk): the first frame beyond both,
    // slid by at most a quarter of the 400-sample crossfades.
    EXPECT_LE(std::llabs(start - (chunk + g)), 100);
}

TEST(AnotherSection, ASoundingPartShorterThanTheChunkOpensTheWholeFile) {
    // 2.4 s of silence, then 0.6 s of tone: a 1 s chunk searches all 3 s.
    wavfixture::TempDir dir;
    const std::string path = dir.File("late.wav");
    ASSERT_TRUE(wavfixture::WriteSignal(path, 1, kRate, 3 * kRate, [](int64_t i, int) {
        if (i < 24 * kRate / 10) return 0.0f;
        return 0.5f * std::sin(2.0f * 3.14159265f * static_cast<float>(i % kPeriod) / kPeriod);
    }));
    ResultBlock layer = FillLayer(path, {{kRate, kRate, 0}});
    ASSERT_TRUE(TryAnotherSection(layer, kRate, 0, {}));
    EXPECT_EQ(layer.fillChunks[0].s, 0);

    // A chunk longer than the whole file finds nothing.
    layer.fillChunks = {{0, 4 * kRate, 0}};
    EXPECT_FALSE(TryAnotherSection(layer, kRate, 0, {}));
}

TEST(AnotherSection, TheTriedListBelongsToOneChunk) {
    ResultBlock layer = FillLayer("/a.wav", {{10, 5, 0}, {20, 5, 0}});
    TriedSectionList tried;
    NoteTriedSection(tried, 1, layer, 0);
    NoteTriedSection(tried, 1, layer, 0);
    EXPECT_EQ(tried.starts, (std::vector<int32_t>{10, 10}));
    NoteTriedSection(tried, 1, layer, 1);
    EXPECT_EQ(tried.starts, (std::vector<int32_t>{20}));
    NoteTriedSection(tried, 2, layer, 1);
    EXPECT_EQ(tried.starts, (std::vector<int32_t>{20}));
    EXPECT_EQ(tried.eventIdx, 2);
    layer.filepath = "/b.wav";
    NoteTriedSection(tried, 2, layer, 1);
    NoteTriedSection(tried, 2, layer, 1);
    EXPECT_EQ(tried.starts, (std::vector<int32_t>{20, 20}));
    EXPECT_EQ(tried.filepath, "/b.wav");
}

/*
 * Checks how clips are grouped, and how RaiseNeverClipGains evens out files that were written
 * below full scale. Clips that share a file or a key form a group; its files are brought to the
 * lowest gain any of them was written at, and its clips' gains are divided by that gain. The
 * fixture keeps the two inputs: the table rows that AddClip appends, and pending_ with each file's
 * path and written gain. Both must be filled before Raise, which rescales files on disk and
 * changes the rows in place.
 */
#include "aaf/NeverClipGains.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "tests/aaf/SessionStageFixture.h"
#include "tests/common/EssenceColumn.h"

namespace {

using aaftest::ReadWrittenWav;

constexpr int64_t kPairKey = 4 * kEssenceGroupStride;
constexpr float kWrittenLevel = 0.5f;

class NeverClipGainsTest : public aaftest::SessionStageTest {
protected:
    // A 24-bit file of a constant level, as the clip writer leaves it.
    std::string File(const std::string& name, float level = kWrittenLevel) {
        const std::string path = (dir_.path / name).string();
        const std::vector<float> samples(4800, level);
        EXPECT_TRUE(WriteBWFClipMono(path, samples.data(), int64_t(samples.size()), 48000, 0.0, ""));
        return path;
    }
    static float Level(const std::string& path) {
        const aaftest::WrittenWav w = ReadWrittenWav(path);
        // Returns the middle sample, as the files hold a constant. An unreadable or empty file
        // gives -1, which no level expected here equals.
        return w.samples.empty() ? -1.0f : w.samples[w.samples.size() / 2];
    }
    bool Raise(bool reaper = false, std::string* out = nullptr) {
        testing::internal::CaptureStdout();
        const bool ok = RaiseNeverClipGains(State().table, pending_, reaper);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        return ok;
    }
    static std::string Notes() {
        std::lock_guard<std::mutex> lock(GetExportRunReport().mutex);
        return GetExportRunReport().exportNote;
    }
    std::vector<PendingFileGain> pending_;
};

TEST(ClipGroupsTest, EveryGroupsRootIsItsLowestClip) {
    ClipGroups g;
    // Each clip starts as its own parent, a group of one. The calls below make the groups {2, 4,
    // 5} and {1, 3}, and uniting 4 with 3 later joins them under 1.
    g.parent = {0, 1, 2, 3, 4, 5};
    UniteClipGroups(g, 4, 5);
    UniteClipGroups(g, 5, 2);
    UniteClipGroups(g, 3, 1);
    UniteClipGroups(g, 1, 3);  // already one group
    for (int64_t x : {2, 4, 5}) EXPECT_EQ(FindClipGroup(g, x), 2) << x;
    EXPECT_EQ(FindClipGroup(g, 3), 1);
    EXPECT_EQ(FindClipGroup(g, 0), 0);
    UniteClipGroups(g, 4, 3);
    for (int64_t x : {1, 2, 3, 4, 5}) EXPECT_EQ(FindClipGroup(g, x), 1) << x;
    // Path halving leaves every clip at most two steps from its root.
    for (int64_t x = 0; x < 6; ++x) {
        const int64_t p = g.parent[size_t(x)];
        EXPECT_EQ(g.parent[size_t(p)], FindClipGroup(g, x)) << x;
    }
}

TEST_F(NeverClipGainsTest, APairWrittenAtHalfAndAtFullScaleEndsAtHalfWithBothGainsDoubled) {
    const std::string left = File("pair.L.wav");
    const std::string right = File("pair.R.wav");
    AddClip("pair.L.wav", 0, kPairKey, 0);
    AddClip("pair.R.wav", 1, kPairKey, 1);
    AddClip("other.wav", 2, 5 * kEssenceGroupStride, 0);
    // The pair's lowest gain is 0.5. The left file is there already, the right one is scaled by
    // 0.5 / 1.0, and both clip gains go from 0.5 to 0.5 / 0.5 = 1. The third clip has no record
    // and keeps its 0.5.
    pending_ = {{left, 0.5f}, {right, 1.0f}};
    std::string out;
    ASSERT_TRUE(Raise(false, &out));
    EXPECT_EQ(out, "[Export] never clips: 2 clip file(s) written lower, their clip gain raised to match\n");
    EXPECT_NEAR(Level(left), kWrittenLevel, 1e-6);  // already at the group's gain
    EXPECT_NEAR(Level(right), kWrittenLevel * 0.5f, 1e-6);
    EXPECT_EQ(EssenceColumn(State().table, &EssenceRow::gain), (std::vector<float>{1.0f, 1.0f, 0.5f}));
    EXPECT_EQ(Notes(), "");
}

TEST_F(NeverClipGainsTest, ClipsOfOneFileAndChannelFilesOfOneKeyFormOneGroup) {
    const std::string whole = File("fill src.wav");
    const std::string seat = File("fill src.R.wav", 0.0f);
    const std::string alone = File("alone.wav");
    // Three fill chunks share one file, each its own key; the second chunk's seat shares its key.
    AddClip("fill src.wav", 0, 0, 0);
    AddClip("fill src.wav", 0, 1, 0);
    AddClip("fill src.wav", 0, 2, 0);
    AddClip("fill src.R.wav", 0, 1, 1);
    AddClip("alone.wav", 1, kPairKey, 0);
    // The first three rows are joined by their file, and the seat joins them through key 1. The
    // later record makes the group's gain 0.25, so its four clips go to 0.5 / 0.25 = 2. The shared
    // file is at that gain already and keeps its level.
    pending_ = {{whole, 1.0f}, {whole, 0.25f}, {seat, 1.0f}, {alone, 1.0f}};  // a later record replaces one before
    ASSERT_TRUE(Raise());
    EXPECT_EQ(EssenceColumn(State().table, &EssenceRow::gain), (std::vector<float>{2.0f, 2.0f, 2.0f, 2.0f, 0.5f}));
    EXPECT_NEAR(Level(whole), kWrittenLevel, 1e-6);
    EXPECT_NEAR(Level(alone), kWrittenLevel, 1e-6);
}

TEST_F(NeverClipGainsTest, ClipGainsPastWhatAnAafCarriesAreNotedForAnAafOnly) {
    struct Case {
        int clips;
        bool reaper;
        const char* note;
    } cases[] = {
        {1, false, "1 clip needs more clip gain than an AAF carries (+28 dB), so it plays quieter there"},
        {2, false, "2 clips need more clip gain than an AAF carries (+28 dB), so they play quieter there"},
        {1, true, ""},
    };
    for (const Case& c : cases) {
        // Each case needs an empty table and report, or rows and notes from the case before would
        // be counted again.
        state_.reset();
        ResetExportRunReport();
        pending_.clear();
        for (int i = 0; i < c.clips; ++i) {
            const std::string name = "loud" + std::to_string(i) + ".wav";
            pending_.emplace_back(File(name), 0.05f);
            AddClip(name, i, int64_t(i) * kEssenceGroupStride, 0);
            // Starting from 2, a file written at 0.05 needs 2 / 0.05 = 40, about +32 dB and past
            // the limit. From the usual 0.5 it would be 10, or +20 dB, and no note would appear.
            State().table.back().gain = 2.0f;
        }
        AddClip("quiet.wav", 5, kPairKey, 0);  // at full scale: no raise, no note
        ASSERT_TRUE(Raise(c.reaper)) << c.note;
        EXPECT_NEAR(State().table[0].gain, 40.0f, 1e-4) << c.note;
        EXPECT_FLOAT_EQ(State().table.back().gain, 0.5f) << c.note;
        EXPECT_EQ(Notes(), c.note);
    }
}

TEST_F(NeverClipGainsTest, AGainNoFloatHoldsStaysFiniteAndCountsAsTooLoud) {
    // Files written lower after a source peak of 1e38, and of the largest float.
    const float gains[] = {1.0f / 1e38f, 1.0f / FLT_MAX};
    for (const float written : gains) {
        state_.reset();
        ResetExportRunReport();
        pending_ = {{File("wild.wav"), written}};
        AddClip("wild.wav", 0, 0, 0);
        for (const bool reaper : {false, true}) {
            // The gain is set back because the pass before raised it. The file needs no such
            // reset: it is alone in its group, so it is never rescaled.
            State().table.back().gain = 4.0f;
            ASSERT_TRUE(Raise(reaper)) << written;
            EXPECT_EQ(State().table[0].gain, FLT_MAX) << written;
        }
        // Read after both passes, the note still speaks of one clip, so the pass with reaper set
        // added nothing.
        EXPECT_EQ(Notes(), "1 clip needs more clip gain than an AAF carries (+28 dB), so it plays quieter there");
    }
}

TEST_F(NeverClipGainsTest, NothingWrittenLowerChangesNothing) {
    AddClip("a.wav", 0, 0, 0);
    pending_ = {{File("a.wav"), 1.0f}};
    std::string out;
    ASSERT_TRUE(Raise(false, &out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(EssenceColumn(State().table, &EssenceRow::gain), (std::vector<float>{0.5f}));
    EXPECT_NEAR(Level(State().table[0].path), kWrittenLevel, 1e-6);
}

TEST_F(NeverClipGainsTest, AFileThatCannotBeRescaledEndsTheExport) {
    const std::string left = File("pair.L.wav");
    const std::string right = (dir_.path / "pair.R.wav").string();
    // The right file needs scaling by 0.5 to match the left one, but it has no wave data to scale.
    libtest::WriteFile(right, "not a wave file");
    AddClip("pair.L.wav", 0, kPairKey, 0);
    AddClip("pair.R.wav", 1, kPairKey, 1);
    pending_ = {{left, 0.5f}, {right, 1.0f}};
    std::string out;
    EXPECT_FALSE(Raise(false, &out));
    EXPECT_EQ(Failure(), kClipNotBelowFullScale);
    EXPECT_NE(out.find("[Export] failure reason: a clip could not be written below full scale\n"), std::string::npos);
    EXPECT_EQ(out.find("never clips"), std::string::npos);
    // Both gains keep their starting value: a failed rescale must not leave clips raised against
    // files that were not lowered.
    EXPECT_EQ(EssenceColumn(State().table, &EssenceRow::gain), (std::vector<float>{0.5f, 0.5f}));
}

}  // namespace

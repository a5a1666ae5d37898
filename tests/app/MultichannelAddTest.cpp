/*
 * Runs a multichannel add in its two steps. RunMultichannelJoins writes the joined files and
 * records paths or failures in the job; PrepareMultichannelAdd then turns that job into the
 * dropped file list, drop settings and status text of the global UI state. The fixture tests call
 * them in that order on one job, for a successful join, failed sets and a cancel set beforehand.
 * The last test checks the list substitution alone, on plain strings.
 */
#include "app/MultichannelAdd.h"

#include <gtest/gtest.h>

#include "ui/UIState.h"
#include "core/Activity.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "tests/app/AppTestSupport.h"
#include "tests/library/WavFixture.h"

namespace {
using wavfixture::TempDir;

std::string Mono(const TempDir& dir, const std::string& name, int channels = 1) {
    wavfixture::WavSpec spec;
    spec.channels = channels;
    const std::string path = dir.File(name);
    EXPECT_TRUE(wavfixture::WriteWav(path, spec));
    return path;
}

// Rain sits between the two Door members in the file list, so the tests can see where the joined
// file lands. Passing 2 for rightChannels makes the Door set fail, as members must be mono.
MultichannelAddJob DoorAndRain(const TempDir& dir, int rightChannels = 1) {
    MultichannelAddJob job;
    const std::string left = Mono(dir, "Door.L.wav");
    const std::string right = Mono(dir, "Door.R.wav", rightChannels);
    job.sets.push_back({{{left, "", 0}, {right, "", 1}}, "Door", ""});
    job.folder = dir.File("Multichannel");
    job.files = {left, Mono(dir, "Rain.wav"), right};
    job.dropAsBed = true;
    job.dropScene = 2;
    job.bedFlag = true;
    return job;
}

class MultichannelAddTest : public ::testing::Test {
protected:
    // The UI state, toast and activity notes are global, so they are reset on both sides of each
    // test.
    void SetUp() override { ResetAppStates(); }
    void TearDown() override { ResetAppStates(); }
};

TEST_F(MultichannelAddTest, AJoinedSetTakesThePlaceOfItsMembers) {
    TempDir dir;
    MultichannelAddJob job = DoorAndRain(dir);
    std::atomic<bool> cancel{false};
    // Starts at -1 so that the 0 expected below must have been written by the run.
    std::atomic<float> progress{-1.0f};
    RunMultichannelJoins(job, cancel, &progress);
    ASSERT_TRUE(job.failures.empty()) << job.failures.front();
    const std::string joined = job.sets[0].joinedPath;
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(FileNameFromPath(joined), "Door.wav");
    EXPECT_FLOAT_EQ(progress, 0.0f);

    PrepareMultichannelAdd(job);
    const UIState& ui = GetUIState();
    EXPECT_EQ(ui.droppedAudioFiles, (std::vector<std::string>{joined, dir.File("Rain.wav")}));
    EXPECT_TRUE(ui.dropAsBed);
    EXPECT_EQ(ui.dropScene, 2);
    EXPECT_TRUE(ui.multichannelState.prepared);
    EXPECT_TRUE(ui.multichannelState.bedFlag);
    EXPECT_TRUE(GetStatusToast().text.empty());
}

TEST_F(MultichannelAddTest, AFailedSetIsAddedFileByFileAndNamedOnce) {
    TempDir dir;
    MultichannelAddJob job = DoorAndRain(dir, 2);
    // These members are never written, so this set fails as well: two failures, while the toast
    // names only Door, the first.
    job.sets.push_back({{{dir.File("Gone.L.wav"), "", 0}, {dir.File("Gone.R.wav"), "", 1}}, "Gone", ""});
    std::atomic<bool> cancel{false};
    RunMultichannelJoins(job, cancel, nullptr);
    ASSERT_EQ(job.failures.size(), 2u);
    PrepareMultichannelAdd(job);
    EXPECT_EQ(GetUIState().droppedAudioFiles, job.files);
    const char* expected = "Could not prepare Door - a member is not mono - its files were added one by one";
    EXPECT_EQ(GetStatusToast().text, expected);
    EXPECT_GT(GetStatusToast().seconds, 0.0f);
    ASSERT_FALSE(GetActivityNotes().empty());
    EXPECT_EQ(GetActivityNotes().back().key, expected);
}

TEST_F(MultichannelAddTest, CancellingJoinsNothingAndSaysNothing) {
    TempDir dir;
    MultichannelAddJob job = DoorAndRain(dir);
    std::atomic<bool> cancel{true};
    RunMultichannelJoins(job, cancel, nullptr);
    EXPECT_TRUE(job.failures.empty());
    PrepareMultichannelAdd(job);
    EXPECT_EQ(GetUIState().droppedAudioFiles, job.files);
    EXPECT_TRUE(GetStatusToast().text.empty());
}

TEST(SubstituteJoinedSets, KeepsTheListsOrder) {
    const std::vector<MultichannelSet> sets = {
        {{{"a.R", "", 1}, {"a.L", "", 0}}, "a", "A.wav"},
        {{{"b.L", "", 0}, {"b.R", "", 1}}, "b", ""},  // failed
        {{{"c.L", "", 0}, {"c.R", "", 1}}, "c", "C.wav"},
    };
    // a.R comes before a.L here, so A.wav takes its place and the later a.L is dropped. Set b has
    // no joined path and keeps both members, which turns eight entries into six.
    const std::vector<std::string> list = {"x", "a.R", "b.L", "c.R", "a.L", "b.R", "c.L", "y"};
    EXPECT_EQ(SubstituteJoinedSets(list, sets), (std::vector<std::string>{"x", "A.wav", "b.L", "C.wav", "b.R", "y"}));
    EXPECT_EQ(SubstituteJoinedSets(list, {}), list);
}

}  // namespace

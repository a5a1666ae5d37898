/*
 * Moves a known file to a deeper folder under a new name, then checks that a folder search finds
 * it and points the project's block at the new path. The search runs as busy work, and
 * StepLibraryUpkeepFrame reports its result only in a frame after that work has ended, so each
 * start is followed by a wait in FramesUntil.
 */
#include "app/LibraryUpkeepFrame.h"

#include "ui/AppState.h"
#include "app/AppTestSupport.h"
#include "engine/EngineCalls.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/LibraryWorkers.h"
#include "library/MissingSources.h"
#include "library/WeightMeasure.h"
#include "tests/library/TempDir.h"
#include "tests/common/TestProject.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class LibraryUpkeepFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAppStates();
        ResetMissingSources();
        ResetWeightMeasure();
        UseFakeClock(100.0);
        InstallLibraryUpkeepHooks(TestProject());
    }
    void TearDown() override {
        ProjectModel& model = TestProject().model;
        // The project outlives the test, so the event and block added to it are emptied here.
        model.events.clear();
        model.blocks.clear();
        ResetMissingSources();
        ResetWeightMeasure();
        SetLibraryUpkeepHooks({});
        SetInterfaceClock(nullptr);
        ResetAppStates();
    }
    libtest::TempDir dir;
    LibraryCollection collection;
    EngineCallRecorder recorder;  // installed for each test, removed after it
};

TEST_F(LibraryUpkeepFrameTest, LocateFolderRelinksARenamedCopyAndRebuildsTheAudio) {
    const std::string original = dir.Write("old/door slam.wav", "door slam content for the folder search");
    // The id has to be taken while the file is still at its first path, since the rename leaves
    // nothing there to identify.
    const FileRef ref = GetFileIdentityCache().IdForPath(original);
    ASSERT_FALSE(ref.id.empty());
    fs::create_directories(dir.File("found/deeper"));
    const std::string renamed = dir.File("found/deeper/door slam 2.wav");
    fs::rename(original, renamed);
    ProjectModel& model = TestProject().model;
    model.events.resize(1);
    ResultBlock layer;
    layer.fileId = ref.id;
    // The block keeps the id and the path from before the move, so its source is gone until the
    // search relinks it.
    layer.filepath = original;
    model.blocks = {layer};

    ASSERT_TRUE(StartFolderRelink(dir.File("found")));
    EXPECT_STREQ(GetBusyWork().busyText, "Searching the folder…");
    StepLibraryUpkeepFrame(model, collection);  // busy: the relink waits
    EXPECT_EQ(GetStatusToast().text, "");
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));

    StepLibraryUpkeepFrame(model, collection);
    EXPECT_EQ(GetStatusToast().text, "Relinked 1 file");
    EXPECT_FLOAT_EQ(GetStatusToast().seconds, 4.0f);
    EXPECT_EQ(recorder.log.cacheRebuilds, std::vector<std::string>{"Relinking audio…"});
    EXPECT_EQ(model.blocks[0].filepath, renamed);

    // The audio rebuild the relink asked for runs as busy work of its own; a
    // second search waits for it, as it would for a user.
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    ASSERT_TRUE(StartFolderRelink(dir.File("found")));
    ASSERT_TRUE(FramesUntil([] { return !GetBusyWork().busy.load(); }));
    // The block already points at an existing file by now, so the same folder gives no match.
    StepLibraryUpkeepFrame(model, collection);
    EXPECT_EQ(GetStatusToast().text, "No matching files found");
}

}  // namespace

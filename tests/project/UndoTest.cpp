/*
 * Checks the undo history: what a snapshot holds, how Push, Undo and Redo move states between the
 * two stacks, and how the count and memory limits drop the oldest states. The fixture installs an
 * UndoContext whose pointers and callbacks lead to its own fields, so a test edits the model,
 * calls UndoHistory and then reads those fields to see what was restored or requested. A push
 * records the state before an edit, and undoing puts the current state on the redo stack. The
 * history and its context are shared by the process, so SetUp and TearDown reset them around each
 * test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/FixedText.h"
#include "project/Undo.h"

namespace {

class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        UndoContext ctx;
        ctx.model = &model;
        ctx.engineMutex = &engineMutex;
        ctx.editCounter = &editCounter;
        ctx.eqChangeCount = &eqChangeCount;
        ctx.projectModified = &modified;
        ctx.workAreaIn = &workIn;
        ctx.workAreaOut = &workOut;
        ctx.clearVoiceEventLinks = [this] {
            // Voices are unlinked while the engine's one lock is held.
            if (engineMutex.try_lock()) {
                engineMutex.unlock();
                return;
            }
            ++voiceUnlinks;
        };
        ctx.resetSelectionState = [this] { ++selectionResets; };
        // Reports the fixture's fields as the current picture, so a test changes the picture by
        // assigning them.
        ctx.currentPicture = [this](std::string* path, float* start) {
            *path = picturePath;
            *start = pictureStart;
        };
        ctx.pictureLoaded = [this] { return pictureLoaded; };
        // The request is recorded but picturePath stays as it was, which lets a test tell a reload
        // apart from a mere change of start.
        ctx.requestPictureLoad = [this](const std::string& path, float start) {
            requestedPath = path;
            requestedStart = start;
        };
        ctx.setPictureStart = [this](float start) { pictureStart = start; };
        // A flat 1000 bytes for each shape audio makes the shared total countable, and the opaque
        // object is not looked into.
        ctx.shapeAudioBytes = [](const ShapeAudio&) -> uint64_t { return 1000; };
        SetUndoContext(ctx);
        UndoHistory::Clear();
    }
    void TearDown() override {
        // The history is emptied first, then the context is replaced, because it points into this
        // fixture and must not outlive it.
        UndoHistory::Clear();
        SetUndoContext({});
    }

    // Gives the model one event and layerCount blocks, all stamped with marker, so a test can tell
    // from a snapshot's first event which state it holds.
    void SetState(float marker, int layerCount) {
        model.events.assign(1, SyncEvent{});
        model.events[0].time = marker;
        model.blocks.resize(layerCount);
        for (ResultBlock& b : model.blocks) b.startTime = marker;
    }

    ProjectModel model;
    std::mutex engineMutex;
    std::atomic<int32_t> editCounter{0}, eqChangeCount{0};
    bool modified = false;
    float workIn = -1.0f, workOut = -1.0f;
    int voiceUnlinks = 0, selectionResets = 0;
    std::string picturePath;
    float pictureStart = 0.0f;
    bool pictureLoaded = true;
    std::string requestedPath;
    float requestedStart = -1.0f;
};

TEST_F(UndoTest, FiftyOnePushesKeepTheFiftyNewest) {
    // The markers run from 0 to 50. With room for fifty, state 0 is dropped, leaving 1 at the
    // front and 50 at the back. The edit counter still shows all 51 pushes.
    for (int i = 0; i < 51; ++i) {
        SetState(static_cast<float>(i), 1);
        UndoHistory::Push();
    }
    auto& undo = UndoHistory::Get().undoStack;
    ASSERT_EQ(undo.size(), 50u);
    EXPECT_FLOAT_EQ(undo.front().events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(undo.back().events[0].time, 50.0f);
    EXPECT_EQ(editCounter.load(), 51);
    EXPECT_TRUE(modified);
}

TEST_F(UndoTest, UndoThenRedoReturnsExactly) {
    SetState(1.0f, 2);
    model.hasBlocks = false;
    UndoHistory::Push();
    // The edit.
    SetState(2.0f, 3);
    model.hasBlocks = true;
    model.trackLayout.busCount = 5;
    SetFixedText(model.trackLayout.groups[1].name, "Foley");
    model.scenes.resize(1);
    model.bannedFiles = {"/a.wav"};
    // Redo has to bring back this same uid, so that a restored block is still the block it was
    // before.
    int32_t uidAfter = model.blocks[2].uid;

    modified = false;
    UndoHistory::Undo();
    EXPECT_EQ(selectionResets, 1);
    EXPECT_EQ(voiceUnlinks, 1);
    EXPECT_TRUE(modified);
    EXPECT_FLOAT_EQ(model.events[0].time, 1.0f);
    EXPECT_EQ(model.blocks.size(), 2u);
    EXPECT_FALSE(model.hasBlocks);
    // The bus count was not set before the push, so 3 is the layout's default coming back.
    EXPECT_EQ(model.trackLayout.busCount, 3);
    EXPECT_TRUE(model.scenes.empty());
    EXPECT_TRUE(model.bannedFiles.empty());
    EXPECT_TRUE(UndoHistory::Get().undoStack.empty());
    ASSERT_EQ(UndoHistory::Get().redoStack.size(), 1u);

    UndoHistory::Redo();
    EXPECT_FLOAT_EQ(model.events[0].time, 2.0f);
    ASSERT_EQ(model.blocks.size(), 3u);
    EXPECT_EQ(model.blocks[2].uid, uidAfter);
    EXPECT_TRUE(model.hasBlocks);
    EXPECT_EQ(model.trackLayout.busCount, 5);
    EXPECT_STREQ(model.trackLayout.groups[1].name, "Foley");
    EXPECT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(model.bannedFiles.size(), 1u);
    EXPECT_EQ(UndoHistory::Get().undoStack.size(), 1u);
    EXPECT_TRUE(UndoHistory::Get().redoStack.empty());
    // The two restores raise this count; the push does not.
    EXPECT_EQ(eqChangeCount.load(), 2);
    EXPECT_EQ(editCounter.load(), 3);  // one push, two restores
}

// The snapshot holds group 0 as open, yet after the undo it stays closed and group 2 stays open,
// while the name does go back. Restoring the layout must therefore carry the current rowOpen
// values over.
TEST_F(UndoTest, WhichGroupsShowTheirTracksIsAViewThatUndoLeaves) {
    model.trackLayout.groups[0].rowOpen = true;
    UndoHistory::Push();
    SetFixedText(model.trackLayout.groups[0].name, "Renamed");
    model.trackLayout.groups[0].rowOpen = false;
    model.trackLayout.groups[2].rowOpen = true;
    UndoHistory::Undo();
    EXPECT_STRNE(model.trackLayout.groups[0].name, "Renamed");
    EXPECT_FALSE(model.trackLayout.groups[0].rowOpen);
    EXPECT_TRUE(model.trackLayout.groups[2].rowOpen);
}

TEST_F(UndoTest, PushAfterUndoEmptiesRedoAndEmptyStacksDoNothing) {
    // With nothing to restore, both calls return before they reset the selection or mark the
    // project as modified.
    UndoHistory::Undo();
    UndoHistory::Redo();
    EXPECT_EQ(selectionResets, 0);
    EXPECT_FALSE(modified);
    for (int i = 0; i < 3; ++i) {
        SetState(static_cast<float>(i), 1);
        UndoHistory::Push();
    }
    UndoHistory::Undo();
    UndoHistory::Undo();
    EXPECT_EQ(UndoHistory::Get().redoStack.size(), 2u);
    // A push starts a new line of edits, so the two undone states can no longer be redone and the
    // Redo below changes nothing.
    UndoHistory::Push();
    EXPECT_TRUE(UndoHistory::Get().redoStack.empty());
    float before = model.events[0].time;
    UndoHistory::Redo();
    EXPECT_FLOAT_EQ(model.events[0].time, before);
}

TEST_F(UndoTest, TrimOverBudgetKeepsFive) {
    const uint64_t big = 70ull << 20;  // six of these exceed 384 MiB
    for (size_t count : {6u, 5u}) {
        UndoHistory::Clear();
        for (size_t i = 0; i < count; ++i) {
            SetState(static_cast<float>(i), 1);
            UndoHistory::Push();
        }
        // Real states are tiny here, so their sizes are overwritten to reach the limit without
        // using the memory.
        for (UndoSnapshot& s : UndoHistory::Get().undoStack) s.estimatedBytes = big;
        UndoHistory::Trim();
        auto& undo = UndoHistory::Get().undoStack;
        ASSERT_EQ(undo.size(), 5u) << count << " large states";
        // Six states make 420 MiB, so state 0 goes and state 1 leads. Five make 350 MiB, which
        // fits, and state 0 stays.
        EXPECT_FLOAT_EQ(undo.front().events[0].time, count == 6 ? 1.0f : 0.0f);
    }
}

TEST_F(UndoTest, PushOverBudgetDropsTheOldestUntilItFits) {
    auto& undo = UndoHistory::Get().undoStack;
    for (int i = 0; i < 5; ++i) {
        SetState(static_cast<float>(i), 1);
        UndoHistory::Push();
        // The size is set after the push, so it is the next push that counts it.
        undo.back().estimatedBytes = 70ull << 20;
    }
    SetState(5.0f, 1);
    UndoHistory::Push();  // 350 MiB and a small one fit
    ASSERT_EQ(undo.size(), 6u);
    undo.back().estimatedBytes = 70ull << 20;
    SetState(6.0f, 1);
    UndoHistory::Push();  // 420 MiB do not: the oldest goes
    // Dropping state 0 leaves five large states, 350 MiB, plus the new small one, so one removal
    // is enough.
    ASSERT_EQ(undo.size(), 6u);
    EXPECT_FLOAT_EQ(undo.front().events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(undo.back().events[0].time, 6.0f);
    // The newest state keeps the estimate that Push worked out for it, which is well below 1 MiB.
    EXPECT_LT(undo.back().estimatedBytes, 1u << 20);
}

TEST_F(UndoTest, SharedShapeAudioCountsOnceAndIsNeverCopied) {
    // The engine's shape audio is opaque here; only its identity matters.
    alignas(8) static char storage[2][8];
    // The deleters do nothing because the storage is static; the two different addresses are all
    // that tells the objects apart.
    std::shared_ptr<ShapeAudio> a(reinterpret_cast<ShapeAudio*>(storage[0]), [](ShapeAudio*) {});
    std::shared_ptr<ShapeAudio> b(reinterpret_cast<ShapeAudio*>(storage[1]), [](ShapeAudio*) {});
    auto memoryA = std::make_shared<SyncEvent::ShapeMemory>();
    memoryA->shapeAudio = a;
    auto memoryB = std::make_shared<SyncEvent::ShapeMemory>();
    memoryB->shapeAudio = b;
    SetState(0.0f, 0);
    model.events[0].shapeMemory = {memoryA};
    UndoHistory::Push();
    UndoHistory::Push();
    model.events[0].shapeMemory = {memoryA, memoryB};
    UndoHistory::Push();
    UndoHistory::Undo();
    // The undo stack holds two states with the first audio, and the redo stack holds one with
    // both. Counting each audio once over both stacks gives 2 x 1000; counting per state would
    // give 4000.
    EXPECT_EQ(UndoHistory::SharedBytes(), 2000u);
    // The pointers are equal, so the snapshot shares the shape memory with the model instead of
    // duplicating it.
    EXPECT_EQ(UndoHistory::Get().undoStack.back().events[0].shapeMemory[0].get(), memoryA.get());
    EXPECT_EQ(memoryA->shapeAudio.get(), a.get());
}

TEST_F(UndoTest, PictureScopeReloadsAnotherPathOrOnlyTheStart) {
    model.totalDuration = 100.0f;
    model.conformHistory = {"cut 1"};
    workIn = 2.0f;
    workOut = 8.0f;
    picturePath = "/pic/v1.mov";
    pictureStart = 1.5f;
    auto& undo = UndoHistory::Get().undoStack;
    // The snapshot is captured with picture scope and put on the stack directly, because Push
    // takes plain ones that leave the picture fields out.
    undo.push_back(UndoSnapshot::Capture(true));
    EXPECT_GT(undo.back().estimatedBytes, 0u);

    // A picture update changed everything.
    model.totalDuration = 120.0f;
    model.conformHistory.push_back("cut 2");
    workIn = workOut = -1.0f;
    picturePath = "/pic/v2.mov";
    pictureStart = 0.0f;
    UndoHistory::Undo();
    // The current path is v2 and the snapshot's is v1, so the undo asks for a load and passes the
    // old start along with it.
    EXPECT_EQ(requestedPath, "/pic/v1.mov");
    EXPECT_FLOAT_EQ(requestedStart, 1.5f);
    EXPECT_FLOAT_EQ(model.totalDuration, 100.0f);
    EXPECT_EQ(model.conformHistory.size(), 1u);
    EXPECT_FLOAT_EQ(workIn, 2.0f);
    ASSERT_EQ(UndoHistory::Get().redoStack.size(), 1u);
    // The state saved for redo has picture scope as well; without it a redo could not return to
    // v2.
    EXPECT_TRUE(UndoHistory::Get().redoStack.back().pictureScope);
    EXPECT_EQ(UndoHistory::Get().redoStack.back().picturePath, "/pic/v2.mov");

    // Same path: only the start offset comes back.
    requestedPath.clear();
    // The recorded request did not change picturePath, so this capture holds the same path as the
    // current picture and differs just in the start set below.
    undo.push_back(UndoSnapshot::Capture(true));
    undo.back().pictureStart = 4.0f;
    UndoHistory::Undo();
    EXPECT_TRUE(requestedPath.empty());
    EXPECT_FLOAT_EQ(pictureStart, 4.0f);
}

TEST_F(UndoTest, PlainSnapshotsLeavePictureFieldsAlone) {
    picturePath = "/pic/v1.mov";
    model.totalDuration = 50.0f;
    UndoHistory::Push();
    const UndoSnapshot& s = UndoHistory::Get().undoStack.back();
    EXPECT_TRUE(s.picturePath.empty());
    EXPECT_FLOAT_EQ(s.workAreaIn, -1.0f);
    EXPECT_FLOAT_EQ(s.totalDuration, 0.0f);
    model.totalDuration = 60.0f;
    UndoHistory::Undo();
    // The value set after the push stays: neither the 50 from before it nor the snapshot's own 0
    // is written back.
    EXPECT_FLOAT_EQ(model.totalDuration, 60.0f);
    EXPECT_TRUE(requestedPath.empty());
}

} // namespace

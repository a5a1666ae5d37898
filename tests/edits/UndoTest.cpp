/*
 * Drives the undo history directly on a ProjectContext, with hooks that stand for the selection,
 * work area and picture player. A push stores the state before an edit. Undo swaps that state back
 * in and puts the current one on the redo stack, and redo does the reverse. The tests also cover
 * the limits on step count and memory, which fields a plain or a picture step carries, the
 * revision behind the unsaved mark, and the gate that can refuse an edit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "core/FixedText.h"
#include "edits/MixerEdits.h"
#include "edits/ProjectContext.h"

namespace {

class UndoTest : public ::testing::Test {
protected:
    // The hooks work on members of this fixture, so a test can set what undo reads and see what it
    // asks for. The load hook only records its request and leaves picturePath as it was.
    void SetUp() override {
        UndoHooks& hooks = ctx.undoHooks;
        hooks.workAreaIn = &workIn;
        hooks.workAreaOut = &workOut;
        hooks.resetSelectionState = [this] { ++selectionResets; };
        hooks.currentPicture = [this](std::string* path, float* start) {
            *path = picturePath;
            *start = pictureStart;
        };
        hooks.pictureLoaded = [this] { return pictureLoaded; };
        hooks.requestPictureLoad = [this](const std::string& path, float start) {
            requestedPath = path;
            requestedStart = start;
        };
        hooks.setPictureStart = [this](float start) { pictureStart = start; };
    }

    // The marker goes into the event's time and every block's start, so a restored state can be
    // told by its number. Resizing keeps the blocks that are already there.
    void SetState(float marker, int layerCount) {
        model.events.assign(1, SyncEvent{});
        model.events[0].time = marker;
        model.blocks.resize(layerCount);
        for (ResultBlock& b : model.blocks) b.startTime = marker;
    }
    bool Modified() const { return HasUnsavedChanges(ctx); }
    // Saves at the current revision; any later change of revision counts as unsaved work.
    void MarkSaved() { NoteProjectSaved(ctx, ctx.revision.load()); }
    UndoHistory& History() { return ctx.history; }
    // One voice whose samples fill the given size: 1000 bytes is 250 floats of 4 bytes.
    static std::shared_ptr<ShapeAudio> AudioOfBytes(size_t bytes) {
        auto audio = std::make_shared<ShapeAudio>();
        audio->voices.emplace_back().samplesLeft.assign(bytes / sizeof(float), 0.0f);
        return audio;
    }

    // Members are initialised in the order declared, so the owner must come before ctx, and ctx
    // before the references into it.
    std::unique_ptr<ProjectContext> owned = std::make_unique<ProjectContext>();
    ProjectContext& ctx = *owned;
    ProjectModel& model = ctx.model;
    AudioMixerState& mixer = ctx.mixer;
    float workIn = -1.0f, workOut = -1.0f;
    int selectionResets = 0;
    std::string picturePath;
    float pictureStart = 0.0f;
    bool pictureLoaded = true;
    std::string requestedPath;
    float requestedStart = -1.0f;
};

TEST_F(UndoTest, FiftyOnePushesKeepTheFiftyNewest) {
    for (int i = 0; i < 51; ++i) {
        SetState(static_cast<float>(i), 1);
        PushUndoStep(ctx);
    }
    auto& undo = History().undoStack;
    ASSERT_EQ(undo.size(), 50u);
    // State 0 was dropped, so the stack runs from 1 to 50.
    EXPECT_FLOAT_EQ(undo.front().events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(undo.back().events[0].time, 50.0f);
    // The counter follows pushes, not the depth of the stack, so the dropped step still counts.
    EXPECT_EQ(mixer.editCounter.load(), 51);
    EXPECT_TRUE(Modified());
}

TEST_F(UndoTest, UndoThenRedoReturnsExactly) {
    SetState(1.0f, 2);
    model.hasBlocks = false;
    PushUndoStep(ctx);
    // The edit.
    SetState(2.0f, 3);
    model.hasBlocks = true;
    model.trackLayout.busCount = 5;
    SetFixedText(model.trackLayout.groups[1].name, "Foley");
    model.scenes.resize(1);
    model.bannedFiles = {"/a.wav"};
    // Redo must return the same block with its identity, not a new one that merely looks alike.
    int32_t uidAfter = model.blocks[2].uid;
    CachedAudio& voice = mixer.voices.emplace_back();
    // A raw pointer into the event list. Undo replaces that list, so a pointer left in place would
    // dangle.
    voice.intensityCurve = &model.events[0].intensity;

    // Saving after the edit makes the undo itself the only unsaved change.
    MarkSaved();
    UndoLastStep(ctx);
    EXPECT_EQ(selectionResets, 1);
    EXPECT_EQ(mixer.voices[0].intensityCurve, nullptr) << "the voice pointed into the replaced events";
    EXPECT_TRUE(Modified());
    EXPECT_FLOAT_EQ(model.events[0].time, 1.0f);
    EXPECT_EQ(model.blocks.size(), 2u);
    EXPECT_FALSE(model.hasBlocks);
    // 3 is the bus count the layout had before the edit set it to 5.
    EXPECT_EQ(model.trackLayout.busCount, 3);
    EXPECT_TRUE(model.scenes.empty());
    EXPECT_TRUE(model.bannedFiles.empty());
    EXPECT_TRUE(History().undoStack.empty());
    ASSERT_EQ(History().redoStack.size(), 1u);

    RedoLastStep(ctx);
    EXPECT_FLOAT_EQ(model.events[0].time, 2.0f);
    ASSERT_EQ(model.blocks.size(), 3u);
    EXPECT_EQ(model.blocks[2].uid, uidAfter);
    EXPECT_TRUE(model.hasBlocks);
    EXPECT_EQ(model.trackLayout.busCount, 5);
    EXPECT_STREQ(model.trackLayout.groups[1].name, "Foley");
    EXPECT_EQ(model.scenes.size(), 1u);
    EXPECT_EQ(model.bannedFiles.size(), 1u);
    EXPECT_EQ(History().undoStack.size(), 1u);
    EXPECT_TRUE(History().redoStack.empty());
    // Undo and redo each raise this by one, and the push does not.
    EXPECT_EQ(mixer.eqChangeCount.load(), 2);
    EXPECT_EQ(mixer.editCounter.load(), 3);  // one push, two restores
}

// The snapshot has group 0 open, yet after the undo group 0 stays closed and group 2 stays open,
// as they were just before it. The name in the same group does go back.
TEST_F(UndoTest, WhichGroupsShowTheirTracksIsAViewThatUndoLeaves) {
    model.trackLayout.groups[0].rowOpen = true;
    PushUndoStep(ctx);
    SetFixedText(model.trackLayout.groups[0].name, "Renamed");
    model.trackLayout.groups[0].rowOpen = false;
    model.trackLayout.groups[2].rowOpen = true;
    UndoLastStep(ctx);
    EXPECT_STRNE(model.trackLayout.groups[0].name, "Renamed");
    EXPECT_FALSE(model.trackLayout.groups[0].rowOpen);
    EXPECT_TRUE(model.trackLayout.groups[2].rowOpen);
}

TEST_F(UndoTest, PushAfterUndoEmptiesRedoAndEmptyStacksDoNothing) {
    EXPECT_FALSE(UndoLastStep(ctx));
    EXPECT_FALSE(RedoLastStep(ctx));
    EXPECT_EQ(selectionResets, 0);
    EXPECT_FALSE(Modified());
    for (int i = 0; i < 3; ++i) {
        SetState(static_cast<float>(i), 1);
        PushUndoStep(ctx);
    }
    UndoLastStep(ctx);
    UndoLastStep(ctx);
    EXPECT_EQ(History().redoStack.size(), 2u);
    // Two undos left two redo steps. They lead on from a state that this new step departs from, so
    // they must go.
    PushUndoStep(ctx);
    EXPECT_TRUE(History().redoStack.empty());
    float before = model.events[0].time;
    // With the redo stack empty this must leave the events as they are.
    RedoLastStep(ctx);
    EXPECT_FLOAT_EQ(model.events[0].time, before);
}

TEST_F(UndoTest, TrimOverBudgetKeepsFive) {
    const uint64_t big = 70ull << 20;  // six of these exceed 384 MiB
    // Six states make 420 MiB and lose the oldest, leaving 350. Five already fit and stay, so the
    // front is state 0 instead of 1.
    for (size_t count : {6u, 5u}) {
        ClearUndoHistory(ctx);
        for (size_t i = 0; i < count; ++i) {
            SetState(static_cast<float>(i), 1);
            PushUndoStep(ctx);
        }
        // The sizes are written by hand, so the budget is passed without using real memory.
        // TrimUndoHistory goes by these figures.
        for (UndoSnapshot& s : History().undoStack) s.estimatedBytes = big;
        TrimUndoHistory(ctx);
        auto& undo = History().undoStack;
        ASSERT_EQ(undo.size(), 5u) << count << " large states";
        EXPECT_FLOAT_EQ(undo.front().events[0].time, count == 6 ? 1.0f : 0.0f);
    }
}

TEST_F(UndoTest, PushOverBudgetDropsTheOldestUntilItFits) {
    auto& undo = History().undoStack;
    for (int i = 0; i < 5; ++i) {
        SetState(static_cast<float>(i), 1);
        PushUndoStep(ctx);
        // Set after each push, so the next push finds the earlier states large.
        undo.back().estimatedBytes = 70ull << 20;
    }
    SetState(5.0f, 1);
    PushUndoStep(ctx);  // 350 MiB and a small one fit
    ASSERT_EQ(undo.size(), 6u);
    undo.back().estimatedBytes = 70ull << 20;
    SetState(6.0f, 1);
    PushUndoStep(ctx);  // 420 MiB do not: the oldest goes
    // Dropping state 0 brings six large states down to five, 350 MiB, and the new small one makes
    // six entries again.
    ASSERT_EQ(undo.size(), 6u);
    EXPECT_FLOAT_EQ(undo.front().events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(undo.back().events[0].time, 6.0f);
    // The newest state still has the size measured by its own push.
    EXPECT_LT(undo.back().estimatedBytes, 1u << 20);
}

TEST_F(UndoTest, SharedShapeAudioCountsOnceAndIsNeverCopied) {
    std::shared_ptr<ShapeAudio> a = AudioOfBytes(1000);
    std::shared_ptr<ShapeAudio> b = AudioOfBytes(1000);
    auto memoryA = std::make_shared<SyncEvent::ShapeMemory>();
    memoryA->shapeAudio = a;
    auto memoryB = std::make_shared<SyncEvent::ShapeMemory>();
    memoryB->shapeAudio = b;
    SetState(0.0f, 0);
    model.events[0].shapeMemory = {memoryA};
    PushUndoStep(ctx);
    PushUndoStep(ctx);
    model.events[0].shapeMemory = {memoryA, memoryB};
    // The history now holds A, A and A with B. The undo below takes the last of these into the
    // model and puts the current state, also A with B, on the redo stack.
    PushUndoStep(ctx);
    UndoLastStep(ctx);
    // A is reached from three snapshots and B from the redo side alone, yet each adds its 1000
    // bytes once. Counting per snapshot would give 4000.
    EXPECT_EQ(SharedUndoBytes(History()), 2000u);
    // The restored history shares the pointer, so a snapshot costs no second copy of the audio.
    EXPECT_EQ(History().undoStack.back().events[0].shapeMemory[0].get(), memoryA.get());
    EXPECT_EQ(memoryA->shapeAudio.get(), a.get());
}

TEST_F(UndoTest, PictureScopeReloadsAnotherPathOrOnlyTheStart) {
    model.totalDuration = 100.0f;
    model.conformHistory = {"cut 1"};
    workIn = 2.0f;
    workOut = 8.0f;
    picturePath = "/pic/v1.mov";
    pictureStart = 1.5f;
    auto& undo = History().undoStack;
    // Captured by hand because PushUndoStep takes a plain snapshot without the picture fields.
    undo.emplace_back().CaptureInto(ctx, UndoScope::Picture);
    EXPECT_GT(undo.back().estimatedBytes, 0u);

    // A picture update changed everything.
    model.totalDuration = 120.0f;
    model.conformHistory.push_back("cut 2");
    workIn = workOut = -1.0f;
    picturePath = "/pic/v2.mov";
    pictureStart = 0.0f;
    // The stored path differs from the current one, so the picture is requested again with its
    // stored start.
    UndoLastStep(ctx);
    EXPECT_EQ(requestedPath, "/pic/v1.mov");
    EXPECT_FLOAT_EQ(requestedStart, 1.5f);
    EXPECT_FLOAT_EQ(model.totalDuration, 100.0f);
    EXPECT_EQ(model.conformHistory.size(), 1u);
    EXPECT_FLOAT_EQ(workIn, 2.0f);
    ASSERT_EQ(History().redoStack.size(), 1u);
    // The redo step takes the scope of the step undone; otherwise a redo could not bring back the
    // second picture.
    EXPECT_TRUE(History().redoStack.back().pictureScope);
    EXPECT_EQ(History().redoStack.back().picturePath, "/pic/v2.mov");

    // Same path: only the start offset comes back.
    requestedPath.clear();
    // The path is still v2, since the load hook did not change it, so the snapshot and the current
    // picture agree.
    undo.emplace_back().CaptureInto(ctx, UndoScope::Picture);
    // Altered in the snapshot to give the undo a start to restore: 4 s has to arrive through
    // setPictureStart, with no load requested.
    undo.back().pictureStart = 4.0f;
    UndoLastStep(ctx);
    EXPECT_TRUE(requestedPath.empty());
    EXPECT_FLOAT_EQ(pictureStart, 4.0f);
}

TEST_F(UndoTest, PlainSnapshotsLeavePictureFieldsAlone) {
    picturePath = "/pic/v1.mov";
    model.totalDuration = 50.0f;
    PushUndoStep(ctx);
    const UndoSnapshot& s = History().undoStack.back();
    // A plain snapshot leaves the picture fields at their defaults, and undo must not write those
    // defaults over the project.
    EXPECT_TRUE(s.picturePath.empty());
    EXPECT_FLOAT_EQ(s.workAreaIn, -1.0f);
    EXPECT_FLOAT_EQ(s.totalDuration, 0.0f);
    model.totalDuration = 60.0f;
    UndoLastStep(ctx);
    // Neither the 50 of the push nor the snapshot's 0 comes back.
    EXPECT_FLOAT_EQ(model.totalDuration, 60.0f);
    EXPECT_TRUE(requestedPath.empty());
}

TEST_F(UndoTest, AStepRestoresTheContextItWasGivenAndNoOther) {
    auto otherOwned = std::make_unique<ProjectContext>();
    ProjectContext& other = *otherOwned;
    other.model.events.assign(1, SyncEvent{});
    other.model.events[0].time = 7.0f;
    SetState(1.0f, 1);
    ASSERT_TRUE(BeginEdit(ctx, UndoStep::Take));
    model.events[0].time = 2.0f;
    // Both projects have an open edit at once, so history kept outside the context would mix their
    // steps.
    ASSERT_TRUE(BeginEdit(other, UndoStep::Take));
    other.model.events[0].time = 8.0f;

    ASSERT_TRUE(UndoLastStep(ctx));
    EXPECT_FLOAT_EQ(model.events[0].time, 1.0f);
    EXPECT_FLOAT_EQ(other.model.events[0].time, 8.0f) << "the other project keeps its edit";
    EXPECT_EQ(other.history.undoStack.size(), 1u);
    ASSERT_TRUE(UndoLastStep(other));
    EXPECT_FLOAT_EQ(other.model.events[0].time, 7.0f);
    EXPECT_FLOAT_EQ(model.events[0].time, 1.0f);
}

TEST_F(UndoTest, TheReverbSendComesBackWithItsStep) {
    const int bus = 2;
    ASSERT_TRUE(SetBusReverbSend(ctx, bus, 0.25f).changed);
    // Each call takes its own step, so one undo goes back to 0.25 and not to the default.
    ASSERT_TRUE(SetBusReverbSend(ctx, bus, 0.9f).changed);
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[bus], 0.9f);
    ASSERT_TRUE(UndoLastStep(ctx));
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[bus], 0.25f);
    ASSERT_TRUE(RedoLastStep(ctx));
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[bus], 0.9f);
}

// Unlike the picture path and length, the kept EDL text is part of a plain step.
TEST_F(UndoTest, TheKeptEdlComesBackWithAnOrdinaryStep) {
    model.pictureEdl = "TITLE: cut 1";
    PushUndoStep(ctx);
    model.pictureEdl = "TITLE: cut 2";
    UndoLastStep(ctx);
    EXPECT_EQ(model.pictureEdl, "TITLE: cut 1");
}

TEST_F(UndoTest, UnsavedWorkIsWhatChangedSinceTheRevisionLastSaved) {
    EXPECT_FALSE(Modified());
    // An edit without a step still raises the revision, which is what the unsaved mark compares.
    ASSERT_TRUE(BeginEdit(ctx, UndoStep::None));
    EXPECT_TRUE(Modified()) << "a live control takes no step but still counts";
    EXPECT_TRUE(History().undoStack.empty());
    const uint64_t saved = ctx.revision.load();
    NoteProjectSaved(ctx, saved);
    EXPECT_FALSE(Modified());
    ASSERT_TRUE(BeginEdit(ctx, UndoStep::Take));
    EXPECT_TRUE(Modified());
    // Undo moves the revision on instead of back, so it never matches the saved one again by
    // returning to old content.
    UndoLastStep(ctx);
    EXPECT_TRUE(Modified()) << "an undo is a change of its own, not a return to the save";
    NoteProjectSaved(ctx, ctx.revision.load());
    ASSERT_TRUE(BeginEdit(ctx, UndoStep::Continue));
    EXPECT_TRUE(Modified());
}

TEST_F(UndoTest, TheGateHoldsEveryEditBackWithoutAStepOrAChange) {
    int refusals = 0;
    // Returning true refuses the edit. BeginEdit must ask before it pushes a step or raises the
    // revision.
    ctx.refuseEdit = [&refusals] {
        ++refusals;
        return true;
    };
    for (UndoStep step : {UndoStep::Take, UndoStep::Continue, UndoStep::None})
        EXPECT_FALSE(BeginEdit(ctx, step));
    // Asked once for each kind of step, including those that would not push one.
    EXPECT_EQ(refusals, 3);
    EXPECT_TRUE(History().undoStack.empty());
    EXPECT_FALSE(Modified());
    // A real edit passes through the same gate, so the send keeps its default.
    EXPECT_FALSE(SetBusReverbSend(ctx, 1, 0.5f).changed);
    EXPECT_FLOAT_EQ(mixer.reverb.groupSends[1], kDefaultReverbSend);
}

} // namespace

/*
 * Covers the edits that bring library files into events: pinning one file for a build, adding
 * several to a Bed and giving a Clip a new source. They differ in what follows: the pin returns a
 * list of events to build, the Bed names a pending rebuild, and the Clip replaces its layers at
 * once and asks the mixer to seek. The Bed and Clip tests work on short WAV files written to a
 * temporary directory. An event of the wrong shape or an index without an event must be refused.
 */
#include "edits/LibraryFileEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ShapeType.h"
#include "engine/EngineCalls.h"
#include "library/ClipEventSource.h"
#include "library/WaveformOverview.h"
#include "tests/edits/EditFixture.h"
#include "tests/library/WavFixture.h"

namespace {
constexpr int kLibraryFileRate = 8000;

class LibraryFileEdits : public EditFixture {
protected:
    void TearDown() override {
        // The wait comes before the clear, so that no overview still in progress arrives after it.
        // Both come before dir_ is destroyed along with the fixture, which GoogleTest does after
        // TearDown.
        WaitForWaveformOverviews();
        ClearWaveformOverviews();
        EditFixture::TearDown();
    }
    // An event of the shape at 1 s, locked.
    int AddShaped(int32_t shape) {
        AddEvents({1.0f});
        // The new event is the last one, so a test can add a Bed and then a Spot to the same model
        // and keep both indices.
        const int idx = static_cast<int>(model().events.size()) - 1;
        model().events[idx].shape = shape;
        model().events[idx].locked = true;
        return idx;
    }
    std::string Wav(const std::string& name, float seconds) {
        wavfixture::WavSpec spec;
        spec.sampleRate = kLibraryFileRate;
        // 3 s at 8000 Hz gives 24000 frames.
        spec.frames = static_cast<int>(seconds * kLibraryFileRate);
        const std::string path = dir_.File(name);
        // EXPECT and not ASSERT, because GoogleTest's fatal checks return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(wavfixture::WriteWav(path, spec));
        return path;
    }

    wavfixture::TempDir dir_;
};

TEST_F(LibraryFileEdits, APinnedFileUnlocksTheEventForItsBuildAndUndoTakesItBack) {
    struct Case {
        int32_t shape;
        // Since -1 already means the added event, the row for a negative index uses -2.
        int target;  // -1: the event added, else this index
        bool taken;
    } cases[] = {{ShapeSpot, -1, true}, {ShapeScatter, -1, true}, {ShapeSpot, 5, false}, {ShapeSpot, -2, false}};
    for (const Case& c : cases) {
        Fresh();
        const int idx = AddShaped(c.shape);
        const int target = c.target == -1 ? idx : c.target;
        const EditResult result = PinFileForBuild(ctx(), target, "/sounds/door.wav", "id-door");
        EXPECT_EQ(result.changed, c.taken) << c.shape << " " << c.target;
        EXPECT_EQ(UndoDepth(), c.taken ? 1u : 0u);
        const SyncEvent& e = model().events[idx];
        if (!c.taken) {
            EXPECT_TRUE(e.pinnedFiles.empty());
            EXPECT_TRUE(e.locked);
            continue;
        }
        EXPECT_EQ(result.build, std::vector<int32_t>{idx});
        EXPECT_EQ(e.pinnedFiles, std::vector<std::string>{"/sounds/door.wav"});
        EXPECT_EQ(e.pinnedFileIds, std::vector<std::string>{"id-door"});
        EXPECT_FALSE(e.locked);
        UndoLastStep(ctx());
        // The event is looked up again instead of read through e, since an undo may replace the
        // events.
        EXPECT_TRUE(model().events[idx].pinnedFiles.empty());
        EXPECT_TRUE(model().events[idx].locked);
    }
}

TEST_F(LibraryFileEdits, ABedGainsOnlyFilesItLacksAndIsRebuiltOnce) {
    const std::string room = Wav("Room.wav", 1.0f), hall = Wav("Hall.wav", 2.0f);
    const int bed = AddShaped(ShapeBed);
    const int spot = AddShaped(ShapeSpot);
    EditResult result = AddFilesToBed(ctx(), bed, {room}, nullptr);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.pendingRebuild, bed);
    EXPECT_EQ(model().events[bed].pinnedFiles, std::vector<std::string>{room});
    EXPECT_TRUE(model().events[bed].pinned);

    // The empty path is dropped as well, so of the three entries only Hall.wav is added, and the
    // call takes a single step.
    result = AddFilesToBed(ctx(), bed, {room, "", hall}, nullptr);  // the one it has is skipped
    EXPECT_EQ(model().events[bed].pinnedFiles, (std::vector<std::string>{room, hall}));
    // The list of loops grows along with the pinned files, one entry for each.
    EXPECT_EQ(model().events[bed].bedLayerLoop.size(), 2u);
    EXPECT_EQ(UndoDepth(), 2u);

    for (int other : {spot, 9, -1}) {
        EXPECT_FALSE(AddFilesToBed(ctx(), other, {hall}, nullptr).changed) << other;
    }
    // The refused calls must leave the Spot without files and the undo depth at 2.
    EXPECT_TRUE(model().events[spot].pinnedFiles.empty());
    EXPECT_EQ(UndoDepth(), 2u);

    UndoLastStep(ctx());
    EXPECT_EQ(model().events[bed].pinnedFiles, std::vector<std::string>{room});
    UndoLastStep(ctx());
    EXPECT_TRUE(model().events[bed].pinnedFiles.empty());
}

TEST_F(LibraryFileEdits, AClipGivenANewSourceLosesItsLayersAndIsHeardFromThePlayhead) {
    // Has to exist before the edit, so that its log holds the call that marks the Clip's audio as
    // stale.
    EngineCallRecorder recorder;
    const int clip = AddShaped(ShapeClip);
    // Two layers to begin with, so that the single one found after the edit shows that the old
    // ones were replaced and not added to.
    model().blocks.resize(2);
    for (ResultBlock& b : model().blocks) b.eventIdx = clip;
    const std::string path = Wav("New.wav", 3.0f);
    const ClipSourceFacts facts = ReadClipSourceFacts(path);
    const EditResult result = RepinClipEvent(ctx(), clip, facts, 10.0f);
    EXPECT_TRUE(result.changed);
    ASSERT_EQ(model().blocks.size(), 1u);
    EXPECT_EQ(model().blocks[0].filepath, path);
    EXPECT_FLOAT_EQ(model().blocks[0].duration, 3.0f);
    const SyncEvent& e = model().events[clip];
    EXPECT_EQ(e.pinnedFile, path);
    EXPECT_EQ(e.pinnedFileId, facts.fileId);
    EXPECT_TRUE(e.pinned);
    EXPECT_TRUE(mixer().seekPending.load());
    // The seek is counted in samples: the playhead at 10 s would be 480000 at a rate of 48000 Hz.
    EXPECT_EQ(mixer().pendingSeek.load(), static_cast<int64_t>(mixer().sampleRate) * 10);
    EXPECT_EQ(recorder.log.staleEventAudio, std::vector<int>{clip});
    EXPECT_EQ(UndoDepth(), 1u);

    UndoLastStep(ctx());
    EXPECT_EQ(model().blocks.size(), 2u);
    EXPECT_TRUE(model().events[clip].pinnedFile.empty());

    const int spot = AddShaped(ShapeSpot);  // only a Clip takes a source this way
    // The same facts were accepted for the Clip, so here it is the shape that makes the edit
    // refuse.
    EXPECT_FALSE(RepinClipEvent(ctx(), spot, facts, 0.0f).changed);
    EXPECT_FALSE(RepinClipEvent(ctx(), 7, facts, 0.0f).changed);
    // The undo above used up the only step, adding the Spot took none, and neither refused call
    // may take one.
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace

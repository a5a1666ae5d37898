/*
 * Checks what happens to the model when audio files are dropped: they join a selected Bed, start a
 * new locked Bed at the drop time, or become the background Bed of a scene. Each test sets up
 * events directly, runs one edit, reads the model and the returned EditResult, then undoes the
 * edit. Setup adds no undo step of its own, so a depth of 1 is the edit alone.
 */
#include "edits/AudioDropEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "library/WaveformOverview.h"
#include "tests/edits/EditFixture.h"

namespace {
class AudioDropEdits : public EditFixture {
protected:
    // The order matters: waiting first means no overview still under way can arrive after the
    // clear and carry over into the next test.
    void TearDown() override {
        WaitForWaveformOverviews();
        ClearWaveformOverviews();
        EditFixture::TearDown();
    }
    // Writes straight into the model, past the undo history.
    void AddScene(float in, float out, const char* name) {
        SceneMarker scene;
        scene.inTime = in;
        scene.outTime = out;
        SetFixedText(scene.name, name);
        model().scenes.push_back(scene);
    }
};

TEST_F(AudioDropEdits, DroppedFilesLandInTheSelectedBedOrANewLockedOne) {
    const std::vector<std::string> files = {"/drop/a.wav", "/drop/b.wav"};
    struct Case {
        const char* what;
        int32_t selectedShape;  // -1: nothing selected
        bool wantNew;
    } cases[] = {{"a Bed selected", ShapeBed, false}, {"a Spot selected", ShapeSpot, true}, {"nothing", -1, true}};
    for (const Case& c : cases) {
        Fresh();
        AddEvents({2.0f});
        int selected = -1;
        if (c.selectedShape >= 0) {
            model().events[0].shape = c.selectedShape;
            selected = 0;
        }
        const EditResult result = AddFilesAsBed(ctx(), selected, 12.0f, files, nullptr);
        // A new Bed is appended after the one existing event, so it has index 1; otherwise the
        // selected event 0 takes the files.
        const int bed = c.wantNew ? 1 : 0;
        ASSERT_EQ(model().events.size(), c.wantNew ? 2u : 1u) << c.what;
        EXPECT_EQ(result.select, std::vector<int32_t>{bed}) << c.what;
        EXPECT_EQ(result.pendingRebuild, bed) << c.what;
        EXPECT_TRUE(result.changed);
        const SyncEvent& e = model().events[bed];
        EXPECT_EQ(e.shape, ShapeBed) << c.what;
        EXPECT_EQ(e.pinnedFiles, files) << c.what;
        if (c.wantNew) {
            EXPECT_TRUE(e.locked) << c.what;
            EXPECT_FLOAT_EQ(e.time, 12.0f) << c.what;
        }
        EXPECT_EQ(UndoDepth(), 1u);
        UndoLastStep(ctx());
        EXPECT_EQ(model().events.size(), 1u) << c.what;
        // One check covers both outcomes: undo either removes the new Bed or empties the file list
        // of the selected one.
        EXPECT_TRUE(model().events[0].pinnedFiles.empty()) << c.what;
    }
}

TEST_F(AudioDropEdits, FilesDroppedOnASceneBecomeItsBackgroundBed) {
    AddEvents({1.0f});
    AddScene(0.0f, 10.0f, "Scene 1");
    AddScene(10.0f, 30.0f, "Hall");
    const EditResult result = AddSceneBedWithFiles(ctx(), 1, {"/drop/room.wav"}, nullptr);
    ASSERT_EQ(model().events.size(), 2u);
    EXPECT_EQ(result.select, std::vector<int32_t>{1});
    EXPECT_EQ(result.pendingRebuild, 1);
    // Scene 1 runs from 10 to 30 s, so the Bed starts at 10 and lasts 20. It also takes the
    // scene's name as its folder and keeps the scene's index as its link.
    const SyncEvent& bed = model().events[1];
    EXPECT_EQ(bed.shape, ShapeBed);
    EXPECT_EQ(bed.sceneLink, 1);
    EXPECT_FLOAT_EQ(bed.time, 10.0f);
    EXPECT_FLOAT_EQ(bed.duration, 20.0f);
    EXPECT_STREQ(bed.folder, "Hall");
    EXPECT_EQ(bed.pinnedFiles, std::vector<std::string>{"/drop/room.wav"});
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().events.size(), 1u);

    // There are two scenes, so index 2 is out of range: no event is added and no undo step is
    // taken.
    EXPECT_FALSE(AddSceneBedWithFiles(ctx(), 2, {"/drop/room.wav"}, nullptr).changed);
    EXPECT_EQ(model().events.size(), 1u);
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace

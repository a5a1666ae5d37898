/*
 * Tests adding, splitting and deleting scenes, together with the background events tied to them.
 * Adding and splitting return the scene to select in result.scene, with -1 for a refused split,
 * and deleting lists the events it took along in result.removed. Both tests start from two
 * ten-second scenes and end by undoing.
 */
#include "edits/SceneMarkerEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FixedText.h"
#include "core/ShapeType.h"
#include "tests/edits/EditFixture.h"

namespace {
class SceneMarkerEdits : public EditFixture {
protected:
    // Two scenes, 0-10 s and 10-20 s, and an event inside each.
    void AddTwoScenes() {
        AddEvents({2.0f, 12.0f});
        for (int i = 0; i < 2; ++i) {
            SceneMarker s;
            SetFixedText(s.name, "Scene " + std::to_string(i + 1));
            s.inTime = 10.0f * static_cast<float>(i);
            s.outTime = s.inTime + 10.0f;
            model().scenes.push_back(s);
        }
    }
    std::vector<std::string> SceneNames() {
        std::vector<std::string> names;
        for (const SceneMarker& s : model().scenes) names.emplace_back(FixedTextView(s.name));
        return names;
    }
};

TEST_F(SceneMarkerEdits, ScenesAreAddedInTimeOrderAndSplitInsideOnly) {
    AddTwoScenes();
    EditResult result = AddScene(ctx(), 20.0f, 25.0f, "rain");
    EXPECT_EQ(result.scene, 2);
    EXPECT_EQ(SceneNames(), (std::vector<std::string>{"Scene 1", "Scene 2", "Scene 3"}));
    EXPECT_EQ(FixedTextView(model().scenes[2].keywords), "rain");
    // Scene 1 runs from 10 to 20 s and becomes 10-14 and 14-20. The second half goes in right
    // after it, moving Scene 3 from index 2 to 3.
    result = SplitSceneAt(ctx(), 1, 14.0f);
    EXPECT_EQ(result.scene, 1) << "the first half stays selected";
    EXPECT_EQ(SceneNames(), (std::vector<std::string>{"Scene 1", "Scene 2", "Scene 2 (B)", "Scene 3"}));
    EXPECT_FLOAT_EQ(model().scenes[1].outTime, 14.0f);
    EXPECT_FLOAT_EQ(model().scenes[2].inTime, 14.0f);
    // 12 s is past the end of scene 0 at 10 s. The refusal takes no step, so the depth stays at 2
    // for the add and the first split.
    result = SplitSceneAt(ctx(), 0, 12.0f);
    EXPECT_FALSE(result.changed) << "not inside that scene";
    EXPECT_EQ(result.scene, -1);
    EXPECT_FALSE(SplitSceneAt(ctx(), 9, 12.0f).changed);
    EXPECT_EQ(UndoDepth(), 2u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().scenes.size(), 3u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().scenes.size(), 2u);
}

TEST_F(SceneMarkerEdits, ADeletedSceneTakesItsBackgroundsOnly) {
    AddTwoScenes();
    EXPECT_TRUE(AddSceneBackground(ctx(), 1, ShapeFill).changed);
    EXPECT_TRUE(AddSceneBackground(ctx(), 1, ShapeBed).changed);
    EXPECT_FALSE(AddSceneBackground(ctx(), 5, ShapeFill).changed);
    ASSERT_EQ(model().events.size(), 4u);
    for (int i : {2, 3}) {
        EXPECT_EQ(model().events[i].sceneLink, 1);
        // A background starts at its time less its syncOffset, and that start has to be the
        // scene's in time of 10 s.
        EXPECT_FLOAT_EQ(model().events[i].time - model().events[i].syncOffset, 10.0f);
    }
    model().events[1].sceneLink = 1;  // linked but no background: stays
    const EditResult result = DeleteSceneWithBackgrounds(ctx(), 1, 0.0f);
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(SceneNames(), (std::vector<std::string>{"Scene 1"}));
    EXPECT_EQ(Times(), (std::vector<float>{2.0f, 12.0f}));
    // The highest index comes first, so erasing in this order does not shift an index still to
    // come.
    EXPECT_EQ(result.removed, (std::vector<int32_t>{3, 2}));
    // Two backgrounds and the delete make three; the refused background took none. One undo then
    // restores the scene and both its backgrounds.
    EXPECT_EQ(UndoDepth(), 3u);
    UndoLastStep(ctx());
    EXPECT_EQ(model().scenes.size(), 2u);
    EXPECT_EQ(model().events.size(), 4u);
    EXPECT_FALSE(DeleteSceneWithBackgrounds(ctx(), 7, 0.0f).changed);
}
}  // namespace

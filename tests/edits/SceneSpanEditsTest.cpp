/*
 * Runs three scene edits on a fixture project: adding a numbered scene over a span, splitting a
 * scene at a cut, and dragging a scene edge. The tests put their starting scenes straight into the
 * model, so UndoDepth() counts only the steps of the edits being checked. Each accepted edit is
 * compared with the expected scenes and then undone to show that one step holds all of it. Refused
 * edits must report no change and leave the undo depth as it was.
 */
#include "edits/SceneSpanEdits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/FixedText.h"
#include "tests/edits/EditFixture.h"

namespace {
// 0.04 s is one frame at 25 frames a second. The edge limits in the drag table are this far from
// 0, 10 and 20 s.
constexpr float kFrame = 0.04f;

class SceneSpanEdits : public EditFixture {
protected:
    // 60 s leaves room after the scenes made here and puts the cut at 70 s outside the project.
    void SetUp() override {
        EditFixture::SetUp();
        model().totalDuration = 60.0f;
    }
    // Appends without sorting or taking an undo step, so callers add scenes in time order.
    void AddSceneSpan(const char* name, float in, float out) {
        SceneMarker s;
        SetFixedText(s.name, name);
        s.inTime = in;
        s.outTime = out;
        model().scenes.push_back(s);
    }
    std::vector<std::string> SceneSpanNames() {
        std::vector<std::string> names;
        for (const SceneMarker& s : model().scenes) names.emplace_back(FixedTextView(s.name));
        return names;
    }
};

TEST_F(SceneSpanEdits, ASpanBecomesANumberedSceneInTimeOrder) {
    AddSceneSpan("Scene 1", 20.0f, 30.0f);
    AddSceneSpan("Harbour", 40.0f, 50.0f);
    // The span 5-10 s lies before both scenes and so gets index 0. It takes the name "Scene 1",
    // and the old "Scene 1" at 20 s moves to second place and becomes "Scene 2".
    const EditResult result = AddNumberedScene(ctx(), 5.0f, 10.0f, "rain");
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(result.scene, 0);
    EXPECT_EQ(SceneSpanNames(), (std::vector<std::string>{"Scene 1", "Scene 2", "Harbour"}))
        << "default names follow their places; a given name stays";
    EXPECT_EQ(FixedTextView(model().scenes[0].keywords), "rain");
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    EXPECT_EQ(SceneSpanNames(), (std::vector<std::string>{"Scene 1", "Harbour"}));
}

TEST_F(SceneSpanEdits, ACutSplitsTheSceneItFallsInAndIsRefusedOnABoundary) {
    AddSceneSpan("Scene 1", 0.0f, 20.0f);
    // 20.02 s is half a frame past the scene's out edge.
    EXPECT_FALSE(AddSceneAtCut(ctx(), 20.0f + kFrame * 0.5f, kFrame).changed) << "on a boundary";
    EXPECT_FALSE(AddSceneAtCut(ctx(), 70.0f, kFrame).changed) << "past the project";
    EXPECT_EQ(UndoDepth(), 0u);
    // 8 s falls inside 0-20 s, which becomes 0-8 and 8-20. The result names the later half, index
    // 1.
    const EditResult result = AddSceneAtCut(ctx(), 8.0f, kFrame);
    EXPECT_TRUE(result.changed);
    ASSERT_EQ(model().scenes.size(), 2u);
    EXPECT_EQ(result.scene, 1);
    EXPECT_FLOAT_EQ(model().scenes[0].outTime, 8.0f);
    EXPECT_FLOAT_EQ(model().scenes[1].inTime, 8.0f);
    EXPECT_EQ(UndoDepth(), 1u);
    UndoLastStep(ctx());
    ASSERT_EQ(model().scenes.size(), 1u);
    EXPECT_FLOAT_EQ(model().scenes[0].outTime, 20.0f);
}

TEST_F(SceneSpanEdits, AnEdgeStaysAFrameFromItsOtherEdgeAndInsideItsNeighbour) {
    // Scene 1 spans 0-10 s, scene 2 10-20 s.
    struct Case {
        const char* what;
        int scene;
        bool outEdge;
        // Index of the scene whose facing edge moves along. -1 means none, and 7 is beyond the two
        // scenes and is treated the same way.
        int neighbour;
        float t;
        // With a neighbour, wantReached is where the edge was held: asked for 25 s, it reports
        // 19.96. Without one it is the time asked for, even when the edge stops short: asked for
        // -3 s, the edge rests at 0.04 but -3 is reported.
        float want1In, want1Out, want2In, want2Out, wantReached;
    } cases[] = {
        {"out edge, neighbour follows", 0, true, 1, 14.0f, 0.0f, 14.0f, 14.0f, 20.0f, 14.0f},
        {"out edge held inside the neighbour", 0, true, 1, 25.0f, 0.0f, 20.0f - kFrame, 20.0f - kFrame, 20.0f,
         20.0f - kFrame},
        {"out edge a frame past the in edge", 0, true, -1, -3.0f, 0.0f, kFrame, 10.0f, 20.0f, -3.0f},
        {"a neighbour gone counts as none", 0, true, 7, 14.0f, 0.0f, 14.0f, 10.0f, 20.0f, 14.0f},
        {"in edge, no neighbour", 0, false, -1, 4.0f, 4.0f, 10.0f, 10.0f, 20.0f, 4.0f},
        {"in edge a frame before the out edge", 0, false, -1, 12.0f, 10.0f - kFrame, 10.0f, 10.0f, 20.0f, 12.0f},
        {"in edge, neighbour follows", 1, false, 0, 6.0f, 0.0f, 6.0f, 6.0f, 20.0f, 6.0f},
        {"in edge held inside the neighbour", 1, false, 0, -5.0f, 0.0f, kFrame, kFrame, 20.0f, kFrame},
    };
    for (const Case& c : cases) {
        Fresh();
        model().totalDuration = 60.0f;
        AddSceneSpan("Scene 1", 0.0f, 10.0f);
        AddSceneSpan("Scene 2", 10.0f, 20.0f);
        const EditResult result =
            DragSceneEdge(ctx(), c.scene, c.outEdge, c.neighbour, c.t, kFrame, UndoStep::Take);
        EXPECT_TRUE(result.changed) << c.what;
        EXPECT_EQ(result.scene, c.scene) << c.what;
        EXPECT_FLOAT_EQ(model().scenes[0].inTime, c.want1In) << c.what;
        EXPECT_FLOAT_EQ(model().scenes[0].outTime, c.want1Out) << c.what;
        EXPECT_FLOAT_EQ(model().scenes[1].inTime, c.want2In) << c.what;
        EXPECT_FLOAT_EQ(model().scenes[1].outTime, c.want2Out) << c.what;
        EXPECT_FLOAT_EQ(result.reachedTime, c.wantReached) << c.what;
        // A further move of the same drag joins the step already taken, so the single undo below
        // must bring both edges back to 10 s from wherever they went.
        DragSceneEdge(ctx(), c.scene, c.outEdge, c.neighbour, 5.0f, kFrame, UndoStep::Continue);
        ASSERT_EQ(UndoDepth(), 1u) << c.what;
        UndoLastStep(ctx());
        EXPECT_FLOAT_EQ(model().scenes[0].outTime, 10.0f) << c.what;
        EXPECT_FLOAT_EQ(model().scenes[1].inTime, 10.0f) << c.what;
    }
    // Index 2 is one past the last scene and -1 is before the first.
    for (int scene : {2, -1})
        EXPECT_FALSE(DragSceneEdge(ctx(), scene, true, -1, 3.0f, kFrame, UndoStep::Take).changed) << scene;
    EXPECT_EQ(UndoDepth(), 0u);
}
}  // namespace

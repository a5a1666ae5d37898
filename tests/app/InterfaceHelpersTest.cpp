// The small helpers the interface's commands share: the scene a command
// acts on and the trace data a new project or picture clears.
#include <gtest/gtest.h>

#include "app/SceneCommands.h"
#include "conform/PictureTrace.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "tests/common/TestProject.h"

namespace {

// Checks which scene a command acts on, and what stopping the trace analysis keeps or clears. The
// tests work on state the whole process shares: the UI state, the test project's scenes and the
// picture trace block. The fixture therefore resets all three before and after each test. The
// analysis thread object is not part of that reset, so the test that uses it lowers the cancel
// flag itself.
class InterfaceHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        GetUIState() = UIState{};
        TestProject().model.scenes.clear();
        GetPictureTraceBlock() = PictureTraceBlock{};
    }
    static void AddScene(float in, float out) {
        SceneMarker scene;
        scene.inTime = in;
        scene.outTime = out;
        TestProject().model.scenes.push_back(scene);
    }
};

TEST_F(InterfaceHelpersTest, TheSceneUnderThePlayheadIsTheLaterOfOverlappingOnes) {
    AddScene(0.0f, 10.0f);
    AddScene(8.0f, 20.0f);
    AddScene(20.0f, 30.0f);
    struct Case {
        float playhead;
        int selected, expected;
    } cases[] = {
        {5.0f, -1, 0}, {9.0f, -1, 1},  {8.0f, -1, 1},  {20.0f, -1, 2},  // an out time belongs to the next
        {30.0f, -1, -1}, {-1.0f, -1, -1}, {9.0f, 0, 0}, {35.0f, 2, 2}, {9.0f, 3, 1},
    };
    // A valid selection wins over the playhead, even at 35 s where no scene lies. Selection 3 is
    // past the three scenes, so 9 s falls back to the playhead and gives scene 1.
    for (const Case& c : cases) {
        GetUIState().playheadTime = c.playhead;
        GetUIState().selectedScene = c.selected;
        EXPECT_EQ(SceneForCommand(TestProject()), c.expected) << c.playhead << " selected " << c.selected;
    }
}

TEST_F(InterfaceHelpersTest, StoppingTheTraceAnalysisKeepsIdleDataOnlyWhenAsked) {
    const auto fill = [] {
        PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
        analysis.present = true;
        analysis.frames.resize(3);
        analysis.maxCompositeEnergy = 2.0f;
    };
    fill();
    StopTraceAnalysisAndClear(true);
    EXPECT_TRUE(GetPictureTraceBlock().analysis.present);
    EXPECT_EQ(GetPictureTraceBlock().analysis.frames.size(), 3u);

    // A running analysis is stopped, joined and its data cleared even when keeping.
    TraceAnalysisThread& trace = GetTraceAnalysisThread();
    // Lowered before the thread starts, or its loop would end at once and prove nothing about the
    // stop.
    trace.cancelRequested = false;
    trace.running = true;
    trace.thread = std::thread([&trace] {
        while (!trace.cancelRequested.load()) std::this_thread::yield();
        trace.running = false;
    });
    // The thread ends only when a cancel is requested, so joining it without that request would
    // hang here.
    StopTraceAnalysisAndClear(true);
    EXPECT_FALSE(trace.thread.joinable());
    EXPECT_FALSE(GetPictureTraceBlock().analysis.present);
    EXPECT_TRUE(GetPictureTraceBlock().analysis.frames.empty());
    trace.cancelRequested = false;

    fill();
    StopTraceAnalysisAndClear(false);
    const PictureTraceAnalysis& cleared = GetPictureTraceBlock().analysis;
    EXPECT_FALSE(cleared.present);
    EXPECT_TRUE(cleared.frames.empty() && cleared.suggestions.empty());
    EXPECT_EQ(cleared.maxCompositeEnergy, 0.0f);
    // Clearing puts the defaults back rather than zeros: both of these start at 1.
    EXPECT_EQ(cleared.spareA, 1.0f);
    EXPECT_EQ(cleared.spareB, 1.0f);
}

}  // namespace

#include "ui/LiveRateEdit.h"

#include <gtest/gtest.h>

#include "engine/EngineCalls.h"
#include "engine/EventRenderQueue.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/ModelFixture.h"
#include "tests/common/TestProject.h"

namespace {

class LiveRateEditTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        model().events.resize(2);
        GetEventRenderQueue().liveRateEvent.store(-1);
        headless::CreateContext();
        FinishLiveRateEdit(TestProject());  // forgets what an earlier test left
    }
    void TearDown() override {
        GetEventRenderQueue().liveRateEvent.store(-1);
        FinishLiveRateEdit(TestProject());
        ImGui::DestroyContext();
        ModelFixture::TearDown();
    }
    // One frame with a pitch control under the pointer; the live edit is made
    // while the control is held, as a drag does.
    void Frame(int editEvent = -1) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("panel");
        ImGui::Button("##pitch", ImVec2(100, 40));
        if (editEvent >= 0 && ImGui::IsItemActive()) GetEventRenderQueue().liveRateEvent.store(editEvent);
        ImGui::End();
        ImGui::EndFrame();
        FinishLiveRateEdit(TestProject());
    }
    static void Press(bool down) { headless::MouseAt(ImVec2(50, 40), down); }
};

TEST_F(LiveRateEditTest, EndingAPitchDragRerendersItsEventOnce) {
    EngineCallRecorder recorder;
    Press(false);
    Frame();
    Press(true);
    for (int i = 0; i < 4; ++i) Frame(1);
    EXPECT_TRUE(recorder.log.staleEventBlocks.empty()) << "nothing while the drag goes on";
    EXPECT_EQ(GetEventRenderQueue().liveRateEvent.load(), 1);
    Press(false);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(recorder.log.staleEventBlocks, (std::vector<int>{1}));
    EXPECT_EQ(GetEventRenderQueue().liveRateEvent.load(), -1);
}

TEST_F(LiveRateEditTest, NothingPendingOrAGoneEventRendersNothing) {
    EngineCallRecorder recorder;
    Press(false);
    Frame();
    Frame();
    EXPECT_TRUE(recorder.log.staleEventBlocks.empty());
    // An edit made without a held control ends at once; an index that no
    // longer names an event is only cleared.
    GetEventRenderQueue().liveRateEvent.store(5);
    Frame();
    EXPECT_TRUE(recorder.log.staleEventBlocks.empty());
    EXPECT_EQ(GetEventRenderQueue().liveRateEvent.load(), -1);
    GetEventRenderQueue().liveRateEvent.store(0);
    Frame();
    EXPECT_EQ(recorder.log.staleEventBlocks, (std::vector<int>{0}));
}

}  // namespace

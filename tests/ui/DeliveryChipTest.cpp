/*
 * Draws the delivery chip in headless ImGui frames and checks its text, its visibility, its
 * warning colour and how clicks and Esc switch the delivery view. The fixture fills the global
 * plan state with an applying plan before each test and clears it afterwards. What the chip does
 * is read back from that state, from the adopted hash of the fold render and from the mixer, while
 * what it draws is read from the vertices it adds.
 */
#include "ui/export/DeliveryChip.h"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "core/InterfaceClock.h"
#include "delivery/FoldRender.h"
#include "delivery/fit/DeliveryPlanUpkeep.h"
#include "engine/AudioMixerState.h"
#include "tests/platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/ThemePalette.h"
#include "tests/common/TestProject.h"

namespace {

// The click test moves this on and SetUp does not put it back, so expected times have to be worked
// out from it, not from 50.
double g_chipNow = 50.0;

class DeliveryChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        SetInterfaceClock([] { return g_chipNow; });
        DeliveryPlanState& plan = GetDeliveryPlanState();
        plan.planValid = true;
        plan.planApplies = true;
        plan.sessionTracks = 3;
        plan.deliveryTracks = 2;
        plan.foldCount = 1;
        plan.unfitCount = 0;
        plan.deliveryView = false;
        // Plan and fold render start with the same hash, so a test can see which of the two gets
        // reset.
        plan.deliveryLayoutHash = 77;
        GetFoldRender().adoptedHash = 77;
    }
    void TearDown() override {
        SetInterfaceClock(nullptr);
        GetDeliveryPlanState() = DeliveryPlanState{};
        GetFoldRender().adoptedHash = -1;
        ImGui::DestroyContext();
    }
    // One frame with the chip at (20, 20); the draw list's vertex count
    // before the chip goes to `from`.
    void Frame(int* from = nullptr) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        // The window may already have put vertices into the list; counting from here leaves the
        // chip's alone.
        if (from) *from = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        DrawDeliveryChip(TestProject(), 80.0f, 20.0f);
        if (from) drawn = drawrec::ShapesFrom(*ImGui::GetWindowDrawList(), *from);
        ImGui::End();
        ImGui::Render();
    }
    std::vector<drawrec::Shape> drawn;
    int from_ = 0;
};

// Layers that do not fit take the place of the folds: 3 folds and 2 misfits give only "2 won't
// fit". With neither, the second part is dropped, and a count of 1 takes the singular.
TEST(DeliveryChipSummaryTest, TellsHowTheSessionMapsOntoTheDelivery) {
    struct Case {
        int session, delivery, folds, unfit;
        const char* text;
    } cases[] = {
        {3, 2, 1, 0, "3 \xE2\x86\x92 2 tracks, 1 fold"},
        {5, 2, 3, 2, "5 \xE2\x86\x92 2 tracks, 2 won't fit"},
        {2, 1, 0, 0, "2 \xE2\x86\x92 1 track"},
        {4, 4, 2, 0, "4 \xE2\x86\x92 4 tracks, 2 folds"},
        {4, 1, 0, 1, "4 \xE2\x86\x92 1 track, 1 won't fit"},
    };
    for (const Case& c : cases) EXPECT_EQ(DeliveryChipSummary(c.session, c.delivery, c.folds, c.unfit), c.text);
}

TEST_F(DeliveryChipTest, ShownOnlyWhileAPlanApplies) {
    // Measuring text needs ImGui's current font, which is set once a frame has begun.
    ImGui::NewFrame();
    EXPECT_GT(DeliveryChipWidth(10.0f), 0.0f);
    GetDeliveryPlanState().planApplies = false;
    EXPECT_EQ(DeliveryChipWidth(10.0f), 0.0f);
    ImGui::EndFrame();
    int from = 0;
    Frame(&from);
    EXPECT_TRUE(drawn.empty());
}

TEST_F(DeliveryChipTest, LayersThatDidNotFitTurnTheTextToTheWarningColour) {
    const uint32_t warning = GetThemePalette().warning;
    auto hasWarning = [&] {
        for (const drawrec::Shape& s : drawn)
            if (s.colour == warning) return true;
        return false;
    };
    Frame(&from_);
    EXPECT_FALSE(hasWarning());
    // Nothing else changes between the two frames, so the colour must come from this count.
    GetDeliveryPlanState().unfitCount = 2;
    Frame(&from_);
    EXPECT_TRUE(hasWarning());
}

TEST_F(DeliveryChipTest, TwoQuickClicksSwitchThePreviewOnAndOff) {
    DeliveryPlanState& plan = GetDeliveryPlanState();
    AudioMixerState& mixer = TestProject().mixer;
    auto frame = [this] { Frame(); };
    // 20 + 80 / 2 and 20 + 20 / 2: the middle of the chip.
    headless::Click(ImVec2(60, 30), frame);
    EXPECT_TRUE(plan.deliveryView);
    EXPECT_DOUBLE_EQ(plan.rebuildAt, g_chipNow + 0.4);
    EXPECT_EQ(GetFoldRender().adoptedHash, 77);
    mixer.foldActive = true;
    // The second click comes before the rebuild set for 0.4 s and must count as a click of its
    // own.
    g_chipNow += 0.1;
    headless::Click(ImVec2(60, 30), frame);
    EXPECT_FALSE(plan.deliveryView);
    EXPECT_FALSE(mixer.foldActive);  // the voices were cleared
    EXPECT_EQ(plan.deliveryLayoutHash, 77) << "the plan itself stays";
    EXPECT_EQ(GetFoldRender().adoptedHash, -1) << "the built key is forgotten";
}

TEST_F(DeliveryChipTest, EscLeavesTheView) {
    constexpr int kEscapeKey = 27;
    ImGuiIO& io = ImGui::GetIO();
    // Ties ImGui's Escape to a slot in KeysDown, so the test can press it.
    io.KeyMap[ImGuiKey_Escape] = kEscapeKey;
    DeliveryPlanState& plan = GetDeliveryPlanState();
    plan.deliveryView = true;
    TestProject().mixer.foldActive = true;
    // A frame without the key shows that drawing alone does not leave the view.
    Frame();
    EXPECT_TRUE(plan.deliveryView);
    io.KeysDown[kEscapeKey] = true;
    Frame();
    io.KeysDown[kEscapeKey] = false;
    EXPECT_FALSE(plan.deliveryView);
    EXPECT_FALSE(TestProject().mixer.foldActive);
    Frame();
    EXPECT_FALSE(plan.deliveryView) << "Esc does not turn it back on";
}

} // namespace

// The Scatter voice editor in real toolkit frames without a window: the
// attack and voice switches, the weight column's drag and its one rebuild,
// and the parameter fields' values, limits and formats.
#include "ui/events/ScatterVoiceEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "ModelFixture.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// Checks the voice editor at two levels: the parameter tables as plain data, and the editor itself
// through simulated clicks and drags. The fixture draws the editor and its parameters at a fixed
// place for a single two-second event. The button helpers work out where to click from the same
// font and style measures as the layout, so a change to the editor's spacing must be followed
// there. Tests then read the event, the undo depth and the rebuilds asked for.
std::string ScatterShown(const ScatterField& f, float value, bool narrow) {
    char text[32];
    std::snprintf(text, sizeof text, narrow ? f.narrow : f.wide, value * f.scale);
    return text;
}

// Shown values are stored values times the field's scale. Bounce reads 100% at a stored 0.9, so
// typing 50 stores 0.45. Length is held between 0.02 and 4 seconds, and a value that is not a
// number falls to the lower limit instead of passing through.
TEST(ScatterFieldsTest, ValuesLimitsAndFormats) {
    const ScatterField* fall = ScatterFieldsForVoice(0);
    const ScatterField& bounce = fall[1];
    EXPECT_EQ(ScatterShown(bounce, 0.9f, false), "Bounce 100%");
    EXPECT_EQ(ScatterShown(bounce, 0.9f, true), "100%");
    EXPECT_NEAR(ScatterFieldStore(bounce, 50.0f), 0.45f, 0.001f);
    const ScatterField& length = fall[3];
    EXPECT_EQ(ScatterFieldStore(length, 10.0f), 4.0f);
    EXPECT_EQ(ScatterFieldStore(length, 0.0f), 0.02f);
    EXPECT_EQ(ScatterFieldStore(length, std::numeric_limits<float>::quiet_NaN()), 0.02f);
    EXPECT_EQ(ScatterShown(length, 0.5f, false), "0.50 s");
    EXPECT_EQ(ScatterShown(length, 0.5f, true), "0.50");

    const char* fallNames[] = {"Throw", "Bounce", "Float", "Length"};
    const char* swarmNames[] = {"Life", "Float", "Speed", "Length"};
    const ScatterField* swarm = ScatterFieldsForVoice(1);
    // Fields are found by position, so their order in both tables matters.
    for (int i = 0; i < kScatterFieldCount; ++i) {
        EXPECT_STREQ(fall[i].name, fallNames[i]);
        EXPECT_STREQ(swarm[i].name, swarmNames[i]);
    }
    // Both voices have a field called Float, but each points to its own member of the event, so
    // editing one leaves the other alone.
    EXPECT_EQ(fall[2].value, &SyncEvent::scatterFloat);
    EXPECT_EQ(swarm[1].value, &SyncEvent::scatterSwarmFloat) << "Swarm's Float is its own";
    EXPECT_EQ(ScatterFieldsForVoice(7), fall) << "any voice but Swarm is Fall";

    // Out-of-range attacks are held to the nearest of 0, 1 and 2.
    EXPECT_EQ(ScatterAttackIndex(7), 2);
    EXPECT_EQ(ScatterAttackIndex(-1), 0);
    EXPECT_EQ(ScatterAttackIndex(1), 1);
}

class ScatterVoiceEditorTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        SyncEvent e;
        e.shape = ShapeScatter;
        e.duration = 2.0f;
        model().events.push_back(e);
        // One frame up front, so the window exists before the first click and the font and style
        // can be measured for the button places.
        Frame();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        ModelFixture::TearDown();
    }
    void Frame() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 320));
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        DrawScatterVoiceEditor(TestProject(), e(), 0, ImGui::GetWindowDrawList(), kPos, kSize, 1.0f);
        DrawScatterParams(TestProject(), e(), 0, ImVec2(kPos.x, kPos.y + kSize.y + 10.0f), kSize.x);
        ImGui::End();
        ImGui::Render();
    }
    void Click(ImVec2 at) { headless::Click(at, [this] { Frame(); }); }
    // The plot begins after the weight column and one item spacing. With a 13-pixel font and a
    // spacing of 8 that is 20 + 16.25 + 8, rounded to 44.
    static float PlotLeft() {
        return std::round(kPos.x + std::max(14.0f, 1.25f * ImGui::GetFontSize()) + ImGui::GetStyle().ItemSpacing.x);
    }
    // The widest of the three labels sets the width, so the centre stays put whichever label is
    // showing. The right edge is 20 + 360 - 4 = 376.
    static ImVec2 AttackButton() {
        float widest = 0.0f;
        for (const char* t : {"Auto", "Sharp", "Soft"}) widest = std::max(widest, ImGui::CalcTextSize(t).x);
        const float right = kPos.x + kSize.x - 4.0f;
        return ImVec2(right - (widest + 8.0f) * 0.5f, kPos.y + 3.0f + ImGui::GetFontSize() * 0.5f);
    }
    // Steps over the Fall button, its text plus 8, and the gap of 2, then 10 pixels into Swarm.
    static ImVec2 SwarmButton() {
        const float fall = ImGui::CalcTextSize("Fall").x + 8.0f;
        return ImVec2(PlotLeft() + 4.0f + fall + 2.0f + 10.0f, kPos.y + 3.0f + ImGui::GetFontSize() * 0.5f);
    }
    static SyncEvent& e() { return model().events[0]; }
    static inline const ImVec2 kPos{20.0f, 20.0f};
    static inline const ImVec2 kSize{360.0f, 140.0f};
};

// The stored value is clamped before the step: 7 counts as 2 and wraps to 0, and -1 counts as 0
// and goes to 1. Stepping the raw values modulo 3 would give 2 and 0 instead.
TEST_F(ScatterVoiceEditorTest, TheAttackSwitchStepsFromItsClampedValue) {
    e().scatterAttack = 7;  // shows "Soft"
    Click(AttackButton());
    EXPECT_EQ(e().scatterAttack, 0);
    EXPECT_EQ(UndoDepth(), 1u);
    EXPECT_EQ(rebuilds_, 1) << "re-rendered at once";
    e().scatterAttack = -1;  // shows "Auto"
    Click(AttackButton());
    EXPECT_EQ(e().scatterAttack, 1);
}

TEST_F(ScatterVoiceEditorTest, TheVoiceSwitchTakesOnlyTheOtherVoice) {
    Click(SwarmButton());
    EXPECT_EQ(e().scatterVoice, 1);
    EXPECT_EQ(UndoDepth(), 1u);
    // The same click again must add neither an undo step nor a rebuild.
    Click(SwarmButton());
    EXPECT_EQ(UndoDepth(), 1u) << "the selected voice takes no click";
    EXPECT_EQ(rebuilds_, 1);
}

// Pulls the weight from inside the column to 30 pixels above the editor, where it is held at 1.
// The whole curve takes that value, the earlier offset is cleared and the event is unlocked. The
// build request waits for the release, so one drag costs one rebuild and one undo step.
TEST_F(ScatterVoiceEditorTest, DraggingTheWeightToTheTopSetsTheCurveAndRebuildsOnRelease) {
    e().locked = true;
    e().weightOffset = 0.3f;
    const ImVec2 column(kPos.x + 5.0f, kPos.y + 100.0f);
    // A frame with the button up comes first, so that the column is hovered when the press
    // arrives.
    headless::MouseAt(column, false);
    Frame();
    headless::MouseAt(column, true);
    Frame();
    headless::MouseAt(ImVec2(column.x, kPos.y - 30.0f), true);
    Frame();
    for (float v : e().weight) ASSERT_EQ(v, 1.0f);
    EXPECT_EQ(e().weightCenter, 1.0f);
    EXPECT_EQ(e().weightOffset, 0.0f);
    EXPECT_FALSE(e().locked);
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestNone) << "nothing is rebuilt while held";
    // Released where the drag ended, outside the column: the item pressed keeps the mouse until
    // the button goes up.
    headless::MouseAt(ImVec2(column.x, kPos.y - 30.0f), false);
    Frame();
    EXPECT_EQ(GetUIState().buildRequest.kind, BuildRequestEvent);
    EXPECT_EQ(GetUIState().buildRequest.eventIdx, 0);
    EXPECT_TRUE(ProjectModified());
    EXPECT_EQ(UndoDepth(), 1u);
}

}  // namespace

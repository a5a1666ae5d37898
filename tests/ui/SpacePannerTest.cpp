// The surround panner: speaker gains, where the puck and its shadow go, and
// the widget's input in real toolkit frames without a window.
#include "ui/events/SpacePanner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "edits/ProjectContext.h"
#include "tests/common/TestProject.h"

namespace {

// Positions of the speakers in the array that PannerSpeakerGains returns. The tests rely on this
// order.
constexpr int kL = 0, kC = 1, kR = 2, kLs = 3, kRs = 4;
constexpr float kPanNaN = std::numeric_limits<float>::quiet_NaN();

// Pan (0, 1) is the front centre and (0, 0) the middle of the room. Even in the middle the centre
// speaker stays the loudest, while the other four share one gain.
TEST(SpacePannerGainsTest, CentreFrontAndRoomCentre) {
    const auto front = PannerSpeakerGains(0.0f, 1.0f);
    for (int i : {kL, kR, kLs, kRs}) EXPECT_GT(front[kC], front[i]) << i;
    EXPECT_FLOAT_EQ(front[kL], front[kR]);

    const auto middle = PannerSpeakerGains(0.0f, 0.0f);
    for (int i : {kL, kR, kLs, kRs}) {
        EXPECT_GT(middle[kC], middle[i]) << i;
        EXPECT_NEAR(middle[i], middle[kL], 1e-6f) << i;
    }
}

TEST(SpacePannerGainsTest, SquaresSumToOneAndNonNumbersCountAsMinusOne) {
    struct Case {
        float x, y;
    };
    // Besides points inside the room there are ones far outside, such as (5, -9), and ones that
    // are not numbers. The total power must be 1 for all of them.
    const Case cases[] = {{0, 1}, {0, 0}, {-1, -1}, {1, -1}, {0.3f, -0.7f}, {5, -9}, {kPanNaN, 0.5f}, {kPanNaN, kPanNaN}};
    for (const Case& c : cases) {
        const auto g = PannerSpeakerGains(c.x, c.y);
        float sum = 0.0f;
        // Power goes with the square of the gain, so moving the puck does not change the overall
        // loudness.
        for (float v : g) sum += v * v;
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << c.x << ", " << c.y;
    }
    // The arrays are compared exactly: a value that is not a number has to behave just like -1 on
    // that axis, without touching the other axis.
    EXPECT_EQ(PannerSpeakerGains(kPanNaN, kPanNaN), PannerSpeakerGains(-1.0f, -1.0f));
    EXPECT_EQ(PannerSpeakerGains(kPanNaN, 0.5f), PannerSpeakerGains(-1.0f, 0.5f));
    // Both axes at -1 is the rear left corner, so the left surround speaker must lead.
    const auto rear = PannerSpeakerGains(kPanNaN, kPanNaN);
    for (int i : {kL, kC, kR, kRs}) EXPECT_GT(rear[kLs], rear[i]);
}

TEST(SpacePannerGeometryTest, PuckStaysInsideAndHeightShapesItsShadow) {
    const ImVec2 c(200.0f, 150.0f);
    const float radius = 100.0f;  // glyph 11: the square's half-size is 89
    const PannerGeometry low = ComputePannerGeometry(c, radius, false, 1.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(low.half, 89.0f);
    EXPECT_FLOAT_EQ(low.centre.x, 200.0f) << "no fader, no shift";
    // A tenth of the half-size, 89 / 10. The puck's radius, its margin and its shadow offset are
    // all expressed in it.
    const float q = 8.9f;
    EXPECT_FLOAT_EQ(low.puckBase, q);
    // At full pan the puck's centre stops q + 3.5 inside the edge: 200 + 89 - 8.9 - 3.5 = 276.6.
    // Front is up on the screen, so y is taken off the centre instead: 150 - 89 + 8.9 + 3.5 =
    // 73.4.
    EXPECT_FLOAT_EQ(low.puck.x, 200.0f + 89.0f - q - 3.5f);
    EXPECT_FLOAT_EQ(low.puck.y, 150.0f - 89.0f + q + 3.5f);
    EXPECT_FLOAT_EQ(low.shadow.x - low.puck.x, 1.0f);
    EXPECT_FLOAT_EQ(low.shadow.y - low.puck.y, 1.5f);
    // The radius grows with height, from 0.6 q = 5.34 at the floor to q = 8.9 at the top.
    EXPECT_FLOAT_EQ(low.puckRadius, 0.6f * q);

    const PannerGeometry high = ComputePannerGeometry(c, radius, true, -1.0f, -1.0f, 1.0f);
    EXPECT_FLOAT_EQ(high.centre.x, 191.0f) << "the fader moves the square 9 units left";
    EXPECT_FLOAT_EQ(high.puckRadius, q) << "the largest puck";
    // Height pushes the shadow away from the puck: 1.6 * 8.9 + 1 = 15.24 at the top against 1 at
    // the floor.
    EXPECT_FLOAT_EQ(high.shadow.x - high.puck.x, 1.6f * q + 1.0f);
    EXPECT_GT(high.shadowRadius, low.shadowRadius);
    const PannerGeometry odd = ComputePannerGeometry(c, radius, false, kPanNaN, 0.0f, kPanNaN);
    EXPECT_FLOAT_EQ(odd.puck.x, 200.0f - 89.0f + q + 3.5f) << "pan that is not a number is -1";
    EXPECT_FLOAT_EQ(odd.puckRadius, 0.6f * q) << "height that is not a number is 0";
}

// The widget alone in a fixed window, with its callbacks recorded.
class SpacePannerWidgetTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        headless::MouseAway();
        // The undo stack belongs to the shared test project. It is emptied before and after each
        // test, so the counts start at 0 and no snapshot reaches the next test.
        TestProject().history.undoStack.clear();
    }
    void TearDown() override {
        ImGui::DestroyContext();
        TestProject().history.undoStack.clear();
    }
    void Frame(bool withHeight, bool rightDown = false) {
        // The button state has to be set before NewFrame, which compares it with the previous
        // frame to find clicks. A right click therefore takes a frame with the button down and
        // then one with it up.
        ImGui::GetIO().MouseDown[1] = rightDown;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 500));
        ImGui::Begin("Panner", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        SpacePannerInput in;
        in.centre = kCentre;
        in.radius = 150.0f;
        in.id = "##testpan";
        // The callbacks take the step a press hands them, as the inspector's edits do.
        in.onSetPan = [this](float x, float y, UndoStep undo) {
            // A snapshot is taken just when the widget asks for one, so the size of the undo stack
            // counts presses, not reported values.
            if (undo == UndoStep::Take) PushUndoStep(TestProject());
            pans_.push_back(ImVec2(x, y));
        };
        in.onReset = [this] { ++resets_; };
        // The height callback is what turns the fader on. Without it the square stays centred.
        if (withHeight)
            in.onSetHeight = [this](float h, UndoStep undo) {
                if (undo == UndoStep::Take) PushUndoStep(TestProject());
                heights_.push_back(h);
            };
        DrawSpacePanner(in);
        ImGui::End();
        ImGui::Render();
    }
    const ImVec2 kCentre{300.0f, 250.0f};
    ProjectModel model_;
    std::vector<ImVec2> pans_;
    std::vector<float> heights_;
    int resets_ = 0;
};

TEST_F(SpacePannerWidgetTest, WithoutAHeightCallbackTheSquareStaysCentredAndHasNoFader) {
    headless::MouseAt(ImVec2(kCentre.x + 30.0f, kCentre.y), false);
    Frame(false);
    Frame(false);
    EXPECT_TRUE(pans_.empty()) << "hovering alone reports nothing";
    headless::Click(kCentre, [this] { Frame(false); });
    ASSERT_FALSE(pans_.empty());
    EXPECT_FLOAT_EQ(pans_.back().x, 0.0f);
    EXPECT_FLOAT_EQ(pans_.back().y, 0.0f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u) << "one press, one snapshot";

    // Where the fader would stand nothing answers, not even to a right click.
    const PannerGeometry geo = ComputePannerGeometry(kCentre, 150.0f, false, 0, 1, 0);
    // With a fader, its strip would begin 8 units right of the square, so a point 12 units out
    // would lie on it.
    const ImVec2 faderSpot(geo.centre.x + geo.half + 12.0f, geo.centre.y);
    headless::MouseAt(faderSpot, false);
    Frame(false);
    Frame(false, true);
    Frame(false);
    // ImGui gives its first tooltip window this name, so finding none shows that no tooltip came
    // up in these frames.
    EXPECT_EQ(ImGui::FindWindowByName("##Tooltip_00"), nullptr);
    EXPECT_EQ(resets_, 0);
    EXPECT_EQ(TestProject().history.undoStack.size(), 1u);
}

TEST_F(SpacePannerWidgetTest, WithTheFaderTheSquareMovesLeftAndTheFaderSetsHeight) {
    // Clicks the widget's centre, not the square's, so the shift to the left shows up as a small
    // pan to the right.
    headless::Click(kCentre, [this] { Frame(true); });
    ASSERT_FALSE(pans_.empty());
    const PannerGeometry geo = ComputePannerGeometry(kCentre, 150.0f, true, 0, 1, 0);
    EXPECT_NEAR(pans_.back().x, 9.0f / geo.half, 1e-5f) << "the square's centre lies 9 units left";

    const float S = geo.centre.x + geo.half + 8.0f;
    const float top = geo.centre.y - geo.half;
    headless::Click(ImVec2(S + 5.0f, top + geo.half * 0.5f), [this] { Frame(true); });
    ASSERT_FALSE(heights_.empty());
    // The fader is 1 at the top and 0 at the bottom over a length of twice the half-size. Half a
    // half-size down is a quarter of the way, which gives 0.75.
    EXPECT_NEAR(heights_.back(), 0.75f, 0.01f);
    EXPECT_EQ(TestProject().history.undoStack.size(), 2u);
    // Close to the top, where the position itself would mean a height near 1. A result of 0 can
    // then come only from the right click.
    headless::MouseAt(ImVec2(S + 5.0f, top + 10.0f), false);
    Frame(true);
    Frame(true, true);
    Frame(true);
    EXPECT_EQ(heights_.back(), 0.0f) << "a right click on the fader sets height 0";
    EXPECT_EQ(TestProject().history.undoStack.size(), 3u);
    // A right click on the fader changes the height alone and must not reset the pan too.
    EXPECT_EQ(resets_, 0);
}

}  // namespace

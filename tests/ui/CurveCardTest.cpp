// The curve card in real toolkit frames without a window: its sampling,
// painting through the display mapping, the drag it hands back without Alt,
// and the stroke's undo step and smoothing.
#include "ui/events/CurveCard.h"

#include <gtest/gtest.h>

#include "ModelFixture.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/common/TestProject.h"

namespace {

// A part step counts as a whole segment: 359 / 2 = 179.5 gives 180. Widths 1 and 0 still give one
// segment, not none.
TEST(CurveCardSamplingTest, StepsAndSegmentsByWidth) {
    const struct {
        float width;
        float step;
        int segments;
    } cases[] = {{200.0f, 2.0f, 100}, {359.0f, 2.0f, 180}, {1200.0f, 10.0f, 120}, {1.0f, 2.0f, 1}, {0.0f, 2.0f, 1}};
    for (const auto& c : cases) {
        float step = 0.0f;
        EXPECT_EQ(CurveCardSegments(c.width, &step), c.segments) << c.width;
        EXPECT_EQ(step, c.step) << c.width;
    }
    // The shown value is turned back with (shown - offset) / scale and held to 0..1: (1 - 0.25) /
    // 0.5 = 1.5 becomes 1, and (0 - 0.25) / 0.5 = -0.5 becomes 0.
    EXPECT_EQ(CurveCardPaintValue(1.0f, 0.25f, 0.5f), 1.0f);
    EXPECT_EQ(CurveCardPaintValue(0.0f, 0.25f, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(CurveCardPaintValue(0.5f, 0.25f, 0.5f), 0.5f);
    EXPECT_FLOAT_EQ(CurveCardPaintValue(0.7f, 0.5f, 0.0f), 0.7f) << "no scale: the shown value";
}

class CurveCardTest : public ModelFixture {
protected:
    void SetUp() override {
        ModelFixture::SetUp();
        headless::CreateContext();
        headless::MouseAway();
        // The stroke under way is global state, so it is reset on both sides of a test; one left
        // active would carry over into the next.
        GetCurveCardStroke() = CurveCardStroke{};
        curve_.fill(0.5f);
    }
    void TearDown() override {
        ImGui::DestroyContext();
        GetCurveCardStroke() = CurveCardStroke{};
        ModelFixture::TearDown();
    }
    // Draws the card once in a full frame and returns what DrawCurveCard reports. Mouse and Alt
    // have to be set before NewFrame, where ImGui takes in its input.
    bool Frame(bool alt = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyAlt = alt;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        // Without NoMove, a drag on the card could move the window under the mouse.
        ImGui::Begin("Inspector", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        args_.pos = kPos;
        args_.size = kSize;
        args_.drawList = ImGui::GetWindowDrawList();
        args_.dragOut = &drag_;
        const bool painted = DrawCurveCard(TestProject(), "##cI", curve_, args_);
        ImGui::End();
        ImGui::Render();
        return painted;
    }
    // x of curve point i on the card's graph (close enough for a brush).
    float PointX(int i) const { return kPos.x + 4.0f + (kSize.x - 8.0f) * static_cast<float>(i) / 255.0f; }
    // With this place and size the graph is 292 wide for 255 steps, about 1.15 per point: point
    // 100 lies at 24 + 292 x 100 / 255 = 138.5.
    const ImVec2 kPos{20.0f, 20.0f};
    const ImVec2 kSize{300.0f, 120.0f};
    EventCurve curve_{};
    CurveCardArgs args_;
    float drag_ = 0.0f;
};

TEST_F(CurveCardTest, PaintingStoresTheValueShownUnderTheMouse) {
    args_.offset = 0.25f;
    args_.scale = 0.5f;
    // A frame with the button up comes first, so that the next one sees a fresh press on the card.
    headless::MouseAt(ImVec2(PointX(100), kPos.y + 1.0f), false);
    Frame(true);
    headless::MouseAt(ImVec2(PointX(100), kPos.y + 1.0f), true);
    EXPECT_TRUE(Frame(true));
    EXPECT_EQ(GetCurveCardStroke().lastV, 1.0f) << "the top shows 0.75 and paints 1";
    EXPECT_GT(curve_[100], 0.9f);
    // The button stays down, so this belongs to the same stroke and must not add a second undo
    // step.
    headless::MouseAt(ImVec2(PointX(100), kPos.y + kSize.y - 1.0f), true);
    EXPECT_TRUE(Frame(true));
    EXPECT_EQ(GetCurveCardStroke().lastV, 0.0f) << "the bottom shows 0.25 and paints 0";
    EXPECT_LT(curve_[100], 0.2f);
    EXPECT_EQ(UndoDepth(), 1u) << "one step per stroke";
    headless::MouseAt(ImVec2(PointX(100), kPos.y + kSize.y - 1.0f), false);
    EXPECT_FALSE(Frame(true));
    EXPECT_FALSE(GetCurveCardStroke().active);
}

TEST_F(CurveCardTest, HoldingWithoutAltHandsTheMovementToTheCaller) {
    headless::MouseAt(ImVec2(PointX(50), kPos.y + 60.0f), false);
    Frame();
    headless::MouseAt(ImVec2(PointX(50), kPos.y + 60.0f), true);
    Frame();
    headless::MouseAt(ImVec2(PointX(50), kPos.y + 67.0f), true);
    EXPECT_FALSE(Frame());
    // 67 - 60: the vertical movement since the press.
    EXPECT_FLOAT_EQ(drag_, 7.0f);
    for (float v : curve_) ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(UndoDepth(), 0u);

    // The button is still held from before, so painting takes over without a new press and without
    // Alt.
    args_.paintWithoutAlt = true;  // draw mode
    headless::MouseAt(ImVec2(PointX(50), kPos.y + 1.0f), true);
    EXPECT_TRUE(Frame());
    EXPECT_GT(curve_[50], 0.9f);
    args_.readOnly = true;
    // Set back to the middle, so that any painting at the top would show. Read-only has to win
    // although Alt and draw mode both ask for painting.
    curve_[50] = 0.5f;
    headless::MouseAt(ImVec2(PointX(50), kPos.y + 1.0f), true);
    EXPECT_FALSE(Frame(true)) << "a read-only card never paints";
    EXPECT_EQ(curve_[50], 0.5f);
}

TEST_F(CurveCardTest, ReleaseSmoothsOnlyThePaintedRange) {
    // Alternating 0 and 1 is as rough as a curve can be, so smoothing past the painted range would
    // change those points visibly.
    for (size_t i = 0; i < curve_.size(); ++i) curve_[i] = i % 2 ? 1.0f : 0.0f;
    const EventCurve before = curve_;
    headless::MouseAt(ImVec2(PointX(30), kPos.y + 60.0f), false);
    Frame(true);
    headless::MouseAt(ImVec2(PointX(30), kPos.y + 60.0f), true);
    Frame(true);
    headless::MouseAt(ImVec2(PointX(40), kPos.y + 60.0f), true);
    Frame(true);
    // Copied while the button is down, because the release ends the stroke and the range is still
    // needed for the comparison.
    const CurveCardStroke stroke = GetCurveCardStroke();
    ASSERT_LE(stroke.lowest, stroke.highest);
    const EventCurve painted = curve_;
    headless::MouseAt(ImVec2(PointX(40), kPos.y + 60.0f), false);
    Frame(true);
    // One changed point inside the range is enough; outside it, every point has to equal the curve
    // from before the stroke.
    bool smoothed = false;
    for (int i = 0; i < kCurvePoints; ++i) {
        if (i < stroke.lowest || i > stroke.highest)
            EXPECT_EQ(curve_[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << i;
        else
            smoothed = smoothed || curve_[static_cast<size_t>(i)] != painted[static_cast<size_t>(i)];
    }
    EXPECT_TRUE(smoothed);
    EXPECT_EQ(UndoDepth(), 1u);
}

}  // namespace

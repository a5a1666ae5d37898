// Key buttons and segment strips over real toolkit frames without a window.
#include <gtest/gtest.h>

#include <vector>

#include "imgui.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/KeyButtons.h"

namespace {

using drawrec::Find;
using drawrec::InFrame;
using drawrec::Shape;
using drawrec::ShapesFrom;

// Each test gets a context of its own, so the style, framebuffer scale and mouse position that one
// test sets end with it.
class KeyButtonsTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::GetStyle().AntiAliasedFill = false;  // vertices on the exact edges
        headless::MouseAway();
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

// Alpha is the topmost byte of a packed colour, so the shift alone leaves 0 to 255 and no mask is
// needed.
uint32_t AlphaOf(uint32_t c) { return c >> IM_COL32_A_SHIFT; }

// The two passes check different things. Without anti-aliasing the vertices lie on y 20 and y 40
// and must carry the exact end colours. With it, every vertex outside the box must have alpha 0,
// and at least one must exist, or the fringe check would pass on nothing.
TEST_F(KeyButtonsTest, GradientRunsFromTopToBottomAndKeepsTheFringeClear) {
    const uint32_t top = IM_COL32(200, 100, 0, 255), bottom = IM_COL32(0, 100, 200, 55);
    for (bool antiAliased : {false, true}) {
        ImGui::GetStyle().AntiAliasedFill = antiAliased;
        InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            FillRoundedVerticalGradient(dl, ImVec2(10, 20), ImVec2(50, 40), top, bottom, 3.0f);
            int topSeen = 0, bottomSeen = 0, outside = 0;
            for (int i = from; i < dl->VtxBuffer.Size; ++i) {
                const ImDrawVert& v = dl->VtxBuffer[i];
                if (v.pos.y < 20.0f || v.pos.y > 40.0f || v.pos.x < 10.0f || v.pos.x > 50.0f) {
                    EXPECT_EQ(AlphaOf(v.col), 0u) << v.pos.x << "," << v.pos.y;  // the fringe stays clear
                    ++outside;
                }
                // The comparison yields 0 or 1, so the sum counts matching vertices.
                topSeen += v.pos.y == 20.0f && v.col == top;
                bottomSeen += v.pos.y == 40.0f && v.col == bottom;
            }
            if (antiAliased) {
                EXPECT_GT(outside, 0);
            } else {
                EXPECT_GT(topSeen, 0);
                EXPECT_GT(bottomSeen, 0);
            }
        });
    }
}

TEST_F(KeyButtonsTest, KeyPressesOnlyWhileEnabledAndSinksWhileHeld) {
    const KeyCapTable& dark = KeyCapPalette(true);
    // Draws one frame with the button over x 20 to 60 and y 30 to 50, so the mouse at (30, 40) is
    // inside. Both outputs are overwritten each time, and pointers into the old shapes are stale
    // after the next call.
    auto frame = [&](bool enabled, bool* pressed, std::vector<Shape>* shapes) {
        InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            *pressed = DrawKeyButton("##k", ImVec2(20, 30), ImVec2(40, 20), "Go", false, enabled, 1);
            *shapes = ShapesFrom(*dl, from);
        });
    };
    bool pressed = false;
    std::vector<Shape> shapes;
    frame(true, &pressed, &shapes);
    const Shape* face = Find(shapes, dark[kCapFace]);
    ASSERT_NE(face, nullptr);
    EXPECT_FLOAT_EQ(face->min.y, 31.0f);  // one device pixel inside the body

    // Down and then up over the button, a frame for each: the press is reported in the release
    // frame.
    headless::MouseAt(ImVec2(30, 40), true);
    frame(true, &pressed, &shapes);
    const Shape* heldFace = Find(shapes, dark[kCapFaceHeld]);
    ASSERT_NE(heldFace, nullptr);
    EXPECT_FLOAT_EQ(heldFace->min.y, 30.0f);  // sunk by one pixel
    EXPECT_NE(Find(shapes, dark[kCapDropShadowHeld]), nullptr);
    headless::MouseAt(ImVec2(30, 40), false);
    frame(true, &pressed, &shapes);
    EXPECT_TRUE(pressed);

    // The same down and up that pressed the enabled button. Release comes last, so the shapes left
    // for the colour check show the button at rest.
    for (bool down : {true, false}) {
        headless::MouseAt(ImVec2(30, 40), down);
        frame(false, &pressed, &shapes);
        EXPECT_FALSE(pressed);
    }
    // 255 * 0.45 is 114.75 and the cast cuts it to 114; that alpha replaces the one in the palette
    // colour.
    const uint32_t fadedFace = (dark[kCapFace] & ~IM_COL32_A_MASK) | (static_cast<uint32_t>(255 * 0.45f) << 24);
    EXPECT_NE(Find(shapes, fadedFace), nullptr);
}

TEST_F(KeyButtonsTest, StripSegmentsSitInsideTheirEdgesWithDividersBetween) {
    const KeyCapTable& light = KeyCapPalette(false);
    // Two device pixels now make one unit, so a device pixel is 0.5 units in the expected
    // positions below.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    InFrame([&](ImDrawList* dl) {
        const float edges[4] = {10, 40, 70, 100};
        const int from = dl->VtxBuffer.Size;
        DrawSegmentStrip(dl, ImVec2(10, 50), 20, edges, 3, 1, -1, 0);
        const std::vector<Shape> shapes = ShapesFrom(*dl, from);
        // The first and third segments share this colour and count as one shape, so its box runs
        // from 10 + 2 to 100 - 2. The hovered middle segment has a colour and a box of its own.
        const Shape* normal = Find(shapes, light[kCapInnerLight]);
        const Shape* hovered = Find(shapes, light[kCapSegmentHovered]);
        ASSERT_NE(normal, nullptr);
        ASSERT_NE(hovered, nullptr);
        EXPECT_FLOAT_EQ(normal->min.x, 12.0f);   // the first segment: 2 in
        EXPECT_FLOAT_EQ(normal->max.x, 98.0f);   // the last one: 2 in
        EXPECT_FLOAT_EQ(normal->min.y, 52.0f);
        EXPECT_FLOAT_EQ(normal->max.y, 68.0f);
        EXPECT_FLOAT_EQ(hovered->min.x, 41.5f);  // inner edges: 1.5 in
        EXPECT_FLOAT_EQ(hovered->max.x, 68.5f);
        // Both dividers are found as one shape: its left side belongs to the edge at 40, its right
        // side to the edge at 70.
        const Shape* dark = Find(shapes, light[kCapDividerDark]);
        ASSERT_NE(dark, nullptr);
        EXPECT_FLOAT_EQ(dark->min.x, 39.5f);  // a device pixel left of each inner edge
        EXPECT_FLOAT_EQ(dark->max.x, 70.0f);
        EXPECT_NE(Find(shapes, light[kCapStripBevelTopLit]), nullptr);
    });
}

}  // namespace

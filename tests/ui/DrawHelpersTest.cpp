// The drawing primitives over a real toolkit frame without a window.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/BusyWork.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/DrawHelpers.h"
#include "ui/widgets/FrameSkin.h"

namespace {

using drawrec::Find;
using drawrec::InFrame;
using drawrec::Shape;
using drawrec::ShapesFrom;
using drawrec::Trace;

class DrawHelpersTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        // Anti-aliasing would add fringe vertices and shift edges; without it the boxes below can
        // be compared with exact coordinates.
        ImGui::GetStyle().AntiAliasedFill = false;
        ImGui::GetStyle().AntiAliasedLines = false;
        SetTheme(0);
        skinBaseColor = 0;
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_F(DrawHelpersTest, InsetWellNeedsFourPhysicalPixelsAndRoomForItsInnerShadow) {
    // At scale 2 a physical pixel is 0.5 units. A height of 1.9 is 3.8 physical pixels and draws
    // nothing; 2.0 is exactly four and draws.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    InFrame([](ImDrawList* dl) {
        // Each call notes where the list ends before it draws, so several wells can share one
        // frame and still be read apart.
        auto shapes = [dl](float height, bool active) {
            const int from = dl->VtxBuffer.Size;
            DrawInsetWell(dl, ImVec2(10, 10), ImVec2(50, 10 + height), active);
            return ShapesFrom(*dl, from);
        };
        EXPECT_TRUE(shapes(1.9f, false).empty());
        const std::vector<Shape> thin = shapes(2.0f, false);
        EXPECT_FALSE(thin.empty());
        // Top, sides and bottom: three shadow alphas, no gradient below 3 g.
        EXPECT_EQ(thin.size(), 3u);
        // An active well of 6.0 still has just the three shadows; at 6.5 the inner gradient joins
        // them as a fourth colour.
        EXPECT_EQ(shapes(6.0f, true).size(), 3u);
        const std::vector<Shape> deep = shapes(6.5f, true);
        ASSERT_EQ(deep.size(), 4u);
        const Shape* gradient = Find(deep, 0x5A000000u);
        ASSERT_NE(gradient, nullptr);
        EXPECT_FLOAT_EQ(gradient->min.y, 10.5f);   // one physical pixel under the top edge
    });
}

TEST_F(DrawHelpersTest, RaisedFaceIgnoresStrongOnALightSurface) {
    auto faces = [](bool strong) {
        // The trace holds the position and colour of every vertex, so a difference anywhere in the
        // face makes two traces unequal.
        std::vector<double> trace;
        InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            ImVec2 innerMin, innerMax;
            DrawRaisedFace(dl, ImVec2(10, 10), ImVec2(60, 30), 4.0f, 0xFF806040u, strong, &innerMin, &innerMax);
            EXPECT_EQ(innerMin.x, 12.0f);   // 1.5 in, on whole pixels at scale 1
            // Halves round up on both sides: 10 + 1.5 = 11.5 goes to 12, and 30 - 1.5 = 28.5 goes
            // to 29.
            EXPECT_EQ(innerMax.y, 29.0f);
            trace = Trace(*dl, from);
        });
        return trace;
    };
    EXPECT_NE(faces(true), faces(false));   // theme 0: a dark panel
    SetTheme(1);                             // light panel
    // Guards the premise: if theme 1 had a dark panel, the comparison below would say nothing
    // about light surfaces.
    ASSERT_GE(ColorLuminance(GetThemePalette().panelBg), 0.5f);
    EXPECT_EQ(faces(true), faces(false));
}

TEST_F(DrawHelpersTest, PillTableFollowsThePaletteChoice) {
    struct Case {
        int theme, palette;
        bool dark;
    };
    // Palettes 0 and 2 take the light table and 1 the dark one, whatever the theme. Palette -1
    // follows the theme: dark for theme 0, light for theme 1.
    const Case cases[] = {{0, 0, false}, {0, 2, false}, {0, 1, true}, {0, -1, true}, {1, -1, false}, {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "theme " << c.theme << " palette " << c.palette);
        SetTheme(c.theme);
        InFrame([&](ImDrawList* dl) {
            const int from = dl->VtxBuffer.Size;
            DrawPill(dl, ImVec2(50, 50), 12, 20, false, false, false, false, c.palette, false);
            const std::vector<Shape> s = ShapesFrom(*dl, from);
            // The two tables are told apart by word 0, the colour of the pill's face.
            const Shape* face = Find(s, KeyCapPalette(c.dark)[0]);
            ASSERT_NE(face, nullptr);
            EXPECT_FLOAT_EQ(face->max.x - face->min.x, 20.0f);   // horizontal: size b wide
            EXPECT_FLOAT_EQ(face->max.y - face->min.y, 12.0f);
        });
    }
}

TEST_F(DrawHelpersTest, HeldPillSinksAndActiveMarkerTakesWordFifteen) {
    InFrame([](ImDrawList* dl) {
        const int from = dl->VtxBuffer.Size;
        // Upright, 10 wide and 30 tall, so at rest it would span x 45 to 55 and y 35 to 65. The
        // body and marker positions below include the one-pixel shift of the held state.
        DrawPill(dl, ImVec2(50, 50), 10, 30, true, false, true, true, 1, true);
        const std::vector<Shape> s = ShapesFrom(*dl, from);
        const KeyCapTable& t = KeyCapPalette(true);
        const Shape* body = Find(s, t[2]);
        ASSERT_NE(body, nullptr);
        EXPECT_FLOAT_EQ(body->min.y, 34.0f);   // 50 - 15, one pixel up
        const Shape* marker = Find(s, t[15]);
        ASSERT_NE(marker, nullptr);
        EXPECT_FLOAT_EQ(marker->min.x, 43.0f);   // 50 - 5 - 2
        EXPECT_FLOAT_EQ(marker->max.y, 50.0f);   // cy + 1, raised with the body
        ASSERT_NE(Find(s, t[17]), nullptr);    // the held shadow
    });
    // Horizontal, hovered: two inner-light halves beside the centre, the
    // grip on the left edge, the marker across the body.
    InFrame([](ImDrawList* dl) {
        const int from = dl->VtxBuffer.Size;
        // The same sizes lying down: x 35 to 65 and y 45 to 55.
        DrawPill(dl, ImVec2(50, 50), 10, 30, false, true, false, false, 1, true);
        const std::vector<Shape> s = ShapesFrom(*dl, from);
        const KeyCapTable& t = KeyCapPalette(true);
        // Both halves share one colour, so ShapesFrom merges them into a single box, from the left
        // end of one to the right end of the other.
        const Shape* inner = Find(s, t[4]);
        ASSERT_NE(inner, nullptr);
        EXPECT_FLOAT_EQ(inner->min.x, 37.0f);   // 50 - 15 + 2
        EXPECT_FLOAT_EQ(inner->max.x, 63.0f);
        EXPECT_FLOAT_EQ(inner->min.y, 47.0f);
        const Shape* grip = Find(s, t[12]);
        ASSERT_NE(grip, nullptr);
        // The toolkit draws a line through pixel centres, half a pixel on.
        EXPECT_NEAR((grip->min.x + grip->max.x) / 2, 36.5f, 0.01f);
        EXPECT_FLOAT_EQ(grip->min.y, 48.5f);   // y0 + 3
        const Shape* marker = Find(s, t[14]);
        ASSERT_NE(marker, nullptr);
        // The marker starts one pixel left of the centre and reaches two below the body, whose
        // lower edge is at 55.
        EXPECT_FLOAT_EQ(marker->min.x, 49.0f);
        EXPECT_FLOAT_EQ(marker->max.y, 57.0f);   // y1 + 2
    });
    // The lookups above take their colours from the table itself and would pass with any value
    // there; these two lines pin the values.
    EXPECT_EQ(KeyCapPalette(true)[15], 0xc8858585u);
    EXPECT_EQ(KeyCapPalette(false)[15], 0xdc999999u);
}

// The arc's vertices (alpha 235).
std::vector<ImVec2> ArcPoints(const ImDrawList& dl, int from) {
    // The alpha is the top byte of the packed colour. Picking by alpha alone works as long as
    // nothing else drawn from this index on uses 235.
    std::vector<ImVec2> points;
    for (int i = from; i < dl.VtxBuffer.Size; ++i)
        if ((dl.VtxBuffer[i].col >> 24) == 235) points.push_back(dl.VtxBuffer[i].pos);
    return points;
}

TEST_F(DrawHelpersTest, ProgressRingArcEasesAndRestartsWithANewJob) {
    const ImVec2 centre(100, 100);
    // The start time tells one job from another. The ring keeps its eased progress between calls,
    // and a different start time sets it back to 0.
    GetBusyWork().startTime = 5.0;
    InFrame([&](ImDrawList* dl) {
        int from = dl->VtxBuffer.Size;
        // A negative progress means there is no known share to show, so the track and circles
        // appear without an arc.
        DrawProgressRing(dl, centre, 32, -1.0f, 1.0f);
        EXPECT_TRUE(ArcPoints(*dl, from).empty());
        const std::vector<Shape> s = ShapesFrom(*dl, from);
        ASSERT_NE(Find(s, 0x28FFFFFFu), nullptr);   // the track, 40.8 x alpha
        EXPECT_GE(s.size(), 2u);                    // and pulsing circles
        // The third circle at 1/60 s: phase 0.404, radius 27.52 x 0.1395^0.404 = 12.42,
        // centred 32 - 1.92 - 12.42 - (27.52 - 12.42) x 0.1 below the centre.
        const Shape* third = Find(s, 0xB7FFFFFFu);   // alpha sin(0.404 pi)^0.9 x 191.25 = 183
        ASSERT_NE(third, nullptr);
        EXPECT_NEAR((third->min.y + third->max.y) / 2, 116.15f, 0.05f);
        // The toolkit strokes a circle half a pixel in; the thickness 2 adds 1.
        EXPECT_NEAR((third->max.x - third->min.x) / 2, 12.42f - 0.5f + 1.0f, 0.05f);

        // Each call eases one step of 1/60 s and leaves e^-0.05 of the gap. After 200 calls e^-10
        // remains, about 0.00005, so the arc is as good as full.
        for (int i = 0; i < 200; ++i) DrawProgressRing(dl, centre, 32, 1.0f, 1.0f);
        from = dl->VtxBuffer.Size;
        DrawProgressRing(dl, centre, 32, 1.0f, 1.0f);
        // Clockwise from twelve nearly all the way round: into the upper left quarter.
        std::vector<ImVec2> arc = ArcPoints(*dl, from);
        EXPECT_EQ(arc.size(), 51u * 4u);   // an open arc: 51 segments (radius x 1.6) of one quad each
        // Going clockwise from the top, the upper left quarter comes last, so a point there proves
        // the arc is nearly closed.
        EXPECT_TRUE(std::any_of(arc.begin(), arc.end(), [&](ImVec2 p) { return p.x < centre.x - 8 && p.y < centre.y - 25; }));

        GetBusyWork().startTime = 9.0;
        from = dl->VtxBuffer.Size;
        DrawProgressRing(dl, centre, 32, 1.0f, 1.0f);
        arc = ArcPoints(*dl, from);
        ASSERT_FALSE(arc.empty());
        // One step of 1/60 s from 0: 1 - e^-0.05 of the way, about a third of a radian.
        for (ImVec2 p : arc) {
            // 1 - e^-0.05 = 0.0488 of a turn is 0.306 radians. At a radius of 30 to 32 the arc
            // ends 9 to 10 right of the centre, within the limit of 12; an arc kept from the old
            // job would reach far beyond these bounds.
            EXPECT_GT(p.x, centre.x - 2);
            EXPECT_LT(p.x, centre.x + 12);
            EXPECT_LT(p.y, centre.y - 28);
        }
    });
}

TEST_F(DrawHelpersTest, PolylineOfTwoEqualPointsIsASegmentOfHeightTwoW) {
    InFrame([](ImDrawList* dl) {
        // Equal points give no direction to work from. The segment comes out as if it ran
        // horizontally, with its width along y.
        const ImVec2 points[2] = {ImVec2(40, 40), ImVec2(40, 40)};
        const uint32_t colours[2] = {0xFF0000FFu, 0xFF0000FFu};
        const int from = dl->VtxBuffer.Size, fromIdx = dl->IdxBuffer.Size;
        DrawColoredPolyline(dl, points, colours, 2, 3.0f);   // w = 1
        // Four vertices across the line at each point, two solid ones between two transparent
        // ones, make 8. Three strips of two triangles between the points make 3 x 6 = 18 indices.
        EXPECT_EQ(dl->VtxBuffer.Size - from, 8);
        EXPECT_EQ(dl->IdxBuffer.Size - fromIdx, 18);
        const std::vector<Shape> s = ShapesFrom(*dl, from);
        // The transparent outer vertices are skipped by ShapesFrom, so only the solid core is
        // measured: 40 - 1 to 40 + 1.
        ASSERT_EQ(s.size(), 1u);
        EXPECT_FLOAT_EQ(s[0].min.y, 39.0f);
        EXPECT_FLOAT_EQ(s[0].max.y, 41.0f);
        const int expected[18] = {0, 4, 5, 0, 5, 1, 1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3};
        // Indices count from the start of the vertex buffer, which already holds the window's own
        // vertices, so they are compared relative to the first one.
        const int q = dl->IdxBuffer[fromIdx];
        for (int i = 0; i < 18; ++i) EXPECT_EQ(dl->IdxBuffer[fromIdx + i], q + expected[i]) << i;
        // Fewer than two points draw nothing.
        DrawColoredPolyline(dl, points, colours, 1, 3.0f);
        EXPECT_EQ(dl->VtxBuffer.Size - from, 8);
    });
}

TEST_F(DrawHelpersTest, PolylineKeepsItsWidthThroughACornerAndColoursEachPoint) {
    InFrame([](ImDrawList* dl) {
        const ImVec2 points[3] = {ImVec2(0, 0), ImVec2(10, 0), ImVec2(10, 10)};
        const uint32_t colours[3] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
        const int from = dl->VtxBuffer.Size;
        DrawColoredPolyline(dl, points, colours, 3, 1.0f);   // w = 0.35
        // With four vertices per point, v[4] to v[7] belong to the corner and v[8] to v[11] to the
        // last point. The second and third of each four are the solid ones.
        const ImDrawVert* v = dl->VtxBuffer.Data + from;
        // The corner's offset is the miter: sqrt(2) x w along the diagonal.
        EXPECT_NEAR(v[5].pos.x, 10.35f, 1e-4f);
        EXPECT_NEAR(v[5].pos.y, -0.35f, 1e-4f);
        EXPECT_NEAR(v[6].pos.x, 9.65f, 1e-4f);
        EXPECT_NEAR(v[6].pos.y, 0.35f, 1e-4f);
        EXPECT_EQ(v[5].col, colours[1]);
        // The outer vertex keeps the point's red, green and blue and loses only its alpha, so the
        // edge fades out without changing hue.
        EXPECT_EQ(v[4].col, colours[1] & 0x00FFFFFFu);
        EXPECT_EQ(v[9].col, colours[2]);
    });
}

TEST_F(DrawHelpersTest, FocusRingLiesThreePixelsInside) {
    InFrame([](ImDrawList* dl) {
        const uint32_t strong = (GetThemePalette().accent & 0x00FFFFFFu) | 0xB4000000u;
        int from = dl->VtxBuffer.Size;
        DrawFocusRing(dl, ImVec2(10, 10), ImVec2(60, 40), true);
        const std::vector<double> ring = Trace(*dl, from);
        from = dl->VtxBuffer.Size;
        // The expected ring is drawn with ImGui itself, each side moved in by 3: 10 to 13, 60 to
        // 57 and 40 to 37. Equal traces then cover rounding, thickness and colour as well.
        dl->AddRect(ImVec2(13, 13), ImVec2(57, 37), strong, 6.0f, 0, 2.0f);
        EXPECT_EQ(ring, Trace(*dl, from));
    });
}

TEST_F(DrawHelpersTest, CardHasShadowFaceAndHighlight) {
    InFrame([](ImDrawList* dl) {
        const int from = dl->VtxBuffer.Size;
        DrawCard(dl, ImVec2(10.4f, 10), ImVec2(110, 60), 0xFF303030u, 10.0f, true);
        const std::vector<Shape> s = ShapesFrom(*dl, from);
        const Shape* shadow = Find(s, 0x50000000u);
        ASSERT_NE(shadow, nullptr);
        // The shadow reaches 2 below the card's lower edge at 60.
        EXPECT_FLOAT_EQ(shadow->max.y, 62.0f);
        const Shape* light = Find(s, 0x1EFFFFFFu);
        ASSERT_NE(light, nullptr);
        EXPECT_FLOAT_EQ(light->min.x, 20.0f);   // snapped 10, plus the rounding
        EXPECT_FLOAT_EQ(light->min.y, 11.0f);
        EXPECT_FLOAT_EQ(light->max.y, 12.0f);
        // Only the presence of this colour, the theme's text colour at alpha 150, is checked, not
        // where it lies.
        EXPECT_NE(Find(s, (GetThemePalette().text & 0x00FFFFFFu) | 0x96000000u), nullptr);
    });
}

}  // namespace

// The frame-skin painter over real toolkit frames without a window: which
// frames it takes, and the shapes it draws for them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "tests/ui/DrawRecording.h"
#include "ui/ThemePalette.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/StyleScopes.h"

namespace {

using drawrec::Find;
using drawrec::Shape;
using drawrec::ShapesFrom;

// One record for each call of the frame hook: the arguments the toolkit passed, whether the
// painter took the frame, and the shapes it added. The box is kept as it was passed in, so tests
// can measure drawn shapes against it.
struct Painted {
    int kind = 0;
    bool drew = false;
    ImU32 colour = 0;
    ImVec2 min, max;
    std::vector<Shape> shapes;
};

// Global because the hook is a plain function pointer and cannot carry the fixture along. Frames
// empties it before a frame starts, so a test sees the calls of one frame, in painting order.
std::vector<Painted> gPainted;

// The painter, with what it was given and what it drew.
bool RecordingPainter(ImDrawList* dl, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding, int kind,
                      bool hovered, bool held) {
    // The window's draw list already holds earlier drawing. Reading shapes from this vertex on
    // keeps them apart from what this call adds.
    const int from = dl->VtxBuffer.Size;
    // The fringe width belongs to the whole draw list, so a painter that left it changed would
    // alter the edges of whatever the toolkit draws next in that list.
    const float fringe = dl->_FringeScale;
    Painted p{kind, DrawSkinnedFrame(dl, min, max, colour, rounding, kind, hovered, held), colour, min, max, {}};
    EXPECT_EQ(dl->_FringeScale, fringe);
    p.shapes = ShapesFrom(*dl, from);
    gPainted.push_back(p);
    // The painter's answer goes back to the toolkit unchanged: false leaves the frame to the
    // toolkit's own drawing, so recording does not change what ends up on screen.
    return p.drew;
}

// Keeps the shadow's colour bits and replaces its alpha, which sits in the top byte of the packed
// colour. The alpha must lie in 0 to 255, or the shift would lose its upper bits.
uint32_t ShadowWithAlpha(int alpha) { return (kShadowColor & 0x00FFFFFFu) | (uint32_t(alpha) << 24); }

class FrameSkinTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::GetStyle().AntiAliasedFill = false;   // shapes' vertices then lie on their edges
        frameHook = RecordingPainter;
        // These flags and the base colour are globals that outlive a test, so they are reset here
        // as well as the context being new.
        skinEnabled = skinToggled = false;
        skinBaseColor = 0;
        headless::MouseAway();
    }

    void TearDown() override {
        // Without this the recorder, or the painter that the scrollbar test installs, would stay
        // hooked for later tests in the same process.
        frameHook = nullptr;
        skinEnabled = skinToggled = false;
        ImGui::DestroyContext();
    }

    // Two frames (popups appear on their second) of a panel, the body run
    // inside a popup when asked; the calls of the last frame are kept.
    void Frames(const std::function<void()>& body, bool inPopup = false) {
        for (int i = 0; i < 2; ++i) {
            // Clearing here drops the first frame's calls. It also ends the life of pointers
            // handed out by Of, so a test that compares two runs must copy its record first.
            gPainted.clear();
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(10, 10));
            ImGui::SetNextWindowSize(ImVec2(300, 200));
            ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
            if (inPopup) {
                // Asked for once, since an opened popup stays open into the second frame. It is
                // opened inside the panel because the popup's ID is derived from the window that
                // is current here and in BeginPopup.
                if (i == 0) ImGui::OpenPopup("popup");
                if (ImGui::BeginPopup("popup")) {
                    body();
                    ImGui::EndPopup();
                }
            } else {
                body();
            }
            ImGui::End();
            ImGui::Render();
        }
    }

    // Gives the first call of that kind in painting order, or null when there was none. The
    // pointer reaches into gPainted and is good until the next Frames call.
    static const Painted* Of(int kind) {
        for (const Painted& p : gPainted)
            if (p.kind == kind) return &p;
        return nullptr;
    }
};

// A fatal check returns from this helper and not from the test that called it: a null shape is
// reported here, is not dereferenced, and the test then goes on with its next check.
void ExpectBox(const Shape* s, ImVec2 min, ImVec2 max) {
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->min.x, min.x, 1e-3f);
    EXPECT_NEAR(s->min.y, min.y, 1e-3f);
    EXPECT_NEAR(s->max.x, max.x, 1e-3f);
    EXPECT_NEAR(s->max.y, max.y, 1e-3f);
}

TEST_F(FrameSkinTest, SliderFrameIsADragFieldAndIsBevelledWhenSkinned) {
    skinEnabled = true;
    float value = 0.5f;
    Frames([&] { ImGui::SliderFloat("##s", &value, 0.0f, 1.0f); });
    const Painted* p = Of(kFrameDrag);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->drew);
    // Shadow, outline, highlight, face.
    EXPECT_EQ(p->shapes.size(), 4u);
}

TEST_F(FrameSkinTest, WithoutTheSkinPanelButtonsAreTheToolkitsButPopupFieldsGetTheRim) {
    float value = 0.5f;
    Frames([&] { ImGui::Button("Press"); });
    ASSERT_NE(Of(kFrameButton), nullptr);
    EXPECT_FALSE(Of(kFrameButton)->drew);

    Frames([&] { ImGui::DragFloat("##d", &value); }, true);
    const Painted* p = Of(kFrameDrag);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->drew);
    ASSERT_EQ(p->shapes.size(), 2u);
    // The rim fills the whole box in a lighter shade and the face covers it one pixel in on the
    // four sides, which leaves a ring one pixel wide.
    ExpectBox(Find(p->shapes, ShiftColorRGB(p->colour, 34)), p->min, p->max);
    ExpectBox(Find(p->shapes, p->colour), ImVec2(p->min.x + 1, p->min.y + 1), ImVec2(p->max.x - 1, p->max.y - 1));

    // A button in a popup stays the toolkit's too.
    Frames([&] { ImGui::Button("Press"); }, true);
    EXPECT_FALSE(Of(kFrameButton)->drew);
}

TEST_F(FrameSkinTest, ScrollbarGrabIsBevelledOnceTheHookIsInstalledWhateverTheSkinSays) {
    frameHook = nullptr;
    auto frame = [](const std::function<void()>& body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("Scrolled", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    };
    { WidgetSkinScope skin(0); }
    // The scope has already ended here: the hook it installed stays, while the skin flag is off
    // again. The recorder is out of the way in this test, so the shapes are read from the finished
    // draw data.
    EXPECT_EQ(frameHook, &DrawSkinnedFrame);
    EXPECT_FALSE(skinEnabled);
    // The first frame measures the content, 2000 high in a window of 100, and the second can then
    // show the scrollbar.
    for (int i = 0; i < 2; ++i) frame([] { ImGui::Dummy(ImVec2(10, 2000)); });
    const uint32_t grab = ImGui::GetColorU32(ImGuiCol_ScrollbarGrab);
    const uint32_t outline = ScaleColorRGB(grab, 0.55f) | IM_COL32_A_MASK;
    const std::vector<Shape> shapes = ShapesFrom(*ImGui::GetDrawData()->CmdLists[0], 0);
    EXPECT_NE(Find(shapes, outline), nullptr);
    EXPECT_NE(Find(shapes, ShadowWithAlpha(0x46)), nullptr);
}

TEST_F(FrameSkinTest, DisabledSkinnedButtonsAndFieldsAreOneRectangleAtReducedAlpha) {
    skinEnabled = true;
    float value = 0.5f;
    Frames([&] {
        ImGui::BeginDisabled();
        ImGui::Button("Off");
        ImGui::DragFloat("##d", &value);
        ImGui::EndDisabled();
    });
    for (int kind : {kFrameButton, kFrameDrag}) {
        SCOPED_TRACE(kind);
        const Painted* p = Of(kind);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(p->drew);
        ASSERT_EQ(p->shapes.size(), 1u);
        const int alpha = int(p->colour >> 24);
        // The painter lowers the alpha it was given, and the cast cuts the fraction: 255 * 0.45 is
        // 114.75 and becomes 114. Rounding here instead would miss the expected colour by one.
        EXPECT_EQ(p->shapes[0].colour, (p->colour & 0x00FFFFFFu) | (uint32_t(int(alpha * 0.45f)) << 24));
        ExpectBox(&p->shapes[0], p->min, p->max);
    }
}

TEST_F(FrameSkinTest, ButtonShadowOnlyOutsidePopups) {
    skinEnabled = true;
    Frames([] { ImGui::Button("Press"); });
    // Copied, because the popup run further down clears the list that Of points into.
    const Painted panel = *Of(kFrameButton);
    // The shadow fades with the button's fill, in whole numbers: an opaque fill gives 90, a fill
    // alpha of 102 gives 102 * 90 / 255 = 36.
    const uint32_t shadow = ShadowWithAlpha(int(panel.colour >> 24) * 90 / 255);
    ExpectBox(Find(panel.shapes, shadow), ImVec2(panel.min.x, panel.min.y + 2), ImVec2(panel.max.x, panel.max.y + 2));
    // Rim, dark ring and face, each inside the last.
    const uint32_t rim = ShiftColorRGB(panel.colour, 40);
    ExpectBox(Find(panel.shapes, rim), ImVec2(panel.min.x, panel.min.y + 1), panel.max);
    ExpectBox(Find(panel.shapes, ScaleColorRGB(panel.colour, 0.84f)), ImVec2(panel.min.x + 1, panel.min.y + 1),
              ImVec2(panel.max.x - 1, panel.max.y - 1));
    ExpectBox(Find(panel.shapes, panel.colour), ImVec2(panel.min.x + 2, panel.min.y + 2),
              ImVec2(panel.max.x - 2, panel.max.y - 2));

    Frames([] { ImGui::Button("Press"); }, true);
    const Painted popup = *Of(kFrameButton);
    ASSERT_TRUE(popup.drew);
    EXPECT_EQ(popup.shapes.size(), 4u);   // highlight, rim, ring, face
    // A shadow is recognised by its colour bits being zero, whatever its alpha.
    for (const Shape& s : popup.shapes) EXPECT_NE(s.colour & 0x00FFFFFFu, 0u) << "no shadow in a popup";
}

TEST_F(FrameSkinTest, ToggledButtonLooksPressedWithoutTheMouse) {
    skinEnabled = true;
    Frames([] {
        SkinFlagScope on(true);
        ImGui::Button("Tone");
    });
    const Painted p = *Of(kFrameButton);
    EXPECT_NE(Find(p.shapes, ScaleColorRGB(p.colour, 0.92f)), nullptr);
    // The plain colour must be absent: the face is the darkened shade checked above, not an extra
    // layer over the normal one.
    EXPECT_EQ(Find(p.shapes, p.colour), nullptr);
    // No top highlight: the rim is one colour from its top edge.
    ExpectBox(Find(p.shapes, ShiftColorRGB(p.colour, 70)), p.min, p.max);
    EXPECT_EQ(p.shapes.size(), 4u);
    EXPECT_FALSE(skinToggled);
}

// Traces of two calls are compared whole, so equal traces mean the same drawing. The 4.0 case
// shows that the lower limit of 2 does not flatten larger roundings. The painter is called
// directly here and bypasses the recorder.
TEST_F(FrameSkinTest, SmallRoundingsAreDrawnAsTwoAndGrabRoundingStopsAtHalfItsWidth) {
    skinEnabled = true;
    Frames([] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        auto trace = [dl](float rounding, int kind, ImVec2 max) {
            const int from = dl->VtxBuffer.Size;
            DrawSkinnedFrame(dl, ImVec2(20, 20), max, 0xFF404040u, rounding, kind, false, false);
            return drawrec::Trace(*dl, from);
        };
        for (int kind : {kFrameButton, kFrameDrag, kFrameCheckbox}) {
            SCOPED_TRACE(kind);
            EXPECT_EQ(trace(0.0f, kind, ImVec2(80, 40)), trace(2.0f, kind, ImVec2(80, 40)));
            EXPECT_NE(trace(0.0f, kind, ImVec2(80, 40)), trace(4.0f, kind, ImVec2(80, 40)));
        }
        // The grab is 10 wide, from 20 to 30, so a rounding of 30 is cut to 5.
        EXPECT_EQ(trace(30.0f, kFrameScrollGrab, ImVec2(30, 80)), trace(5.0f, kFrameScrollGrab, ImVec2(30, 80)));
    });
}

TEST_F(FrameSkinTest, AtScaleTwoEdgesRingsAndHighlightsAreHalfALogicalPixel) {
    skinEnabled = true;
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    // The fixture turns this off. It has to be on before the frame begins, as the toolkit copies
    // it into the draw lists' flags in NewFrame.
    ImGui::GetStyle().AntiAliasedFill = true;
    Frames([] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const uint32_t c = 0xFF505050u;
        // Corners off the half-pixel grid are snapped onto it.
        const ImVec2 min(20.3f, 20.1f), max(80.2f, 40.4f), a(20.5f, 20.0f), b(80.0f, 40.5f);
        // Solid vertices sit half the fringe inside each edge.
        const float f = 0.25f;
        auto inset = [](ImVec2 p, float d) { return ImVec2(p.x + d, p.y + d); };

        int from = dl->VtxBuffer.Size;
        DrawSkinnedFrame(dl, min, max, c, 3.0f, kFrameButton, false, false);
        std::vector<Shape> s = ShapesFrom(*dl, from);
        ExpectBox(Find(s, ShiftColorRGB(c, 40)), ImVec2(a.x + f, a.y + 0.5f + f), inset(b, -f));
        ExpectBox(Find(s, ScaleColorRGB(c, 0.84f)), inset(a, 0.5f + f), inset(b, -0.5f - f));

        from = dl->VtxBuffer.Size;
        DrawSkinnedFrame(dl, min, max, c, 3.0f, kFrameDrag, false, false);
        s = ShapesFrom(*dl, from);
        // A drag field's face is the fill lifted by 6, and its highlight is taken from the lifted
        // colour: 80 becomes 86, then 102.
        const uint32_t lifted = ShiftColorRGB(c, 6);
        ExpectBox(Find(s, ShiftColorRGB(lifted, 16)), inset(a, f), ImVec2(b.x - f, b.y - 0.5f - f));
        ExpectBox(Find(s, ShadowWithAlpha(60)), ImVec2(a.x + f, a.y + 1 + f), ImVec2(b.x - f, b.y + 1 - f));
        ExpectBox(Find(s, lifted), inset(a, 0.5f + f), inset(b, -0.5f - f));

        from = dl->VtxBuffer.Size;
        DrawSkinnedFrame(dl, min, max, c, 3.0f, kFrameScrollGrab, false, false);
        s = ShapesFrom(*dl, from);
        // The grab's body is made opaque whatever alpha comes in, so its shades are worked out
        // from the opaque colour.
        const uint32_t body = (c & 0x00FFFFFFu) | 0xFF000000u;
        ExpectBox(Find(s, ShiftColorRGB(body, 20)), inset(a, f), ImVec2(b.x - f, b.y - 0.5f - f));
        ExpectBox(Find(s, ShadowWithAlpha(0x46)), ImVec2(a.x + f, a.y + 1 + f), ImVec2(b.x - f, b.y + 1 - f));
        ExpectBox(Find(s, body), inset(a, 0.5f + f), inset(b, -0.5f - f));
    });
}

TEST_F(FrameSkinTest, NearlyTransparentFillsStayTheToolkits) {
    skinEnabled = true;
    Frames([] {
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Walks the kinds as consecutive numbers, so it relies on the order of the enumeration.
        // The two fills differ by one alpha step: 0x17 is refused and 0x18 taken.
        for (int kind = kFrameButton; kind <= kFrameCheckbox; ++kind) {
            EXPECT_FALSE(DrawSkinnedFrame(dl, ImVec2(20, 20), ImVec2(80, 40), 0x17FFFFFFu, 3.0f, kind, false, false));
            EXPECT_TRUE(DrawSkinnedFrame(dl, ImVec2(20, 20), ImVec2(80, 40), 0x18FFFFFFu, 3.0f, kind, false, false));
        }
        // Even an opaque fill is refused for this kind, so the refusal does not come from the
        // alpha limit.
        EXPECT_FALSE(DrawSkinnedFrame(dl, ImVec2(20, 20), ImVec2(80, 40), 0xFFFFFFFFu, 3.0f, kFrameOther, false, false));
    });
}

TEST_F(FrameSkinTest, TextFieldIsARecessedWellOfTheSurfaceColour) {
    skinEnabled = true;
    char text[8] = "ab";
    Frames([&] { ImGui::InputText("##t", text, sizeof text); });
    const Painted* p = Of(kFrameText);
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->drew);
    EXPECT_NE(Find(p->shapes, WellColor(p->colour)), nullptr);
}

TEST(ColourArithmetic, ShiftScaleAndWellColour) {
    // Channels are clamped one by one and the alpha stays: 0xF0 + 20 stops at 0xFF, 0x0A becomes
    // 0x1E and 0x10 becomes 0x24.
    EXPECT_EQ(ShiftColorRGB(0x80F00A10u, 20), 0x80FF1E24u);
    EXPECT_EQ(ShiftColorRGB(0x80F00A10u, -20), 0x80DC0000u);
    // Scaling cuts fractions: 255 * 0.5 = 127.5 gives 0x7F, and 1 * 0.5 gives 0.
    EXPECT_EQ(ScaleColorRGB(0x40FF8001u, 0.5f), 0x407F4000u);
    EXPECT_EQ(ScaleColorRGB(0x40808080u, 3.0f), 0x40FFFFFFu);
    EXPECT_NEAR(ColorLuminance(0xFF0000FFu), 0.299f, 1e-6f);

    SetTheme(0);  // a dark panel, whatever theme an earlier test left
    const ThemePalette& p = GetThemePalette();
    skinBaseColor = 0;
    // A red fill darkens; a grey one takes the panel, lifted by half its lead over the frame colour.
    EXPECT_EQ(WellColor(0x800000FFu), 0x800000C6u);
    // The fill leads the theme's frame colour by 8, so the expected well is lifted by 4. Its alpha
    // comes from the fill, not from the panel.
    const uint32_t grey = ShiftColorRGB(p.frameBg, 8) & 0x00FFFFFFu;
    EXPECT_EQ(WellColor(grey | 0x80000000u), (ShiftColorRGB(ScaleColorRGB(p.panelBg, 0.78f), 4) & 0x00FFFFFFu) | 0x80000000u);
    skinBaseColor = 0xFFC0C0C0u;   // a light surface: no lift
    EXPECT_EQ(WellColor(grey | 0xFF000000u), ScaleColorRGB(0xFFC0C0C0u, 0.93f));
    // Other code reads this global, and a value left here would change the well colours it works
    // out.
    skinBaseColor = 0;
}

}  // namespace

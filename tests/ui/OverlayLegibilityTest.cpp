// Overlays a user can read, in headless frames: a tooltip or popup opened in
// a dimmed (disabled) block still lies on an opaque fill, a long tooltip wraps
// inside the window, and the clip's pitch field never shows a cut unit.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "tests/app/DrawnText.h"
#include "tests/platform/HeadlessImGui.h"
#include "ui/ThemePalette.h"
#include "ui/events/ClipFileLines.h"
#include "ui/widgets/FrameSkin.h"
#include "ui/widgets/SmallWidgets.h"
#include "tests/common/TestProject.h"

namespace {

// Draws tooltips and popups in real ImGui frames without a window, then checks the vertices and
// window sizes they leave behind. Each test gets its own context whose popup colour is
// PopupFill(), so a drawn fill can be compared with that value. Overlays are submitted over
// several frames, and the context's window list is read after Render. The opaque pass belongs
// between the last submitted window and Render.
class OverlayLegibilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::GetStyle().Colors[ImGuiCol_PopupBg] = ImGui::ColorConvertU32ToFloat4(PopupFill());
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // The first vertex (the fill) of the overlay window of that kind after a frame.
    static ImU32 FillOf(ImGuiWindowFlags kind) {
        // The list also holds windows of earlier frames, hence the Active check. A result of 0
        // means no matching window has drawn, so callers rule it out before they read an alpha
        // from it.
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && (w->Flags & kind) && !w->DrawList->VtxBuffer.empty()) return w->DrawList->VtxBuffer[0].col;
        return 0;
    }
};

TEST_F(OverlayLegibilityTest, ATooltipOrPopupOfADimmedBlockLiesOnAnOpaqueFill) {
    // Overlays take their size over a first frame and show from the second.
    for (bool opaque : {false, false, true}) {
        ImGui::NewFrame();
        ImGui::Begin("panel");
        ImGui::BeginDisabled();
        ImGui::SetTooltip("Why this button is unavailable");
        // Asked for in each frame: ImGui keeps a popup open, with its measured size, when
        // OpenPopup names it again in the very next frame.
        ImGui::OpenPopup("menu");
        if (ImGui::BeginPopup("menu")) {
            ImGui::TextUnformatted("Item");
            ImGui::EndPopup();
        }
        ImGui::EndDisabled();
        ImGui::End();
        if (opaque) MakeOverlayBackgroundsOpaque();
        ImGui::Render();
        const ImU32 tooltip = FillOf(ImGuiWindowFlags_Tooltip), popup = FillOf(ImGuiWindowFlags_Popup);
        // A missing tooltip fill is tolerated only in the frames before the opaque pass; in the
        // last frame it runs on into the assertion.
        if (!opaque && tooltip == 0) continue;
        ASSERT_NE(tooltip, 0u);
        ASSERT_NE(popup, 0u);
        const ImU32 alpha = opaque ? 0xFFu : 0u;
        if (opaque) {
            EXPECT_EQ(tooltip >> IM_COL32_A_SHIFT, alpha);
            EXPECT_EQ(popup >> IM_COL32_A_SHIFT, alpha);
            // Setting the alpha bits gives PopupFill() back only if red, green and blue are
            // untouched and PopupFill() is itself opaque.
            EXPECT_EQ(tooltip | IM_COL32_A_MASK, PopupFill());
        } else {
            EXPECT_LT(tooltip >> IM_COL32_A_SHIFT, 0xFFu) << "the dimmed block lowers it";
        }
    }
}

// Needs rounded corners: ImGui fills a square-cornered rectangle with four plain vertices, but a
// rounded one with a further ring of vertices in the same colour at alpha 0. An opaque pass that
// raised the whole fill would lose that fade.
TEST_F(OverlayLegibilityTest, TheRimOfARoundedOverlayStaysSoft) {
    ImGui::GetStyle().WindowRounding = 6.0f;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::BeginDisabled();
        ImGui::SetTooltip("Rounded");
        ImGui::EndDisabled();
        MakeOverlayBackgroundsOpaque();
        ImGui::Render();
    }
    ImGuiWindow* tip = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tip = w;
    ASSERT_NE(tip, nullptr);
    int rim = 0;
    for (const ImDrawVert& v : tip->DrawList->VtxBuffer) {
        // The fill comes first in the draw list, so the first vertex of another colour, alpha
        // aside, marks its end.
        if ((v.col | IM_COL32_A_MASK) != PopupFill()) break;
        if ((v.col >> IM_COL32_A_SHIFT) == 0) ++rim;
    }
    EXPECT_GT(rim, 0) << "the anti-aliased edge fades out as before";
}

TEST_F(OverlayLegibilityTest, ALongTooltipWrapsInsideTheWindow) {
    ImGui::GetIO().DisplaySize = ImVec2(400, 300);
    std::string words;
    // 30 times 16 characters make 480 on a display 400 pixels wide, too many for one line.
    for (int i = 0; i < 30; ++i) words += "nothing changed ";
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        WrappedTooltip(words.c_str());
        ImGui::Render();
    }
    ImGuiWindow* tip = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) tip = w;
    ASSERT_NE(tip, nullptr);
    EXPECT_LE(tip->Size.x, 400.0f);
    EXPECT_GT(tip->Size.y, 3.0f * ImGui::GetFontSize()) << "the words run on over several lines";
}

// On 4000 pixels the readable limit sets the wrap width, not the window. The text has 40 * 27 + 4
// = 1084 characters, so formatting it through a 1024-byte buffer would lose the tail that the last
// check looks for.
TEST_F(OverlayLegibilityTest, OnAWideWindowALongTooltipWrapsAtItsReadableWidth) {
    ImGui::GetIO().DisplaySize = ImVec2(4000, 1000);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "the Bell Hit has no layers ";
    float wrap = 0.0f;
    for (int frame = 0; frame < 2; ++frame) {
        ImGui::NewFrame();
        ImGui::SetTooltip("an earlier tooltip of this frame");  // the wrapped one takes its place
        WrappedTooltipF("%s(%d)", words.c_str(), 40);
        wrap = TooltipWrapWidth();
        ImGui::Render();
    }
    int shown = 0;
    ImGuiWindow* tip = nullptr;
    // The replaced tooltip's window is still active in this frame but marked hidden, so without
    // the Hidden check two would be counted.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip) && !w->Hidden) {
            tip = w;
            ++shown;
        }
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(shown, 1);
    EXPECT_FLOAT_EQ(wrap, kTooltipWrapEm * ImGui::GetFontSize());
    // The wrap width, the padding on both sides and one pixel for rounding.
    EXPECT_LE(tip->Size.x, wrap + 2.0f * tip->WindowPadding.x + 1.0f);
    EXPECT_GT(tip->Size.x, 0.5f * wrap) << "the lines fill the width";
    EXPECT_GT(tip->Size.y, 3.0f * ImGui::GetFontSize());
    EXPECT_TRUE(DrewText("layers(40)")) << "the formatted text whole, to its last character";
}

// The measured text plus the padding on both sides is the narrowest width that keeps the unit; one
// pixel less leaves the bare signed number. Text is measured inside a frame, where a font is
// current, and EndFrame closes it because nothing is drawn.
TEST_F(OverlayLegibilityTest, ThePitchFieldDropsItsUnitRatherThanCutIt) {
    ImGui::NewFrame();
    const float full = ImGui::CalcTextSize("-24.0 semi").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    EXPECT_STREQ(ClipPitchFormat(TestProject(), full), "%+.1f semi");
    EXPECT_STREQ(ClipPitchFormat(TestProject(), full - 1.0f), "%+.1f");
    ImGui::EndFrame();
}

}  // namespace

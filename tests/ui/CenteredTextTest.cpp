// Centred texts and links of the about overlay, in a headless frame.
#include <gtest/gtest.h>

#include <cmath>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/HeadlessImGui.h"
#include "ui/widgets/CenteredText.h"

namespace {

// Measures where centred texts and links land, what a link draws, and how SnapToPixels rounds. The
// fixture opens a frame and an unpadded window at the origin, so an item's screen x equals its
// offset in the centred area, and the tests read it from ImGui's last item. TearDown closes
// everything in reverse order.
class CenteredTextTest : public testing::Test {
protected:
    void SetUp() override {
        headless::CreateContext();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        // Begin reads the padding, so it has to be pushed first.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##about");
    }
    void TearDown() override {
        ImGui::End();
        ImGui::PopStyleVar();
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }
};

TEST_F(CenteredTextTest, TextSitsInTheMiddleOfTheArea) {
    const float width = 300.0f;
    const float textWidth = std::ceil(ImGui::CalcTextSize("Tessaloom").x);
    CenteredTextColored(width, "Tessaloom", 0xFF00FF00u);
    EXPECT_FLOAT_EQ(GImGui->LastItemData.Rect.Min.x, (width - textWidth) * 0.5f);
}

TEST_F(CenteredTextTest, LinkIsUnderlinedInItsColourAndNotClickedWithoutThePointer) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const int before = list->VtxBuffer.Size;
    EXPECT_FALSE(CenteredLink(300.0f, list, "site", 0xFFFF8800u, 0xFFFFFFFFu));
    const ImRect rect = GImGui->LastItemData.Rect;
    const float textWidth = std::ceil(ImGui::CalcTextSize("site").x);
    EXPECT_FLOAT_EQ(rect.Min.x, (300.0f - textWidth) * 0.5f);
    EXPECT_FLOAT_EQ(rect.GetWidth(), textWidth);
    EXPECT_GT(list->VtxBuffer.Size, before);
    // The underline is drawn last, so the newest vertex carries its colour.
    EXPECT_EQ(list->VtxBuffer.back().col, 0xFFFF8800u);
    const int drawn = list->VtxBuffer.Size;
    // With alpha 0 in both colours no vertices are added.
    CenteredLink(300.0f, list, "hidden", 0x00FF8800u, 0x00FFFFFFu);
    EXPECT_EQ(list->VtxBuffer.Size, drawn);
}

TEST(SnapToPixelsTest, RoundsToTheDevicePixelGrid) {
    // Scale, round, scale back: 10.5 * 1.5 = 15.75 rounds to 16, and 16 / 1.5 is 32/3.
    EXPECT_FLOAT_EQ(SnapToPixels(1.5f, 10.1f), 10.0f);
    EXPECT_FLOAT_EQ(SnapToPixels(1.5f, 10.5f), 32.0f / 3.0f);
    EXPECT_FLOAT_EQ(SnapToPixels(2.0f, 3.3f), 3.5f);
}

}  // namespace

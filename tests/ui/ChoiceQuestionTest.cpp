// The questions the interface asks, in the program's style (no window
// padding of its own): the words and the buttons stand clear of the edges.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "tests/platform/HeadlessImGui.h"
#include "ui/widgets/ChoiceQuestion.h"

namespace {

constexpr const char* kQuestion = "Replace the picture?##question";

TEST(ChoiceQuestionTest, TheTextAndButtonsKeepAMarginFromTheQuestionsEdges) {
    headless::CreateContext();
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
    ImGui::GetStyle().WindowPadding = ImVec2(0, 0);  // as the program's style sets it
    // Lines and fills from the white pixel only, so the other vertices are glyphs.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    const std::string text(300, 'w');                // wraps over several lines
    ImVec2 textMin(1e9f, 1e9f), textMax(-1e9f, -1e9f);
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        EXPECT_EQ(DrawChoiceQuestion(kQuestion, text, "Replace", "Keep"), -1);
        ImGui::Render();
    }
    ImGuiWindow* w = ImGui::FindWindowByName(kQuestion);
    ASSERT_NE(w, nullptr);
    const float titleBottom = w->Pos.y + w->TitleBarHeight();
    for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        if (v.uv.x == ImGui::GetIO().Fonts->TexUvWhitePixel.x && v.uv.y == ImGui::GetIO().Fonts->TexUvWhitePixel.y)
            continue;  // fills and frames, not glyphs
        if (v.pos.y < titleBottom) continue;  // the title's own
        textMin = ImVec2(std::min(textMin.x, v.pos.x), std::min(textMin.y, v.pos.y));
        textMax = ImVec2(std::max(textMax.x, v.pos.x), std::max(textMax.y, v.pos.y));
    }
    const float margin = 0.5f * ImGui::GetFontSize();
    EXPECT_GE(textMin.x - w->Pos.x, margin);
    EXPECT_GE(w->Pos.x + w->Size.x - textMax.x, margin);
    EXPECT_GE(textMin.y - titleBottom, margin * 0.5f);
    EXPECT_GE(w->Pos.y + w->Size.y - textMax.y, margin);
    ImGui::DestroyContext();
}

}  // namespace

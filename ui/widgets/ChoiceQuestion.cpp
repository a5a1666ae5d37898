/*
 * Asks one question as a modal popup that the same call opens and draws, repeated each frame until
 * a button index comes back. The caller must stop calling once it gets 0 or more, because a
 * further call finds the popup closed and opens it again.
 */
#include "ui/widgets/ChoiceQuestion.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "ui/ThemePalette.h"
#include "ui/widgets/StyleScopes.h"

namespace {

constexpr float kQuestionWidthEm = 26.0f;
// The program's style has no window padding: a question keeps its words and
// buttons this far from its edges.
constexpr float kQuestionPaddingEm = 1.0f;

}  // namespace

int DrawChoiceQuestion(const char* title, const std::string& text, const char* first, const char* second,
                       const char* third) {
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float em = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // With a 16-unit font the width is 416, but a 400-unit display limits it to 400 - 32 = 368;
    // the zero height fits the content.
    ImGui::SetNextWindowSize(ImVec2(std::min(em * kQuestionWidthEm, display.x - 2.0f * em), 0.0f));
    const float padding = std::round(em * kQuestionPaddingEm);
    const ThemePalette& theme = GetThemePalette();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
    ImGui::PushStyleColor(ImGuiCol_TitleBg, theme.barBg);
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, theme.barBg);
    const bool open = ImGui::BeginPopupModal(
        title, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings);
    // The window has taken these styles by now, so they are popped before the early return, which
    // keeps the stacks balanced on both paths.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    if (!open) return -1;
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::Spacing();
    int chosen = -1;
    {
        PrimaryButtonStyleScope primary;
        if (ImGui::Button(first)) chosen = 0;
    }
    ButtonStyleScope others;
    ImGui::SameLine();
    if (ImGui::Button(second)) chosen = 1;
    if (third) {
        ImGui::SameLine();
        if (ImGui::Button(third)) chosen = 2;
    }
    if (chosen >= 0) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return chosen;
}

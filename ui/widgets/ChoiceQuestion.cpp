#include "ui/widgets/ChoiceQuestion.h"

#include <algorithm>

#include <imgui.h>

namespace {

constexpr float kQuestionWidthEm = 26.0f;

}  // namespace

int DrawChoiceQuestion(const char* title, const std::string& text, const char* first, const char* second,
                       const char* third) {
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float em = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(std::min(em * kQuestionWidthEm, display.x - 2.0f * em), 0.0f));
    if (!ImGui::BeginPopupModal(title, nullptr,
                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings))
        return -1;
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::Spacing();
    int chosen = ImGui::Button(first) ? 0 : -1;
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

#include "ui/timeline/ActivityArea.h"

#include "core/StandInCalls.h"
#include "core/StatusToast.h"

// Until the activity area lands, the button's place shows the status toast.
void DrawActivityButton(const ImVec2& topLeft, float, float, float) {
    NoteStandInCall("DrawActivityButton");
    const StatusToast& toast = GetStatusToast();
    if (toast.seconds <= 0.0f || toast.text.empty()) return;
    ImGui::GetWindowDrawList()->AddText(topLeft, ImGui::GetColorU32(ImGuiCol_Text), toast.text.c_str());
}

void DrawBackgroundProgress(const ImVec2&, const ImVec2&) { NoteStandInCall("DrawBackgroundProgress"); }

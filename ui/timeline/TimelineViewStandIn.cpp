#include <imgui.h>

#include "core/StandInCalls.h"
#include "core/StatusToast.h"
#include "ui/UILayout.h"
#include "ui/timeline/TimelineView.h"

// Until the timeline is built its room shows the status toast, which the
// timeline's status strip will carry.
void DrawTimeline(ImDrawList*, const UILayout& layout) {
    NoteStandInCall("DrawTimeline");
    const StatusToast& toast = GetStatusToast();
    if (toast.seconds <= 0.0f || toast.text.empty()) return;
    ImGui::SetCursorPos(ImVec2(layout.gap, layout.displayHeight - layout.timelineHeight));
    ImGui::TextUnformatted(toast.text.c_str());
}

void DrawTraceTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawTraceTab"); }

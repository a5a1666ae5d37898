#include <imgui.h>

#include "core/StandInCalls.h"
#include "ui/timeline/TimelineLanes.h"

// Only the lane zone, so navigation can tell when the pointer is over the lanes.
void DrawLaneOverlays(TimelineFrame& frame, float trackTop) {
    NoteStandInCall("DrawLaneOverlays");
    const float bottom = frame.y0 + frame.height - frame.bottomBarHeight;
    frame.zoneHovered = false;
    if (frame.laneWidth < 1.0f || bottom - frame.y0 < 1.0f) return;
    ImGui::SetCursorScreenPos(ImVec2(frame.laneX, frame.y0));
    ImGui::InvisibleButton(frame.traceView ? "##traceBlock" : "##tlzone",
                           ImVec2(frame.laneWidth, bottom - frame.y0),
                           ImGuiButtonFlags_MouseButtonMiddle);
    frame.zoneHovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
}

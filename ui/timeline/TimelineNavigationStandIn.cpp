/*
 * Notes each call to the two timeline drawing functions. The navigation bar then lays out an
 * activity button and, from its right side up to the lanes, the background progress.
 */
#include <imgui.h>

#include "core/StandInCalls.h"
#include "ui/timeline/ActivityArea.h"
#include "ui/timeline/TimelineLanes.h"

// Until navigation lands the bar holds only the activity area.
void DrawSeekStrip(TimelineFrame&) { NoteStandInCall("DrawSeekStrip"); }

void DrawTimelineNavigation(TimelineFrame& frame) {
    NoteStandInCall("DrawTimelineNavigation");
    const float barTop = frame.y0 + frame.height - frame.bottomBarHeight;
    // Leaves 2 px free above and below the square button.
    const float side = frame.bottomBarHeight - 4.0f;
    const ImVec2 button(frame.x0 + 8.0f, barTop + 2.0f);
    DrawActivityButton(button, side, 0.875f * ImGui::GetFontSize(), frame.y0);
    DrawBackgroundProgress(ImVec2(button.x + side + 4.0f, barTop + 2.0f),
                           ImVec2(frame.laneX - 4.0f, barTop + 2.0f + side));
}

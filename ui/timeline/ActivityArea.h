#pragma once
// The activity area of the timeline's bottom bar: the activity button with
// its list, and the background-progress strip.
#include <imgui.h>

// The button at topLeft, side x side, its icon at iconSize; the list it opens
// rises no higher than timelineTop.
void DrawActivityButton(const ImVec2& topLeft, float side, float iconSize, float timelineTop);
void DrawBackgroundProgress(const ImVec2& min, const ImVec2& max);

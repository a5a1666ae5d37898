#pragma once
// Stand-in for the output meter of the mixer panel until it lands: a plain
// trough with the output peaks as bars.
#include <imgui.h>

// Draws the output meter into the rectangle (vertical: bars grow upwards;
// showLimiter: the limiter's reduction mark, left out here).
void DrawLevelMeter(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, bool vertical, bool showLimiter);

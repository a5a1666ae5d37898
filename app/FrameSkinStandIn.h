#pragma once
// Stand-in for the frame-skin painter until it lands: it declines every
// frame, so the toolkit draws its own. Same name and signature as the painter.
#include <imgui.h>

bool DrawSkinnedFrame(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImU32 colour, float rounding,
                      int kind, bool hovered, bool held);

/*
 * Draws nothing and returns false, whatever arguments it is given.
 */
#include "app/FrameSkinStandIn.h"

bool DrawSkinnedFrame(ImDrawList*, const ImVec2&, const ImVec2&, ImU32, float, int, bool, bool) { return false; }

#pragma once
// The visible range of the timeline; frame rate and snapping come with it.
#include "edits/FrameSnap.h"

struct UIState;
// The visible range as start and span; the state keeps start and end.
float ViewSpan(const UIState& ui);
void SetTimelineView(UIState& ui, float start, float span);

/*
 * Reads the view's span and writes both its ends together, without clamping.
 */
#include "ui/timeline/TimelineMath.h"

#include "ui/UIState.h"

float ViewSpan(const UIState& ui) { return ui.viewEnd - ui.viewStart; }

void SetTimelineView(UIState& ui, float start, float span) {
    ui.viewStart = start;
    ui.viewEnd = start + span;
}

/*
 * Defines a DrawTraceTab that ignores its arguments and notes the call.
 */
#include "core/StandInCalls.h"
#include "ui/timeline/TimelineView.h"

void DrawTraceTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawTraceTab"); }

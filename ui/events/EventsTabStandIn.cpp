/*
 * Defines a DrawMixerTab that draws nothing and only notes the call.
 */
#include "core/StandInCalls.h"
#include "ui/events/EventsTab.h"

void DrawMixerTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawMixerTab"); }

#include "core/StandInCalls.h"
#include "ui/events/EventsTab.h"

void DrawEventsTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawEventsTab"); }
void DrawMixerTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawMixerTab"); }

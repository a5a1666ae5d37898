#include "core/StandInCalls.h"
#include "ui/events/EventsTab.h"

void DrawEventsTab(ImDrawList*, const UILayout&) { StandInCalls().push_back("DrawEventsTab"); }
void DrawMixerTab(ImDrawList*, const UILayout&) { StandInCalls().push_back("DrawMixerTab"); }

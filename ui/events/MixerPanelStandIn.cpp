#include "ui/events/MixerPanelStandIn.h"

#include "core/StandInCalls.h"

void DrawMixerPanel(ImDrawList*, const UILayout&, float, bool) { StandInCalls().push_back("DrawMixerPanel"); }

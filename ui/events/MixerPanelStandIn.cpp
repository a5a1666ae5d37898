/*
 * Draws nothing; the call is merely noted under its name.
 */
#include "ui/events/MixerPanelStandIn.h"

#include "core/StandInCalls.h"

void DrawMixerPanel(ImDrawList*, const UILayout&, float, bool) { NoteStandInCall("DrawMixerPanel"); }

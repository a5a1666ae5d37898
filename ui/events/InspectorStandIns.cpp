#include "ui/events/InspectorStandIns.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/StandInCalls.h"
#include "engine/AudioMixerState.h"
#include "ui/AppState.h"
#include "ui/ThemePalette.h"
#include "ui/events/EqPlotServices.h"

void DrawPinsButton(SyncEvent&, int, const ImVec2&, float, float) { NoteStandInCall("DrawPinsButton"); }
bool DrawPaletteFilter(const char*, char*, size_t, const ImVec2&, int) {
    NoteStandInCall("DrawPaletteFilter");
    return false;
}

void PanContextMenu(bool, int) { NoteStandInCall("PanContextMenu"); }

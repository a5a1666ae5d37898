/*
 * Notes the call by name instead of drawing the tab.
 */
#include "core/StandInCalls.h"
#include "ui/library/LibraryTab.h"

void DrawLibraryTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawLibraryTab"); }

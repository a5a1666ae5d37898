/*
 * Replaces the tab's drawing with a note that it was called.
 */
#include "core/StandInCalls.h"
#include "ui/export/ExportTab.h"

void DrawExportTab(ImDrawList*, const UILayout&) { NoteStandInCall("DrawExportTab"); }

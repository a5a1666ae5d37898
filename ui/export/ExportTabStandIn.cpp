#include "core/StandInCalls.h"
#include "ui/export/ExportTab.h"

void DrawExportTab(ImDrawList*, const UILayout&) { StandInCalls().push_back("DrawExportTab"); }
void DrawProjectSettings(float, float) { StandInCalls().push_back("DrawProjectSettings"); }

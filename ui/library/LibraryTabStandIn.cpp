#include "core/StandInCalls.h"
#include "ui/library/LibraryTab.h"

void DrawLibraryTab(ImDrawList*, const UILayout&) { StandInCalls().push_back("DrawLibraryTab"); }

#include "app/SettingsTab.h"

#include "ui/UILayout.h"

void DrawSettingsTab(const UILayout& layout) {}

#include "app/SettingsSections.h"

#include "ui/UILayout.h"

void DrawSettingsLowerSections(const UILayout& layout, float valueWidth) {}

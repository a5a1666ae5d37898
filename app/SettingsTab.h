#pragma once
// The Settings tab: a page of sections applied the moment a control changes
// and saved to the preferences at once.
struct UILayout;

// Widths every section lays its rows out with, derived from the layout each frame.
struct SettingsPageWidths {
    float content = 0.0f;  // the scrolling area
    float device = 0.0f;   // the driver and device combos
    float value = 0.0f;    // value combos: the longest monitor format and the arrow
};

void DrawSettingsTab(const UILayout& layout);
// The spacing, separator and dim title that open every section but the first.
void SettingsSectionTitle(const char* title);
// Limits the next combo's popup to between its own width and the content width.
void LimitSettingsComboPopup(float comboWidth, float contentWidth);

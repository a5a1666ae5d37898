#pragma once
// The Export tab panel and the body of the Project tab.
struct ImDrawList;
struct UILayout;

void DrawExportTab(ImDrawList* drawList, const UILayout& layout);
// The project's own settings in a column width wide.
void DrawProjectSettings(float width, float fontSize);

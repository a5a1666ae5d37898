#pragma once

struct ProjectContext;
// The Export tab panel and the body of the Project tab.
struct ImDrawList;
struct UILayout;

void DrawExportTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);
// The project's own settings in a column width wide.
void DrawProjectSettings(ProjectContext& ctx, float width, float fontSize);

#pragma once

struct ProjectContext;
// The panel beside the video area: where dragged audio files would land,
// and the panel of the current tab.
struct ImDrawList;
struct UILayout;

// dropOverLibrary and dropOverBed from the drag under way.
void UpdateDropZones(ProjectContext& ctx, const UILayout& layout);
// The current tab's panel at the top right of the window.
void DrawTabPanel(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);
// The Project tab: its heading over the project's settings.
void DrawProjectTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);

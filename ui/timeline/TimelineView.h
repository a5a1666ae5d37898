#pragma once

struct ProjectContext;
// The timeline below the transport bar and the Trace tab's panel, each drawn
// with the main window's draw list into the room the layout gives it.
struct ImDrawList;
struct UILayout;

void DrawTimeline(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);
void DrawTraceTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);

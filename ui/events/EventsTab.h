#pragma once

struct ProjectContext;
// The Events and Mixer tab panels beside the video area.
struct ImDrawList;
struct UILayout;

void DrawEventsTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);
void DrawMixerTab(ProjectContext& ctx, ImDrawList* drawList, const UILayout& layout);

#pragma once
// The Events and Mixer tab panels beside the video area.
struct ImDrawList;
struct UILayout;

void DrawEventsTab(ImDrawList* drawList, const UILayout& layout);
void DrawMixerTab(ImDrawList* drawList, const UILayout& layout);

#pragma once
// The Library tab panel; it takes the audio files dropped over it.
struct ImDrawList;
struct UILayout;

void DrawLibraryTab(ImDrawList* drawList, const UILayout& layout);

#pragma once
// Stand-in for the mixer panel until it lands: the video area pins it there
// while the picture is out on the second display.
struct ImDrawList;
struct UILayout;

// The mixer panel in a rectangle of the given width at the cursor; pinned
// draws it in the video area's place.
void DrawMixerPanel(ImDrawList* drawList, const UILayout& layout, float width, bool pinned);

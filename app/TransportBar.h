#pragma once
// The strip between the video area and the timeline: the shape toolbar,
// Place Clip and Recipes, the transport with its timecode, the monitor gain
// over the output meter, and the lock joined to the Build button.
#include "ui/UILayout.h"

// Draws the bar inside the host window, at the layout's transport place.
void DrawTransportBar(const UILayout& layout);

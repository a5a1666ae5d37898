#pragma once
// Zooming the timeline's view; the timeline's own zoom replaces this.

// Scales the view span by factor around centre (seconds), keeping the view
// inside the project.
void ZoomView(float factor, float centre);

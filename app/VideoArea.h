#pragma once
// The video area at the top left of the main window: the picture at the
// playhead fitted into the area, its facts line and buttons, the load icon,
// the loading card and the soundtrack chip. While the picture is out on the
// second display the area holds the pinned mixer instead.
#include <imgui.h>

struct ProjectContext;

struct UILayout;

void DrawVideoArea(ProjectContext& ctx, const UILayout& layout);

// The picture's size inside the area at its aspect (width / height): as wide
// as the area when it is the wider of the two, else as high.
ImVec2 FitPictureToArea(float aspect, float areaWidth, float areaHeight);
// Whether the playhead lies within the picture's span on the timeline;
// outside it the area shows its well rather than a stale frame.
bool PlayheadInsidePicture(float playhead, float start, double duration);

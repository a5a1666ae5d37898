#pragma once

struct ProjectContext;
// The frame driver: one call does the frame's interface work in a fixed
// order (start-up steps, services, busy work, commands) and then draws the
// window: the title bar, the video area with the tab panel beside it, the
// transport bar and the timeline in one host window, and the overlays above
// it. While modal busy work runs it draws only the busy overlay.
struct UILayout;

void DrawUI(ProjectContext& ctx);

// The division of the window the last drawn frame used.
const UILayout& GetUILayout();

#pragma once
// The frame driver: one call does the frame's interface work in a fixed
// order (start-up steps, services, busy work, commands) and then draws the
// window. While modal busy work runs it draws only the busy overlay. For now
// the window is a plain title bar with the menu button and caption buttons,
// a body with the toast and the statistics line, and the main menu.

inline constexpr float kTitleBarHeight = 32.0f;      // logical units

void DrawUI();

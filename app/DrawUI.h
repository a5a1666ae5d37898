#pragma once
// The frame driver: draws the whole interface for one frame and runs the
// pending command. For now it holds the frame's service steps, a plain title
// bar with the menu button and caption buttons, and the main menu.

inline constexpr float kTitleBarHeight = 32.0f;      // logical units
inline constexpr float kCaptionButtonWidth = 46.0f;
inline constexpr float kMenuButtonWidth = 36.0f;

void DrawUI();

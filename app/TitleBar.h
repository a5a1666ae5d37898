#pragma once
// The main window's own title bar: the logo that opens the about card, the
// menu button, the project name, the save-changes prompt, the eased panel
// tabs with their badges and the caption buttons. It publishes the empty
// stretch between them as the area that moves the window.
#include <string>

struct ProjectContext;

struct ImFont;

// The logo glyph (U+E400) and the program's name.
inline constexpr const char* kLogoLabel = "\xEE\x90\x80  Tessaloom";

// A tab's label is its glyph, two spaces and its name.
struct MainTabLabel {
    int tab;  // MainTab
    const char* label;
};
inline constexpr int kMainTabCount = 7;
// Left to right on the screen.
extern const MainTabLabel kMainTabs[kMainTabCount];

// The glyph part of a label (before the two spaces) and the name after them.
std::string TabGlyph(const char* label);
std::string TabName(const char* label);

// One easing step of the tab labels' visibility toward target (0 or 1);
// snaps onto the target once close.
float StepTabLabelBlend(float blend, float target, float frameSeconds);
// Labels are drawn above this visibility, glyphs alone at or below it.
inline constexpr float kTabLabelsShownAbove = 0.55f;

// The project's name cut with "…" to the room, never to less than 24 units.
std::string FitProjectName(ImFont* font, float fontSize, const std::string& name, float room);

// The font the logo and the project name are drawn in.
ImFont* TitleFont();

// Draws the bar as the child "##title" at the top of the current window,
// titleHeight high and the display wide; fontSize is the base font's size.
void DrawTitleBar(ProjectContext& ctx, float titleHeight, float fontSize);

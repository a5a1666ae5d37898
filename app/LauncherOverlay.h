#pragma once
// The two overlays drawn over the main window once it has ended: the
// launcher card (recent projects, New, Open, Browse) and the about card.
#include <string>

struct ProjectContext;

// Draws the launcher while it is shown; Escape, a click outside the card and
// a project that opens close it.
void DrawLauncherCard(ProjectContext& ctx);
// Draws the about overlay while it is shown; any click hides it.
void DrawAboutOverlay();

// The launcher's selected row kept inside a list of count rows: the last
// row past the end, the first when none is selected, -1 for an empty list.
int ClampLauncherSelection(int selection, int count);
// What "Legal information" opens: the program folder's "Legal" subfolder,
// or the folder itself when it has none; empty when the folder is unknown.
std::string LegalFolderFor(const std::string& programFolder);

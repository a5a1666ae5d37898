#pragma once
// The handlers of the commands that act on the application rather than the
// project's contents: the tabs, the about card and the launcher, the user
// guide, find mode, the imports and the picture on the second display.
// Interface thread; each handler does nothing without the hook it needs.
#include <string>

#include "ui/timeline/TraceMarkerFile.h"  // the Import Markers command reads through it

struct ProjectContext;

inline constexpr const char* kUserGuideFileName = "Tessaloom User Guide.pdf";
inline constexpr const char* kLegalFolderName = "Legal";
inline constexpr const char* kImportSessionTitle = "Import AAF Session or Session Info";
inline constexpr const char* kSessionFileExtensions = "aaf,txt";
// While the picture is on the second display, the Mixer command flashes the
// mixer pinned in the video area this long instead of switching tabs.
inline constexpr double kMixerFlashSeconds = 0.3;

// Shows a main tab (MainTab); the Mixer tab flashes the pinned mixer instead
// while the picture is out.
void ShowTab(int tab);

// Find mode on (the Events tab, the search box focused, the query run at
// once) or off (a running material preview stops).
void ToggleFindMode(ProjectContext& ctx);

// Opens the user guide beside the program when it is there.
void OpenUserGuide();
// Opens the program's legal notices folder (the program's folder without it).
void OpenLegalFolder();

// Asks for a picture; the frame loads the chosen one.
void ImportVideoFromDialog();
// Asks for an AAF session or a session-info text; the frame reconforms to it.
void ImportSessionFromDialog();

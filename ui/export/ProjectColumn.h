#pragma once
// The project tab's column: the track layout editor with its "Layouts" menu,
// and the Timeline and Musical Scale settings. The drawing lives in
// DrawProjectSettings (ui/export/ExportTab.h); what its controls do is here.
#include <cstddef>
#include <string>

#include "core/ProjectModel.h"
#include "core/Timecode.h"

struct BusTemplate;
struct ProjectContext;

inline constexpr float kTemplateToastSeconds = 6.0f;

// Interface state of the column that outlives a frame; never saved.
struct ProjectTabState {
    int renameTarget = -1;          // group index being renamed
    char renameBuffer[32] = {};
    bool renameFocus = false;
    int dragSource = -1;            // card position whose grip is held
    bool menuSaveAs = false;        // the templates menu's name field shows
    bool menuFocus = false;
    bool menuEdit = false;          // the templates menu deletes on click
    char menuName[64] = {};
    char description[256] = {};
};
ProjectTabState& GetProjectTabState();

// The templates menu's entries.
void ApplyBuiltInLayout(ProjectContext& ctx);
void ApplyTemplateFromMenu(ProjectContext& ctx, const BusTemplate& busTemplate);
void DeleteBusTemplate(ProjectContext& ctx, size_t index);
// Sets the template matching the layout as the default, or clears it when
// it is the default already.
void ToggleDefaultLayout(const TrackLayout& layout);
// Proposes a free "Layout n" and shows the name field.
void StartSaveLayoutAs(ProjectContext& ctx);
// Asks the open-file hook for a track list and imports it; nothing when cancelled.
void RunTrackListImport(ProjectContext& ctx);

// The Timeline and Musical Scale controls (edits/ProjectSettingsEdits.h).
void ChooseProjectSampleRate(ProjectContext& ctx, int rate);
// Seconds of a typed timecode; false when the text does not parse.
bool TimecodeTextSeconds(const char* text, TimecodeRate rate, double* seconds);
// Moves the loaded picture on the timeline, lengthening the timeline to hold it.
void SetVideoStart(ProjectContext& ctx, double seconds);
void ChooseScale(ProjectContext& ctx, int scaleType);
void ChooseScaleRoot(ProjectContext& ctx, int root);

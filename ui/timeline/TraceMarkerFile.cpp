/*
 * Fills the shared timeline state with the markers of a file and then switches to the Trace tab.
 * The dialog route picks a path and hands it on, and a cancelled dialog changes nothing. Each read
 * drops the markers of the one before. The flag raised at the end is consumed by the tab's upkeep,
 * which does the lengthening.
 */
#include "ui/timeline/TraceMarkerFile.h"

#include <vector>

#include "build/Recipes.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "delivery/MarkerFileImport.h"
#include "platform/FileDialogHooks.h"
#include "ui/AppState.h"
#include "ui/UIState.h"
#include "ui/timeline/TimelineMath.h"
#include "ui/timeline/TimelineState.h"
#include "ui/timeline/TraceCandidates.h"
#include "edits/ProjectContext.h"

void ImportMarkersFrom(ProjectContext& ctx, const std::string& path) {
    TimelineState& timeline = GetTimelineState();
    timeline.importedSource = path;
    timeline.importedMarkers.clear();
    std::vector<std::string> recipes;
    for (const EventPreset& recipe : GetRecipeList()) recipes.emplace_back(recipe.name);
    const ProjectModel& model = ctx.model;
    const float rate = ProjectFrameRate(model);
    MarkerImportReport report;
    ImportMarkers(path, rate, model.startTC, timeline.importedMarkers, &timeline.importedScenes, recipes, &report);
    // An unreadable file or skipped rows say so rather than leave an empty list unexplained.
    const std::string skipped = DescribeSkippedMarkers(report);
    if (!report.error.empty())
        ShowStatus(report.error);
    else if (!skipped.empty())
        ShowStatus(skipped);
    for (ImportedMarker& marker : timeline.importedMarkers) marker.include = 1;
    // With no markers read, the filter and the flag stay as they were.
    if (!timeline.importedMarkers.empty()) {
        // A filter left on the picture alone would keep the new markers out.
        timeline.traceSourceFilter = kTraceSourcesBoth;
        timeline.markersImported = true;
    }
    GetUIState().currentTab = TabTrace;
}

void ImportMarkersFromDialog(ProjectContext& ctx) {
    const OpenFileDialogHook& dialog = GetOpenFileDialogHook();
    if (!dialog) return;
    const std::string path = dialog(kImportMarkersTitle, kMarkerFileExtensions);
    if (!path.empty()) ImportMarkersFrom(ctx, path);
}

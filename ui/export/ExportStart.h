#pragma once
// What the Export tab's button does: its label and when it may be pressed,
// the replace prompt, the frozen request and the start of the run.
#include <functional>
#include <string>

#include "delivery/ExportRequest.h"

struct ProjectContext;

struct ProjectModel;

// The replace prompt, kept across frames for the whole process.
struct ExportTabState {
    std::string pendingReplacePath;  // empty: no prompt
    std::string pendingReplaceName;  // the first existing name found
    bool replaceConfirmed = false;   // "Replace" was pressed; served on the next frame
};

ExportTabState& GetExportTabState();

// The button's text after its icon: " Exporting…", " Export REAPER + WAV", ...
std::string ExportButtonLabel();
bool ExportButtonEnabled(ProjectContext& ctx);

// Splits a chosen destination into its folder (the destination itself when
// it has none) and its last component. A destination inside the folder of a
// delivered session of the same name (that name again, or its session file)
// names that session: its folder's parent and its name.
void SplitExportDestination(const std::string& destination, std::string& folder, std::string& name);

// Where a whole-session delivery ends: the picture's end when a picture is
// loaded (a conform parks removed events past it), else the project's end.
// beyond (when given) counts the events that start at or after that end.
float SessionDeliveryEnd(const ProjectModel& model, int* beyond = nullptr);

// Freezes the current settings for a run writing to destination; applies the
// EQ default and snapshots the session extras the format needs.
ExportRequest BuildExportRequest(ProjectContext& ctx, const std::string& destination);

// Serves a press of the button (or a confirmed replace): asks for the
// destination, checks for files it would replace, and starts the run.
void StartExportFromTab(ProjectContext& ctx);

// The end of a run: the toast, the activity note and its "Reveal" action.
void FinishExport();

using ExportJobRunner = std::function<void(const ExportRequest&)>;
// Replaces the run the tab starts (tests); empty restores the delivery run.
void SetExportJobRunner(ExportJobRunner runner);

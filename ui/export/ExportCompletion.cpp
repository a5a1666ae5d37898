/*
 * Tells the user how an export ended, through the status toast and, where needed, an activity
 * note. FinishExport is the entry point and ReportExportEnd picks the wording from the shared
 * export state. The cancelled and finishedFailed flags and the status text must be final before
 * the call, because they decide the branch taken.
 */
#include <string>
#include <string_view>
#include <vector>

#include "core/Activity.h"
#include "core/StatusToast.h"
#include "platform/PlatformHooks.h"
#include "ui/export/BackgroundExport.h"
#include "ui/export/ExportStart.h"

namespace {

constexpr float kExportToastSeconds = 8.0f;
constexpr float kFailedExportToastSeconds = 20.0f;
constexpr const char* kExportedPrefix = "Exported ";

// Remarks that must stay visible as a note of their own.
bool SummaryNeedsNote(const BackgroundExportState& ex, const std::string& summary) {
    // These remarks are recognised by their wording in the status text, so rewording a message
    // where it is produced would silently lose its note.
    return ex.finishedFailed || summary.find(" did not fit") != std::string::npos ||
           summary.find("without provenance") != std::string::npos ||
           summary.find("Pro Tools session not written") != std::string::npos || !ex.ptxNote.empty() ||
           ex.runNotes.find("than an AAF carries") != std::string::npos;
}

// The note's detail: the summary without "Exported ", keeping what was
// written and where.
std::string ExportNoteDetail(const std::string& text) {
    // Strips the prefix only at the very start: "Exported 3 files" gives "3 files". If nothing is
    // left, the full text is kept.
    std::string detail = text.rfind(kExportedPrefix, 0) == 0 ? text.substr(std::string_view(kExportedPrefix).size()) : text;
    return detail.empty() ? text : detail;
}

void ReportExportEnd(BackgroundExportState& ex) {
    StatusToast& toast = GetStatusToast();
    // Tested first, so a cancelled run is not reported as failed and adds no note.
    if (ex.cancelled.load()) {
        toast.text = "Export cancelled - no files kept";
        return;
    }
    const std::string summary = GuardedTextCopy(ex.statusText);
    if (!summary.empty()) {
        if (SummaryNeedsNote(ex, summary)) {
            ShowStatusAndNote(summary);
        } else {
            ShowStatus(summary);
        }
        if (ex.finishedFailed) return;
    } else if (ex.finishedFailed) {
        ShowStatusAndNote("Export failed");
        return;
    } else {
        ShowStatus("Export complete");
    }
    std::vector<NoteAction> actions;
    if (!ex.firstDeliveredFile.empty()) {
        // The path is captured by value because the next export clears firstDeliveredFile while
        // this note may still be clickable.
        actions.push_back({"Reveal", [path = ex.firstDeliveredFile] {
                               if (GetPlatformHooks().revealInExplorer) GetPlatformHooks().revealInExplorer(path);
                           }});
    }
    const std::string shown = toast.text;
    // The toast text already has its note, so the action is attached to that one instead of adding
    // a second. This relies on it being at the front of the list.
    if (shown == toast.lastNote) {
        std::deque<ActivityNote>& notes = GetActivityNotes();
        if (!actions.empty() && !notes.empty()) notes.front().actions = std::move(actions);
        return;
    }
    ActivityNote& note = AddActivityNote("Export complete", 0, std::move(actions), "export");
    note.informational = true;
    note.detail = ExportNoteDetail(shown);
    note.extra = shown;
}

} // namespace

void FinishExport() {
    BackgroundExportState& ex = GetBackgroundExport();
    ex.tabRun = false;
    ReportExportEnd(ex);
    // Set after the report, so this duration is the one that stands.
    GetStatusToast().seconds = ex.finishedFailed ? kFailedExportToastSeconds : kExportToastSeconds;
}

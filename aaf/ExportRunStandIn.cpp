#include "aaf/ExportRun.h"

#include "core/StandInCalls.h"
#include "delivery/ExportStatus.h"

// Until the delivery run exists, a run writes nothing and ends failed with a
// plain reason, so the tab never reports a delivery that did not happen.
void RunExportJob(const ExportRequest&) {
    NoteStandInReached();
    BackgroundExportState& ex = GetBackgroundExport();
    ex.runNotes.clear();
    ex.ptxNote.clear();
    ex.revealPath.clear();
    ex.clipTotal = 0;
    ex.clipsDone = 0;
    ex.finalStage = true;
    ex.cancelled = ex.cancelRequested.load();
    SetGuardedText(ex.statusText, ex.cancelled ? "Export cancelled - no files kept"
                                               : "Export failed - exporting is not available yet");
    ex.finishedFailed = !ex.cancelled;
    ex.done = true;
}

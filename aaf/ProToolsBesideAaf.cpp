/*
 * Writes the optional Pro Tools session into the output folder and turns a failed write into a
 * note on the run report, so the caller gets no error back.
 */
#include "aaf/ProToolsBesideAaf.h"

#include <cstdio>
#include <mutex>

#include "aaf/SessionExport.h"
#include "delivery/ExportRunReport.h"
#include "delivery/ExportStatus.h"
#include "protools/PtxSessionWriter.h"

void WriteProToolsBesideAaf(const SessionExportInputs& inputs) {
    if (!inputs.ptxOptions) return;
    const std::string ptxPath = inputs.outPath + "/" + SessionNameFor(inputs) + ".ptx";
    std::string error;
    if (WriteProToolsSession(ptxPath, *inputs.ptxOptions, &error)) return;
    // A cancelled export ends as cancelled, without a note on the session.
    if (GetBackgroundExport().cancelRequested.load()) return;
    const std::string note = "Pro Tools session not written: " + error + " - the AAF beside it is complete";
    std::printf("[PTX] %s\n", note.c_str());
    ExportRunReport& report = GetExportRunReport();
    // The report is reached through a global getter, so its note is only assigned under its mutex.
    std::lock_guard<std::mutex> lock(report.mutex);
    report.sessionNote = note;
}

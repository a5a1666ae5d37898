/*
 * Turns edits away during an export or other busy work; when both run, the toast names the export.
 */
#include "core/EditGate.h"

#include "core/BusyWork.h"
#include "core/StatusToast.h"

bool RefuseEditWhileBusy() {
    bool exporting = IsExportRunning();
    if (!exporting && !GetBusyWork().busy.load()) return false;
    StatusToast& toast = GetStatusToast();
    toast.text = exporting ? "Export in progress - edits wait until it finishes"
                           : "Busy - try again in a moment";
    toast.seconds = kRefusalToastSeconds;
    return true;
}

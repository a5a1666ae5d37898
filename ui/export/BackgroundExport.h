#pragma once
// Starting the background export thread; its shared state is the delivery
// layer's, so the run and its writers can fill it.
#include <functional>
#include <memory>

#include "delivery/ExportStatus.h"

// Body of the export thread: runs the job and destroys it inside the failure
// guard; an exception becomes the failure text and the failed flag. The
// export's own code sets done.
void RunExportJobGuarded(std::unique_ptr<std::function<void()>> job);

// Resets the state for a new run and starts the job on an 8 MiB-stack thread
// (a tab run when tabRun). False, with nothing running, when one already runs
// or the thread cannot start.
bool StartBackgroundExport(std::function<void()> job, bool tabRun);

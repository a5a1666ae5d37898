#include "conform/PictureResultStandIns.h"

#include "conform/reconform/ReconformRun.h"
#include "core/StandInCalls.h"

void ApplyReconformPlan() {
    NoteStandInCall("ApplyReconformPlan");
    // The plan is used up, so the next run starts clean.
    ReconformState& reconform = GetReconformState();
    reconform.reconformReady.store(false, std::memory_order_release);
    reconform.session = AafImportSession{};
    reconform.plan = ReconformPlan{};
}

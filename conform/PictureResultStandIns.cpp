#include "conform/PictureResultStandIns.h"

#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "conform/PictureUpdate.h"
#include "conform/reconform/ReconformRun.h"
#include "core/StandInCalls.h"
#include "video/VideoPlayer.h"

PictureResultAnswers& GetPictureResultAnswers() {
    static PictureResultAnswers answers;
    return answers;
}


bool ReadTraceAnalysis(const std::string&) {
    NoteStandInCall("ReadTraceAnalysis");
    const PictureResultAnswers& answers = GetPictureResultAnswers();
    if (!answers.traceReadable) return false;
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    analysis = PictureTraceAnalysis{};
    analysis.present = true;
    analysis.suggestions.resize(static_cast<size_t>(answers.traceEvents));
    return true;
}

void ApplyReconformPlan() {
    NoteStandInCall("ApplyReconformPlan");
    // The plan is used up, so the next run starts clean.
    ReconformState& reconform = GetReconformState();
    reconform.reconformReady.store(false, std::memory_order_release);
    reconform.session = AafImportSession{};
    reconform.plan = ReconformPlan{};
}

#include "conform/PictureResultStandIns.h"

#include "conform/PictureConform.h"
#include "conform/PictureTrace.h"
#include "core/StandInCalls.h"
#include "video/VideoPlayer.h"

PictureResultAnswers& GetPictureResultAnswers() {
    static PictureResultAnswers answers;
    return answers;
}

bool IsConformRunning() { return GetPictureConformState().state.load() == ConformRunning; }

bool NewPictureNeedsConform(const std::string& path) {
    NoteStandInCall("NewPictureNeedsConform");
    (void)path;
    return false;
}

void ConformBegin(const std::string&, const std::vector<std::string>&) { NoteStandInCall("ConformBegin"); }
void FingerprintPictureAhead() { NoteStandInCall("FingerprintPictureAhead"); }

void ApplyPendingPictureUpdate(bool loaded) {
    NoteStandInCall(loaded ? "ApplyPendingPictureUpdate(loaded)" : "ApplyPendingPictureUpdate(failed)");
}

void DiscardPendingPictureUpdate() { NoteStandInCall("DiscardPendingPictureUpdate"); }
void RestoreLastPictureUpdate() { NoteStandInCall("RestoreLastPictureUpdate"); }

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

void StartAAFReconform(const std::string&) { NoteStandInCall("StartAAFReconform"); }

void ApplyReconformPlan() {
    NoteStandInCall("ApplyReconformPlan");
    GetPictureResultAnswers().reconformPlanReady.store(false);
}

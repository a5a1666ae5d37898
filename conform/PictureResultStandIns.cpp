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
    StandInCalls().push_back("NewPictureNeedsConform");
    (void)path;
    return false;
}

void ConformBegin(const std::string&, const std::vector<std::string>&) { StandInCalls().push_back("ConformBegin"); }
void AttachEdlOrChangeList(const std::string&) { StandInCalls().push_back("AttachEdlOrChangeList"); }
void FingerprintPictureAhead() { StandInCalls().push_back("FingerprintPictureAhead"); }

void ApplyPendingPictureUpdate(bool loaded) {
    StandInCalls().push_back(loaded ? "ApplyPendingPictureUpdate(loaded)" : "ApplyPendingPictureUpdate(failed)");
}

void DiscardPendingPictureUpdate() { StandInCalls().push_back("DiscardPendingPictureUpdate"); }
void RestoreLastPictureUpdate() { StandInCalls().push_back("RestoreLastPictureUpdate"); }

bool ReadTraceAnalysis(const std::string&) {
    StandInCalls().push_back("ReadTraceAnalysis");
    const PictureResultAnswers& answers = GetPictureResultAnswers();
    if (!answers.traceReadable) return false;
    PictureTraceAnalysis& analysis = GetPictureTraceBlock().analysis;
    analysis = PictureTraceAnalysis{};
    analysis.present = true;
    analysis.suggestions.resize(static_cast<size_t>(answers.traceEvents));
    return true;
}

void StartAAFReconform(const std::string&) { StandInCalls().push_back("StartAAFReconform"); }

void ApplyReconformPlan() {
    StandInCalls().push_back("ApplyReconformPlan");
    GetPictureResultAnswers().reconformPlanReady.store(false);
}

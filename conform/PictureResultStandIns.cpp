#include "conform/PictureResultStandIns.h"

#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "core/StandInCalls.h"
#include "video/VideoPlayer.h"

PictureResultAnswers& GetPictureResultAnswers() {
    static PictureResultAnswers answers;
    return answers;
}


// The update is used up either way, so another picture can be opened.
void ApplyPendingPictureUpdate(bool loaded) {
    NoteStandInCall(loaded ? "ApplyPendingPictureUpdate(loaded)" : "ApplyPendingPictureUpdate(failed)");
    GetPictureUpdate() = PictureUpdate{};
}

void DiscardPendingPictureUpdate() {
    NoteStandInCall("DiscardPendingPictureUpdate");
    GetPictureUpdate() = PictureUpdate{};
}
void RestoreLastPictureUpdate() { NoteStandInCall("RestoreLastPictureUpdate"); }

void StartAAFReconform(const std::string&) { NoteStandInCall("StartAAFReconform"); }

void ApplyReconformPlan() {
    NoteStandInCall("ApplyReconformPlan");
    GetPictureResultAnswers().reconformPlanReady.store(false);
}

/*
 * Notes each call by name and otherwise does nothing, save that the per-frame housekeeping also
 * passes on to JoinFinishedFingerprintAhead.
 */
#include "conform/ConformFrameStandIns.h"

#include "conform/PictureConform.h"
#include "core/StandInCalls.h"

void ConformFrameHousekeeping() {
    NoteStandInCall("ConformFrameHousekeeping");
    JoinFinishedFingerprintAhead();
}
void StepToConformMark(int) { NoteStandInCall("StepToConformMark"); }
void SyncConformActivity() { NoteStandInCall("SyncConformActivity"); }
void DismissConformNote() { NoteStandInCall("DismissConformNote"); }

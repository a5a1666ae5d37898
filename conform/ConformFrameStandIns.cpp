#include "conform/ConformFrameStandIns.h"

#include "core/StandInCalls.h"

void PollPictureConform() { NoteStandInCall("PollPictureConform"); }
void ConformFrameHousekeeping() { NoteStandInCall("ConformFrameHousekeeping"); }
void StepToConformMark(int) { NoteStandInCall("StepToConformMark"); }
void SyncConformActivity() { NoteStandInCall("SyncConformActivity"); }
void DismissConformNote() { NoteStandInCall("DismissConformNote"); }

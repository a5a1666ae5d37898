/*
 * Hands out one shared set of notes that starts empty, and fixed answers to the two queries, which
 * it notes.
 */
#include "conform/ShotNotesStandIns.h"

#include "core/StandInCalls.h"

ShotNotes& GetLastUpdateShotNotes() {
    static ShotNotes notes;
    return notes;
}

bool IsLastUpdateOnCurrentPicture() {
    NoteStandInCall("IsLastUpdateOnCurrentPicture");
    return false;
}

const char* ConformReasonForEvent(int32_t) {
    NoteStandInCall("ConformReasonForEvent");
    return "the picture changed here";
}

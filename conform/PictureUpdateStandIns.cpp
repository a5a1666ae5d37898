#include "conform/PictureUpdate.h"

#include "core/StandInCalls.h"

uint64_t ConformSignature(const SyncEvent&) {
    NoteStandInCall("ConformSignature");
    return 1;
}

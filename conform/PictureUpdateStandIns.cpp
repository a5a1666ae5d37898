/*
 * Notes the call to summarise and leaves the pending update alone.
 */
#include "conform/PictureUpdate.h"

#include "core/StandInCalls.h"

void SummarisePictureUpdate() { NoteStandInCall("SummarisePictureUpdate"); }

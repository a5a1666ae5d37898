#include "conform/EdlCheck.h"

#include "core/StandInCalls.h"

// Until the cut-list check lands the match stands as it is and no EDL is kept.
void CheckMatchAgainstEdls(PictureConformState& state) {
    NoteStandInReached();
    state.keptEdlText.clear();
    state.edlNote.clear();
}

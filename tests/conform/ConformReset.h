#pragma once
// Ends any conform and fingerprint-ahead thread a test started and clears
// what a run leaves behind, so the next test starts idle.
#include "conform/PictureConform.h"
#include "conform/PictureUpdate.h"
#include "conform/update/UpdateNotes.h"

inline void ResetPictureConformForTest() {
    StopPictureConform();
    StopPictureFingerprintAhead();
    GetPictureConformState().state = ConformIdle;
    GetPictureConformState().cancel = false;
    GetPictureUpdate() = PictureUpdate{};
    PendingChangeListText().clear();
    ResetLastPictureUpdate();
}

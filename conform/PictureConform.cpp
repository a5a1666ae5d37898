#include "conform/PictureConform.h"

#include "conform/PictureUpdate.h"
#include "project/Undo.h"

PictureConformState& GetPictureConformState() {
    static PictureConformState state;
    return state;
}

std::string& PendingChangeListText() {
    static std::string text;
    return text;
}

PictureUpdate& GetPictureUpdate() {
    static PictureUpdate update;
    return update;
}

void StopPictureConform() {
    PictureConformState& conform = GetPictureConformState();
    conform.cancel.exchange(true);
    if (conform.thread.joinable()) conform.thread.join();
}

PictureFingerprintAhead& GetPictureFingerprintAhead() {
    static PictureFingerprintAhead ahead;
    return ahead;
}

void StopPictureFingerprintAhead() {
    PictureFingerprintAhead& ahead = GetPictureFingerprintAhead();
    ahead.stop.store(true);
    if (ahead.thread.joinable()) ahead.thread.join();
    ahead.state.store(0);
    ahead.stop.store(false);
}

void PushPictureUndoStep(const std::string& previousPicturePath, float previousPictureStart) {
    UndoContext& ctx = GetUndoContext();
    if (!ctx.model) return;
    UndoHistory& history = UndoHistory::Get();
    UndoSnapshot& snap = history.undoStack.emplace_back();
    snap.CaptureInto(true);
    snap.picturePath = previousPicturePath;
    snap.pictureStart = previousPictureStart;
    UndoHistory::Trim();
    history.redoStack.clear();
    if (ctx.projectModified) *ctx.projectModified = true;
}

void SyncVoicesToLayers() {}

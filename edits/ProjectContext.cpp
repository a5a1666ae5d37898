/*
 * Gates edits, takes their undo steps and counts changes; the project is unsaved while its current
 * revision differs from the saved one.
 */
#include "edits/ProjectContext.h"

bool BeginEdit(ProjectContext& ctx, UndoStep step, UndoScope scope) {
    if (ctx.refuseEdit && ctx.refuseEdit()) return false;
    if (step == UndoStep::Take)
        PushUndoStep(ctx, scope);  // counts the change itself
    else
        NoteProjectChanged(ctx);
    return true;
}

void TakePictureStep(ProjectContext& ctx, const std::string& previousPath, float previousStart) {
    const UndoPicture returnTo{previousPath, previousStart};
    PushUndoStep(ctx, UndoScope::Picture, &returnTo);
}

void NoteProjectChanged(ProjectContext& ctx) { ctx.revision.fetch_add(1, std::memory_order_relaxed); }

void NoteProjectSaved(ProjectContext& ctx, uint64_t revision) {
    // Stores the revision passed in, not the current one: if an edit moves 7 to 8 during a save of
    // 7, the project still counts as unsaved.
    ctx.savedRevision.store(revision, std::memory_order_relaxed);
}

bool HasUnsavedChanges(const ProjectContext& ctx) {
    return ctx.revision.load(std::memory_order_relaxed) != ctx.savedRevision.load(std::memory_order_relaxed);
}

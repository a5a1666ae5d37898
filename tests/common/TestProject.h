#pragma once
// The project the interface, shell and conform tests work on: one per test
// process, as the window has one, behind the same edit gate. Tests of one
// edit make their own.
#include "core/EditGate.h"
#include "edits/ProjectContext.h"

inline ProjectContext& TestProject() {
    static ProjectContext& project = *[] {
        static ProjectContext made;
        made.refuseEdit = &RefuseEditWhileBusy;
        return &made;
    }();
    return project;
}

// Whether the test project has changes no save or open has recorded.
inline bool ProjectModified() { return HasUnsavedChanges(TestProject()); }
// The test project as if just saved, or changed since.
inline void MarkTestProjectSaved() { NoteProjectSaved(TestProject(), TestProject().revision.load()); }
inline void MarkTestProjectChanged() { NoteProjectChanged(TestProject()); }

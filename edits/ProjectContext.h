#pragma once
// The open project as one record: its model, the mixer that plays it, its
// undo history, the gate that holds edits back while long work runs, and the
// revision that tells saved from unsaved work. Edits, the export run and
// conform take it as a parameter; the application owns one for the window,
// tests and tools make their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/ProjectModel.h"
#include "edits/EditResult.h"
#include "edits/Undo.h"
#include "engine/AudioMixerState.h"

// What an undo step reaches in the interface and the picture. The
// application binds them; an absent one is skipped.
struct UndoHooks {
    float* workAreaIn = nullptr;
    float* workAreaOut = nullptr;
    std::function<void()> resetSelectionState;
    // The picture in use: the one waiting to load if any, else the project's.
    std::function<void(std::string* path, float* start)> currentPicture;
    std::function<bool()> pictureLoaded;
    std::function<void(const std::string& path, float start)> requestPictureLoad;
    std::function<void(float start)> setPictureStart;
};

struct ProjectContext {
    ProjectModel model;
    AudioMixerState mixer;
    UndoHistory history;
    UndoHooks undoHooks;
    // The edit gate: true, after telling the user why, while edits must wait
    // (busy work or an export runs). Unset lets every edit through.
    std::function<bool()> refuseEdit;
    // Grows with every change of the project; a save records the revision it
    // wrote. Read by other threads (auto-save's question, the title).
    std::atomic<uint64_t> revision{0};
    std::atomic<uint64_t> savedRevision{0};
};

// The start of every edit, after the edit found it has something to change:
// false when the gate holds edits back (the edit then changes nothing);
// otherwise takes the undo step asked for and counts the change.
bool BeginEdit(ProjectContext& ctx, UndoStep step, UndoScope scope = UndoScope::Model);
// The step of a picture change made before its step could be taken (the new
// picture is already in): undo returns to the given picture, with the work
// area, the length and the change history as they are now. Not gated: the
// picture is already in.
void TakePictureStep(ProjectContext& ctx, const std::string& previousPath, float previousStart);
// Counts a change of the project made outside an edit's start (a job's result
// arriving, a conform applied): unsaved work from here on.
void NoteProjectChanged(ProjectContext& ctx);
// The project as saved or opened at this revision.
void NoteProjectSaved(ProjectContext& ctx, uint64_t revision);
// Changes made since the last save or open.
bool HasUnsavedChanges(const ProjectContext& ctx);

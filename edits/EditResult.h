#pragma once
// What an edit of the model hands back to whoever asked for it: the
// interface applies it to its selection, build request and status line; the
// shell and conform read what they need. Edits take the model and the mixer
// and plain values, never the interface's state.
#include <cstdint>
#include <string>
#include <vector>

// Whether an edit takes its own undo step, is part of one already taken (a
// drag after its press, a run of nudges, a larger edit made of several), or
// takes none by design (a live control: gain, a rename, a setting).
enum class UndoStep { Take, Continue, None };

struct EditResult {
    bool changed = false;             // the project was modified
    std::vector<int32_t> removed;     // events removed, highest index first, numbered as before the edit
    std::vector<int32_t> select;      // events to select, the first made current; empty keeps the selection
    std::vector<int32_t> build;       // events to build
    int32_t pendingRebuild = -1;      // an event rebuilt alone once the frame allows
    bool relayout = false;            // the layout of the built layers is made again
    std::vector<int32_t> scatterOnRelease;  // Scatter events whose sounds are placed again when a drag ends
    float reachedTime = 0.0f;         // where a drag's edge arrived
    std::string madeName;             // a name the edit gave (a new group's)
    int32_t scene = -1;               // the scene the edit made
    std::string status;               // a line for the status bar; empty for none
};

// The result of an edit that changed the project and asks nothing more.
inline EditResult ChangedResult() {
    EditResult result;
    result.changed = true;
    return result;
}

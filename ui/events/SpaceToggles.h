#pragma once
// Three small controls the single-event inspector and the batch editor
// share: the space toggle that opens the panner area and shows the pan in
// miniature, the equaliser bypass toggle for a list of events, and the
// "##eqctx" menu that copies one event's equaliser and pastes it into many.
#include <cstdint>
#include <vector>

#include <imgui.h>

#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

struct ProjectContext;

struct SpaceToggleTarget {
    ImDrawList* drawList = nullptr;
    uint32_t dotColor = 0;
};

// The pan dot's place on a toggle centred on centre with reach r: centre top
// without manual pan; a value that is not a number counts as -1.
ImVec2 SpaceToggleDot(const ImVec2& centre, float r, bool panManual, float panX, float panY);

// The "##spacemode" button at pos, one frame high; true when clicked.
bool DrawSpaceToggle(const SpaceToggleTarget& target, const ImVec2& pos, bool panManual, float panX, float panY,
                     int32_t shape);

// True when the list holds a valid event and every valid one is bypassed.
bool AllEqBypassed(const ProjectModel& model, const std::vector<int>& eventIndices);
// The "##eqbypass" button at pos, size square: a click switches the bypass
// of every listed event to the opposite of "all bypassed".
void DrawEqBypassToggle(ProjectContext& ctx, const std::vector<int>& eventIndices, const ImVec2& pos, float size);

// One event's equaliser held for pasting, for the whole process.
struct EqClipboard {
    float lowCut = 0.0f, highCut = 0.0f;
    EqBell bell1 = kDefaultEqBell1, bell2 = kDefaultEqBell2;
    bool bypass = false;
    bool full = false;
};
EqClipboard& GetEqClipboard();

void CopyEqToClipboard(const SyncEvent& source);
// Writes the clipboard, brought into range, into every valid listed event
// after one undo snapshot; an equaliser that does something turns the
// export's "EQ" option on while the project has not decided it.
void PasteEqFromClipboard(ProjectContext& ctx, const std::vector<int>& eventIndices);

// The right-click menu of the control drawn just before it.
void EqContextMenu(ProjectContext& ctx, const std::vector<int>& eventIndices, int sourceIndex);

#pragma once
// The equaliser's value grid under the plot (each band's frequency, gain and
// Q dragged or typed) and the inspector's square EQ button with its
// miniature response. Interface thread only.
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"

struct ProjectContext;

constexpr int kEqTypedBufferSize = 32;

// Shared between the grid and the plot.
struct EqGridState {
    int eqGridBand = -1;       // band hovered or edited in the grid, -1 none
    char typed[kEqTypedBufferSize] = {};
    ImGuiID typedOwner = 0;    // the cell whose text entry owns the buffer, 0 none
    bool typedStarted = false; // the text entry has had its first frame
    bool typedStepPending = false;  // a typed value takes its undo step when it lands
    bool dragStepPending = false;   // a dragged cell takes its undo step with its first change
};
EqGridState& GetEqGridState();

// The grid's height for the current style: two rows and their spacing.
float EqValueGridHeight();

// What a cell edits.
enum EqGridValue : int { EqGridFrequency = 0, EqGridGain = 1, EqGridQ = 2 };

// The range a band's frequency may take given the other bands.
void EqGridFrequencyRange(const SyncEvent& eq, int band, float* lowest, float* highest);
// A typed frequency: commas read as points, a "k" or "K" after the number
// (spaces allowed before it) multiplies by 1000, the result is clamped to
// lowest..highest. False when no finite number leads the text.
bool ParseEqTypedFrequency(const char* text, float lowest, float highest, float* hz);
// Stores an edited value as the grid commits it: gains to 0.1 dB (never
// -0), Q to 0.01, frequencies to 1 Hz with a low cut at or below 20 Hz and a
// high cut at or above 20 kHz turned off. Not finite: nothing.
void CommitEqGridValue(SyncEvent& eq, int band, int value, float v);

// A cell's format (wide or narrow) and the value it shows, for a band and
// the value kind the cell edits.
const char* EqGridCellFormat(const SyncEvent& eq, int band, int value, bool narrow, float* shown);

void DrawEQValueGrid(ProjectContext& ctx, const ImVec2& pos, float width, const std::vector<int>& targets, int eventIndex, bool disabled);

// The square EQ button at pos, one frame high, drawing the equaliser's
// response (flat without one); eq may be null. True when clicked.
bool DrawEQButton(ProjectContext& ctx, ImDrawList* drawList, const ImVec2& pos, const SyncEvent* eq);

#pragma once
// The inspector's equaliser panel: a +-20 dB log-frequency plot of one
// event's equaliser with its four handles, the live spectrum behind it and
// the other listed events' curves, above the value grid. Edits go into the
// inspected event and are copied to the listed ones. Interface thread only.
#include <vector>

#include <imgui.h>

#include "core/SyncEvent.h"

struct ProjectContext;

// What the plot keeps between frames; the dragged band itself is
// GetEqDragHandles().panel, which the bell swap of an edit follows.
struct EqPlotState {
    ImVec2 dragOffset;          // mouse minus handle at the start of a drag
    bool qMode = false;         // the dragged bell's vertical motion sets its q
    bool altHeld = false;       // Alt as the last drag frame saw it
    bool stepPending = false;   // the pressed drag takes its undo step with its first change
    float qStartY = 0.0f;
    float qStartValue = 1.0f;
    double lastWheelTime = -1.0;  // interface seconds of the last wheel edit; negative never
    int eqPlotBand = -1;        // band hovered or dragged this frame
    int eqPlotFrame = -1;       // toolkit frame the plot was last drawn in
    ImVec2 plotMin, plotMax;    // the last frame's plotting area: 20 Hz .. 20 kHz, +20 .. -20 dB
};
EqPlotState& GetEqPlotState();

// Swaps the bells (frequency, gain and q together) when bell 1 lies above
// bell 2; true when it did.
bool SortEQBells(SyncEvent& eq);

// Where a dragged cut lands for a mouse frequency: off past its end stop,
// else whole hertz below 1 kHz and tens above, never across the other cut.
float EqLowCutForDrag(double freq, float highCut);
float EqHighCutForDrag(double freq, float lowCut);
// The bell a press on empty plot takes: of the bells not in use, the one
// nearest in log frequency (bell 1 on a tie); -1 when both are in use.
int EqBellForPress(const SyncEvent& eq, double freq);
// The spectral weight position (0..1) of a frequency over the band edges
// 20, 150, 750, 2000 and 6000 Hz at 0.1 .. 0.9.
float EqWeightPositionForFrequency(double freq);

// Switches the engine's analysis tap off once a frame has passed without
// the plot; called at the start of each interface frame.
void ReleaseEqTapWhenHidden(ProjectContext& ctx);

// Draws and handles the panel in min..max for the listed events, showing
// eventIndex; nothing when that index is not an event.
void DrawEQPlot(ProjectContext& ctx, ImDrawList* drawList, const ImVec2& min, const ImVec2& max, const std::vector<int>& targets,
                int eventIndex);

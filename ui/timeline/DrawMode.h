#pragma once
// Curve draw mode: entered on one selected event whose curves can be drawn,
// with the view fitted to it and the tall curve lanes; left by the D key, the
// bottom bar's button or the timeline when the selection no longer fits.
struct ProjectModel;
struct UIState;

// On when off and exactly one event with editable curves is selected; off when on.
void ToggleDrawMode(UIState& ui, const ProjectModel& model);
// Turns draw mode on, saving the view and fitting it to the selected events.
void EnterDrawMode(UIState& ui, const ProjectModel& model);
// Fits the view to the selected events with a margin, keeping the saved view.
void FitDrawModeView(UIState& ui, const ProjectModel& model);
// Turns draw mode off and puts the saved view back.
void LeaveDrawMode(UIState& ui);
// The timeline's per-frame check: draw mode ends unless exactly one event is
// selected and the primary one, when valid, has editable curves.
void CheckDrawMode(UIState& ui, const ProjectModel& model);

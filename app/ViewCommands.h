#pragma once
// The view and navigation commands: the Escape cascade, draw mode, the
// panner and equaliser views, frame steps, zoom, Audio Focus, the events
// lane and stepping through the events.

#include "ui/timeline/TimelineNavigation.h"

struct ProjectContext;

// Nudges closer together than this are one undo step.
inline constexpr double kNudgeRunSeconds = 0.5;

// Escape: undoes the first layer that applies and nothing more. traceKeys:
// the Trace tab's keys apply this frame.
void EscapeCascade(ProjectContext& ctx, bool traceKeys);

// D: draw mode on the single selected event with a drawable curve, or off.
void ToggleDrawMode(ProjectContext& ctx);
// P and Q: the selection's panner or equaliser view; turning one on needs an
// unmuted selected event and turns the other off.
void TogglePanView(ProjectContext& ctx);
void ToggleEqView(ProjectContext& ctx);

// Comma and Period (direction -1 or +1): stops playback, then moves the
// selected events by one frame, or the playhead without a selection.
void NudgeOrStep(ProjectContext& ctx, int direction);

// T, R and Ctrl+0.
void ZoomIn(ProjectContext& ctx);
void ZoomOut(ProjectContext& ctx);
void ZoomToFit(ProjectContext& ctx);

// A: zooms to the selection (all events without one) and remembers it; again
// on the same selection, back to the view before.
void ToggleAudioFocus(ProjectContext& ctx);
// Every frame after the first command group: keeps the focus on a changed
// selection while latched, else ends it and restores the view.
void AudioFocusUpkeep(ProjectContext& ctx);

// E: the events lane.
void ToggleEventsLane();

// Up and Down (direction -1 or +1): the previous or next event by time,
// selected alone; the playhead follows while stopped.
void StepToEvent(ProjectContext& ctx, int direction);

#pragma once
// The pieces DrawTimeline calls each frame, top to bottom, each with the
// frame's geometry. Lanes that create widgets skip their input in the trace
// view (frame.traceView).
#include "ui/timeline/TimelineFrame.h"

struct ProjectContext;

// The ruler with timecode ticks, the work area and its In and Out gates and
// handles, the picture extent and change strip, and playhead scrubbing.
void DrawRuler(TimelineFrame& frame);
// The seek strip "##seek" over the ruler, created after the ruler's button.
void DrawSeekStrip(TimelineFrame& frame);
// The scene lane under the ruler.
void DrawSceneLane(ProjectContext& ctx, TimelineFrame& frame);
// The "Events" label and the expand toggle in the label column.
void DrawEventsLaneHeader(TimelineFrame& frame);
// The events lane: blocks, sync markers, selection, move and end drags.
void DrawEventsLane(ProjectContext& ctx, TimelineFrame& frame);
// The weight and intensity lanes from y = top (the events lane's bottom);
// returns the y at which the track area starts.
float DrawCurveLanes(ProjectContext& ctx, TimelineFrame& frame, float top);
// The track area with the built layers, from y = top to the bottom bar.
void DrawTrackArea(ProjectContext& ctx, TimelineFrame& frame, float top);
// In the trace view, the trace lane in the track area's place.
void DrawTraceLane(TimelineFrame& frame, float top);
// Overlays over the lanes (work-area shade, scene guides, the playhead) and
// the lane zone's invisible button; sets frame.zoneHovered.
void DrawLaneOverlays(ProjectContext& ctx, TimelineFrame& frame, float trackTop);
// Wheel and middle-button zoom and pan over the lane zone, the view following
// playback, the track area's scroll bar and the bottom bar.
void DrawTimelineNavigation(ProjectContext& ctx, TimelineFrame& frame);

#pragma once
// The weight and intensity lanes' brush, which paints the selected events'
// curves. DrawEventsLaneHeader and DrawCurveLanes (TimelineLanes.h) draw the
// events lane's header and both lanes with their band guides.
#include "core/ProjectModel.h"
#include "core/SyncEvent.h"
#include "edits/WeightIntensityEdits.h"

struct ProjectContext;

struct ImDrawList;
struct UIState;

// The view's mapping of time to the lanes' x and back.
struct LaneMapping {
    float x = 0.0f;          // the lanes' left edge
    float width = 1.0f;
    float viewStart = 0.0f;
    float viewSpan = 1.0f;
    float X(float t) const { return x + (t - viewStart) / viewSpan * width; }
    float T(float px) const { return viewStart + (px - x) / width * viewSpan; }
};

// One paint stroke, shared by both lanes.
struct CurveStroke {
    bool weightActive = false;
    bool intensityActive = false;
    bool stepTaken = false;  // the stroke's undo step is taken
    float lastU = -1.0f;
    float lastV = -1.0f;
    int lowest = kCurvePoints;
    int highest = -1;
    int paintedEvent = -1;   // the event painted this frame
    bool unlocked = false;  // the stroke painted a locked event, which it unlocked
};
CurveStroke& GetCurveStroke();

// Whether the lane's brush may paint the selected event.
bool LaneEligible(CurveLane lane, const SyncEvent& event);

// The mouse over a lane this frame, in screen pixels.
struct LanePointer {
    bool held = false;      // the lane's button is held
    bool alt = false;
    float x = 0.0f;
    float y = 0.0f;
};

// One frame of a lane's brush: starts, continues or ends the stroke. Returns
// true while painting is allowed (else a click selects instead).
bool StepLaneStroke(ProjectContext& ctx, UIState& ui, CurveStroke& stroke, CurveLane lane, const LanePointer& pointer,
                    const LaneMapping& map, float laneTop, float laneHeight);

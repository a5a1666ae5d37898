#pragma once
// The events lane's header in the label column, and the weight and
// intensity lanes below the events lane: every event's curve over its span,
// the band guides of draw mode, and the brush that paints the selected
// events' curves.
#include "core/ProjectModel.h"
#include "core/SyncEvent.h"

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
    bool undoPushed = false;
    float lastU = -1.0f;
    float lastV = -1.0f;
    int lowest = kCurvePoints;
    int highest = -1;
    EventCurve* painted = nullptr;
};
CurveStroke& GetCurveStroke();

enum class CurveLane { Weight, Intensity };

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
bool StepLaneStroke(ProjectModel& model, UIState& ui, CurveStroke& stroke, CurveLane lane, const LanePointer& pointer,
                    const LaneMapping& map, float laneTop, float laneHeight);

// What the timeline hands the lanes each frame.
struct CurveLanesFrame {
    LaneMapping map;
    float labelX = 0.0f;     // the label column's left edge
    float y = 0.0f;          // the events lane's bottom
    float laneHeight = 0.0f;
    bool traceView = false;  // drawn, but no input
};

// The events lane's "Events" label and expand toggle ("##evExpand").
void DrawEventsLaneHeader(ImDrawList* drawList, float labelX, float laneTop, float laneHeight);

// Both lanes with their separators; returns the y where the track area starts.
float DrawCurveLanes(ImDrawList* drawList, const CurveLanesFrame& frame);

#pragma once
// The ruler's pure rules, shared by its drawing and its tests.
#include <vector>

struct SceneMarker;
struct ShotNotes;
struct ImDrawList;

// Seconds between major ticks: the first step of the table at least as long
// as 80 px of the view, else an hour.
float RulerMajorStep(float laneWidth, float viewSpan);
// Tick times every step from the one at or before viewStart to the view's
// end, leaving out times before 0 s and ticks outside the lanes.
std::vector<float> RulerTickTimes(float viewStart, float viewSpan, float laneX, float laneWidth, float step);
// The scene In or Out time nearest the mouse within 6 px, else t.
float SnapToSceneEdge(float t, float mouseX, const std::vector<SceneMarker>& scenes, float viewStart,
                      float viewSpan, float laneX, float laneWidth);
// Moves the work area's In (which = 1) or Out (2) to t, kept 0.01 s inside
// the other point when that is set.
void DragWorkAreaPoint(int which, float t, float& in, float& out);
// The gates: set the point at the playhead, or clear it when set.
void ToggleInGate(float playhead, float& in, float& out);
void ToggleOutGate(float playhead, float& in, float& out);

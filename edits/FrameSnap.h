#pragma once
// Frame rate and frame snapping as the edits, the timeline and the commands use them.
struct ProjectModel;

inline constexpr float kFallbackFrameRate = 25.0f;

// The project's frame rate; 25 where it is not positive.
float ProjectFrameRate(const ProjectModel& model);
// t rounded to the nearest frame at fps (25 where fps is not positive).
float SnapToFrame(float t, float fps);

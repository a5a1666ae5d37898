#pragma once
// The work area (In and Out) and the scene commands: saving the work area as
// a scene, scene cuts at the playhead, stepping between scene boundaries and
// renaming.

#include "ui/timeline/TimelineMath.h"

struct ProjectContext;

inline constexpr float kSceneToastSeconds = 3.0f;
inline constexpr const char* kSceneCutTakenText = "Already a scene cut here";
inline constexpr const char* kRenameNeedsSceneText = "Select a scene, or put the playhead in one, to rename it";

// The open project's frame rate; 25 where it is not positive.
float ProjectFrameRate(ProjectContext& ctx);

// The selected scene when valid, else the scene whose In <= playhead < Out,
// else -1.
int SceneForCommand(ProjectContext& ctx);

// I and O: set the point at the playhead, or clear it when it is there
// already; a point on the wrong side of the other one clears that one.
void SetWorkAreaIn();
void SetWorkAreaOut();
// X: clears a valid work area.
void ClearWorkArea();

// Enter: a scene from the work area when it is new, else a scene cut at the
// playhead on the frame grid.
void SceneFromWorkAreaOrCut(ProjectContext& ctx);
// Left and Right: the playhead to the previous or next scene boundary
// (direction -1 or +1), more than half a frame away.
void StepToSceneBoundary(ProjectContext& ctx, int direction);
// Ctrl+R: opens the rename box of the scene for the command.
void RenameSceneCommand(ProjectContext& ctx);

// Moves the playhead, the engine and the picture to t (clamped to the
// project); the view follows when the playhead leaves it.
void MovePlayheadTo(ProjectContext& ctx, float t);
// The view start that centres t, kept inside the project.
float CentredViewStart(ProjectContext& ctx, float t);

#pragma once
// The scene lane's pieces beyond DrawSceneLane (TimelineLanes.h): the scene
// menu and background chooser it opens, and the edge drag the lane overlays
// may start.
#include "ui/timeline/TimelineFrame.h"

struct ProjectContext;

// An edge drag of the scene's edge (0 in, 1 out), moving the scene that
// shares it too; one undo step, taken here.
void StartSceneEdgeDrag(ProjectContext& ctx, TimelineFrame& frame, int scene, int edge);

// "##sceneCtx": new from the work area, split, rename, backgrounds, delete.
void DrawSceneMenu(ProjectContext& ctx, TimelineFrame& frame);
// "##sceneRecipe": the backgrounds of UIState::backgroundScene.
void DrawSceneBackgroundChooser(ProjectContext& ctx, TimelineFrame& frame);

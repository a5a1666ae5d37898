#pragma once
// Edits of where scenes lie: one made from a span or a cut, and the drag of
// a scene's edge.
#include <string_view>

#include "edits/EditResult.h"

struct ProjectContext;
struct ProjectModel;

// A default-named scene over [inTime, outTime] with the keywords; the
// default names are numbered again in time order. scene is its index.
EditResult AddNumberedScene(ProjectContext& ctx, float inTime, float outTime, std::string_view keywords,
                            UndoStep undo = UndoStep::Take);
// A scene cut at t, no closer than frame to a scene boundary: it splits the
// scene holding t or starts one running to the next. Nothing when refused.
EditResult AddSceneAtCut(ProjectContext& ctx, float t, float frame, UndoStep undo = UndoStep::Take);

// The scene's out edge (outEdge) or in edge dragged to t, kept a frame from
// its other edge. A neighbour (-1 none) bounds the drag a frame inside it,
// and its touching edge follows. reachedTime is t as the neighbour bounds it.
EditResult DragSceneEdge(ProjectContext& ctx, int scene, bool outEdge, int neighbour, float t, float frame,
                         UndoStep undo);

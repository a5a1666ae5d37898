#pragma once
// Edits of the scenes: adding one over a range, splitting one, deleting one
// with its backgrounds, and giving one a background.
#include <string_view>

#include "edits/EditResult.h"

struct AudioMixerState;
struct EventPreset;
struct ProjectContext;
struct ProjectModel;

// A default-named scene over [inTime, outTime] with the keywords, put in time
// order; scene is its index.
EditResult AddScene(ProjectContext& ctx, float inTime, float outTime, std::string_view keywords,
                    UndoStep undo = UndoStep::Take);
// The scene cut in two at t (already on a frame), the second half named
// "<name> (B)"; scene is the first half's index. Nothing when t is not inside it.
EditResult SplitSceneAt(ProjectContext& ctx, int scene, float t, UndoStep undo = UndoStep::Take);
// The scene and its backgrounds deleted (removed lists them).
EditResult DeleteSceneWithBackgrounds(ProjectContext& ctx, int scene, float playhead,
                                      UndoStep undo = UndoStep::Take);
// An empty Bed or Fill spanning the scene, as its background.
EditResult AddSceneBackground(ProjectContext& ctx, int scene, int32_t shape,
                              UndoStep undo = UndoStep::Take);
// The recipe as the scene's background: a Bed (locked, its layers made and
// sounding) or a Fill; it keeps the scene's span and folder.
EditResult ApplyRecipeAsSceneBackground(ProjectContext& ctx, int scene,
                                        const EventPreset& recipe, UndoStep undo = UndoStep::Take);

// Links the event to the scene (a Bed locks), or unlinks it for a scene below
// 0. A live control: no undo step.
EditResult LinkEventToScene(ProjectContext& ctx, int eventIdx, int scene, UndoStep undo = UndoStep::None);
// The scene's name, and the group of its background events; an in-place
// rename: no undo step. Nothing for the name it has.
EditResult SetSceneName(ProjectContext& ctx, int scene, std::string_view name, UndoStep undo = UndoStep::None);

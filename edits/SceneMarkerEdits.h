#pragma once
// Edits of the scenes: adding one over a range, splitting one, deleting one
// with its backgrounds, and giving one a background.
#include <string_view>

#include "edits/EditResult.h"

struct AudioMixerState;
struct EventPreset;
struct ProjectModel;

// A default-named scene over [inTime, outTime] with the keywords, put in time
// order; scene is its index.
EditResult AddScene(ProjectModel& model, float inTime, float outTime, std::string_view keywords,
                    UndoStep undo = UndoStep::Take);
// The scene cut in two at t (already on a frame), the second half named
// "<name> (B)"; scene is the first half's index. Nothing when t is not inside it.
EditResult SplitSceneAt(ProjectModel& model, int scene, float t, UndoStep undo = UndoStep::Take);
// The scene and its backgrounds deleted (removed lists them).
EditResult DeleteSceneWithBackgrounds(ProjectModel& model, AudioMixerState& mixer, int scene, float playhead,
                                      UndoStep undo = UndoStep::Take);
// An empty Bed or Fill spanning the scene, as its background.
EditResult AddSceneBackground(ProjectModel& model, AudioMixerState& mixer, int scene, int32_t shape,
                              UndoStep undo = UndoStep::Take);
// The recipe as the scene's background: a Bed (locked, its layers made and
// sounding) or a Fill; it keeps the scene's span and folder.
EditResult ApplyRecipeAsSceneBackground(ProjectModel& model, AudioMixerState& mixer, int scene,
                                        const EventPreset& recipe, UndoStep undo = UndoStep::Take);

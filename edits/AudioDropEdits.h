#pragma once
// Audio files dropped on the window as a Bed: a new one for a scene, or the
// selected Bed, else a new one at the playhead. The Bed is selected.
#include <string>
#include <vector>

#include "edits/EditResult.h"

struct AudioMixerState;
struct ProjectContext;
struct ProjectModel;
struct SFXLibrary;

// A new Bed as the scene's background, holding the files. Nothing for a
// scene that is not there.
EditResult AddSceneBedWithFiles(ProjectContext& ctx, int scene,
                                const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries,
                                UndoStep undo = UndoStep::Take);
// The files added to the Bed bed; when it is no Bed, to a new locked Bed at time.
EditResult AddFilesAsBed(ProjectContext& ctx, int bed, float time,
                         const std::vector<std::string>& files, std::vector<SFXLibrary>* libraries,
                         UndoStep undo = UndoStep::Take);

#pragma once
// Copying a project's source audio into its folder while it is saved.
#include <string>

#include "core/EventJson.h"
#include "core/ProjectModel.h"

// Plans (and, unless background, makes) the copies into the project folder;
// returns the map from each source path to the path the project file stores.
JsonPathMap CollectProjectAudio(const ProjectModel& model, const std::string& projectFolder, bool background);

#pragma once
// Library helpers the event list's layer rows call and other work replaces
// under these names: whether a path is banned, unbanning and unpinning it,
// the text of a layer without a sound and the library that holds a file.
// Each notes its call and does the plain minimum.
#include <string>

#include "core/ProjectModel.h"

// The path is among the project's banned files.
bool IsFileBanned(const ProjectModel& model, const std::string& path);
// Takes the path off the banned files (with its id).
void UnbanFile(ProjectModel& model, const std::string& path);
// Takes the path off the event's pinned files (with its id).
void UnpinFileFromEvent(SyncEvent& event, const std::string& path);
// What a layer without a playable sound shows in place of its name.
std::string LayerEmptyReason(const ResultBlock& layer);
// The name of the library holding the file; empty when none is known.
std::string LibraryNameOfFile(const std::string& path);

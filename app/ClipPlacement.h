#pragma once
// Dropped or chosen audio files placed on the timeline as Clip events, as
// busy work.
#include <string>
#include <vector>

// Starts the busy work that adds one locked Clip event per file at the time
// (seconds), renders the new layers into the engine and re-seeks it.
void PlaceFilesAsClips(std::vector<std::string> paths, float time);

// The job itself, run on the busy-work thread; marks the busy work done.
void RunPlaceFilesAsClips(const std::vector<std::string>& paths, float time);

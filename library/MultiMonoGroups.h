#pragma once
// Multi-mono channel sets of a library's files and the process-wide group map.
#include "library/LibraryFile.h"

#include <vector>

// Rewrites groupId and groupChannel of every file in place.
void GroupMultiMonoFiles(std::vector<LibraryFile>& files);

// Publishes one library's sets in the member table.
void RegisterLibraryGroups(const std::vector<LibraryFile>& files);

#pragma once
// Whether a build's list of placed sounds already holds a sound, compared by
// group key so that the channel files of one multi-mono set and the file
// joined from them count once.
#include <cstdint>
#include <string>
#include <vector>

#include "library/MultiMonoGroups.h"

// True when an entry has the path's FirstMemberOf key or, for a channel group
// other than 0, the same channel group.
bool ListHasLibraryFile(const std::string& path, uint64_t channelGroup, const std::vector<UsedRegion>& list);

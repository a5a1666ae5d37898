#pragma once
// The library files the build may use for an event of one group.
#include <cstdint>
#include <vector>

#include "library/LibraryCollection.h"

// Library filter meaning "no library at all".
constexpr const char* kNoLibraryFilter = "~none~";

// In library and file order. groupIndex -1 means any group; filter is a
// comma-separated list of library names (null or empty accepts every
// library). Of a multi-mono set only its first member is listed; silent
// files never are.
std::vector<const LibraryFile*> CandidateFilesForGroup(const LibraryCollection& collection, int32_t groupIndex,
                                                       const char* filter);

// Whether the build may take files of this library for the group and filter.
bool LibraryServesGroup(const SFXLibrary& library, int32_t groupIndex, const char* filter);

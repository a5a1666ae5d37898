#pragma once
// The path index of every library's files, and the lookup of a file's record
// by its exact path that trusts the index only as far as the record it points
// at still has that path.
#include <string>

#include "library/LibraryCollection.h"

// Rebuilds the collection's path index when it is marked stale. A path held
// by several files keeps the position of the first and the channel facts of
// the last.
void RebuildSourceIndex(LibraryCollection& collection);

// The record with exactly this path, null when none (or for an empty path).
// An index entry that proves stale marks the index so and the libraries are
// searched in order.
const LibraryFile* FindLibraryFile(LibraryCollection& collection, const std::string& path);

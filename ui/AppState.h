#pragma once
// The library collection: the interface thread's, for the whole process.

struct LibraryCollection;

LibraryCollection& GetLibraryCollection();

#pragma once
// The one-line description of what a library holds.
#include "library/LibraryFile.h"

// Recomputes summary, summaryWords and summaryLayouts.
void SummariseLibrary(SFXLibrary& library);

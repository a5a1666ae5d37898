#include "library/LibrarySummary.h"

// Summaries are not computed yet: the texts stay empty.
void SummariseLibrary(SFXLibrary&) {}

#pragma once
// The frame loop's share of library scanning.
struct LibraryCollection;

// From the third frame on: turns the pending library folders into scans and
// queue entries. False when none were pending.
bool ServePendingLibraryFolders(LibraryCollection& collection);

// Once per frame after busy work is wound up; skipped while busy work or an
// export runs, so builds and exports see a stable library list. now is the
// interface clock in seconds. The finished scans are announced afterwards
// (StepLibraryScanResults).
void PumpLibraryScansForFrame(LibraryCollection& collection, double now);

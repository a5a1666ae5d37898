/*
 * Gates library scans for the frame loop: one call starts queued scans when folders are pending,
 * the other pumps scans unless work is running.
 */
#include "app/LibraryScanFrame.h"

#include "core/BusyWork.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"


bool ServePendingLibraryFolders(LibraryCollection& collection) {
    if (PendingLibraryFolders().empty())
        return false;
    StartQueuedLibraryScans(collection);
    return true;
}

void PumpLibraryScansForFrame(LibraryCollection& collection, double now) {
    if (IsBusyOrExporting())
        return;
    PumpLibraryScans(collection, now);
}

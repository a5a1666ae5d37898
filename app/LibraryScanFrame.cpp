#include "app/LibraryScanFrame.h"

#include "core/Activity.h"
#include "core/BusyWork.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"

#include <string>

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
    for (const auto& [name, files] : collection.scanResults)
        PostActivityNote("Library " + name + " - " + std::to_string(files) + (files == 1 ? " file" : " files"), 0);
    collection.scanResults.clear();
}

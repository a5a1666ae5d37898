#include "library/MultiMonoGroups.h"

// Grouping is not built yet: no file forms a set and nothing is published.
void GroupMultiMonoFiles(std::vector<LibraryFile>& files) {
    for (LibraryFile& f : files) {
        f.groupId = 0;
        f.groupChannel = -1;
    }
}

void RegisterLibraryGroups(const std::vector<LibraryFile>&) {}

/*
 * Searches a list of used regions for one sound, by group key or by a channel group other than 0.
 */
#include "build/UsedSounds.h"

#include "library/MultiMonoGroups.h"

bool ListHasLibraryFile(const std::string& path, uint64_t channelGroup, const std::vector<UsedRegion>& list) {
    const std::string key = FirstMemberOf(path);
    for (const UsedRegion& used : list) {
        if (used.groupKey == key) return true;
        if (channelGroup != 0 && used.channelGroup == channelGroup) return true;
    }
    return false;
}

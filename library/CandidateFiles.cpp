/*
 * Collects pointers to the library files an event group may use, asking LibraryServesGroup about
 * each library before looking at its files. The pointers refer into the collection and hold only
 * while its file lists stay unchanged.
 */
#include "library/CandidateFiles.h"

#include <cstring>

#include "core/TextUtil.h"
#include "library/MultiMonoGroups.h"

bool LibraryServesGroup(const SFXLibrary& library, int32_t groupIndex, const char* filter) {
    if (!library.enabled) return false;
    // A negative value on either side means unbound, so only two different non-negative indices
    // exclude the library.
    if (library.groupBinding >= 0 && groupIndex >= 0 && library.groupBinding != groupIndex) return false;
    if (!filter || !*filter) return true;
    if (CommaListHas(filter, library.name)) return true;
    for (const std::string& old : library.previousNames)
        if (CommaListHas(filter, old)) return true;
    return false;
}

std::vector<const LibraryFile*> CandidateFilesForGroup(const LibraryCollection& collection, int32_t groupIndex,
                                                       const char* filter) {
    std::vector<const LibraryFile*> out;
    if (filter && std::strcmp(filter, kNoLibraryFilter) == 0) return out;
    for (const SFXLibrary& library : collection.libraries) {
        if (!LibraryServesGroup(library, groupIndex, filter)) continue;
        for (const LibraryFile& file : library.files) {
            if (IsSilentFile(file)) continue;
            if (file.groupId != 0) {
                // A set of fewer than two members falls through, which keeps the file listed.
                std::vector<ChannelMember> set = QueryGroupMembers(file.path);
                if (set.size() > 1 && set.front().path != file.path) continue;
            }
            out.push_back(&file);
        }
    }
    return out;
}

/*
 * Maps each file path to its position in the collection and answers lookups through that map. A
 * lookup may rebuild the map or set its stale flag, so it changes the collection and takes no
 * lock. The returned pointer refers to an element of a library's file vector and lasts only until
 * that vector changes.
 */
#include "library/SourceIndex.h"

void RebuildSourceIndex(LibraryCollection& collection) {
    if (!collection.sourceIndexStale) return;
    collection.sourceIndex.clear();
    for (size_t i = 0; i < collection.libraries.size(); ++i) {
        const std::vector<LibraryFile>& files = collection.libraries[i].files;
        for (size_t j = 0; j < files.size(); ++j) {
            const LibraryFile& file = files[j];
            auto [at, inserted] = collection.sourceIndex.try_emplace(file.path);
            SourceIndexEntry& entry = at->second;
            entry.channels = file.channels;
            entry.layoutCode = file.layoutCode;
            entry.groupId = file.groupId;
            entry.groupChannel = file.groupChannel;
            // A path at library 0, file 3 and again at library 2, file 1 keeps position (0, 3),
            // but the four fields above come from (2, 1).
            if (!inserted) continue;
            entry.interpretation = file.interpretation;
            entry.libraryIndex = static_cast<int32_t>(i);
            entry.fileIndex = static_cast<int32_t>(j);
        }
    }
    collection.sourceIndexStale = false;
}

const LibraryFile* FindLibraryFile(LibraryCollection& collection, const std::string& path) {
    if (path.empty()) return nullptr;
    RebuildSourceIndex(collection);
    auto found = collection.sourceIndex.find(path);
    if (found != collection.sourceIndex.end()) {
        const SourceIndexEntry& entry = found->second;
        if (entry.libraryIndex >= 0 && static_cast<size_t>(entry.libraryIndex) < collection.libraries.size()) {
            const std::vector<LibraryFile>& files = collection.libraries[entry.libraryIndex].files;
            if (entry.fileIndex >= 0 && static_cast<size_t>(entry.fileIndex) < files.size() &&
                files[entry.fileIndex].path == path)
                return &files[entry.fileIndex];
        }
    }
    // The path was not indexed or its entry points at another record; the flag makes the next
    // lookup rebuild.
    collection.sourceIndexStale = true;
    for (const SFXLibrary& library : collection.libraries)
        for (const LibraryFile& file : library.files)
            if (file.path == path) return &file;
    return nullptr;
}

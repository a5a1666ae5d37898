/*
 * Finds a file's record in a library by id or path, through hash tables built on the first search
 * and kept for later ones. A hit is checked against the record itself, and a stale one leads to a
 * plain scan of the files.
 */
#include "library/LibraryFile.h"

namespace {

bool RecordMatches(const LibraryFile& f, const std::string& fileId, const std::string& path) {
    // Without the empty test, records lacking an id would match one another.
    return (!fileId.empty() && f.fileId == fileId) || f.path == path;
}

} // namespace

void SFXLibrary::ResetFileLookup() {
    lookup.reset();
}

int SFXLibrary::FindFile(const std::string& fileId, const std::string& path) {
    // A moved or resized vector shows here; edits in place do not.
    if (!lookup || lookup->first != files.data() || lookup->count != files.size()) {
        auto built = std::make_shared<FileLookup>();
        built->first = files.data();
        built->count = files.size();
        built->byId.reserve(files.size());
        built->byPath.reserve(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            // emplace keeps the first index of a repeated key
            if (!files[i].fileId.empty())
                built->byId.emplace(files[i].fileId, static_cast<int>(i));
            built->byPath.emplace(files[i].path, static_cast<int>(i));
        }
        lookup = std::move(built);
    }

    int candidate = -1;
    if (!fileId.empty()) {
        auto it = lookup->byId.find(fileId);
        if (it != lookup->byId.end())
            candidate = it->second;
    }
    auto pit = lookup->byPath.find(path);
    // The lower index wins, as in the scan below: id at 7 and path at 3 give 3.
    if (pit != lookup->byPath.end() && (candidate < 0 || pit->second < candidate))
        candidate = pit->second;
    if (candidate < 0)
        return -1;

    if (static_cast<size_t>(candidate) < files.size() && RecordMatches(files[candidate], fileId, path))
        return candidate;

    // Records were changed in place since the lookup was built.
    lookup.reset();
    for (size_t i = 0; i < files.size(); ++i)
        if (RecordMatches(files[i], fileId, path))
            return static_cast<int>(i);
    return -1;
}

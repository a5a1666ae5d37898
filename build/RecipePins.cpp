/*
 * Turns stored pins back into current paths and tests whether the identity cache holds them. A
 * path is replaced only when a lookup by its id yields another, so a failed lookup leaves it as
 * stored. The check of a whole recipe goes pin by pin and stops at the first one not held.
 */
#include "build/RecipePins.h"

#include "core/Paths.h"
#include "library/FileIdentityCache.h"

void ResolvePathById(std::string& path, const std::string& id) {
    if (id.empty()) return;
    const std::string current =
        !path.empty() && IsAbsolutePath(path) ? LookupFileByPath(id, path) : ResolveFilePath(id);
    if (!current.empty()) path = current;
}

std::vector<std::string> RecipePinnedFiles(const EventPreset& preset) {
    std::vector<std::string> ids;
    if (!preset.pinnedFileId.empty()) ids.push_back(preset.pinnedFileId);
    for (const std::string& id : preset.pinnedFileIds)
        if (!id.empty()) ids.push_back(id);
    return ids;
}

namespace {

bool KnownWithContent(FileIdentityCache& cache, const std::string& id) {
    FileRef ref;
    return ResolveFileRef(cache, id, ref) && ref.contentHash != 0;
}

}  // namespace

bool PinResolvable(FileIdentityCache& cache, const std::string& path, const std::string& id) {
    if (path.empty()) return true;
    if (id.empty()) return false;
    if (KnownWithContent(cache, id)) return true;
    // Relinking alone is not enough: the id must afterwards also resolve with a non-zero content
    // hash.
    return IsAbsolutePath(path) && RelinkFileId(cache, id, path) == RelinkDone && KnownWithContent(cache, id);
}

bool ResolveRecipePins(const EventPreset& preset) {
    FileIdentityCache& cache = GetFileIdentityCache();
    if (preset.shape == ShapeClip && !PinResolvable(cache, preset.pinnedFile, preset.pinnedFileId)) return false;
    for (size_t i = 0; i < preset.pinnedFiles.size(); ++i) {
        // The id list may be shorter than the file list; a listed file without an id then counts
        // as not held, unless its path is empty.
        const std::string id = i < preset.pinnedFileIds.size() ? preset.pinnedFileIds[i] : std::string();
        if (!PinResolvable(cache, preset.pinnedFiles[i], id)) return false;
    }
    return true;
}


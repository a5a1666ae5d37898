/*
 * Gathers the ids of files that events refer to and writes them as one JSON array. The ids collect
 * in a set, so an id pinned by several events is written once, in the set's order.
 */
#include "build/PinnedFilesJson.h"

#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"

void CollectPinnedFiles(const std::vector<SyncEvent>& events, std::set<std::string>& ids) {
    for (const SyncEvent& e : events) {
        if (!e.pinnedFileId.empty()) ids.insert(e.pinnedFileId);
        for (const std::string& id : e.pinnedFileIds)
            if (!id.empty()) ids.insert(id);
        // Recurses through nested sources; ids is only added to, so several event lists can share
        // one set.
        CollectPinnedFiles(e.bounceSource, ids);
    }
}

void WritePinnedFilesJson(JsonWriter& w, std::string_view key, const std::set<std::string>& ids, bool fileNamesOnly) {
    if (ids.empty()) return;
    w.Key(key);
    w.BeginArray();
    for (const std::string& id : ids) {
        FileRef ref;
        // An unknown id is still listed, with an empty path.
        if (!ResolveFileRef(id, ref)) ref = FileRef{};
        w.BeginObject();
        w.StringMember("id", id);
        if (ref.contentHash != 0) w.StringMember("hash", Hex64(ref.contentHash));
        if (ref.size != 0) w.StringMember("size", std::to_string(ref.size));
        w.StringMember("path", fileNamesOnly ? FileNameFromPath(ref.path) : ref.path);
        w.EndObject();
    }
    w.EndArray();
}

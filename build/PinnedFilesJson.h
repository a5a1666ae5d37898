#pragma once
// The file references of events written beside them in print records,
// manifests and recipe tags: which ids events pin, and each id with what the
// identity cache knows.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/Json.h"
#include "core/SyncEvent.h"

// Adds each event's pinnedFileId and pinnedFileIds (non-empty), and those of
// its bounce-source events, to ids.
void CollectPinnedFiles(const std::vector<SyncEvent>& events, std::set<std::string>& ids);

// key and one object per id ("id", "hash" and "size" when known, "path"), in
// byte order; nothing at all for no ids.
void WritePinnedFilesJson(JsonWriter& writer, std::string_view key, const std::set<std::string>& ids,
                          bool fileNamesOnly);

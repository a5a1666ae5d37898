#pragma once
// How the core reaches the file identity cache, which lives in the library
// layer above it. The library installs its cache at start-up; until then ids
// are the content hash itself and nothing resolves.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A stored file reference: id, content hash, size and last known path.
struct FileRef {
    std::string id;             // empty = no id
    std::string path;
    uint64_t contentHash = 0;   // 0 = none
    uint64_t size = 0;          // 0 = none
};

struct FileIdentityHooks {
    // Identifies a file by content and returns its reference (id first).
    std::function<FileRef(const std::string& path, uint64_t contentHash, uint64_t size)> registerContent;
    // Enters a stored reference.
    std::function<void(const FileRef& ref)> registerFile;
    // The path at which the id's file can be used now, empty when missing.
    std::function<std::string(const std::string& id)> resolveFilePath;
    // What the cache knows about an id; false when empty or unknown.
    std::function<bool(const std::string& id, FileRef* out)> resolveFileRef;
};

// False for an id holding a tab, line feed, carriage return or any other
// control character. Such an id read from a file is taken as absent: written
// out, it would split the line it stands on.
bool IsUsableFileId(std::string_view id);
// id when usable, else empty.
std::string UsableFileId(std::string_view id);

// Installs (or, with empty members, removes) the hooks. Call before other threads use them.
void SetFileIdentityHooks(const FileIdentityHooks& hooks);

FileRef RegisterFileIdentity(const std::string& path, uint64_t contentHash, uint64_t size);
// ComputeFileId over the file and, when it can be read, RegisterFileIdentity;
// otherwise a reference with an empty id and the path.
FileRef FileIdentityForPath(const std::string& path);
void RegisterFileRef(const FileRef& ref);
std::string ResolveFileIdPath(const std::string& id);
bool ResolveFileIdRef(const std::string& id, FileRef* out);

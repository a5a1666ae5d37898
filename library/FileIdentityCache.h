#pragma once
// The one process-wide table that turns a stored file id into the path where
// that file can be used now: aliases after a move, content identity across
// ids, and existence checks at most once per 10 s epoch per entry.
#include "core/FileIdentityHook.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct LibraryCollection;
struct IdentityRequest;

constexpr size_t kMaxFileAliases = 8;
constexpr std::chrono::nanoseconds kIdentityEpochLength{10'000'000'000};

struct FileIdentityCache {
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string path;
        std::vector<std::string> aliases;   // oldest first, at most kMaxFileAliases
        // Parallel to aliases: the alias was seen to hold this entry's content.
        // Only such an alias may replace the path of an entry with a hash
        // without hashing it again; aliases come from outside input.
        std::vector<bool> aliasVerified;
        uint64_t contentHash = 0;
        uint64_t size = 0;
        int32_t checkedEpoch = -1;
        bool exists = false;
    };

    std::unordered_map<std::string, Entry> entries;
    std::unordered_map<std::string, std::string> relinkedIds;
    std::unordered_map<uint64_t, std::vector<std::pair<uint64_t, std::string>>> byContent;
    std::mutex mutex;
    int32_t epoch = 0;
    std::function<Clock::time_point()> now;   // steady clock; tests put their own
    Clock::time_point epochStarted;

    FileIdentityCache();
    explicit FileIdentityCache(std::function<Clock::time_point()> clock);

    // Identify the file at path by content, registering it when new.
    FileRef IdForPath(const std::string& path);
    FileRef Register(const std::string& path, uint64_t contentHash, uint64_t size);

    // Lock held by the caller.
    std::string ResolveRelinked(const std::string& id) const;
    std::string FindByKey(uint64_t contentHash, uint64_t size) const;   // empty = none
    Entry* FindEntry(const std::string& id);                           // canonical lookup
    void AdvanceEpochIfDue();
    FileRef RegisterLocked(const std::string& path, uint64_t contentHash, uint64_t size);
};

FileIdentityCache& GetFileIdentityCache();

// Enters a stored reference; nothing for an empty id.
void RegisterFile(const FileRef& ref);
void RegisterFile(FileIdentityCache& cache, const FileRef& ref);

bool ResolveFileRef(const std::string& id, FileRef& out);
bool ResolveFileRef(FileIdentityCache& cache, const std::string& id, FileRef& out);

// The path at which the file of id can be used now; empty when missing or unknown.
std::string ResolveFilePath(const std::string& id);
std::string ResolveFilePath(FileIdentityCache& cache, const std::string& id);

// As ResolveFilePath, first creating an entry (hash and size 0) for an unknown id;
// a path that holds the id's content is answered as it is.
std::string LookupFileByPath(const std::string& id, const std::string& path);
std::string LookupFileByPath(FileIdentityCache& cache, const std::string& id, const std::string& path);

// Relinks the id to a file the user located: 0 done (the file becomes the
// id's current path, the old one an alias), 1 when the entry records other
// content, 2 when the file cannot be read, 3 when the id is unknown. An entry
// without recorded content takes the file's.
enum FileRelinkResult : int { RelinkDone = 0, RelinkOtherContent = 1, RelinkUnreadable = 2, RelinkUnknownId = 3 };
int RelinkFileId(FileIdentityCache& cache, const std::string& id, const std::string& path);

// As RelinkFileId without the content check, for a file the user takes
// anyway: the entry takes its content and forgets its other places.
int ForceRelinkFile(FileIdentityCache& cache, const std::string& id, const std::string& path);
// Looks at every entry again at once; the number of entries that were
// missing and are found now (at their path or one of their other places).
int RecheckMissingFiles(FileIdentityCache& cache);

// Lock held by the caller.
void AddFileIdentityAlias(FileIdentityCache::Entry& entry, const std::string& path, bool verified = false);
std::string RefreshFileIdentityStamp(FileIdentityCache& cache, FileIdentityCache::Entry& entry);
std::string PickAlternatePath(FileIdentityCache::Entry& entry, int choice);

// Description of the first library record with this id or path; empty while
// a scan runs or when none matches.
std::string FindLibraryFileText(const LibraryCollection& collection, const std::string& id, const std::string& path);

// Routes the core's identity calls (pinning files, stored references in
// projects and recipes) into the process-wide cache. Called once at start-up.
void InstallFileIdentityHooks();

// Thread body of the identity update: gives library files without an id their id.
void FileIdUpdateWorker(LibraryCollection& collection, std::vector<IdentityRequest> requests);

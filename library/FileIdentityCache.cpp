/*
 * Keeps a table from file id to the file's current path, where content hash and size decide
 * whether two places hold the same file. Registering fills the table and may point a second id of
 * known content at the first. Resolving reduces an id to its canonical one, then repeats the last
 * disk check or makes a new one once the epoch has moved on. One mutex guards the table between
 * threads, and files are hashed while it is not held. Registering or relinking an entry clears its
 * stamp, so the next resolve looks at the disk again.
 */
#include "library/FileIdentityCache.h"

#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"

namespace {

// Choice values of an existence check.
constexpr int kChoiceStoredPath = -1;
// Both choice values are negative so that 0 and up can stand for an index into the aliases.
constexpr int kChoiceMissing = -2;

// Hashes the whole file to decide; an unreadable file does not qualify. A recorded size of 0
// counts as unknown and matches every size.
bool HoldsContent(const std::string& path, uint64_t contentHash, uint64_t size) {
    uint64_t hash = 0, actualSize = 0;
    if (!ComputeFileId(path, &hash, &actualSize))
        return false;
    return hash == contentHash && (size == 0 || actualSize == size);
}

// Choice from the disk without hashing: an alias of an entry with a hash
// qualifies only when it was verified before.
int ChooseUsablePath(const std::string& path, const std::vector<std::string>& aliases,
                     const std::vector<bool>& verified, uint64_t contentHash, uint64_t size) {
    if (FileExistsWithSize(path, size))
        return kChoiceStoredPath;
    // Oldest alias first. For an entry with a hash, aliases A and B and verified false and true, A
    // is passed over even if it exists, and B gives 1.
    for (size_t i = 0; i < aliases.size(); ++i) {
        bool trusted = contentHash == 0 || (i < verified.size() && verified[i]);
        if (trusted && FileExistsWithSize(aliases[i], size))
            return static_cast<int>(i);
    }
    return kChoiceMissing;
}

// Repeats the entry's last check without touching the disk; empty stands for missing.
std::string AnswerFromCheck(const FileIdentityCache::Entry& e) {
    return e.exists ? e.path : std::string();
}

FileIdentityCache::Entry MakeEntry(const std::string& path, uint64_t contentHash, uint64_t size) {
    FileIdentityCache::Entry e;
    e.path = path;
    e.contentHash = contentHash;
    e.size = size;
    return e;
}

} // namespace

FileIdentityCache::FileIdentityCache() : FileIdentityCache([] { return Clock::now(); }) {}

// epochStarted calls the stored clock, so now has to be declared before it in the struct: members
// are initialised in declaration order.
FileIdentityCache::FileIdentityCache(std::function<Clock::time_point()> clock)
    : now(std::move(clock)), epochStarted(now()) {}

// One step is enough: the targets come from FindByKey, which returns only ids that have an entry
// of their own.
std::string FileIdentityCache::ResolveRelinked(const std::string& id) const {
    auto it = relinkedIds.find(id);
    return it == relinkedIds.end() ? id : it->second;
}

// The pointer leads into the shared table, so use it only under the lock; after unlocking and
// locking again, look the entry up anew.
FileIdentityCache::Entry* FileIdentityCache::FindEntry(const std::string& id) {
    auto it = entries.find(ResolveRelinked(id));
    return it == entries.end() ? nullptr : &it->second;
}

std::string FileIdentityCache::FindByKey(uint64_t contentHash, uint64_t size) const {
    // Hash 0 means that no content is recorded. Matching on it would merge unrelated files into
    // one id.
    if (contentHash == 0)
        return {};
    auto it = byContent.find(contentHash);
    if (it == byContent.end())
        return {};
    // Files with equal hashes but different sizes stay apart: with the pairs (100, a) and (200, b)
    // under one hash, size 200 gives b.
    for (const auto& [pairSize, id] : it->second)
        if (pairSize == size && entries.count(id))
            return id;
    return {};
}

void FileIdentityCache::AdvanceEpochIfDue() {
    Clock::time_point t = now();
    // The epoch moves one step however long the pause was, 12 s or 35 s, because stamps are only
    // compared for equality with it.
    if (t - epochStarted >= kIdentityEpochLength) {
        ++epoch;
        epochStarted = t;
    }
}

// Known content gets its existing id, and the reference then carries the entry's path, which may
// differ from the path passed in. Other content gets a new random id.
FileRef FileIdentityCache::RegisterLocked(const std::string& path, uint64_t contentHash, uint64_t size) {
    std::string known = FindByKey(contentHash, size);
    if (!known.empty()) {
        Entry& e = entries[known];
        // the caller hashed this very path, so it holds the entry's content
        AddFileIdentityAlias(e, path, true);
        // Epochs count up from 0, so -1 matches none. Without this, a "missing" answer from the
        // current epoch would hide the place just added.
        e.checkedEpoch = -1;
        return FileRef{known, e.path, contentHash, size};
    }
    std::string id;
    // Draws again while the id is taken, since emplace would leave the existing entry as it is and
    // two files would share an id.
    do {
        id = RandomHex16();
    } while (entries.count(id));
    entries.emplace(id, MakeEntry(path, contentHash, size));
    if (contentHash != 0)
        byContent[contentHash].emplace_back(size, id);
    return FileRef{id, path, contentHash, size};
}

FileRef FileIdentityCache::Register(const std::string& path, uint64_t contentHash, uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    return RegisterLocked(path, contentHash, size);
}

FileRef FileIdentityCache::IdForPath(const std::string& path) {
    uint64_t hash = 0, size = 0;
    // An unreadable file gets an empty id and keeps its path, and nothing is registered. Hashing
    // comes before Register so that the lock is not held during the read.
    if (!ComputeFileId(path, &hash, &size))
        return FileRef{std::string(), path, 0, 0};
    return Register(path, hash, size);
}

FileIdentityCache& GetFileIdentityCache() {
    static FileIdentityCache cache;
    return cache;
}

void AddFileIdentityAlias(FileIdentityCache::Entry& e, const std::string& path, bool verified) {
    if (path.empty() || path == e.path || !IsAbsolutePath(path))
        return;
    // Brings the flags to the length of the aliases, with false for the unknown ones, so that the
    // indexing and push_back below keep both lists parallel.
    e.aliasVerified.resize(e.aliases.size(), false);
    for (size_t i = 0; i < e.aliases.size(); ++i)
        if (e.aliases[i] == path) {
            // The mark is only raised here: naming a verified place again without proof does not
            // take it back.
            if (verified)
                e.aliasVerified[i] = true;
            return;
        }
    // With eight aliases stored, a further place is ignored and the older ones stay.
    if (e.aliases.size() >= kMaxFileAliases)
        return;
    e.aliases.push_back(path);
    e.aliasVerified.push_back(verified);
}

// Writes the outcome of a disk check into the entry and returns the usable path. The choice must
// have been made from the entry's present aliases, as it is an index into them.
std::string PickAlternatePath(FileIdentityCache::Entry& e, int choice) {
    if (choice == kChoiceStoredPath) {
        e.exists = true;
        return e.path;
    }
    if (choice >= 0 && static_cast<size_t>(choice) < e.aliases.size()) {
        // The alias becomes the path and leaves both lists at the same index; erasing from one
        // alone would shift the verified flags onto other aliases.
        e.path = std::move(e.aliases[choice]);
        e.aliases.erase(e.aliases.begin() + choice);
        if (static_cast<size_t>(choice) < e.aliasVerified.size())
            e.aliasVerified.erase(e.aliasVerified.begin() + choice);
        e.exists = true;
        return e.path;
    }
    e.exists = false;
    return {};
}

// Checks the entry at most once per epoch. It runs under the caller's lock and therefore does not
// hash: an unverified alias of an entry with a hash is not considered here, unlike in
// ResolveFilePath.
std::string RefreshFileIdentityStamp(FileIdentityCache& cache, FileIdentityCache::Entry& e) {
    cache.AdvanceEpochIfDue();
    if (e.checkedEpoch == cache.epoch)
        return AnswerFromCheck(e);
    e.checkedEpoch = cache.epoch;
    int choice = ChooseUsablePath(e.path, e.aliases, e.aliasVerified, e.contentHash, e.size);
    return PickAlternatePath(e, choice);
}

void RegisterFile(FileIdentityCache& cache, const FileRef& ref) {
    if (ref.id.empty() || !IsUsableFileId(ref.id))
        return;
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::string canonical = cache.ResolveRelinked(ref.id);
    auto it = cache.entries.find(canonical);
    if (it != cache.entries.end()) {
        FileIdentityCache::Entry& e = it->second;
        // An entry made from a bare path learns its content from the first reference that has a
        // hash, and only from then on can FindByKey find it.
        if (e.contentHash == 0 && ref.contentHash != 0) {
            e.contentHash = ref.contentHash;
            e.size = ref.size;
            cache.byContent[ref.contentHash].emplace_back(ref.size, canonical);
        }
        // The path comes from a stored reference and was not hashed here, so it enters as an
        // unverified alias.
        if (!ref.path.empty())
            AddFileIdentityAlias(e, ref.path);
        e.checkedEpoch = -1;
        return;
    }
    std::string known = cache.FindByKey(ref.contentHash, ref.size);
    if (!known.empty()) {
        // The id is new but its content is known: it becomes another name for the existing entry,
        // so both ids resolve to the same path.
        cache.relinkedIds[ref.id] = known;
        FileIdentityCache::Entry& e = cache.entries[known];
        AddFileIdentityAlias(e, ref.path);
        e.checkedEpoch = -1;
        return;
    }
    cache.entries.emplace(ref.id, MakeEntry(ref.path, ref.contentHash, ref.size));
    if (ref.contentHash != 0)
        cache.byContent[ref.contentHash].emplace_back(ref.size, ref.id);
}

void RegisterFile(const FileRef& ref) {
    RegisterFile(GetFileIdentityCache(), ref);
}

bool ResolveFileRef(FileIdentityCache& cache, const std::string& id, FileRef& out) {
    if (id.empty())
        return false;
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::string canonical = cache.ResolveRelinked(id);
    auto it = cache.entries.find(canonical);
    if (it == cache.entries.end())
        return false;
    // Hands out the recorded path without checking that the file is there. The id returned is the
    // canonical one, which can differ from the id asked for.
    out = FileRef{canonical, it->second.path, it->second.contentHash, it->second.size};
    return true;
}

bool ResolveFileRef(const std::string& id, FileRef& out) {
    return ResolveFileRef(GetFileIdentityCache(), id, out);
}

// Works in three steps: copy the entry under the lock, look at the disk without it, then lock
// again and store the outcome if the entry is still the one copied.
std::string ResolveFilePath(FileIdentityCache& cache, const std::string& id) {
    if (id.empty())
        return {};
    std::string canonical, path;
    std::vector<std::string> aliases;
    std::vector<bool> verified;
    uint64_t contentHash = 0, size = 0;
    int32_t epoch = 0;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        canonical = cache.ResolveRelinked(id);
        FileIdentityCache::Entry* e = cache.FindEntry(canonical);
        if (!e)
            return {};
        cache.AdvanceEpochIfDue();
        if (e->checkedEpoch == cache.epoch)
            return AnswerFromCheck(*e);
        path = e->path;
        aliases = e->aliases;
        verified = e->aliasVerified;
        contentHash = e->contentHash;
        size = e->size;
        epoch = cache.epoch;
    }

    // The disk is consulted (and unverified aliases hashed) without the lock.
    int choice = kChoiceMissing;
    if (FileExistsWithSize(path, size)) {
        choice = kChoiceStoredPath;
    } else {
        // The cheap existence test comes first, so that only an existing, unverified alias of an
        // entry with a hash costs a full read.
        for (size_t i = 0; i < aliases.size(); ++i) {
            if (!FileExistsWithSize(aliases[i], size))
                continue;
            bool trusted = contentHash == 0 || (i < verified.size() && verified[i]) ||
                           HoldsContent(aliases[i], contentHash, size);
            if (trusted) {
                choice = static_cast<int>(i);
                break;
            }
        }
    }

    std::lock_guard<std::mutex> lock(cache.mutex);
    FileIdentityCache::Entry* e = cache.FindEntry(canonical);
    if (!e)
        return {};
    // Another thread may have finished the same check in the meantime; its answer counts and this
    // one is dropped.
    if (e->checkedEpoch == cache.epoch)
        return AnswerFromCheck(*e);
    // The choice is an index into the copied aliases. If the entry or the epoch changed while the
    // disk was read, it could point at another alias, so the check is made afresh.
    if (cache.epoch == epoch && e->path == path && e->size == size && e->aliases == aliases &&
        e->contentHash == contentHash) {
        e->checkedEpoch = cache.epoch;
        return PickAlternatePath(*e, choice);
    }
    return RefreshFileIdentityStamp(cache, *e);
}

std::string ResolveFilePath(const std::string& id) {
    return ResolveFilePath(GetFileIdentityCache(), id);
}

std::string LookupFileByPath(FileIdentityCache& cache, const std::string& id, const std::string& path) {
    if (id.empty())
        return {};
    std::string canonical;
    uint64_t contentHash = 0, size = 0;
    bool asked = false, verified = false;
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        canonical = cache.ResolveRelinked(id);
        auto it = cache.entries.find(canonical);
        if (it == cache.entries.end()) {
            if (path.empty())
                return {};
            // With no content recorded, the id starts at the given path with hash and size 0; a
            // later reference or relink can supply both.
            cache.entries.emplace(canonical, MakeEntry(path, 0, 0));
        } else if (!path.empty() && path != it->second.path) {
            // Copies what the disk check needs, since the entry may change once the lock is
            // released.
            const FileIdentityCache::Entry& e = it->second;
            asked = true;
            contentHash = e.contentHash;
            size = e.size;
            for (size_t i = 0; i < e.aliases.size(); ++i)
                if (e.aliases[i] == path)
                    verified = i < e.aliasVerified.size() && e.aliasVerified[i];
        }
    }
    // The path asked for is the answer while it holds the id's content:
    // identical copies share one id, and the caller keeps the copy it chose.
    // Without a recorded hash, the size rule is all any path gets.
    if (asked && FileExistsWithSize(path, size) &&
        (contentHash == 0 || verified || HoldsContent(path, contentHash, size))) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        // The proof holds only for the hash that was copied. If a relink gave the entry other
        // content meanwhile, the path is not added and the normal resolve decides.
        if (FileIdentityCache::Entry* e = cache.FindEntry(canonical); e && e->contentHash == contentHash) {
            AddFileIdentityAlias(*e, path, contentHash != 0);
            return path;
        }
    }
    return ResolveFilePath(cache, id);
}

std::string LookupFileByPath(const std::string& id, const std::string& path) {
    return LookupFileByPath(GetFileIdentityCache(), id, path);
}

namespace {

// Reads the chosen file, then under the lock hands the entry of id with the
// file's content key to apply; RelinkUnreadable or RelinkUnknownId otherwise.
template <typename Apply>
int RelinkToChosenFile(FileIdentityCache& cache, const std::string& id, const std::string& path, Apply apply) {
    uint64_t hash = 0, size = 0;
    // The file is read before the lock is taken, so other threads can go on resolving during a
    // long hash.
    if (!ComputeFileId(path, &hash, &size))
        return RelinkUnreadable;
    std::lock_guard<std::mutex> lock(cache.mutex);
    const std::string canonical = cache.ResolveRelinked(id);
    auto it = cache.entries.find(canonical);
    if (it == cache.entries.end())
        return RelinkUnknownId;
    const int result = apply(it->second, canonical, hash, size);
    if (result == RelinkDone) {
        // The new epoch also makes a ResolveFilePath that is between its two locks discard its
        // choice and check again.
        it->second.checkedEpoch = -1;
        ++cache.epoch;
    }
    return result;
}

} // namespace

int RelinkFileId(FileIdentityCache& cache, const std::string& id, const std::string& path) {
    return RelinkToChosenFile(cache, id, path, [&](FileIdentityCache::Entry& e, const std::string& canonical,
                                                   uint64_t hash, uint64_t size) {
        // Without recorded content there is nothing to compare, so the chosen file defines it;
        // otherwise hash and size must both match, or the entry stays unchanged.
        if (e.contentHash == 0) {
            e.contentHash = hash;
            e.size = size;
            cache.byContent[hash].emplace_back(size, canonical);
        } else if (e.contentHash != hash || e.size != size) {
            return int(RelinkOtherContent);
        }
        if (e.path != path) {
            // the old place stays known, unverified: it may hold other content now
            std::string old = std::move(e.path);
            e.aliasVerified.resize(e.aliases.size(), false);
            // The chosen path leaves the aliases before it becomes the main path, so it is not
            // listed twice and its slot is free for the old path.
            for (size_t i = 0; i < e.aliases.size(); ++i)
                if (e.aliases[i] == path) {
                    e.aliases.erase(e.aliases.begin() + static_cast<std::ptrdiff_t>(i));
                    e.aliasVerified.erase(e.aliasVerified.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            e.path = path;
            AddFileIdentityAlias(e, old);
        }
        return int(RelinkDone);
    });
}

int ForceRelinkFile(FileIdentityCache& cache, const std::string& id, const std::string& path) {
    return RelinkToChosenFile(cache, id, path, [&](FileIdentityCache::Entry& e, const std::string& canonical,
                                                   uint64_t hash, uint64_t size) {
        // Replaces the content key without comparing it, so the id keeps its name while it now
        // stands for another file.
        e.contentHash = hash;
        e.size = size;
        e.path = path;
        // The old places held the other content: none may stand in for this file.
        e.aliases.clear();
        e.aliasVerified.clear();
        cache.byContent[hash].emplace_back(size, canonical);
        return int(RelinkDone);
    });
}

int RecheckMissingFiles(FileIdentityCache& cache) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Puts the stamps of all entries out of date, so that each one is checked now instead of at
    // the next epoch.
    ++cache.epoch;
    int found = 0;
    for (auto& [key, e] : cache.entries) {
        // Read before the refresh overwrites it. An entry whose stamp is -1 has no current result,
        // so finding it does not count as a recovery.
        const bool missingBefore = e.checkedEpoch >= 0 && !e.exists;
        if (!RefreshFileIdentityStamp(cache, e).empty() && missingBefore)
            ++found;
    }
    return found;
}

std::string FindLibraryFileText(const LibraryCollection& collection, const std::string& id, const std::string& path) {
    if (collection.scanning)
        return {};
    // Empty ids and paths are left out of the comparison; otherwise an empty request would match
    // the first record that has no id.
    for (const SFXLibrary& lib : collection.libraries)
        for (const LibraryFile& f : lib.files)
            if ((!id.empty() && f.fileId == id) || (!path.empty() && f.path == path))
                return f.description;
    return {};
}

void FileIdUpdateWorker(LibraryCollection& collection, std::vector<IdentityRequest> requests) {
    FileIdentityCache& cache = GetFileIdentityCache();
    for (const IdentityRequest& req : requests) {
        // Clearing the flag from outside stops the work before the next file; a file already being
        // hashed is finished first.
        if (!collection.identityUpdateRunning)
            break;
        uint64_t hash = 0, size = 0;
        if (ComputeFileId(req.path, &hash, &size)) {
            // Register has released the cache's lock before the results lock is taken, so the two
            // are not held together.
            FileRef ref = cache.Register(req.path, hash, size);
            std::lock_guard<std::mutex> lock(collection.identityResultsMutex);
            collection.identityResults.push_back(IdentityResult{req.library, req.path, ref.id, hash, size});
        }
        // Unreadable files count too, so the counter reaches the number of requests unless the run
        // is stopped.
        collection.identityUpdateDone.fetch_add(1);
    }
    collection.identityUpdateRunning = false;
}

void InstallFileIdentityHooks() {
    FileIdentityHooks hooks;
    hooks.registerContent = [](const std::string& path, uint64_t contentHash, uint64_t size) {
        return GetFileIdentityCache().Register(path, contentHash, size);
    };
    hooks.registerFile = [](const FileRef& ref) { RegisterFile(ref); };
    hooks.resolveFilePath = [](const std::string& id) { return ResolveFilePath(id); };
    // A null out gives false before anything is looked up.
    hooks.resolveFileRef = [](const std::string& id, FileRef* out) { return out && ResolveFileRef(id, *out); };
    SetFileIdentityHooks(hooks);
}

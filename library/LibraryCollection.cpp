/*
 * Loads the saved libraries from the index folder into the collection, hands out library names
 * that do not clash, and keeps the tables derived from the list in step with it. Loading first
 * ends a running tables job, then replaces the list and rebuilds the keyword index and the
 * interpretation map. Name choices go through LibraryNameTaken, which looks at loaded libraries,
 * the running scan, finished scans and the disk. The interpretation map sits outside the
 * collection behind its own mutex, so other threads can query it without touching the list.
 */
#include "library/LibraryCollection.h"

#include "core/FileUtil.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "library/KeywordIndex.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySummary.h"
#include "project/UserFolders.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLibraryName = "Library";
constexpr int kClockSuffixModulo = 10000;

// Guards both the pointer and the map's contents: a reader must hold it for its whole lookup,
// since a rebuild swaps the map and frees the old one.
std::mutex gInterpretationMutex;
std::unique_ptr<std::unordered_map<std::string, int32_t>> gInterpretationMap;

std::string NormaliseFolder(const std::string& folder) {
    std::string s = StripTrailingSeparators(folder);
    for (char& c : s)
        if (c == '\\')
            c = '/';
    return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the unsigned subtraction would wrap for an s shorter than
    // suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// True when the index folder holds an entry of that name, letters compared
// without case (two index names that differ only by case must not coexist).
bool IndexFileExists(const std::string& indexFolder, const std::string& fileName) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as holding the name.
    auto st = fs::symlink_status(fs::path(indexFolder) / fileName, ec);
    if (!ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::none)
        return true;
    // The probe above misses "foley.qxlib" beside "Foley.qxlib" where the file system tells case
    // apart, so the names are walked. A folder that cannot be opened sets ec and counts as holding
    // nothing.
    fs::directory_iterator it(fs::path(indexFolder), ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (EqualsIgnoreCaseAscii(it->path().filename().string(), fileName))
            return true;
    return false;
}

} // namespace

std::vector<PendingLibraryFolder>& PendingLibraryFolders() {
    static std::vector<PendingLibraryFolder> pending;
    return pending;
}

LibraryCollection::~LibraryCollection() {
    // Both flags are cleared before the first join, so the two threads can wind down together.
    // Destroying a std::thread that is still joinable would end the process.
    scanning = false;
    identityUpdateRunning = false;
    if (scanThread.joinable())
        scanThread.join();
    if (identityThread.joinable())
        identityThread.join();
    // This job has no stop flag, so it is waited out; its results are dropped.
    if (tablesJob.thread.joinable())
        tablesJob.thread.join();
}

void WaitForLibraryTables(LibraryCollection& collection) {
    LibraryTablesJob& job = collection.tablesJob;
    // A job that has finished but was not joined is still joinable, so its results are taken in
    // here too. After the join a second call returns at once.
    if (!job.thread.joinable())
        return;
    job.thread.join();
    TakeInLibraryTables(collection);
}

void TakeInLibraryTables(LibraryCollection& collection) {
    LibraryTablesJob& job = collection.tablesJob;
    // Without rebuildKeywords the job's index holds no new result, and swapping it in would
    // replace the one in use.
    if (job.rebuildKeywords) collection.keywordIndex.swap(job.keywordIndex);
    AdoptFindIndexes(collection.libraries, job.findIndexes);
}

// An empty AppDataFolder leaves indexFolder empty, and loading then ends with an empty list. A
// failed create_directories is ignored: the directory walk fails in turn and finds no libraries.
void InitLibraries(LibraryCollection& collection) {
    collection.indexFolder = AppDataFolder();
    if (!collection.indexFolder.empty()) {
        std::error_code ec;
        fs::create_directories(fs::path(collection.indexFolder), ec);
    }
    LoadLibraries(collection);
}

void LoadLibraries(LibraryCollection& collection) {
    // Must come before the clear, as the job relies on the list and its files staying as they are.
    WaitForLibraryTables(collection);
    collection.libraries.clear();
    if (collection.indexFolder.empty())
        return;

    // Checkpoints are judged after the walk, because directory order is unspecified and a library
    // may turn up after its checkpoint.
    std::vector<fs::path> checkpoints;
    std::error_code ec;
    fs::directory_iterator it(fs::path(collection.indexFolder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        try {
            const fs::path& p = it->path();
            std::string fileName = p.filename().string();
            // Linux names are bytes; one that is not UTF-8 cannot name a library.
            if (!IsValidUtf8(fileName))
                continue;
            std::string ext = p.extension().string();
            if (ext == kLibraryIndexExtension) {
                SFXLibrary lib;
                if (!ReadLibraryIndex(p.string(), lib))
                    continue;
                // The file's stem decides the name, so an index renamed on disk loads under its
                // new name.
                lib.name = p.stem().string();
                SummariseLibrary(lib);
                collection.libraries.push_back(std::move(lib));
            } else if (ext == kScanCheckpointExtension) {
                checkpoints.push_back(p);
            }
        } catch (const std::exception&) {
            // an entry that cannot be handled is skipped
        }
    }

    const std::string indexExt = kLibraryIndexExtension;
    for (const fs::path& cp : checkpoints) {
        try {
            std::string stem = cp.stem().string();
            // For "Foley.qxlib.scanning" the stem is "Foley.qxlib" and the library name "Foley". A
            // stem of just ".qxlib" would give an empty name and is passed over.
            if (stem.size() <= indexExt.size() || !EndsWith(stem, indexExt))
                continue;
            std::string libName = stem.substr(0, stem.size() - indexExt.size());
            bool owned = false;
            for (const SFXLibrary& lib : collection.libraries)
                if (EqualsIgnoreCaseAscii(lib.name, libName)) {
                    owned = true;
                    break;
                }
            if (owned)
                continue;
            std::error_code tec;
            auto written = fs::last_write_time(cp, tec);
            if (tec)
                continue;
            auto age = fs::file_time_type::clock::now() - written;
            // 604800 seconds is seven days. A younger checkpoint without a library stays, as does
            // one whose time cannot be read.
            if (age > std::chrono::seconds(kStaleCheckpointSeconds))
                fs::remove(cp, tec);
        } catch (const std::exception&) {
        }
    }

    collection.keywordIndexStale = true;
    // The source index and the sorted weights are just marked here; the keyword index and the
    // interpretation map are rebuilt below.
    collection.sourceIndexStale = true;
    collection.weightsStale = true;
    BuildKeywordIndex(collection.keywordIndex, collection);
    RebuildInterpretationMap(collection);
}

bool SameLibraryFolder(const std::string& a, const std::string& b) {
    // Letters are compared exactly: Linux folders differing only by case are distinct.
    return NormaliseFolder(a) == NormaliseFolder(b);
}

// A folder that already has a library keeps that library's name, so a rescan does not create a
// second one. Saved palettes are passed over. Otherwise the name comes from the last folder
// component without its extension: "Rain.v2" gives "Rain".
std::string LibraryNameForFolder(LibraryCollection& collection, const std::string& folder) {
    for (const SFXLibrary& lib : collection.libraries)
        if (!lib.savedPalette && SameLibraryFolder(lib.folder, folder))
            return lib.name;
    {
        // The lock must end with this block: UniqueLibraryName below takes the same non-recursive
        // mutex through LibraryNameTaken.
        std::lock_guard<std::mutex> lock(collection.finishedScansMutex);
        for (const SFXLibrary& lib : collection.finishedScans)
            if (SameLibraryFolder(lib.folder, folder))
                return lib.name;
    }
    std::string name;
    try {
        name = fs::path(FileNameFromPath(StripTrailingSeparators(folder))).stem().string();
    } catch (const std::exception&) {
        name.clear();
    }
    if (name.empty() || !IsValidUtf8(name))
        name = kDefaultLibraryName;
    return UniqueLibraryName(collection, name, -1);
}

// skip is the position of the library being renamed, or -1 for a new name.
bool LibraryNameTaken(LibraryCollection& collection, const std::string& name, int skip) {
    const int count = static_cast<int>(collection.libraries.size());
    for (int i = 0; i < count; ++i)
        if (i != skip && EqualsIgnoreCaseAscii(collection.libraries[i].name, name))
            return true;
    // Lets a library change just the case of its own name, "foley" to "Foley"; the disk check
    // below would find its own index and refuse. The loop has already ruled out the other
    // libraries.
    if (skip >= 0 && skip < count && EqualsIgnoreCaseAscii(collection.libraries[skip].name, name))
        return false;
    if (collection.scanning && EqualsIgnoreCaseAscii(collection.scanName, name))
        return true;
    {
        std::lock_guard<std::mutex> lock(collection.finishedScansMutex);
        for (const SFXLibrary& lib : collection.finishedScans)
            if (EqualsIgnoreCaseAscii(lib.name, name))
                return true;
    }
    if (collection.indexFolder.empty())
        return false;
    // An index that failed to load still holds its name, so it is not overwritten.
    return IndexFileExists(collection.indexFolder, name + kLibraryIndexExtension);
}

std::string UniqueLibraryName(LibraryCollection& collection, const std::string& wanted, int skip) {
    if (!LibraryNameTaken(collection, wanted, skip))
        return wanted;
    // "Rain" is followed by "Rain 2" up to "Rain 99".
    for (int n = 2; n <= kMaxUniqueNameSuffix; ++n) {
        std::string candidate = wanted + " " + std::to_string(n);
        if (!LibraryNameTaken(collection, candidate, skip))
            return candidate;
    }
    // The fallback takes the clock's last four digits without padding: 1700000123 gives "Rain
    // 123".
    return wanted + " " + std::to_string(static_cast<long long>(std::time(nullptr)) % kClockSuffixModulo);
}

std::string PaletteLibraryName(LibraryCollection& collection, const std::string& rawName) {
    // Cleaned before the uniqueness check, so the name tested is the one used for the file.
    std::string name = SanitizeLibraryFileName(rawName);
    if (name.empty())
        name = kDefaultPaletteName;
    return UniqueLibraryName(collection, name, -1);
}

std::string IndexPathFor(const LibraryCollection& collection, const std::string& name) {
    return collection.indexFolder + "/" + name + kLibraryIndexExtension;
}

void RemoveOldIndex(const std::string& oldPath, const std::string& newPath) {
    if (oldPath == newPath)
        return;
    std::error_code ec;
    // Where the file system ignores case, both spellings open one file, and removing the old name
    // would delete the index in use.
    if (fs::equivalent(fs::path(oldPath), fs::path(newPath), ec) && !ec)
        return;
    fs::remove(fs::path(oldPath), ec);
}

uint64_t LibraryListSignature(const LibraryCollection& collection) {
    uint64_t signature = collection.libraries.size();
    // Files of 10 and 5 give 2, then 72, then 2237; in the order 5 and 10 the result is 2087, so
    // order counts too. Overflow wraps harmlessly in unsigned arithmetic.
    for (const SFXLibrary& lib : collection.libraries)
        signature = signature * 31 + lib.files.size();
    return signature;
}

void RebuildInterpretationMap(const LibraryCollection& collection) {
    // Built in full before the lock is taken, so readers wait for no more than a pointer swap.
    auto fresh = std::make_unique<std::unordered_map<std::string, int32_t>>();
    for (const SFXLibrary& lib : collection.libraries)
        for (const LibraryFile& f : lib.files) {
            // A file's own code wins over its library's; 0 means neither is set and is not stored.
            // For a path in several libraries, the last one with a code wins.
            int32_t code = f.interpretation != 0 ? f.interpretation : lib.paletteInterpret;
            if (code != 0)
                (*fresh)[f.path] = code;
        }
    {
        std::lock_guard<std::mutex> lock(gInterpretationMutex);
        gInterpretationMap.swap(fresh);
    }
    // the old map is destroyed here, outside the lock
}

int InterpretationForPath(const std::string& path) {
    if (path.empty())
        return 0;
    std::lock_guard<std::mutex> lock(gInterpretationMutex);
    // No map exists before the first rebuild; the answer is then 0, as for an unknown path.
    if (!gInterpretationMap)
        return 0;
    auto it = gInterpretationMap->find(path);
    return it == gInterpretationMap->end() ? 0 : it->second;
}

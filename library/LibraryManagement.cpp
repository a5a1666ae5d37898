/*
 * Carries out edits on whole libraries and moves project paths to a new folder. The operations on
 * the collection validate first, wait for the background tables before changing the library list
 * or its records, then rebuild or mark stale what was derived from them and write the affected
 * index files; an empty index folder means nothing is saved. A palette is made in two halves:
 * building reads the collection and returns a separate library, and adding puts it into the list.
 * Project paths are rebased by copying them under the lock, checking the disk without it, and
 * writing back only to layers that have not changed.
 */
#include "library/LibraryManagement.h"

#include "core/FileUtil.h"
#include "core/ProjectModel.h"
#include "core/Paths.h"
#include "core/TextUtil.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryAnalysis.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySummary.h"
#include "library/MultiMonoGroups.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPaletteSuffix = " Palette";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

int64_t NowSeconds1970() { return static_cast<int64_t>(std::time(nullptr)); }

// For changes to the library list or to record paths. SetFileInterpretation sets two of these
// flags itself, because it leaves the keyword index valid.
void MarkTablesStale(LibraryCollection& c) {
    c.keywordIndexStale = true;
    c.sourceIndexStale = true;
    c.weightsStale = true;
}

bool ValidLibraryIndex(const LibraryCollection& c, int libraryIndex) {
    // The sign is tested before the cast, so a negative index never becomes a huge unsigned one.
    return libraryIndex >= 0 && static_cast<size_t>(libraryIndex) < c.libraries.size();
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The name a palette gets when none is asked for: the project file's stem
// followed by " Palette", else "Palette".
std::string DefaultPaletteName(const std::string& projectPath) {
    if (projectPath.empty()) return kDefaultPaletteName;
    std::string stem;
    // Building a path or converting it to a string can throw; the plain default name is then used
    // instead.
    try {
        stem = fs::path(FileNameFromPath(projectPath)).stem().string();
    } catch (const std::exception&) {
        stem.clear();
    }
    return stem.empty() ? std::string(kDefaultPaletteName) : stem + kPaletteSuffix;
}

// The case-only rename on a file system that ignores case: the new index is
// the old file, which only needs its name's case changed.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    // With the error code overload a missing file gives false instead of an exception.
    return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

}  // namespace

RelinkResult RelinkLibrary(LibraryCollection& collection, int libraryIndex, const std::string& newFolderIn,
                           bool busy) {
    RelinkResult result;
    if (busy) {
        result.message = "Wait for the current export or build to finish, then relink";
        return result;
    }
    if (!ValidLibraryIndex(collection, libraryIndex)) return result;
    WaitForLibraryTables(collection);
    SFXLibrary& lib = collection.libraries[libraryIndex];

    // Both folders lose their trailing separators so that the part cut from a path begins with one
    // and can be appended directly.
    const std::string oldFolder = StripTrailingSeparators(lib.folder);
    const std::string newFolder = StripTrailingSeparators(newFolderIn);
    std::string label = FileNameFromPath(newFolder);
    if (label.empty()) label = newFolder;

    result.total = static_cast<int32_t>(lib.files.size());
    // New paths are collected first and applied only after the check below, so a refused relink
    // leaves the library untouched.
    std::vector<std::pair<size_t, std::string>> moves;  // file index, new path
    for (size_t i = 0; i < lib.files.size(); ++i) {
        const std::string& path = lib.files[i].path;
        // The folder must end at a separator: /lib/SFX does not hold /lib/SFXtra/a.wav.
        if (oldFolder.empty() || path.size() <= oldFolder.size() || path.compare(0, oldFolder.size(), oldFolder) != 0 ||
            !IsSeparator(path[oldFolder.size()]))
            continue;
        // With old folder /a/SFX and new folder /b/FX, the path /a/SFX/hit/x.wav becomes
        // /b/FX/hit/x.wav.
        std::string candidate = newFolder + path.substr(oldFolder.size());
        if (SomethingExistsAt(candidate)) moves.emplace_back(i, std::move(candidate));
    }
    result.found = static_cast<int32_t>(moves.size());
    // At least half must be found: 2 of 4 passes, 2 of 5 does not (4 < 5). A library without files
    // skips the test and just takes the new folder.
    if (result.total > 0 && (result.found == 0 || 2 * result.found < result.total)) {
        result.message = "Only " + std::to_string(result.found) + " of " + std::to_string(result.total) +
                         " files found in " + label + " - library not relinked";
        return result;
    }

    lib.folder = newFolder;
    // Files that were not found keep their old path and stay in the library; the message reports
    // how many.
    for (auto& [index, path] : moves) {
        LibraryFile& f = lib.files[index];
        f.path = std::move(path);
        // Passes the new path on under the file's id, as loading an index does.
        if (!f.fileId.empty()) RegisterFile(FileRef{f.fileId, f.path, f.contentHash, f.fileSize});
    }
    // FileLookup detects staleness by the address and count of the records. Changing paths in
    // place alters neither, so it has to be dropped by hand.
    lib.ResetFileLookup();
    lib.findIndex.reset();  // the paths changed in place; the tables job builds it again
    result.ok = true;
    lib.folderMissing = false;
    lib.scanned = NowSeconds1970();
    RegroupLibrary(lib);
    SummariseLibrary(lib);
    MarkTablesStale(collection);
    RebuildInterpretationMap(collection);
    // A failed write does not undo the relink: ok stays true, the library uses the new folder in
    // memory, and the message says that the index was not saved.
    const bool saved = collection.indexFolder.empty() || WriteLibraryIndex(lib, IndexPathFor(collection, lib.name));

    result.message = "Relinked " + lib.name + ": " + std::to_string(result.found) + " of " +
                     std::to_string(result.total) + " files found";
    if (result.found < result.total)
        result.message += " (" + std::to_string(result.total - result.found) + " still missing)";
    if (!saved) result.message += " - couldn't save the library index";
    return result;
}

bool RenameLibrary(LibraryCollection& collection, int libraryIndex, const std::string& requestedName,
                   std::string& messageOut) {
    messageOut.clear();
    if (!ValidLibraryIndex(collection, libraryIndex)) return false;
    const std::string clean = SanitizeLibraryFileName(requestedName);
    if (clean.empty()) {
        messageOut = "Library name not changed - name is empty or invalid";
        return false;
    }
    // Asking for the present name returns false without a message, as nothing went wrong.
    if (clean == collection.libraries[libraryIndex].name) return false;
    const std::string unique = UniqueLibraryName(collection, clean, libraryIndex);
    // Making the name unique can lead back to the one the library already has, which is no change
    // either.
    if (unique == collection.libraries[libraryIndex].name) return false;

    WaitForLibraryTables(collection);
    SFXLibrary& lib = collection.libraries[libraryIndex];
    const std::string old = lib.name;
    // Added before writing so that the new index already records the old name; taken back if the
    // write fails. lib.name can wait, because the index does not contain it.
    lib.previousNames.push_back(old);
    if (!collection.indexFolder.empty()) {
        const std::string oldIndex = IndexPathFor(collection, old);
        const std::string newIndex = IndexPathFor(collection, unique);
        // The new index is written before the old one is touched, so a failure here leaves the old
        // file in place.
        if (!WriteLibraryIndex(lib, newIndex)) {
            lib.previousNames.pop_back();
            messageOut = "Couldn't save " + Quoted(unique) + " - library keeps the name " + Quoted(old);
            return false;
        }
        std::error_code ec;
        // Renaming "Rain" to "rain" where case is ignored makes both paths one file. Removing the
        // old one would delete the index just written, so only its case is changed.
        if (EqualsIgnoreCaseAscii(old, unique) && SameFile(oldIndex, newIndex))
            fs::rename(fs::path(oldIndex), fs::path(newIndex), ec);
        else
            RemoveOldIndex(oldIndex, newIndex);
        // The scan checkpoint follows the index name. There may be none, so the error is ignored.
        fs::rename(fs::path(oldIndex + kScanCheckpointExtension), fs::path(newIndex + kScanCheckpointExtension), ec);
    }
    lib.name = unique;
    if (unique != clean) messageOut = "Renamed to " + Quoted(unique) + " - " + Quoted(clean) + " is already used";
    return true;
}

void DeleteLibrary(LibraryCollection& collection, int libraryIndex, bool exportRunning) {
    if (exportRunning || !ValidLibraryIndex(collection, libraryIndex)) return;
    WaitForLibraryTables(collection);
    if (!collection.indexFolder.empty()) {
        const std::string index = IndexPathFor(collection, collection.libraries[libraryIndex].name);
        // Errors are ignored, since either file may not exist.
        std::error_code ec;
        fs::remove(fs::path(index), ec);
        fs::remove(fs::path(index + kScanCheckpointExtension), ec);
    }
    MarkTablesStale(collection);
    // Libraries after this one move down by one, so indexes and references held to them no longer
    // fit.
    collection.libraries.erase(collection.libraries.begin() + libraryIndex);
    // Has to follow the erase, or the map would still include the deleted library's records.
    RebuildInterpretationMap(collection);
}

SFXLibrary BuildPaletteLibrary(LibraryCollection& collection, const std::vector<std::string>& paths,
                               const std::string& projectPath, const std::string& requestedName) {
    SFXLibrary palette;
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    // Keeps the order of first appearance. Paths are compared as exact text, so two spellings of
    // one file count as two.
    for (const std::string& p : paths)
        if (!p.empty() && seen.insert(p).second) distinct.push_back(p);
    if (distinct.empty()) return palette;

    // The record met last wins, as a rescan of the later library would.
    std::unordered_map<std::string, const LibraryFile*> known;
    // The map points into the libraries' own records, so the library list must not change until
    // the build is done.
    for (const SFXLibrary& lib : collection.libraries)
        for (const LibraryFile& f : lib.files) known[f.path] = &f;

    palette.name = PaletteLibraryName(collection, requestedName.empty() ? DefaultPaletteName(projectPath)
                                                                        : requestedName);
    palette.savedPalette = true;
    palette.scanned = NowSeconds1970();
    const size_t n = distinct.size();
    for (size_t i = 0; i < n; ++i) {
        // Progress counts paths already handled: with 4 paths it runs 0, 0.25, 0.5, 0.75.
        collection.paletteProgress.store(static_cast<float>(i) / static_cast<float>(n));
        const std::string& path = distinct[i];
        if (!SomethingExistsAt(path)) continue;
        auto it = known.find(path);
        if (it != known.end()) {
            // Copies the known record with its measurements and interpretation, which spares a new
            // analysis.
            palette.files.push_back(*it->second);
            continue;
        }
        LibraryFile record;
        // A file no library knows is analysed now, and left out if that fails.
        if (AnalyseLibraryFile(path, record, nullptr)) palette.files.push_back(std::move(record));
    }
    if (!palette.files.empty()) {
        // Copied records bring group ids from their former libraries, where other members of the
        // set may have been left behind, so the sets are worked out anew.
        RegroupLibrary(palette);
        SummariseLibrary(palette);
    }
    ResetPaletteProgress(collection);
    return palette;
}

int AddPaletteLibrary(LibraryCollection& collection, SFXLibrary palette) {
    if (palette.files.empty()) return 0;
    WaitForLibraryTables(collection);
    // Another library may have taken the name while the palette was built.
    palette.name = UniqueLibraryName(collection, palette.name, -1);
    // Counted before the move empties the palette.
    const int count = static_cast<int>(palette.files.size());
    collection.libraries.push_back(std::move(palette));
    MarkTablesStale(collection);
    RebuildInterpretationMap(collection);
    // Taken after push_back, which may move all libraries to new storage and invalidate earlier
    // references.
    const SFXLibrary& added = collection.libraries.back();
    if (!collection.indexFolder.empty()) WriteLibraryIndex(added, IndexPathFor(collection, added.name));
    return count;
}

int MakePaletteLibrary(LibraryCollection& collection, const std::vector<std::string>& paths,
                       const std::string& projectPath, const std::string& requestedName) {
    try {
        return AddPaletteLibrary(collection, BuildPaletteLibrary(collection, paths, projectPath, requestedName));
    } catch (...) {
        // An exception skips the reset at the end of the build, so it is done here before passing
        // the exception on. Code that calls BuildPaletteLibrary directly has to do the same.
        ResetPaletteProgress(collection);
        throw;
    }
}

// -1 lies outside the 0 to 1 range of a running build and so marks that none is in progress.
void ResetPaletteProgress(LibraryCollection& collection) { collection.paletteProgress.store(-1.0f); }

bool SetFileInterpretation(LibraryCollection& collection, const std::string& path, int32_t code) {
    WaitForLibraryTables(collection);
    bool any = false;
    for (SFXLibrary& lib : collection.libraries) {
        bool changed = false;
        // The same path can occur in several libraries, for instance a scanned one and a palette,
        // so the search does not stop at the first match. Only libraries with a changed record are
        // written.
        for (LibraryFile& f : lib.files)
            if (f.path == path && f.interpretation != code) {
                f.interpretation = code;
                changed = true;
            }
        if (changed && !collection.indexFolder.empty()) WriteLibraryIndex(lib, IndexPathFor(collection, lib.name));
        any = any || changed;
    }
    if (!any) return false;
    RebuildInterpretationMap(collection);
    collection.sourceIndexStale = true;
    collection.weightsStale = true;
    return true;
}

bool RebasePathIfPresent(const std::string& oldFolder, const std::string& newFolder, std::string& path) {
    if (oldFolder.empty() || path.compare(0, oldFolder.size(), oldFolder) != 0)
        return false;
    std::string candidate = newFolder + path.substr(oldFolder.size());
    if (candidate.empty() || !FileIsReadable(candidate))
        return false;
    // Assigned only after the candidate proved readable; on every false return path is unchanged.
    path = std::move(candidate);
    return true;
}

namespace {

// Every source path a layer holds: its file, its three Alloy bands and its
// Scatter sources.
void ForEachLayerPath(ResultBlock& layer, const std::function<void(std::string&)>& visit) {
    // The order of visits is part of the contract: RebaseModelPaths stores paths by position in
    // one pass and assigns them by the same position in another.
    visit(layer.filepath);
    visit(layer.alloyMid.filepath);
    visit(layer.alloyHigh.filepath);
    visit(layer.alloyEnv.filepath);
    for (ScatterSource& s : layer.scatterSources)
        visit(s.filepath);
}

}  // namespace

void RebaseModelPaths(ProjectModel& model, const std::string& oldFolder, const std::string& newFolder) {
    const std::string from = StripTrailingSeparators(oldFolder);
    const std::string to = StripTrailingSeparators(newFolder);
    if (from.empty() || to.empty())
        return;
    // The disk is asked without the blocks mutex, which the audio thread only
    // try-locks; a layer that changed meanwhile keeps what it has now.
    struct LayerPaths {
        int32_t uid = 0;
        std::vector<std::string> before, after;
    };
    std::vector<LayerPaths> layers;
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        layers.reserve(model.blocks.size());
        for (ResultBlock& layer : model.blocks) {
            LayerPaths& copy = layers.emplace_back();
            copy.uid = layer.uid;
            ForEachLayerPath(layer, [&](std::string& p) { copy.before.push_back(p); });
        }
    }
    for (LayerPaths& copy : layers) {
        // Starts as a copy so that paths outside the old folder, or not found in the new one, stay
        // as they are and both lists keep equal length.
        copy.after = copy.before;
        for (std::string& p : copy.after)
            RebasePathIfPresent(from, to, p);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
        // The list may have shrunk or been reordered while unlocked, so both sizes bound the loop
        // and the uid confirms that this is still the same layer.
        for (size_t i = 0; i < layers.size() && i < model.blocks.size(); ++i) {
            ResultBlock& layer = model.blocks[i];
            if (layer.uid != layers[i].uid || layers[i].before == layers[i].after)
                continue;
            std::vector<std::string> now;
            ForEachLayerPath(layer, [&](std::string& p) { now.push_back(p); });
            // One differing path skips the whole layer. Equality also proves that the number of
            // paths is the same, which keeps after[k++] below within range.
            if (now != layers[i].before)
                continue;
            size_t k = 0;
            ForEachLayerPath(layer, [&](std::string& p) { p = layers[i].after[k++]; });
        }
    }
    for (SyncEvent& e : model.events) {
        RebasePathIfPresent(from, to, e.alloyShapeFile);
        if (!e.preAlloy)
            continue;
        // Copies of the event share the kept list: it is replaced, never edited.
        auto copy = std::make_shared<SyncEvent::LayerList>(*e.preAlloy);
        for (ResultBlock& layer : *copy) {
            RebasePathIfPresent(from, to, layer.filepath);
            for (ScatterSource& s : layer.scatterSources)
                RebasePathIfPresent(from, to, s.filepath);
        }
        // Other copies of the event still hold the former list, which lives until the last of them
        // lets go.
        e.preAlloy = std::move(copy);
    }
}

/*
 * Holds the actions behind the library tab. They change the library collection and bring dependent
 * data along, such as the project's filters and paths, the index on disk or the preferences.
 * Libraries are addressed by position, so a removal also shifts the positions kept in
 * LibraryTabState. A rename spans BeginLibraryRename and CommitLibraryRename, and a located file
 * with other content spans LocateMissingFile and UseLocatedFileAnyway; the tab state carries the
 * data between the two calls.
 */
#include "ui/library/LibraryActions.h"

#include <vector>

#include "build/LibraryFilters.h"
#include "build/Recipes.h"
#include "core/BusyWork.h"
#include "core/FixedText.h"
#include "core/Paths.h"
#include "core/StatusToast.h"
#include "library/FileIdentityCache.h"
#include "library/LibraryCollection.h"
#include "library/LibraryIndex.h"
#include "library/LibraryManagement.h"
#include "library/LibraryScanPump.h"
#include "library/LibraryWorkers.h"
#include "library/MissingSources.h"
#include "library/MultiMonoGroups.h"
#include "project/Prefs.h"
#include "ui/library/LibraryTabState.h"

namespace {

constexpr const char* kDefaultLocateExtension = "wav";

void Toast(const std::string& text, float seconds, bool note) {
    if (note)
        ShowStatusAndNote(text);
    else
        ShowStatus(text);
    // Set after the text is shown, so that this duration replaces whatever the call above left.
    GetStatusToast().seconds = seconds;
}

void SaveLibraryIndex(const LibraryCollection& c, const SFXLibrary& lib) {
    // Without an index folder the change stays in memory.
    if (!c.indexFolder.empty()) WriteLibraryIndex(lib, IndexPathFor(c, lib.name));
}

}  // namespace

void BeginLibraryRename(LibraryTabState& state, const LibraryCollection& collection, int position) {
    if (!ValidPosition(collection.libraries, position)) return;
    state.renameIndex = position;
    SetFixedText(state.renameText, collection.libraries[position].name);
    state.renameFocusPending = true;
}

void CommitLibraryRename(LibraryTabState& state, LibraryCollection& collection, ProjectModel* model) {
    // The state is cleared before the checks, so the field closes even when the name is empty or
    // unchanged or the position is no longer valid.
    const int position = state.renameIndex;
    state.renameIndex = -1;
    state.renameFocusPending = false;
    if (!ValidPosition(collection.libraries, position)) return;
    const std::string wanted = state.renameText;
    // A copy, because the rename changes the name while the filters still have to be found by the
    // old one.
    const std::string oldName = collection.libraries[position].name;
    if (wanted.empty() || wanted == oldName) return;
    std::string message;
    if (RenameLibrary(collection, position, wanted, message) && model) {
        // The library may have taken a unique variant of the wanted name.
        RenameLibraryInFilters(*model, GetRecipeList(), oldName, collection.libraries[position].name);
    }
    if (!message.empty()) Toast(message, kRenameToastSeconds, false);
}

void RelinkLibraryToFolder(LibraryCollection& collection, int position, const std::string& chosen,
                           ProjectModel* model) {
    if (!ValidPosition(collection.libraries, position) || chosen.empty()) return;
    // Copied before the relink can change the folder; RebaseModelPaths needs the old one.
    const std::string oldFolder = StripTrailingSeparators(collection.libraries[position].folder);
    const RelinkResult r = RelinkLibrary(collection, position, chosen, IsBusyOrExporting());
    if (!r.message.empty()) Toast(r.message, kRelinkToastSeconds, !r.ok);
    if (r.ok && model) RebaseModelPaths(*model, oldFolder, chosen);
}

bool SetLibraryChannelLayout(LibraryCollection& collection, int position, int layout) {
    if (!ValidPosition(collection.libraries, position) || collection.libraries[position].paletteInterpret == layout)
        return false;
    // Waits before the library is touched. The layout is then set before the index is written and
    // the map rebuilt, so both work from the new value.
    WaitForLibraryTables(collection);
    SFXLibrary& lib = collection.libraries[position];
    lib.paletteInterpret = layout;
    SaveLibraryIndex(collection, lib);
    RebuildInterpretationMap(collection);
    const LibraryUpkeepHooks& hooks = GetLibraryUpkeepHooks();
    if (hooks.requestAudioUpdate) hooks.requestAudioUpdate();
    return true;
}

void ToggleLibraryGrouping(LibraryCollection& collection, int position) {
    if (!ValidPosition(collection.libraries, position)) return;
    WaitForLibraryTables(collection);
    SFXLibrary& lib = collection.libraries[position];
    lib.mmDisableGrouping = !lib.mmDisableGrouping;
    // Comes after the flip and before the save, so the index is written from the regrouped
    // library.
    RegroupLibrary(lib);
    SaveLibraryIndex(collection, lib);
}

void RemoveLibraryFromTab(LibraryTabState& state, LibraryCollection& collection, int position) {
    if (!ValidPosition(collection.libraries, position)) return;
    if (IsBusyOrExporting()) {
        Toast(kRemoveWhileBusyText, kToastSeconds, false);
        return;
    }
    // Done while position still names the library to remove. The preferences are saved last, after
    // the library has left the collection.
    ShiftPositionsAfterRemoval(state, position);
    DeleteLibrary(collection, position, false);
    SavePrefs();
}

void AddLibraryFolder(LibraryCollection& collection, const std::string& folder) {
    if (folder.empty()) return;
    // Queued first; the call below then starts scans from the queue.
    PendingLibraryFolders().push_back(PendingLibraryFolder{folder});
    StartQueuedLibraryScans(collection);
}

void AddLibraryRescan(LibraryCollection& collection, int position, bool force) {
    if (!ValidPosition(collection.libraries, position)) return;
    const SFXLibrary& lib = collection.libraries[position];
    StartLibraryScan(collection, lib.folder, lib.enabled, lib.groupBinding, force);
}

std::string LocateExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    // Expects a bare file name: "take.1.aif" gives "aif", while "kick" and "kick." give "wav".
    // With a path, a dot in a folder name could be taken for the one before the extension.
    if (dot == std::string::npos || dot + 1 >= fileName.size()) return kDefaultLocateExtension;
    return fileName.substr(dot + 1);
}

bool LocateMissingFile(LibraryTabState& state, const std::string& storedPath, const std::string& chosen) {
    switch (RelinkFileId(GetFileIdentityCache(), storedPath, chosen)) {
        case RelinkDone:
            NoteFilesRelinked(1);
            return true;
        case RelinkOtherContent:
            // Both paths are kept for the prompt, where UseLocatedFileAnyway picks them up;
            // nothing is counted as relinked yet.
            state.promptStoredPath = storedPath;
            state.promptChosenPath = chosen;
            return false;
        default:
            Toast(kUnreadableLocateText, kLocateToastSeconds, true);
            return false;
    }
}

bool UseLocatedFileAnyway(LibraryTabState& state) {
    // Taken out before the attempt, so the prompt closes even if the relink fails. The clear calls
    // are needed because a moved-from string has no guaranteed content.
    const std::string stored = std::move(state.promptStoredPath);
    const std::string chosen = std::move(state.promptChosenPath);
    state.promptStoredPath.clear();
    state.promptChosenPath.clear();
    if (ForceRelinkFile(GetFileIdentityCache(), stored, chosen) != RelinkDone) return false;
    NoteFilesRelinked(1);
    return true;
}

int RelinkAllMissing() {
    const int found = RecheckMissingFiles(GetFileIdentityCache());
    NoteFilesRelinked(found);
    return found;
}

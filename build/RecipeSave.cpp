/*
 * Turns live events into recipe and chain files. Both saves take the same steps: create the
 * folder, choose a stem that does not collide with a differently named preset, write the JSON
 * atomically, then record where the pinned files are. A recipe save ends by handing the written
 * record to the installed preview starter, if there is one. Saving again under the same name
 * replaces the earlier file.
 */
#include "build/RecipeSave.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "build/RecipeFiles.h"
#include "build/RecipePins.h"
#include "build/RecipePreview.h"
#include "core/EventOps.h"
#include "core/FileUtil.h"
#include "core/FixedText.h"
#include "core/Json.h"
#include "core/TextUtil.h"
#include "library/FileLocations.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

RecipePreviewStarter& PreviewStarter() {
    static RecipePreviewStarter starter;
    return starter;
}

// The name a recipe or chain file holds, as its reader would keep it.
std::string StoredName(const std::string& path) {
    const JsonDocument doc = JsonParse(ReadFileBytes(path));
    const JsonValue& root = doc;
    // Cut to 63 bytes, leaving room for the terminator in the record's fixed name buffer.
    return CutUtf8(root.Get("name").Text(), kRecipeNameSize - 1);
}

void CreateFolder(const std::string& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);  // a failure shows when the file is written
}

}  // namespace

EventPreset MakeEventPreset(const SyncEvent& e) {
    EventPreset p;
    CopyDesignFields(e, p);
    p.syncOffset = e.syncOffset;
    CopyPinnedLists(e, p);
    // Without a file the clip fields keep the record's defaults, such as a clipWeight of -1,
    // whatever the event holds.
    if (e.shape == ShapeClip && !e.pinnedFile.empty()) {
        p.pinnedFile = e.pinnedFile;
        p.pinnedFileId = e.pinnedFileId;
        CopyClipValues(e, p);
        p.clipWeight = e.clipWeight;
    }
    return p;
}

void SetRecipePreviewStarter(RecipePreviewStarter starter) { PreviewStarter() = std::move(starter); }

std::string FreePresetStem(const std::string& folder, const std::string& stem, std::string_view name,
                           const char* ext) {
    // Cut just as StoredName cuts, or a name over 63 bytes could never match its own saved file
    // and each save would take a new number.
    const std::string own = CutUtf8(name, kRecipeNameSize - 1);
    // The test returns true for a stem that is taken. "Boom" and "Boom!" share the stem "Boom":
    // with "Boom" already saved, saving "Boom!" moves on to a numbered stem, while saving "Boom"
    // again reuses the file.
    return UniqueNumberedName(stem, kPresetStemMaxBytes, [&](const std::string& candidate) {
        for (const char* extension : {ext, ".json"}) {
            const std::string path = folder + "/" + candidate + extension;
            // A file that cannot be read may hold any name: never written over.
            if (SomethingExistsAt(path) && StoredName(path) != own) return true;
        }
        return false;
    });
}

bool SaveRecipe(const EventPreset& preset) {
    const std::string folder = RecipesFolder();
    if (folder.empty()) return false;
    CreateFolder(folder);
    const std::string_view name = FixedTextView(preset.name);
    const std::string path =
        folder + "/" + FreePresetStem(folder, PresetFileStem(name, "recipe"), name, kRecipeExtension) + kRecipeExtension;
    // The preview follows the file's stem.
    EventPreset saved = preset;
    // Set before the preview starts, since the preview's name and folder come from this path; a
    // numbered recipe would otherwise share the preview of the unnumbered one.
    saved.sourcePath = path;
    const bool written = WriteFileAtomically(path, WriteRecipeJson(saved));
    PinnedFileLocations(RecipePinnedFiles(saved));
    if (!written) {
        std::printf("[Presets] could not save recipe (%s)\n", path.c_str());
        return false;
    }
    if (PreviewStarter()) PreviewStarter()(saved);
    return true;
}

bool SaveChain(std::string_view name, const std::vector<SyncEvent>& events, const std::vector<int>& selection) {
    const std::string folder = ChainsFolder();
    std::vector<const SyncEvent*> chosen;
    for (int i : selection)
        if (i >= 0 && static_cast<size_t>(i) < events.size()) chosen.push_back(&events[static_cast<size_t>(i)]);
    if (folder.empty() || chosen.empty()) return false;
    CreateFolder(folder);
    // The selection need not be in time order: events at 12.0 and 10.5 give a start of 10.5, so
    // their items lie at 1.5 and 0 and no time is negative.
    float start = chosen.front()->time;
    for (const SyncEvent* e : chosen) start = std::min(start, e->time);
    std::vector<ChainItem> items;
    std::vector<std::string> ids;
    for (const SyncEvent* e : chosen) {
        items.push_back(MakeChainItem(*e, start));
        const std::vector<std::string> pinned = RecipePinnedFiles(items.back().preset);
        ids.insert(ids.end(), pinned.begin(), pinned.end());
    }
    const std::string path =
        folder + "/" + FreePresetStem(folder, PresetFileStem(name, "group"), name, kChainExtension) + kChainExtension;
    const bool written = WriteFileAtomically(path, WriteChainJson(name, items));
    PinnedFileLocations(ids);
    if (!written) {
        std::printf("[Presets] could not save chain (%s)\n", path.c_str());
        return false;
    }
    return true;
}

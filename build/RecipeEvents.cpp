/*
 * Carries recipe values into events, derives names from events and adds files to a Bed. The copy
 * functions build on one another: ApplyEventPreset takes the design and the pinned lists first and
 * lets the Clip part override the pin flags. A Bed's files, ids, loop flags and weights are
 * parallel lists matched by position, so code that changes one has to keep the others in step. The
 * overloads with an out buffer wrap the string versions.
 */
#include "build/RecipeEvents.h"

#include <algorithm>
#include <cstdio>

#include "build/BuildMeasures.h"
#include "build/EventSources.h"
#include "core/EventBookkeeping.h"
#include "core/EventCurves.h"
#include "core/EventNameWords.h"
#include "core/EventOps.h"
#include "core/FileIdentityHook.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "library/Ucs.h"

#include <cstring>

namespace {
void WriteOut(const std::string& text, char* out, int size) {
    if (!out || size <= 0) return;
    // One byte is kept for the terminator: size 8 holds at most 7 bytes of text, and size 1 gives
    // an empty string.
    const size_t n = Utf8CutLength(text, static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
}  // namespace

void CopyRecipeDesign(SyncEvent& e, const EventPreset& r) { CopyDesignFields(r, e); }

void CopyRecipeClip(SyncEvent& e, const EventPreset& r) {
    // A Clip recipe without a file makes an ordinary, unpinned event.
    if (!r.pinnedFile.empty()) {
        e.pinnedFile = r.pinnedFile;
        e.pinnedFileId = r.pinnedFileId;
        ResolveEventSources(e);
        e.pinned = true;
        e.locked = true;
    }
    CopyClipValues(r, e);
    e.clipWeight = r.clipWeight;
}

void ApplyEventPreset(SyncEvent& e, const EventPreset& r) {
    CopyFixedText(e.presetName, r.name);
    CopyRecipeDesign(e, r);
    e.syncOffset = r.syncOffset;
    CopyPinnedLists(r, e);
    RefreshPinnedFileIds(e);
    e.pinned = !e.pinnedFiles.empty();
    e.locked = false;
    // Has to follow the two assignments above, because a Clip with a file sets pinned and locked
    // to true itself.
    if (r.shape == ShapeClip) CopyRecipeClip(e, r);
    ResolveEventSources(e);
}

void FillBedWeightsFromLibraries(SyncEvent& e, std::vector<SFXLibrary>* libraries) {
    // One existing weight is enough to leave the whole list alone; gaps are not filled.
    if (!e.bedLayerWeight.empty()) return;
    for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
        // The id list may be shorter than the file list; the lookup then gets an empty id and the
        // path.
        std::string id = i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
        e.bedLayerWeight.push_back(LibraryWeightOf(libraries, id, e.pinnedFiles[i]));
    }
}

std::string UniqueEventFileName(const ProjectModel& model, const SyncEvent& event, int eventIdx,
                                const std::vector<EventPreset>& recipes) {
    std::vector<std::string> words = ListEventNameWords(model, event, eventIdx);
    std::string base = UcsDisplayName(words, words);
    if (base.empty()) base = EventShapeName(model, event);
    return UniqueNumberedName(base, kRecipeFileNameMaxBytes, [&recipes](const std::string& name) {
        return std::any_of(recipes.begin(), recipes.end(),
                           [&](const EventPreset& r) { return FixedTextView(r.name) == name; });
    });
}

void UniqueEventFileName(const ProjectModel& model, const SyncEvent& event, char* out, int size, int eventIdx) {
    WriteOut(UniqueEventFileName(model, event, eventIdx, GetRecipeList()), out, size);
}

std::string NameEventSourceFiles(const ProjectModel& model, const std::set<int>& selection) {
    SelectionNameWords words = CollectSelectionNameWords(model, selection);
    std::string name = UcsEventName(words.all, words.shared);
    if (name.empty() && !selection.empty()) {
        // The set is ordered, so this is the lowest selected index.
        int first = *selection.begin();
        if (IsValidEventIndex(model, first))
            name = ToLowerCopy(EventShapeName(model, model.events[first]));
    }
    return name;
}

void NameEventSourceFiles(const ProjectModel& model, const std::set<int>& selection, char* out, int size) {
    WriteOut(NameEventSourceFiles(model, selection), out, size);
}

int EditBedLayers(ProjectModel& model, int eventIdx, const std::vector<std::string>& paths,
                  std::vector<SFXLibrary>* libraries) {
    if (!IsValidEventIndex(model, eventIdx)) return 0;
    SyncEvent& e = model.events[eventIdx];
    if (e.shape != ShapeBed) return 0;
    size_t n = e.pinnedFiles.size();
    // Brings the three lists to the file count before anything is appended, so new entries land at
    // the same position in each. Missing weights become -1.
    e.pinnedFileIds.resize(n);
    e.bedLayerLoop.resize(n, false);
    e.bedLayerWeight.resize(n, -1.0f);
    int added = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        std::string id = FileIdentityForPath(path).id;
        bool present = false;
        // The search covers files added earlier in this call too, so a path given twice is added
        // once. Empty ids are not compared, or two files without an id would count as the same.
        for (size_t i = 0; i < e.pinnedFiles.size() && !present; ++i)
            present = (!id.empty() && e.pinnedFileIds[i] == id) || e.pinnedFiles[i] == path;
        if (present) continue;
        e.pinnedFiles.push_back(path);
        e.pinnedFileIds.push_back(id);
        e.bedLayerLoop.push_back(false);
        e.bedLayerWeight.push_back(LibraryWeightOf(libraries, id, path));
        ++added;
    }
    if (added > 0) {
        e.pinned = true;
        SyncBedLayers(model, eventIdx);
    }
    return added;
}

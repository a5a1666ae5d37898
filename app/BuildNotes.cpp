/*
 * Turns what a finished build left in the model into activity notes and a single toast.
 * ReportBuildNotes first drains the keyword misses into their note, then counts the placeholder
 * layers by cause and, when the counts differ from the remembered ones, posts or removes one note
 * for each cause. One string carries the toast through these steps: the keyword message takes it
 * first, and a count note's title fills it only while it is empty. The remembered counts last for
 * the whole process, so a build with the same counts stays quiet until they change or
 * ResetBuildNoteCounts runs.
 */
#include "app/BuildNotes.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "ui/AppState.h"
#include "core/Activity.h"
#include "core/EventCurves.h"
#include "core/ProjectModel.h"
#include "core/StatusToast.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "platform/PlatformHooks.h"
#include "ui/UIState.h"
#include "edits/ProjectContext.h"

namespace {
// The keyword note is found again by its key to extend its items, and a count note is removed by
// its key once its count is zero.
constexpr const char* kKeywordNoteKey = "kw";
constexpr const char* kOfflineNoteKey = "empty:offline";
constexpr const char* kUnreadableNoteKey = "empty:unreadable";
constexpr const char* kNoFitNoteKey = "empty:nofit";

// The defaulted comparison covers all three counts, so one layer moving from offline to unreadable
// is a change even though the total stays the same.
struct PlaceholderCounts {
    int32_t offline = 0;
    int32_t unreadable = 0;
    int32_t noFit = 0;
    bool operator==(const PlaceholderCounts&) const = default;
};

PlaceholderCounts& RememberedCounts() {
    static PlaceholderCounts counts;
    return counts;
}

NoteAction ShowLibraryTab(const char* label) {
    return {label, [] { GetUIState().currentTab = kLibraryTab; }};
}

// Folds the model's keyword misses into the "kw" note; returns its message,
// empty when nothing missed.
std::string PostKeywordNote(ProjectModel& model) {
    // The swap empties the model's list at once, so a miss is handled once even when nothing is
    // posted below.
    std::vector<int32_t> misses;
    misses.swap(model.keywordMissEvents);
    if (misses.empty()) return {};

    // Items of the note already posted are carried over. With events 3 and 5 listed and a new miss
    // for 5, the list keeps two items and 5 gets fresh text and label.
    std::vector<NoteItem> items;
    for (const ActivityNote& note : GetActivityNotes())
        if (note.key == kKeywordNoteKey) items = note.items;
    for (int32_t eventIdx : misses) {
        if (!IsValidEventIndex(model, eventIdx)) continue;
        const SyncEvent& event = model.events[static_cast<size_t>(eventIdx)];
        const std::string keywords = TrimWhitespace(event.keywords);
        const std::string label = event.presetName[0] ? std::string(event.presetName) : EventShapeName(model, event);
        auto it = std::find_if(items.begin(), items.end(),
                               [eventIdx](const NoteItem& item) { return item.eventIdx == eventIdx; });
        if (it == items.end()) it = items.insert(items.end(), NoteItem{eventIdx, {}, {}});
        it->text = keywords;
        it->label = label;
    }
    // A carried-over item may hold an index that is out of range by now; infinity sorts it to the
    // end instead of reading past the events.
    const auto timeOf = [&model](const NoteItem& item) {
        return IsValidEventIndex(model, item.eventIdx) ? model.events[static_cast<size_t>(item.eventIdx)].time
                                                       : std::numeric_limits<float>::infinity();
    };
    std::stable_sort(items.begin(), items.end(),
                     [&timeOf](const NoteItem& a, const NoteItem& b) { return timeOf(a) < timeOf(b); });
    if (items.empty()) return {};

    const std::string message =
        items.size() > 1 ? std::to_string(items.size()) + " events were built from Weight alone"
                         : items.front().label + " was built from Weight alone - its keywords match nothing in your library";
    ActivityNote& note = AddActivityNote("Keywords not found", 0, {}, kKeywordNoteKey);
    note.detail = message;
    note.items = std::move(items);
    return message;
}

// Counts the placeholder layers by cause; the first unreadable path is kept.
PlaceholderCounts CountPlaceholders(const ProjectModel& model, bool haveLibraries, std::string& firstUnreadable) {
    PlaceholderCounts counts;
    std::lock_guard<std::recursive_mutex> lock(model.blocksMutex);
    for (const ResultBlock& layer : model.blocks) {
        if (!layer.isSketch) continue;
        if (!haveLibraries || layer.filepath.empty()) {
            ++counts.noFit;
            continue;
        }
        // The error-code overload reports a file-system error in its result instead of throwing.
        // Just a missing path counts as offline; a file that exists, or whose status can't be
        // read, counts as unreadable.
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(layer.filepath, error);
        if (status.type() == std::filesystem::file_type::not_found) {
            ++counts.offline;
        } else {
            if (counts.unreadable == 0) firstUnreadable = layer.filepath;
            ++counts.unreadable;
        }
    }
    return counts;
}

// Posts the note with the text, or removes it for a count below 1; the
// toast, when still empty, takes the title of a note posted.
void PostCountNote(const char* key, const std::string& title, int32_t kind, int32_t count, std::string text,
                   std::vector<NoteAction> actions, std::string& toast) {
    if (count < 1) {
        RemoveActivityNote(key);
        return;
    }
    ActivityNote& note = AddActivityNote(title, kind, std::move(actions), key);
    note.detail = std::move(text);
    if (toast.empty()) toast = title;
}
}  // namespace

void ReportBuildNotes(ProjectModel& model, const LibraryCollection& collection) {
    std::string toast = PostKeywordNote(model);

    const bool haveLibraries = !collection.libraries.empty();
    std::string firstUnreadable;
    const PlaceholderCounts counts = CountPlaceholders(model, haveLibraries, firstUnreadable);
    PlaceholderCounts& remembered = RememberedCounts();
    if (!(counts == remembered)) {
        remembered = counts;
        PostCountNote(kOfflineNoteKey, "Files offline", 1, counts.offline, std::to_string(counts.offline),
                      {ShowLibraryTab("Relink")}, toast);
        // The path is copied into the action, because the action can run long after this
        // function's locals are gone.
        NoteAction reveal{"Reveal", [path = firstUnreadable] { RevealPath(path); }};
        PostCountNote(kUnreadableNoteKey, "Unreadable files", 1, counts.unreadable,
                      std::to_string(counts.unreadable), {reveal}, toast);
        std::string noFitText;
        if (haveLibraries) noFitText = std::to_string(counts.noFit) + (counts.noFit == 1 ? " event" : " events");
        PostCountNote(kNoFitNoteKey, haveLibraries ? "No matching sounds" : "No library", 0, counts.noFit,
                      std::move(noFitText), {ShowLibraryTab("Library")}, toast);
    }

    if (!toast.empty()) {
        StatusToast& status = GetStatusToast();
        status.text = toast;
        status.seconds = kBuildNoteToastSeconds;
    }
}

void ReportBuildNotes(ProjectContext& ctx) { ReportBuildNotes(ctx.model, GetLibraryCollection()); }

// Zeroes the memory but leaves posted notes alone; the next report posts again if it finds a
// placeholder.
void ResetBuildNoteCounts() { RememberedCounts() = PlaceholderCounts{}; }

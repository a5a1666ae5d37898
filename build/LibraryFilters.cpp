/*
 * Keeps the comma-separated library names in event and recipe filters in step with renamed
 * libraries. One path repairs the events of a model from the former names each library remembers,
 * the other replaces a single name right after a rename. Both build the new text apart from the
 * fixed buffer, because the items they read are views into it.
 */
#include "build/LibraryFilters.h"

#include <string>
#include <string_view>

#include "build/Recipes.h"
#include "core/FixedText.h"
#include "core/TextUtil.h"
#include "library/LibraryFile.h"

namespace {

// Strips spaces only, not tabs. The result is a view into the caller's text, empty when there is
// nothing but spaces.
std::string_view TrimSpaces(std::string_view term) {
    size_t a = term.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    size_t b = term.find_last_not_of(' ');
    return term.substr(a, b - a + 1);
}

// The current name for a term: itself when a library has it now, else the
// first library (in list order) that had it before; empty when none.
const std::string* CurrentNameFor(const std::vector<SFXLibrary>& libraries, std::string_view term) {
    // Null means the term stays as written, whether a library bears it now or none ever did.
    // Current names are all checked first, so a name since taken by another library does not lead
    // back to its former owner.
    for (const SFXLibrary& lib : libraries)
        if (lib.name == term) return nullptr;
    for (const SFXLibrary& lib : libraries)
        for (const std::string& old : lib.previousNames)
            if (old == term) return &lib.name;
    return nullptr;
}

}  // namespace

void ReconcileLibraryFilters(const std::vector<SFXLibrary>& libraries, ProjectModel& model) {
    for (SyncEvent& e : model.events) {
        std::string_view filter(e.libFilter);
        if (filter.empty()) continue;
        std::string joined;
        bool changed = false;
        size_t pos = 0;
        for (;;) {
            size_t comma = filter.find(',', pos);
            std::string_view term = TrimSpaces(filter.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
            const std::string* renamed = CurrentNameFor(libraries, term);
            if (renamed) changed = true;
            // Testing the position rather than the joined text keeps empty items, a leading one
            // included.
            if (pos > 0) joined += ',';
            joined += renamed ? std::string_view(*renamed) : term;
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        // A filter without a renamed item is left untouched, spacing included.
        if (changed) SetFixedText(e.libFilter, joined);
    }
}

void RenameInLibraryFilter(char* filter, int capacity, const std::string& oldName, const std::string& newName) {
    if (!filter || capacity < 1 || filter[0] == '\0') return;
    const std::string_view text(filter);
    std::string joined;
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const std::string_view term = TrimSpaces(text.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        // Empty items keep their place once a name stands before them.
        if (!joined.empty()) joined += ',';
        // Whole items are compared, case included: renaming Rain leaves Rainfall alone. The text
        // is rebuilt even without a match, so spaces around commas go.
        joined += term == oldName ? std::string_view(newName) : term;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (!joined.empty() && joined.back() == ',') joined.pop_back();
    // One byte stays free for the terminator, which std::string::copy does not write.
    const size_t length = Utf8CutLength(joined, static_cast<size_t>(capacity) - 1);
    joined.copy(filter, length);
    filter[length] = '\0';
}

void RenameLibraryInFilters(ProjectModel& model, std::vector<EventPreset>& recipes, const std::string& oldName,
                            const std::string& newName) {
    // The size is taken from the array member itself; through a pointer it would be that of the
    // pointer.
    for (SyncEvent& e : model.events)
        RenameInLibraryFilter(e.libFilter, static_cast<int>(sizeof(e.libFilter)), oldName, newName);
    for (EventPreset& recipe : recipes)
        RenameInLibraryFilter(recipe.libFilter, static_cast<int>(sizeof(recipe.libFilter)), oldName, newName);
}

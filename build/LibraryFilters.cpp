#include "build/LibraryFilters.h"

#include <string>
#include <string_view>

#include "core/FixedText.h"
#include "library/LibraryFile.h"

namespace {

std::string_view TrimSpaces(std::string_view term) {
    size_t a = term.find_first_not_of(' ');
    if (a == std::string_view::npos) return {};
    size_t b = term.find_last_not_of(' ');
    return term.substr(a, b - a + 1);
}

// The current name for a term: itself when a library has it now, else the
// first library (in list order) that had it before; empty when none.
const std::string* CurrentNameFor(const std::vector<SFXLibrary>& libraries, std::string_view term) {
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
            if (pos > 0) joined += ',';
            joined += renamed ? std::string_view(*renamed) : term;
            if (comma == std::string_view::npos) break;
            pos = comma + 1;
        }
        if (changed) SetFixedText(e.libFilter, joined);
    }
}

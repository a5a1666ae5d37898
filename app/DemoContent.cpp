/*
 * Copies bundled demo items into the user's documents folder and records each one in a list file
 * there, so an item the user has since deleted doesn't come back at the next start. CopyDemoItems
 * does the file work and returns what was newly copied; InstallDemoContentFrom then queues new
 * libraries, updates the recent projects and saves the preferences. A restore ignores the list but
 * still leaves existing items alone. Text is held as UTF-8 strings and turned into paths for file
 * access.
 */
#include "app/DemoContent.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "app/ShellState.h"
#include "core/FileUtil.h"
#include "core/TextUtil.h"
#include "library/LibraryCollection.h"
#include "library/LibraryScanPump.h"
#include "platform/Images.h"
#include "project/Prefs.h"
#include "project/ProjectSession.h"
#include "project/UserFolders.h"
#include "ui/AppState.h"

namespace fs = std::filesystem;

namespace {

// These names serve as folder names under both roots and as the first part of each key in the
// delivered list, so renaming one would leave its recorded keys without a match.
constexpr const char* kDemoCategories[] = {"Recipes", "Chains", "Projects", "Libraries"};
constexpr const char* kProjectExtension = ".qxproj";

// A path built from char8_t is read as UTF-8 on every platform; plain char would be read in the
// platform's native encoding.
fs::path FromUtf8(const std::string& text) { return fs::path(reinterpret_cast<const char8_t*>(text.c_str())); }

std::string ToUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The project file must carry its folder's name: "Rain" gives Projects/Rain/Rain.qxproj under the
// root.
std::string ProjectFileOf(const fs::path& destinationRoot, const std::string& name) {
    return ToUtf8(destinationRoot / "Projects" / FromUtf8(name) / FromUtf8(name + kProjectExtension));
}

bool IsFolder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Entry names sorted by their bytes; empty and dot names left out.
std::vector<std::string> ListItemNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing folder gives an empty list, and an error on the way ends the listing with the
    // names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = ToUtf8(it->path().filename());
        if (!name.empty() && name[0] != '.') names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file is copied plainly, a folder recursively, never over anything; only
// regular files and folders travel.
bool CopyItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Looks at a link itself, not at its target. A link passed in as the item therefore fails,
    // while a link inside a folder is skipped below.
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec) return false;
    if (fs::is_regular_file(status)) return fs::copy_file(from, to, fs::copy_options::none, ec) && !ec;
    // create_directory returns false when the folder already exists, so that counts as a failure
    // and nothing is merged into it.
    if (!fs::is_directory(status) || !fs::create_directory(to, ec) || ec) return false;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status inner = it->symlink_status(ec);
        if (ec) return false;
        if (!fs::is_regular_file(inner) && !fs::is_directory(inner)) continue;
        if (!CopyItem(it->path(), to / it->path().filename())) return false;
    }
    // A listing that broke off is reported as a failure, so the caller can remove the partial
    // copy.
    return !ec;
}

void StampTree(const fs::path& path, fs::file_time_type now) {
    std::error_code ec;
    fs::last_write_time(path, now, ec);
    if (!IsFolder(path)) return;
    // An entry that can't be stamped doesn't end the walk: increment resets ec before the loop
    // tests it again.
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        fs::last_write_time(it->path(), now, ec);
}

bool WriteDeliveredList(const fs::path& destinationRoot, const std::set<std::string>& keys) {
    std::error_code ec;
    fs::create_directories(destinationRoot, ec);
    std::string text = std::string(kDemoListHeader) + "\n";
    // The set keeps the keys unique and sorted, so the same items give the same file.
    for (const std::string& key : keys) text += key + "\n";
    return WriteFileAtomically(ToUtf8(destinationRoot / kDemoListName), text);
}

void QueueDemoLibraries(const std::vector<std::string>& folders) {
    LibraryCollection& collection = GetLibraryCollection();
    std::vector<PendingLibraryFolder>& pending = PendingLibraryFolders();
    for (const std::string& folder : folders) {
        if (LibraryFolderKnown(collection, folder)) continue;
        // The search covers entries added earlier in this loop, so a folder named twice is queued
        // once.
        const bool queued = std::any_of(pending.begin(), pending.end(), [&folder](const PendingLibraryFolder& entry) {
            return SameLibraryFolder(entry.folder, folder);
        });
        if (!queued) pending.push_back(PendingLibraryFolder{folder});
    }
}

// The first start puts the demo projects into the recent list, after what is there.
void SeedRecentProjects(const std::string& sourceRoot, const std::string& destinationRoot) {
    std::vector<std::string>& recents = GetProjectSession().recentProjects;
    for (const std::string& path : ListInstalledDemoProjects(sourceRoot, destinationRoot)) {
        if (recents.size() >= static_cast<size_t>(kMaxRecentProjects)) break;
        if (std::find(recents.begin(), recents.end(), path) == recents.end()) recents.push_back(path);
    }
    GetShellState().recentListChanged = true;
}

}  // namespace

bool ReadDeliveredDemoItems(const std::string& path, std::set<std::string>& keys) {
    std::string bytes;
    if (!ReadWholeFile(path, &bytes)) return false;
    // Without a line break, at is npos: the whole text is then compared with the header and the
    // loop is skipped. A file holding just the header is thus valid and adds no keys.
    size_t at = bytes.find('\n');
    if (TrimWhitespace(std::string_view(bytes).substr(0, at)) != kDemoListHeader) return false;
    while (at != std::string::npos) {
        const size_t from = at + 1;
        at = bytes.find('\n', from);
        // The last line may lack a line break; npos as the length takes the rest of the text.
        // After a final line break the rest is empty and adds no key.
        std::string key = TrimWhitespace(std::string_view(bytes).substr(from, at == std::string::npos ? at : at - from));
        if (!key.empty()) keys.insert(std::move(key));
    }
    return true;
}

// Names found in the order file come first, in its order, and the others follow sorted without
// regard to case. With names b, A, c and a file listing c, the result is c, A, b. A missing file
// means that all names are sorted.
std::vector<std::string> OrderByLauncherList(std::vector<std::string> names, const std::string& sourceRoot) {
    std::vector<std::string> ordered;
    std::string bytes;
    if (ReadWholeFile(ToUtf8(FromUtf8(sourceRoot) / kDemoLauncherOrderName), &bytes)) {
        size_t from = 0;
        // A last line without a break gets end = size, so from becomes size + 1 and the loop ends.
        while (from <= bytes.size()) {
            size_t end = bytes.find('\n', from);
            if (end == std::string::npos) end = bytes.size();
            const std::string line = TrimWhitespace(std::string_view(bytes).substr(from, end - from));
            from = end + 1;
            if (line.empty() || line[0] == '#') continue;
            auto it = std::find(names.begin(), names.end(), line);
            if (it == names.end()) continue;
            ordered.push_back(std::move(*it));
            // A name leaves the pool once placed, so a repeated line in the file finds nothing and
            // adds no duplicate.
            names.erase(it);
        }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return LessIgnoreCase(a, b); });
    for (std::string& name : names) ordered.push_back(std::move(name));
    return ordered;
}

std::vector<std::string> ListInstalledDemoProjects(const std::string& sourceRoot, const std::string& destinationRoot) {
    std::vector<std::string> paths;
    if (destinationRoot.empty()) return paths;
    std::vector<std::string> names;
    // Names are taken from the source, so projects of the user's own with other names don't
    // appear, and a demo whose project file is gone is left out.
    for (const std::string& name : ListItemNames(FromUtf8(sourceRoot) / "Projects")) {
        std::error_code ec;
        if (fs::exists(FromUtf8(ProjectFileOf(FromUtf8(destinationRoot), name)), ec)) names.push_back(name);
    }
    for (const std::string& name : OrderByLauncherList(std::move(names), sourceRoot))
        paths.push_back(ProjectFileOf(FromUtf8(destinationRoot), name));
    return paths;
}

DemoInstallResult CopyDemoItems(const std::string& sourceRoot, const std::string& destinationRoot, bool restore,
                                fs::file_time_type now) {
    DemoInstallResult result;
    const fs::path src = FromUtf8(sourceRoot);
    const fs::path dst = FromUtf8(destinationRoot);
    if (destinationRoot.empty() || !IsFolder(src)) return result;

    std::set<std::string> delivered;
    // A missing or unrecognised list leaves the set empty. Each item is then looked at again, and
    // those already present are recorded without being copied.
    const bool listValid = ReadDeliveredDemoItems(ToUtf8(dst / kDemoListName), delivered);
    const size_t keysBefore = delivered.size();
    std::vector<std::string> projectNames;

    for (const char* category : kDemoCategories) {
        const fs::path from = src / category;
        if (!IsFolder(from)) continue;
        const fs::path to = dst / category;
        std::error_code ec;
        fs::create_directories(to, ec);
        for (const std::string& name : ListItemNames(from)) {
            const std::string key = std::string(category) + "/" + name;
            if (!restore && delivered.count(key)) continue;
            const fs::path target = to / FromUtf8(name);
            const fs::file_status status = fs::symlink_status(target, ec);
            // A target that doesn't exist may also be reported through ec and is the normal case
            // here. After any other error the item is passed over without a key, so a later start
            // tries it again.
            if (ec && status.type() != fs::file_type::not_found) continue;
            // The status is that of the entry itself, so even a link with a missing target counts
            // as present and is not replaced.
            if (fs::exists(status)) {
                delivered.insert(key);  // whatever is there is the user's: adopt it
                continue;
            }
            if (!CopyItem(from / FromUtf8(name), target)) {
                fs::remove_all(target, ec);  // tried again next start
                continue;
            }
            delivered.insert(key);
            // Stamping follows the copy, since creating entries in a folder changes that folder's
            // own write time.
            StampTree(target, now);
            ++result.copied;
            // As a string_view the category is compared by its text; comparing the raw pointer
            // with a literal would compare addresses.
            const std::string_view kind = category;
            if (kind == "Projects" && fs::exists(FromUtf8(ProjectFileOf(dst, name)), ec))
                projectNames.push_back(name);
            if (kind == "Libraries" && IsFolder(target)) result.libraries.push_back(ToUtf8(target));
        }
    }
    for (const std::string& name : OrderByLauncherList(std::move(projectNames), sourceRoot))
        result.projects.push_back(ProjectFileOf(dst, name));
    // An invalid list is written anew even when no key was added; otherwise the write is skipped
    // unless the set has grown.
    if (!listValid || delivered.size() != keysBefore) WriteDeliveredList(dst, delivered);
    return result;
}

void InstallDemoContent(bool restore) {
    const std::string program = ProgramFolderUtf8();
    if (!program.empty()) InstallDemoContentFrom(ToUtf8(FromUtf8(program) / "DemoContent"), restore);
}

void InstallDemoContentFrom(const std::string& source, bool restore) {
    const std::string documents = DocumentsFolder();
    if (source.empty() || documents.empty()) return;
    const DemoInstallResult result = CopyDemoItems(source, documents, restore, fs::file_time_type::clock::now());

    Preferences& prefs = GetPreferences();
    // Seeding happens once per set of preferences, even when this start copied nothing because the
    // items were already there.
    const bool seeding = !prefs.recentsRepaired;
    if (seeding) {
        prefs.recentsRepaired = true;
        SeedRecentProjects(source, documents);
    }
    if (result.copied > 0) {
        QueueDemoLibraries(result.libraries);
        // Backwards, so the first in launcher order ends at the head of the list.
        for (auto it = result.projects.rbegin(); it != result.projects.rend(); ++it)
            AddRecentProject(GetProjectSession(), *it);
    }
    // Saving after seeding alone keeps the flag; without it, the next start would seed again and
    // bring back entries that had since left the list.
    if (result.copied > 0 || seeding) SavePrefs();
}

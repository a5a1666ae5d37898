/*
 * Moves the entries of old folders under HOME into the Recipes and Chains folders by renaming
 * them. MoveEntries walks one folder and asks a callback for each target name, and MoveEntry does
 * the rename. A failed entry is noted in the error code and the walk goes on. An entry that could
 * not move stays where it was, so a later run meets it again.
 */
#include "build/PresetFolders.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "build/RecipePreview.h"
#include "platform/FileCopy.h"
#include "project/UserFolders.h"

namespace fs = std::filesystem;

namespace {

// Old places under HOME.
constexpr const char* kOldPresets = "/Library/Preferences/TessaloomPresets";
constexpr const char* kOldGroupPresets = "/Library/Preferences/TessaloomGroupPresets";
constexpr const char* kOldPreviews = "/Library/Application Support/Tessaloom/RecipePreviews";

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A rename that never replaces: a name that appears meanwhile stays.
void MoveEntry(std::error_code& error, const fs::path& from, const fs::path& to) {
    // A taken name counts as no failure: error stays as it was.
    if (Exists(to)) return;
    if (!Platform::RenameNoReplace(from.c_str(), to.c_str(), nullptr))
        error = std::error_code(errno, std::generic_category());
}

// Moves each entry of from that name gives a target for; then removes from
// when it is empty.
void MoveEntries(std::error_code& error, const fs::path& from, const fs::path& to,
                 const std::function<std::string(const fs::path& entry)>& targetName) {
    std::error_code ec;
    if (from.empty() || !fs::exists(from, ec)) return;
    fs::create_directories(to, ec);
    if (ec) error = ec;
    fs::directory_iterator it(from, ec), end;
    if (ec) error = ec;
    // ec belongs to the listing alone. MoveEntry reports into error instead, so one failed rename
    // does not end the loop.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = targetName(it->path());
        if (!name.empty()) MoveEntry(error, it->path(), to / name);
    }
    if (ec) error = ec;
    // With an error is_empty gives false, so a folder that cannot be examined is kept.
    if (fs::is_empty(from, ec) && !ec) fs::remove(from, ec);
    if (ec) error = ec;
}

}  // namespace

void MoveFolderContents(std::error_code& error, const std::string& from, const std::string& to) {
    MoveEntries(error, from, to, [](const fs::path& entry) { return entry.filename().string(); });
}

void PresetFolders() {
    const char* home = std::getenv("HOME");
    const std::string documents = DocumentsFolder();
    if (!home || !*home || documents.empty()) return;
    const std::string recipes = documents + "/Recipes";
    std::error_code error;
    MoveFolderContents(error, home + std::string(kOldPresets), recipes);
    MoveFolderContents(error, home + std::string(kOldGroupPresets), documents + "/Chains");
    // Old previews were named after the recipe alone.
    MoveEntries(error, home + std::string(kOldPreviews), recipes, [](const fs::path& entry) {
        // "Rain.wav" becomes "Rain" plus kPreviewFileSuffix; an empty name for other extensions
        // leaves the entry in place.
        return entry.extension() == ".wav" ? entry.stem().string() + kPreviewFileSuffix : std::string();
    });
}

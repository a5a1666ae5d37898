/*
 * Turns a name the user chose into a project path and places it in a folder of the same name.
 * ProjectFilePath settles the spelling of the extension, which ProjectStem strips only in its
 * exact form. EnsureProjectFolder then compares that stem with the parent folder.
 */
#include "project/ProjectPaths.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr size_t kExtensionLength = 7;

size_t NameStart(std::string_view path) {
    size_t sep = path.find_last_of("/\\");
    return sep == std::string_view::npos ? 0 : sep + 1;
}

bool EndsWithExtensionNoCase(std::string_view name) {
    if (name.size() < kExtensionLength) return false;
    std::string_view tail = name.substr(name.size() - kExtensionLength);
    for (size_t i = 0; i < kExtensionLength; ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kProjectExtension[i]) return false;
    }
    return true;
}

}  // namespace

bool HasProjectExtension(std::string_view path) {
    return path.size() >= kExtensionLength && path.substr(path.size() - kExtensionLength) == kProjectExtension;
}

std::string ProjectStem(std::string_view path) {
    std::string_view name = path.substr(NameStart(path));
    if (HasProjectExtension(name)) name.remove_suffix(kExtensionLength);
    return std::string(name);
}

std::string ProjectFilePath(const std::string& chosen) {
    size_t start = NameStart(chosen);
    std::string name = chosen.substr(start);
    // Loops because removing one ending can expose another: "Mix.QXPROJ. " loses the space, the
    // dot and the extension, leaving "Mix". A name with nothing left becomes the untitled one.
    for (;;) {
        if (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
            name.pop_back();
        } else if (EndsWithExtensionNoCase(name)) {
            name.resize(name.size() - kExtensionLength);
        } else {
            break;
        }
    }
    size_t lead = name.find_first_not_of(' ');
    name = lead == std::string::npos ? std::string() : name.substr(lead);
    if (name.empty()) name = kUntitledProjectName;
    return chosen.substr(0, start) + name + kProjectExtension;
}

std::string EnsureProjectFolder(const std::string& path) {
    fs::path file(path);
    std::string stem = ProjectStem(path);
    fs::path folder = file.parent_path();
    // Already nested, so saving again adds no further level: "a/Mix.qxproj" becomes
    // "a/Mix/Mix.qxproj", which then comes back unchanged.
    if (folder.filename().string() == stem) return path;
    fs::path target = folder / stem;
    std::error_code ec;
    // The error code keeps a failure from throwing; the nested path is returned either way.
    fs::create_directories(target, ec);
    return (target / file.filename()).string();
}

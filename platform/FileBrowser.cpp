/*
 * Lists one folder for a file browser and does the path arithmetic for moving up, down and to a
 * starting point. The functions share no state: each takes a path as text and returns a new value,
 * so the caller keeps track of the current folder. File system errors go into error codes and turn
 * into a shorter list or a fallback folder.
 */
#include "platform/FileBrowser.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

bool ExtensionAsked(const std::string& name, const std::vector<std::string>& extensions) {
    if (extensions.empty()) return true;
    // The last dot counts, so "a.tar.gz" has the extension "gz". A name without a dot, or with
    // only a leading one, has none and matches no filter.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const char* ext = name.c_str() + dot + 1;
    return std::any_of(extensions.begin(), extensions.end(),
                       [ext](const std::string& e) { return strcasecmp(ext, e.c_str()) == 0; });
}

bool IsFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

std::vector<FileBrowserEntry> ListBrowserFolder(const std::string& folder, const FileBrowserRequest& request) {
    std::vector<FileBrowserEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // increment(ec) reports a failure through ec instead of throwing; the loop then ends and the
    // entries read so far are kept.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate code, so that a dangling link does not end the whole listing; it simply
        // counts as a file.
        std::error_code typeError;
        bool isFolder = it->is_directory(typeError);  // follows links
        if (!isFolder && (request.mode == FileBrowserMode::PickFolder || !ExtensionAsked(name, request.extensions)))
            continue;
        entries.push_back({name, isFolder});
    }
    std::sort(entries.begin(), entries.end(), [](const FileBrowserEntry& a, const FileBrowserEntry& b) {
        if (a.folder != b.folder) return a.folder;
        int order = strcasecmp(a.name.c_str(), b.name.c_str());
        // Names that differ only in case, such as "Kick.wav" and "kick.wav", are ordered by their
        // bytes, which keeps the listing the same each time.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

std::string ParentFolder(const std::string& folder) {
    // Trailing slashes go first, or "/a/b/" would give "/a/b" instead of "/a". A single "/" is
    // kept, and a relative name without a slash is returned as it is.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string JoinFolder(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

std::string BrowserStartFolder(const FileBrowserRequest& request) {
    // The folder is checked again here because a remembered one may have been deleted or unmounted
    // since.
    if (IsFolder(request.folder)) return request.folder;
    const char* home = std::getenv("HOME");
    if (home && IsFolder(home)) return home;
    return "/";
}

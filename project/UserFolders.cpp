/*
 * Builds the user's folder paths from environment variables or, for variations, from the open
 * project's path. Windows variables are tried before the XDG ones and HOME, and an empty string
 * passes up from helper to caller when no base is found. The documents and roaming lookups only
 * compute a path, while those for variations, local data and preferences also create the folder.
 * They return its path even when creation failed.
 */
#include "project/UserFolders.h"

#include "project/ProjectSession.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// An empty variable counts as unset, as it does on Windows.
std::string EnvValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG base folders: a relative value is ignored, as the XDG rules ask.
std::string XdgBase(const char* var, const char* homeRelative) {
    std::string v = EnvValue(var);
    if (!v.empty() && v[0] == '/') return v;
    std::string home = EnvValue("HOME");
    if (home.empty()) return {};
    return home + "/" + homeRelative;
}

bool NoWindowsProfile() { return EnvValue("APPDATA").empty() && EnvValue("USERPROFILE").empty(); }

void CreateFoldersQuietly(const std::string& path) {
    // The error_code overload keeps a failed creation from throwing; the code is dropped.
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
}

}  // namespace

std::string AppDataFolder() {
    std::string appData = EnvValue("APPDATA");
    if (!appData.empty()) return appData + "/" + kProductFolderName;
    std::string profile = EnvValue("USERPROFILE");
    if (!profile.empty()) return profile + "/AppData/Roaming/" + kProductFolderName;
    std::string base = XdgBase("XDG_CONFIG_HOME", ".config");
    if (base.empty()) return {};
    return base + "/" + kProductFolderName;
}

std::string DocumentsFolder() {
    std::string profile = EnvValue("USERPROFILE");
    if (!profile.empty()) return profile + "/Documents/" + kProductFolderName;
    // USERPROFILE is empty by now, so this stops only when APPDATA is set: HOME is not consulted
    // then.
    if (!NoWindowsProfile()) return {};
    std::string home = EnvValue("HOME");
    if (home.empty()) return {};
    return home + "/Documents/" + kProductFolderName;
}

std::string RecipesFolder() {
    std::string docs = DocumentsFolder();
    return docs.empty() ? std::string() : docs + "/Recipes";
}

std::string ChainsFolder() {
    std::string docs = DocumentsFolder();
    return docs.empty() ? std::string() : docs + "/Chains";
}

std::string VariationsFolder(const std::string& name) {
    std::string base;
    const std::string& projectPath = GetProjectSession().projectPath;
    // A bare file name has an empty parent path, which falls through to the documents folder
    // below.
    if (!projectPath.empty()) base = std::filesystem::path(projectPath).parent_path().string();
    if (base.empty()) base = DocumentsFolder();
    if (base.empty()) return {};
    std::string path = base + "/Variations/" + name;
    CreateFoldersQuietly(path);
    return path;
}

std::string LocalAppDataFolder(const std::string& sub) {
    std::string base = EnvValue("LOCALAPPDATA");
    if (base.empty()) base = XdgBase("XDG_DATA_HOME", ".local/share");
    if (base.empty()) return {};
    std::string product = base + "/" + kProductFolderName;
    // The XDG data folder may not exist yet on a fresh account.
    CreateFoldersQuietly(product);
    if (sub.empty()) return product;
    std::string path = product + "/" + sub;
    std::error_code ec;
    // Makes one level only, which is why the product folder has to be created first.
    std::filesystem::create_directory(path, ec);
    return path;
}

std::string PrefsFolder() {
    std::string folder;
    std::string appData = EnvValue("APPDATA");
    if (!appData.empty()) {
        folder = appData + "/" + kProductFolderName;
    } else if (NoWindowsProfile()) {
        // Both Windows variables are empty here, so this yields the XDG config path or nothing.
        folder = AppDataFolder();
    }
    if (!folder.empty()) CreateFoldersQuietly(folder);
    return folder;
}

std::string PrefsFilePath() {
    const std::string folder = PrefsFolder();
    return folder.empty() ? std::string() : folder + "/" + kPrefsFileName;
}


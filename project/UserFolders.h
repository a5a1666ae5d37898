#pragma once
// Where the user's files live. Every folder is computed from the environment
// on each call; an empty result means "no folder" and callers skip their file
// work.
#include <string>


inline constexpr const char* kProductFolderName = "Tessaloom";
inline constexpr const char* kPrefsFileName = "com.tessaloom.prefs";

// Roaming application data: APPDATA/Tessaloom, else
// USERPROFILE/AppData/Roaming/Tessaloom, else the XDG config folder.
std::string AppDataFolder();
// USERPROFILE/Documents/Tessaloom; ~/Documents/Tessaloom when neither APPDATA
// nor USERPROFILE is set.
std::string DocumentsFolder();
std::string RecipesFolder();
std::string ChainsFolder();
// The open project's folder (or the documents folder when untitled) plus
// "/Variations/" and name; created on the spot.
std::string VariationsFolder(const std::string& name);
// LOCALAPPDATA/Tessaloom/sub, else the XDG data folder; both levels created.
std::string LocalAppDataFolder(const std::string& sub);
// The preferences file; creates its folder. Empty when APPDATA is unset but
// USERPROFILE is (the preferences then live nowhere).
// The preferences file's folder (made when missing); empty when there is none.
std::string PrefsFolder();
std::string PrefsFilePath();


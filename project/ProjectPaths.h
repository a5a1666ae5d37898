#pragma once
// Names of project files: cleaning a chosen name and giving every project a
// folder of its own.
#include <string>
#include <string_view>

inline constexpr const char* kProjectExtension = ".qxproj";
inline constexpr const char* kUntitledProjectName = "Untitled";

// True when the path ends with ".qxproj" exactly (case-sensitive).
bool HasProjectExtension(std::string_view path);
// The file name without its trailing ".qxproj" (exact); the whole name otherwise.
std::string ProjectStem(std::string_view path);
// A chosen save path as a project path: trailing spaces, dots and ".qxproj"
// (any case) stripped from the name, leading spaces too, "Untitled" when
// nothing is left, then ".qxproj" appended.
std::string ProjectFilePath(const std::string& chosen);
// The path unchanged when its folder is named after the project; otherwise
// the same file name inside a new folder of that name (created).
std::string EnsureProjectFolder(const std::string& path);

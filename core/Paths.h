#pragma once
// Lexical path rules. Stored paths may come from Windows or Linux machines:
// drive letters, UNC names and the "\\?\" prefix are roots, a leading "/" is
// absolute, and both "/" and "\" separate.
#include <filesystem>
#include <string>
#include <string_view>

bool IsAbsolutePath(std::string_view path);
// Holds a separator and no control byte other than tab.
bool LooksLikePath(std::string_view text);
// path lies strictly below baseFolder (lexically).
bool IsPathInside(std::string_view path, std::string_view baseFolder);
// Lexical relative path of path from base, joined with "/"; empty when there
// is none. Paths that both carry the "\\?\" prefix are compared without it.
std::string RelativePathLongAware(std::string_view path, std::string_view base);
// Removes trailing separators while more than one byte remains.
std::string StripTrailingSeparators(std::string_view path);
// The folder holding path: all before its last separator, trailing separators
// removed; the root stays "/", and a bare name has no folder ("").
std::string FolderOfPath(std::string_view path);
std::string MembersFilePath(std::string_view path);
// base + "/" + relative, or relative alone when it is absolute (an absolute
// path is never put under a base folder).
std::string JoinPath(std::string_view base, std::string_view relative);
// A path from the file system as the program's UTF-8 text.
std::string PathToUtf8(const std::filesystem::path& path);

// The characters a file name may not hold on any system our files travel to
// (path separators and the Windows reserved set).
bool IsForbiddenFileNameChar(char c);
// A library or palette name made safe as a file name (may come back empty).
std::string SanitizeLibraryFileName(std::string_view name);
constexpr size_t kLibraryFileNameMaxBytes = 120;

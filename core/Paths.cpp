/*
 * Works on the text of paths without touching the disk. RelativePathLongAware parses both paths
 * into a root and elements, drops their common front and climbs out of the base with "..";
 * IsPathInside reads its answer off the first element of that result. Other functions test, cut
 * and join path text directly, and SanitizeLibraryFileName turns a free name into a file name. No
 * state is kept between calls.
 */
#include "core/Paths.h"

#include <vector>

#include "core/TextUtil.h"

namespace {

inline bool IsSep(char c) { return c == '/' || c == '\\'; }
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path split into root and elements. The elements are views into the parsed text, which must
// outlive this record.
struct LexicalPath {
    std::string rootName; // normalised: "\" separators, drive letter lower-cased
    bool rootDirectory = false;
    // Not the same as rootDirectory: "\x" has a root directory but is not absolute, while
    // "\\server" alone is absolute without one.
    bool absolute = false;
    std::vector<std::string_view> elements;
};

// "\\?\" or "\\.\" (either separator).
bool HasDevicePrefix(std::string_view p) {
    return p.size() >= 4 && IsSep(p[0]) && IsSep(p[1]) && (p[2] == '?' || p[2] == '.') && IsSep(p[3]);
}

// Splits "C:\a\\b\" into root "c:", a root directory and the elements "a", "b" and "". Runs of
// separators count as one.
LexicalPath ParseLexical(std::string_view p) {
    LexicalPath out;
    size_t i = 0;
    // Tested before the server form, which would otherwise take the "?" or "." for a server name.
    if (HasDevicePrefix(p)) {
        out.rootName = std::string("\\\\") + p[2] + "\\";
        i = 4;
        if (p.size() >= 6 && IsAsciiLetter(p[4]) && p[5] == ':') {
            out.rootName += ToLowerAscii(p[4]);
            out.rootName += ':';
            i = 6;
        }
    } else if (p.size() >= 3 && IsSep(p[0]) && IsSep(p[1]) && !IsSep(p[2])) {
        size_t end = 2;
        while (end < p.size() && !IsSep(p[end])) ++end;
        out.rootName = "\\\\";
        out.rootName.append(p.substr(2, end - 2));
        i = end;
    } else if (p.size() >= 2 && IsAsciiLetter(p[0]) && p[1] == ':') {
        out.rootName = std::string(1, ToLowerAscii(p[0])) + ":";
        i = 2;
    }
    if (i < p.size() && IsSep(p[i])) {
        out.rootDirectory = true;
        while (i < p.size() && IsSep(p[i])) ++i;
    }
    while (i < p.size()) {
        size_t end = i;
        while (end < p.size() && !IsSep(p[end])) ++end;
        out.elements.push_back(p.substr(i, end - i));
        i = end;
        if (i < p.size()) {
            while (i < p.size() && IsSep(p[i])) ++i;
            // A trailing separator leaves an empty last element.
            if (i == p.size()) out.elements.push_back(std::string_view());
        }
    }
    out.absolute = IsAbsolutePath(p);
    return out;
}

bool ElementLooksLikeRoot(std::string_view e) { return e.size() >= 2 && IsAsciiLetter(e[0]) && e[1] == ':'; }

} // namespace

bool IsAbsolutePath(std::string_view path) {
    if (path.empty()) return false;
    if (path[0] == '/') return true;
    // The separator is required: "c:x" is relative to the current folder of that drive.
    if (path.size() >= 3 && IsAsciiLetter(path[0]) && path[1] == ':' && IsSep(path[2])) return true;
    // UNC server or long-path prefix.
    return path.size() >= 3 && IsSep(path[0]) && IsSep(path[1]) && !IsSep(path[2]);
}

bool LooksLikePath(std::string_view text) {
    if (text.empty() || text.find_first_of("/\\") == std::string_view::npos) return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    return true;
}

std::string RelativePathLongAware(std::string_view path, std::string_view base) {
    auto prefixedDrive = [](std::string_view p) {
        return p.size() >= 6 && IsSep(p[0]) && IsSep(p[1]) && p[2] == '?' && IsSep(p[3]) && IsAsciiLetter(p[4]) &&
               p[5] == ':';
    };
    if (prefixedDrive(path) && prefixedDrive(base)) {
        path.remove_prefix(4);
        base.remove_prefix(4);
    }
    LexicalPath a = ParseLexical(path);
    LexicalPath b = ParseLexical(base);
    // Without a common root no chain of ".." leads from base to path. Drive letters were
    // lower-cased in parsing, so "C:" and "c:" agree here, while the elements below are compared
    // with their case.
    if (a.rootName != b.rootName || a.absolute != b.absolute || (!a.rootDirectory && b.rootDirectory))
        return std::string();
    // An element like "c:" could end up first in the result, where "c:/x" would read as an
    // absolute path.
    for (std::string_view e : a.elements)
        if (ElementLooksLikeRoot(e)) return std::string();
    for (std::string_view e : b.elements)
        if (ElementLooksLikeRoot(e)) return std::string();
    // A root directory on one side only is a mismatch right at the start.
    size_t ia = 0, ib = 0;
    bool rootsMatch = a.rootDirectory == b.rootDirectory;
    if (rootsMatch) {
        while (ia < a.elements.size() && ib < b.elements.size() && a.elements[ia] == b.elements[ib]) {
            ++ia;
            ++ib;
        }
        if (ia == a.elements.size() && ib == b.elements.size()) return ".";
    }
    // Counts the folders to climb from the end of the common front: a name adds one, ".." takes
    // one back, and empty or "." elements count nothing. From base "/a/d" to "/a/b/c.wav" it is 1,
    // giving "../b/c.wav".
    long n = 0;
    for (size_t k = ib; k < b.elements.size(); ++k) {
        std::string_view e = b.elements[k];
        if (e == "..") --n;
        else if (!e.empty() && e != ".") ++n;
    }
    // The base climbs above the common front into folders whose names are unknown, so no relative
    // path can be formed.
    if (n < 0) return std::string();
    // Covers paths that differ only by a trailing separator, such as "/a/" from "/a".
    if (n == 0 && (ia == a.elements.size() || a.elements[ia].empty())) return ".";
    std::string out;
    for (long k = 0; k < n; ++k) {
        if (!out.empty()) out += '/';
        out += "..";
    }
    for (size_t k = ia; k < a.elements.size(); ++k) {
        if (!out.empty()) out += '/';
        out.append(a.elements[k]);
    }
    return out;
}

bool IsPathInside(std::string_view path, std::string_view baseFolder) {
    std::string rel = RelativePathLongAware(path, baseFolder);
    if (rel.empty()) return false;
    std::string_view first(rel);
    size_t sep = first.find('/');
    if (sep != std::string_view::npos) first = first.substr(0, sep);
    // Whole elements are compared, so a file named "..b" still counts as inside. "." means the
    // folder itself, which is not strictly below.
    return first != ".." && first != ".";
}

std::string StripTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && IsSep(path.back())) path.remove_suffix(1);
    return std::string(path);
}

std::string FolderOfPath(std::string_view path) {
    const size_t last = path.find_last_of("/\\");
    if (last == std::string_view::npos) return {};
    // The only separator is the leading one, so "/file" gives "/" instead of an empty folder.
    if (last == 0) return std::string(path.substr(0, 1));
    return StripTrailingSeparators(path.substr(0, last));
}

std::string MembersFilePath(std::string_view path) { return std::string(path) + ".members"; }

std::string JoinPath(std::string_view base, std::string_view relative) {
    if (relative.empty()) return std::string(base);
    if (base.empty() || IsAbsolutePath(relative)) return std::string(relative);
    std::string out(base);
    // A base that already ends in either separator gets no second one.
    if (!IsSep(out.back())) out += '/';
    out.append(relative);
    return out;
}

bool IsForbiddenFileNameChar(char c) {
    switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return true;
    default: return false;
    }
}

// The steps depend on their order: dropping control bytes can bring dots together, cutting the
// length can expose a dot or space at the end, and trimming can uncover a reserved name.
std::string SanitizeLibraryFileName(std::string_view name) {
    std::string s;
    s.reserve(name.size());
    for (char c : name) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) continue;
        s += IsForbiddenFileNameChar(c) ? '_' : c;
    }
    // Erases one dot and searches again from the same place, so "a...b" shrinks to "a.b".
    for (size_t at = s.find(".."); at != std::string::npos; at = s.find("..", at)) s.erase(at, 1);
    if (s.size() > kLibraryFileNameMaxBytes) {
        size_t cut = kLibraryFileNameMaxBytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s.resize(cut);
    }
    size_t begin = 0;
    while (begin < s.size() && (s[begin] == ' ' || s[begin] == '.')) ++begin;
    size_t end = s.size();
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '.')) --end;
    s = s.substr(begin, end - begin);

    // Windows reserves these device names even with an extension and in any case, so only the part
    // before the first dot is compared: "Con.wav" becomes "_Con.wav".
    std::string stem = s.substr(0, s.find('.'));
    for (char& c : stem) c = ToLowerAscii(c);
    bool reserved = stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" ||
                    (stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
                     stem[3] >= '1' && stem[3] <= '9');
    if (reserved) s.insert(s.begin(), '_');
    return s;
}

// Paths are bytes here; the program keeps them as the user's UTF-8.
std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

/*
 * Finds the mount that holds a folder and describes it by mount point, device label and a 32-bit
 * number. FindMountOf parses the kernel's mount table, lets MountContaining choose the entry and
 * completes it from statvfs and the by-label folder. The choice compares path text only, so links
 * must be resolved beforehand; AbsolutePathOf does that for the folder part of a path.
 */
#include "platform/Mounts.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Platform {

namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";
constexpr const char* kLabelFolder = "/dev/disk/by-label";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The mount table writes space, tab, newline and backslash as \ and three
// octal digits.
std::string DecodeOctalEscapes(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash; anything shorter or not octal is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            // The first digit ends at 3 because \377 is 255, the largest byte. \040 gives 0 * 64 +
            // 4 * 8 + 0 = 32, a space.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// /mnt/a holds /mnt/a and /mnt/a/b but not /mnt/ab, since the prefix must end at a slash or at the
// end of the path. The root is handled apart because its own name is the slash.
bool PrefixOfPath(const std::string& mount, const std::string& path) {
    if (mount == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, mount.size(), mount) != 0) return false;
    return path.size() == mount.size() || path[mount.size()] == '/';
}

// The folder holds links named after labels. stat follows each to its block device, whose number
// is compared with the one from the mount table; the first match wins, and no match gives an empty
// label.
std::string LabelOfDevice(unsigned major, unsigned minor) {
    DIR* dir = opendir(kLabelFolder);
    if (!dir) return {};
    std::string label;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (stat((std::string(kLabelFolder) + "/" + name).c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        if (::major(st.st_rdev) == major && ::minor(st.st_rdev) == minor) {
            label = DecodeLabelName(name);
            break;
        }
    }
    closedir(dir);
    return label;
}

}  // namespace

// Keeps the order of the lines, which MountContaining needs to tell which mount lies on top.
std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // mount id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // Splitting at white space works because spaces inside a mount point are escaped, so
        // decoding has to wait until after the split.
        if (!(fields >> id >> parent >> device >> root >> point) || point.empty() || point[0] != '/') continue;
        const size_t colon = device.find(':');
        if (colon == std::string::npos) continue;
        char* end = nullptr;
        MountEntry e;
        // 8:17 gives major 8 and minor 17. The first number must end exactly at the colon and the
        // second at the end of the field, so 8x:17 is skipped.
        e.major = static_cast<unsigned>(std::strtoul(device.c_str(), &end, 10));
        if (end != device.c_str() + colon) continue;
        e.minor = static_cast<unsigned>(std::strtoul(device.c_str() + colon + 1, &end, 10));
        if (*end != '\0') continue;
        e.mountPoint = DecodeOctalEscapes(point);
        out.push_back(std::move(e));
    }
    return out;
}

// The result points into mounts and is valid only while that vector lives unchanged. With /, /mnt,
// /mnt/usb and then /mnt again, /mnt/usb/x belongs to the last /mnt, which covers the two entries
// before it.
const MountEntry* MountContaining(const std::vector<MountEntry>& mounts, const std::string& path) {
    const MountEntry* best = nullptr;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const MountEntry& m = mounts[i];
        if (!PrefixOfPath(m.mountPoint, path) || (best && m.mountPoint.size() < best->mountPoint.size())) continue;
        // A later mount at or above this point hides it, however deep it is.
        const bool hidden = std::any_of(mounts.begin() + i + 1, mounts.end(), [&](const MountEntry& later) {
            return PrefixOfPath(later.mountPoint, m.mountPoint);
        });
        if (!hidden) best = &m;
    }
    return best;
}

// XORs the upper half into the lower, so both count: 0x0000000100000002 gives 3. Different ids can
// fold to the same value.
uint32_t FoldFsid(uint64_t fsid) { return static_cast<uint32_t>(fsid ^ (fsid >> 32)); }

std::string DecodeLabelName(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // \x20 gives 2 * 16 + 0 = 32, a space; without two hex digits the backslash is copied as
        // an ordinary character.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const int hi = HexDigit(name[i + 2]), lo = HexDigit(name[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

// Only the parent is resolved, so a link in the last component stays a link. From the folder
// /work, notes/a.txt becomes the real path of /work/notes plus /a.txt. absolute is written only on
// success.
bool AbsolutePathOf(const std::string& path, std::string& absolute) {
    if (path.empty()) return false;
    std::string full = path;
    if (full[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return false;
        full = std::string(cwd) + "/" + full;
    }
    const size_t slash = full.find_last_of('/');
    // For /a the part before the slash is empty, which realpath would refuse, so the root is named
    // explicitly.
    const std::string parent = slash == 0 ? "/" : full.substr(0, slash);
    const std::string name = full.substr(slash + 1);
    char resolved[PATH_MAX];
    if (!realpath(parent.c_str(), resolved)) return false;
    // realpath also resolves a file, which cannot hold the session.
    struct stat st {};
    if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const std::string folder = resolved;
    // Dropping the root's own slash avoids //a.
    absolute = (folder == "/" ? "" : folder) + "/" + name;
    return true;
}

// The table is read anew on each call, so mounts made or removed since the last one are taken into
// account.
bool FindMountOf(const std::string& absoluteFolder, MountOfPath& out) {
    std::ifstream table(kMountTable);
    if (!table) return false;
    std::ostringstream text;
    text << table.rdbuf();
    const std::vector<MountEntry> mounts = ParseMountInfo(text.str());
    const MountEntry* m = MountContaining(mounts, absoluteFolder);
    if (!m) return false;
    struct statvfs vfs {};
    if (statvfs(m->mountPoint.c_str(), &vfs) != 0) return false;
    // out is filled only from here on, so a failure leaves it untouched.
    out.mountPoint = m->mountPoint;
    out.serial = FoldFsid(static_cast<uint64_t>(vfs.f_fsid));
    out.label = LabelOfDevice(m->major, m->minor);
    return true;
}

}  // namespace Platform

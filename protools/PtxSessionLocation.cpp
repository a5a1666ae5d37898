/*
 * Splits a session path into volume, folders and file name and fills a Location, either from a
 * drive-letter path or from a path under a mount point. ResolveSessionLocation asks the platform
 * for the absolute path, then for the mount of its folder, and hands both to
 * LocationFromMountPath. The two LocationFrom functions check first and reset out only once the
 * path is accepted, so a refusal leaves out as it was.
 */
#include "protools/PtxSessionLocation.h"

#include "platform/Mounts.h"

namespace Ptx {

namespace {

inline constexpr const char* kCannotResolve = "cannot resolve the session path";
inline constexpr const char* kCannotReadVolume = "cannot read the volume";

// Non-empty parts before the last separator become folders, the part after
// it the file name; doubled separators leave no empty folder.
void SplitBelowVolume(const std::string& rest, char separator, Location& out) {
    size_t from = 0;
    // Below the volume, Music//Song/Name.ptx gives the folders Music and Song and the file name
    // Name.ptx.
    for (size_t at; (at = rest.find(separator, from)) != std::string::npos; from = at + 1)
        if (at > from) out.folders.push_back(rest.substr(from, at - from));
    out.sessionFileName = rest.substr(from);
}

}  // namespace

bool LocationFromWindowsPath(const std::string& path, const std::string& volumeLabel, uint32_t volumeSerial,
                             Location& out, std::string& error) {
    // More than three characters keeps both index reads in range and means that something follows
    // the root.
    if (path.size() <= 3 || path[1] != ':' || path[2] != '\\') {
        error = "a Windows path starts with a drive, as d:\\";
        return false;
    }
    out = Location{};
    out.windows = true;
    char drive = path[0];
    if (drive >= 'A' && drive <= 'Z') drive = static_cast<char>(drive - 'A' + 'a');
    out.volumeName = std::string(1, drive) + ":\\";
    out.volumeRoot = out.volumeName;
    out.volumeLabel = volumeLabel;
    out.volumeSerial = volumeSerial;
    SplitBelowVolume(path.substr(3), '\\', out);
    return true;
}

bool LocationFromMountPath(const std::string& path, const std::string& mountPoint, const std::string& volumeLabel,
                           uint32_t volumeSerial, Location& out, std::string& error) {
    if (path.empty() || path[0] != '/') {
        error = kCannotResolve;
        return false;
    }
    std::string root = mountPoint;
    // The closing slash makes the prefix test stop at a whole folder name: /mnt/a must not match
    // /mnt/ab/Name.ptx. An empty mount point becomes the root.
    if (root.empty() || root.back() != '/') root += '/';
    const bool below = root[0] == '/' && path.compare(0, root.size(), root) == 0;
    if (!below) {
        error = kCannotReadVolume;
        return false;
    }
    out = Location{};
    out.windows = false;
    out.volumeName = root;
    out.volumeRoot = root;
    out.volumeLabel = volumeLabel;
    out.volumeSerial = volumeSerial;
    SplitBelowVolume(path.substr(root.size()), '/', out);
    return true;
}

bool ResolveSessionLocation(const std::string& sessionPath, Location& out, std::string& error) {
    std::string absolute;
    if (!Platform::AbsolutePathOf(sessionPath, absolute)) {
        error = kCannotResolve;
        return false;
    }
    const size_t slash = absolute.find_last_of('/');
    // For a file directly under the root, substr would give an empty folder name.
    const std::string folder = slash == 0 ? "/" : absolute.substr(0, slash);
    Platform::MountOfPath mount;
    if (!Platform::FindMountOf(folder, mount)) {
        error = kCannotReadVolume;
        return false;
    }
    return LocationFromMountPath(absolute, mount.mountPoint, mount.label, mount.serial, out, error);
}

}  // namespace Ptx

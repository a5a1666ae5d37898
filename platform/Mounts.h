#pragma once
// The mount that holds a path: its mount point from the mount table, the
// label the system knows for its device and a 32-bit tag from statvfs.
#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

struct MountEntry {
    std::string mountPoint;  // as the mount table names it, escapes decoded
    unsigned major = 0, minor = 0;
};

// The lines of a mount table in /proc/<pid>/mountinfo form; lines that do not
// read are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// The entry whose mount point is the longest whole-component prefix of
// path (absolute, no trailing slash but for "/"), skipping entries a later
// entry mounts over (at their point or above it); null when none is.
const MountEntry* MountContaining(const std::vector<MountEntry>& mounts, const std::string& path);
// f_fsid of statvfs folded to 32 bits.
uint32_t FoldFsid(uint64_t fsid);
// A /dev/disk/by-label name with its \xHH escapes decoded.
std::string DecodeLabelName(const std::string& name);

// The real path of path's parent folder followed by "/" and path's last
// component (the file need not exist); a relative path starts at the current
// folder. False when the parent cannot be resolved or is not a folder.
bool AbsolutePathOf(const std::string& path, std::string& absolute);

struct MountOfPath {
    std::string mountPoint;
    std::string label;  // empty when the system knows none
    uint32_t serial = 0;
};
// The mount holding the folder absoluteFolder (a real path); false when the
// mount table has no entry for it or statvfs fails.
bool FindMountOf(const std::string& absoluteFolder, MountOfPath& out);

}  // namespace Platform

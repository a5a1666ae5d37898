#pragma once
// The place a session file will live, as a Ptx::Location: from a drive-letter
// path, from a path and the mount that holds it, or from the system for a
// path about to be written.
#include <cstdint>
#include <string>

#include "protools/PtxLocation.h"

namespace Ptx {

// path: "d:\Folder\...\Name.ptx". False with the reason in error.
bool LocationFromWindowsPath(const std::string& path, const std::string& volumeLabel, uint32_t volumeSerial,
                             Location& out, std::string& error);
// path: absolute, below (or at) mountPoint, which need not end in "/".
bool LocationFromMountPath(const std::string& path, const std::string& mountPoint, const std::string& volumeLabel,
                           uint32_t volumeSerial, Location& out, std::string& error);
// The session file need not exist yet; its folder must.
bool ResolveSessionLocation(const std::string& sessionPath, Location& out, std::string& error);

}  // namespace Ptx

#pragma once
// Where a Pro Tools session lives: the drive volume that holds it, the folders
// from the volume's root down to the session's folder, and the session file's
// name. The first audio file of a session puts the volume and folders into
// the session's file tree; relocation moves every path the session names.
#include <cstdint>
#include <string>
#include <vector>

namespace Ptx {

struct Location {
    bool windows = false;             // built from a drive-letter path: texts use a backslash
    std::string volumeName;           // "d:\" as the file tree and path lists name the volume
    std::string volumeLabel;          // as the system reports it; may be empty
    std::string volumeRoot;           // where the volume is mounted, "d:\"
    std::vector<std::string> folders;  // outermost first, down to the session's folder
    std::string sessionFileName;
    uint32_t volumeSerial = 0;        // the volume's tag
};

}  // namespace Ptx

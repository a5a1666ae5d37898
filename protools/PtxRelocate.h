#pragma once
// Moving a session to the place it is written: every volume, folder and file
// name that the donors' origin left in the file tree, the volume table and
// the session, track and bounce paths is rewritten for a Ptx::Location, the
// session gets a new session ID, and the result is proved to keep no old name.
// Files a session keeps outside its own folder (a second path chain of its
// volume, as Pro Tools saves them) move into its Audio Files folder; the I/O
// settings path of the rate record names the saving machine and stays.
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protools/PtxFile.h"
#include "protools/PtxLocation.h"

namespace Ptx {

constexpr uint16_t kSessionPathType = 0x2067;
constexpr uint16_t kTrackPathType = 0x200B;
constexpr uint16_t kBounceFolderType = 0x204B;
constexpr uint16_t kOtherPathType = 0x2058;
constexpr uint32_t kMaxPathListTexts = 64;
constexpr uint32_t kMaxPathTextBytes = 255;
constexpr int kSessionIdDraws = 101;
inline constexpr const char* kBouncedFilesFolder = "Bounced Files";

// One path list found in a block body: its bytes start .. end and its texts.
struct PathList {
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<std::string> texts;
};

// The path lists in block's own body (outside its children) whose first text
// is one of oldVolumes; each found list is taken whole.
std::vector<PathList> FindPathLists(const File& session, const std::set<std::string>& oldVolumes, const Block& block);
std::vector<uint8_t> EncodePathList(const std::vector<std::string>& texts);
bool EndsWithPtx(const std::string& text);

// idPrefix: the new session ID's first four bytes. Names in keep may stay in
// the session. On false the reason is in session.error; a failure of the final
// proof leaves the relocated image, which Transact puts back.
bool RelocateImpl(File& session, const Location& location, std::mt19937& rng, unsigned idPrefix, std::string* report,
                  const std::set<std::string>* keep);

}  // namespace Ptx

#pragma once
// The donor sessions every written session copies its records from, each
// proved to be the very file the program shipped before it is used, and the
// export-cancel test the session writer makes between its steps.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

inline constexpr const char* kDonorSession = "QX Session.ptx";
inline constexpr const char* kDonorTracks = "QX Tracks.ptx";
inline constexpr const char* kDonorParts = "QX Parts.ptx";
inline constexpr const char* kDonorMarkers = "QX Markers.ptx";

// One shipped donor: its exact length and the digest of its plain image.
struct DonorRow {
    std::string name;
    uint64_t length = 0;
    uint64_t digest = 0;
};

// FNV-1a over the plain image from the program's own starting value.
uint64_t DonorDigest(const std::vector<uint8_t>& plainImage);
// The rows of the donors that ship with the program, written at build time
// by the donor generator beside the donors themselves (their own library, so
// the generator never needs the table it writes).
const std::vector<DonorRow>& ShippedDonorTable();

// Reads folder + name (folder ends with a separator) when name is a row of
// table and the file is that row's; on false the reason is in session.error.
bool LoadDonorTemplate(File& session, const std::string& folder, const std::string& name,
                       const std::vector<DonorRow>& table);
inline bool LoadDonorTemplate(File& session, const std::string& folder, const std::string& name) {
    return LoadDonorTemplate(session, folder, name, ShippedDonorTable());
}

// True, with "cancelled" in text, when the export's cancel flag is set. A
// null flag is never set.
bool ExportCancelled(const std::atomic<bool>* cancelFlag, std::string* text);

}  // namespace Ptx

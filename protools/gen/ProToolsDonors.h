#pragma once
// The four donor sessions the program ships: the empty base every written
// session starts from, and the sessions its tracks, files, clips, fades,
// clip effects and markers are copied from. Tests build variants of them
// (more tracks, extra records, damaged fields) from the same descriptions.
#include <string>
#include <vector>

#include "protools/PtxDonor.h"
#include "protools/gen/PtxSessionBuilder.h"

namespace PtxBuild {

// The donors' volume, folders and session file names, shared by every path
// record so that a copied record names the base's volume.
inline constexpr const char* kDonorVolumeName = "c:\\";
inline constexpr const char* kDonorVolumeLabel = "Local Disk";
inline constexpr uint32_t kDonorVolumeTag = 0x2C6E1B37u;
inline constexpr const char* kDonorFolder = "QX Donors";

// One audio track or folder of the tracks donor.
struct DonorTrack {
    std::string name;
    uint16_t kind = 0;  // 0 audio track, 11 basic folder
    int channels = 1;   // 0 for a folder
};
const std::vector<DonorTrack>& DonorTracks();

// The donors' own object ID of track i (stamp, random part); no byte is 0x5A.
std::vector<uint8_t> DonorTrackId(size_t track, bool plusOne = false);

BuildSession SessionDonorSpec();
BuildSession TracksDonorSpec();
BuildSession PartsDonorSpec();
BuildSession MarkersDonorSpec();

struct NamedDonor {
    std::string name;
    BuiltSession built;
};
// The four donors built, in the order of the program's donor table.
std::vector<NamedDonor> BuildShippedDonors();
// The donor table row of a built donor: its length and digest.
Ptx::DonorRow DonorRowOf(const NamedDonor& donor);
// C++ source that defines Ptx::ShippedDonorTable() with these rows.
std::string DonorTableSource(const std::vector<Ptx::DonorRow>& rows);

}  // namespace PtxBuild

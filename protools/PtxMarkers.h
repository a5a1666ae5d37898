#pragma once
// Markers of a session, copied from the marker donor's first marker: each copy
// gets its own number, identifier, position and name, and the list's count,
// the marker selection and the marker flag follow in the same edit. A session
// Pro Tools saved keeps no selection or flag where the donors do: there only
// the list changes.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

// One marker to add.
struct Marker {
    int64_t position = 0;  // samples from the session's start, 0 or more
    std::string name;      // UTF-8, 1 to 255 bytes
};

constexpr uint16_t kMarkerListType = 0x2030;
constexpr uint16_t kMarkerSelectionType = 0x201F;
constexpr uint16_t kMarkerSelectionLeadType = 0x2011;
constexpr uint16_t kMarkerFlagType = 0x251C;
constexpr size_t kMaxMarkerNameBytes = 255;

// donor: the marker donor, read only. On false the reason is in
// session.error and the image is as it was.
bool AddMarkersImpl(File& session, const File& donor, const std::vector<Marker>& markers, std::mt19937& rng,
                    std::string* report);

}  // namespace Ptx

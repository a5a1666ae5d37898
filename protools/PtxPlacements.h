#pragma once
// Laying clips, fades and crossfades onto one track channel: placements copied
// from placements the session or the parts donor already holds, fade records
// copied from donor fades of the same kind with their numbers rewritten.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protools/PtxFile.h"

namespace Ptx {

constexpr uint16_t kFadeListType = 0x2630;
constexpr uint16_t kFadeRecordType = 0x262F;
constexpr uint16_t kPlacementType = 0x1050;
constexpr uint16_t kPlacementRecordType = 0x104F;

// Item kinds; any kind other than these acts as a crossfade.
constexpr int32_t kPlaceClip = 0;
constexpr int32_t kPlaceFadeIn = 1;
constexpr int32_t kPlaceFadeOut = 2;
constexpr int32_t kPlaceCrossfade = 3;

// Fade kinds as a fade record stores them.
constexpr uint8_t kFadeKindCrossfade = 1;
constexpr uint8_t kFadeKindOut = 2;
constexpr uint8_t kFadeKindIn = 3;

constexpr uint16_t kNoPlacementColour = 0xFFFE;
constexpr uint32_t kMaxFadeSlope = 2;

// One placement to make, in time order with the others of its batch.
struct PlacementItem {
    int32_t kind = kPlaceClip;
    uint32_t index = 0;     // clips: the clip's index in the clip list
    uint64_t position = 0;  // samples on the timeline; fades: the anchor point
    uint64_t anchor = 0;    // crossfades: samples from the fade's start to position
    uint64_t length = 0;    // fades: samples
    uint16_t colour = kNoPlacementColour;
    uint32_t slope = 0;     // fades: 0 keeps the donor's slope, 1 or 2 replaces it
};

// A fade record to copy: the session it lives in and the block.
struct FadeSource {
    const File* session = nullptr;
    const Block* record = nullptr;
};
using FadeMap = std::map<uint8_t, FadeSource>;

// The first fade record of each kind, the session's before the donor's.
FadeMap CollectDonorFades(const File& session, const File* parts);

struct PlacementTemplates {
    const File* clipSession = nullptr;
    const Block* clip = nullptr;
    const File* fadeSession = nullptr;
    const Block* fade = nullptr;
};
// Searches the chosen channel list, then every channel list of the session,
// then those of the parts donor; true when both templates were found.
bool FindPlacementTemplates(const File& session, const Block& channelList, const File* parts,
                            PlacementTemplates& out);

// A copy of the template placement with object index, position and colour
// written into its last placement record.
std::vector<uint8_t> BuildPlacementRecord(const File& from, const Block& placement, uint32_t objectIndex,
                                          uint64_t position, uint16_t colour);

// A copy of the fade record of that kind with its two numbers in the fewest
// bytes; false when the map has none or a slope cannot be written.
bool BuildFadeRecord(const FadeMap& fades, uint8_t fadeKind, uint64_t anchor, uint64_t length, uint32_t slope,
                     std::vector<uint8_t>& out);

// channel: 1-based; 0 for the track's only channel.
bool AddPlacementsImpl(File& session, const std::string& trackName, uint32_t channel,
                       const std::vector<PlacementItem>& items, const File* parts, std::string* report);
bool AddPlacements(File& session, const std::string& trackName, uint32_t channel,
                   const std::vector<PlacementItem>& items, const File* parts, std::string* report);

}  // namespace Ptx

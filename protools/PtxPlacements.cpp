/*
 * Appends clips and fades to one channel of a track by copying placements and fade records that
 * already exist and rewriting their numbers. AddPlacementsImpl first checks the fade list, picks
 * the channel and finds a clip and a fade template, then builds the new records in memory. A fade
 * item yields two records, one for the fade list and a placement that refers to it by index, so
 * both lists must grow in the same order. Bytes and counts go in through one ApplySplices call,
 * and until then the templates and offsets point into unchanged sessions.
 */
#include "protools/PtxPlacements.h"

#include <algorithm>
#include <cstring>

#include "protools/PtxSplice.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

// Fade list: the count, then the records.
constexpr uint32_t kFadeCountAt = kBlockHeaderBytes;
constexpr uint32_t kFadeRecordsAt = kFadeCountAt + 4;
// Fade record, from its marker: the nibbles of the two number widths, the
// numbers, then the kind and slope bytes.
constexpr uint32_t kFadeWidthsAt = 14;
constexpr uint32_t kFadeNumbersAt = 17;
// Channel list: name length, name, placement count.
constexpr uint32_t kChannelNameAt = kBlockHeaderBytes;
constexpr uint32_t kMaxChannelNameBytes = 255;
constexpr uint16_t kEmptyChannelEnd = 1;
// Placement record fields, from its marker.
constexpr uint32_t kPlacedIndexAt = 11;
constexpr uint32_t kPlacedPositionAt = 16;
constexpr uint32_t kPlacedObjectKindAt = 24;
constexpr uint32_t kPlacedColourAt = 25;
// A copy rewrites the 16-bit colour at 25, the furthest field it touches, so the record must hold
// at least 27 bytes.
constexpr uint32_t kPlacedRecordMinSpan = kPlacedColourAt + 2;
constexpr uint8_t kPlacedClipObject = 3;
constexpr uint8_t kPlacedFadeObject = 1;
// The byte after a placement's record: what the placement places.
constexpr uint8_t kPlacementOfClip = 0;
constexpr uint8_t kPlacementOfFade = 1;

// The fade kind byte's position when the record holds one.
bool FadeKindAt(const File& f, const Block& record, uint64_t& at) {
    const uint64_t end = BlockEnd(record);
    if (end <= uint64_t(record.offset) + kFadeNumbersAt) return false;
    const uint8_t widths = f.image[record.offset + kFadeWidthsAt];
    // The low nibble is the anchor's width and the high one the length's: widths 0x23 put the kind
    // byte at 17 + 3 + 2 = 22.
    at = uint64_t(record.offset) + kFadeNumbersAt + (widths & 0x0F) + (widths >> 4);
    return at < end;
}

void CollectFadesOf(const File& f, FadeMap& map) {
    for (const Block& list : f.blocks) {
        if (list.contentType != kFadeListType) continue;
        for (const Block& record : list.children) {
            uint64_t at = 0;
            if (record.contentType != kFadeRecordType || !FadeKindAt(f, record, at)) continue;
            map.emplace(f.image[at], FadeSource{&f, &record});  // the first of a kind stays
        }
    }
}

// The placement count's position in a channel list whose name is name.
bool ChannelListNamed(const File& f, const Block& list, const std::string& name, uint32_t& countAt) {
    const uint64_t end = BlockEnd(list);
    if (uint64_t(list.offset) + kChannelNameAt + 4 > end) return false;
    const uint32_t n = ReadU32(f.image, list.offset + kChannelNameAt);
    const uint64_t nameAt = uint64_t(list.offset) + kChannelNameAt + 4;
    if (n > kMaxChannelNameBytes || nameAt + n + 4 > end || n != name.size()) return false;
    if (n != 0 && std::memcmp(f.image.data() + nameAt, name.data(), n) != 0) return false;
    countAt = static_cast<uint32_t>(nameAt + n);
    return true;
}

// The role a placement can serve: its record followed by the kind byte, with
// room for the fields a copy rewrites.
bool ServesAs(const File& f, const Block& placement, uint8_t placementKind, uint8_t objectKind) {
    if (placement.contentType != kPlacementType) return false;
    // BuildPlacementRecord rewrites the last placement record, so that one must have room for the
    // fields; the kind bytes may match on any of the placement's records.
    const Block* last = NthLastChild(placement, kPlacementRecordType, 0);
    if (!last || BlockSpan(*last) < kPlacedRecordMinSpan) return false;
    for (const Block& record : placement.children) {
        if (record.contentType != kPlacementRecordType || BlockSpan(record) <= kPlacedObjectKindAt) continue;
        // The kind byte stands outside the record, so the record has to end before the placement
        // does for it to exist.
        if (BlockEnd(record) < BlockEnd(placement) && f.image[BlockEnd(record)] == placementKind &&
            f.image[record.offset + kPlacedObjectKindAt] == objectKind)
            return true;
    }
    return false;
}

// Fills only the templates still missing, so lists searched earlier win, and stores each block
// with the file whose image it points into.
void TakeTemplates(const File& f, const Block& list, PlacementTemplates& out) {
    for (const Block& placement : list.children) {
        if (!out.clip && ServesAs(f, placement, kPlacementOfClip, kPlacedClipObject)) {
            out.clipSession = &f;
            out.clip = &placement;
        }
        if (!out.fade && ServesAs(f, placement, kPlacementOfFade, kPlacedFadeObject)) {
            out.fadeSession = &f;
            out.fade = &placement;
        }
    }
}

void TakeTemplatesOfAll(const File& f, PlacementTemplates& out) {
    for (const Block& top : f.blocks) {
        if (top.contentType != kChannelListType) continue;
        for (const Block& list : top.children)
            if (list.contentType == kChannelRecordType) TakeTemplates(f, list, out);
    }
}

// Items and fade records number the kinds differently: a fade-in is 1 as an item and 3 in the
// record.
uint8_t FadeKindOf(int32_t itemKind) {
    if (itemKind == kPlaceFadeIn) return kFadeKindIn;
    if (itemKind == kPlaceFadeOut) return kFadeKindOut;
    return kFadeKindCrossfade;
}

}  // namespace

FadeMap CollectDonorFades(const File& session, const File* parts) {
    FadeMap map;
    CollectFadesOf(session, map);
    if (parts) CollectFadesOf(*parts, map);
    return map;
}

bool FindPlacementTemplates(const File& session, const Block& channelList, const File* parts,
                            PlacementTemplates& out) {
    out = {};
    TakeTemplates(session, channelList, out);
    if (!out.clip || !out.fade) TakeTemplatesOfAll(session, out);
    if ((!out.clip || !out.fade) && parts) TakeTemplatesOfAll(*parts, out);
    return out.clip && out.fade;
}

// Needs a placement that passed ServesAs, which ensures a last placement record of sufficient
// length. The rewritten fields have fixed widths, so the copy keeps the template's size and its
// size fields stay right.
std::vector<uint8_t> BuildPlacementRecord(const File& from, const Block& placement, uint32_t objectIndex,
                                          uint64_t position, uint16_t colour) {
    std::vector<uint8_t> copy = CopyBlockBytes(from, placement);
    const Block* record = NthLastChild(placement, kPlacementRecordType, 0);
    const uint32_t at = record->offset - placement.offset;
    PutU32(copy, at + kPlacedIndexAt, objectIndex);
    PutU64(copy, at + kPlacedPositionAt, position);
    PutU16(copy, at + kPlacedColourAt, colour);
    return copy;
}

bool BuildFadeRecord(const FadeMap& fades, uint8_t fadeKind, uint64_t anchor, uint64_t length, uint32_t slope,
                     std::vector<uint8_t>& out) {
    const auto found = fades.find(fadeKind);
    if (found == fades.end()) return false;
    const File& f = *found->second.session;
    const Block& donor = *found->second.record;
    uint64_t kindAt = 0;
    if (!FadeKindAt(f, donor, kindAt)) return false;
    const int a = SignificantBytes(anchor);
    const int l = SignificantBytes(length);
    const auto from = f.image.begin();
    // Takes the donor's record up to its numbers, puts in the new ones and continues from the
    // donor's kind byte, so the numbers may have other widths than the donor's. Anchor 300 and
    // length 70000 take 2 and 3 bytes: the widths byte becomes 0x32 and the kind byte lands at 22.
    std::vector<uint8_t> record(from + donor.offset, from + donor.offset + kFadeNumbersAt);
    record[kFadeWidthsAt] = static_cast<uint8_t>((l << 4) | a);
    AppendLe(record, anchor, a);
    AppendLe(record, length, l);
    const size_t kindInCopy = record.size();
    record.insert(record.end(), from + static_cast<std::ptrdiff_t>(kindAt),
                  from + static_cast<std::ptrdiff_t>(BlockEnd(donor)));
    // The byte after the kind is taken as a slope only when the donor holds 1 or 2 there;
    // otherwise a requested slope makes the call fail and out stays untouched.
    if (slope != 0) {
        const size_t slopeAt = kindInCopy + 1;
        if (slopeAt >= record.size() || record[slopeAt] < 1 || record[slopeAt] > kMaxFadeSlope) return false;
        record[slopeAt] = static_cast<uint8_t>(slope);
    }
    // The number widths may have changed the record's length, so its size is counted anew.
    PutU32(record, 3, static_cast<uint32_t>(record.size() - kSizeFieldEnd));
    out = std::move(record);
    return true;
}

bool AddPlacementsImpl(File& session, const std::string& trackName, uint32_t channel,
                       const std::vector<PlacementItem>& items, const File* parts, std::string* report) {
    const Block* fadeList = LastTopBlockOfType(session, kFadeListType);
    if (!fadeList) return FailWith(session, "no fade list");
    std::vector<const Block*> fadeRecords;
    for (const Block& b : fadeList->children)
        if (b.contentType == kFadeRecordType) fadeRecords.push_back(&b);
    // New placements refer to fades by their index in this list, so its stored count has to equal
    // the records actually present.
    if (BlockSpan(*fadeList) < kFadeRecordsAt ||
        ReadU32(session.image, fadeList->offset + kFadeCountAt) != fadeRecords.size())
        return FailWith(session, "fade list count disagrees");
    const uint32_t fadeCount = static_cast<uint32_t>(fadeRecords.size());
    const FadeMap fades = CollectDonorFades(session, parts);

    const Block* chosen = nullptr;
    uint32_t countAt = 0;
    uint32_t matches = 0;
    for (const Block& top : session.blocks) {
        if (top.contentType != kChannelListType) continue;
        for (const Block& list : top.children) {
            uint32_t at = 0;
            if (list.contentType != kChannelRecordType || !ChannelListNamed(session, list, trackName, at)) continue;
            ++matches;
            // Channel 0 takes the first match, but counting goes on so that a track with several
            // channels can be refused afterwards.
            if (matches == channel || (channel == 0 && matches == 1)) {
                chosen = &list;
                countAt = at;
            }
        }
    }
    if (!chosen) return FailWith(session, "no such track or channel");
    if (channel == 0 && matches >= 2)
        return FailWith(session, "the track has " + std::to_string(matches) + " channels: say which, as Name#1");

    // Both templates are required even when the items are clips only.
    PlacementTemplates templates;
    if (!FindPlacementTemplates(session, *chosen, parts, templates))
        return FailWith(session, "no clip and fade placement to copy (in the session or its parts)");

    // The latest position already on the channel; it stays 0 on an empty one.
    uint64_t last = 0;
    for (const Block& placement : chosen->children)
        for (const Block& record : placement.children)
            if (record.contentType == kPlacementRecordType && BlockSpan(record) >= kPlacedPositionAt + 8)
                last = std::max(last, ReadU64(session.image, record.offset + kPlacedPositionAt));

    std::vector<uint8_t> newPlacements;
    std::vector<uint8_t> newFades;
    uint32_t made = 0;
    for (const PlacementItem& item : items) {
        if (item.slope > kMaxFadeSlope) return FailWith(session, "bad slope");
        std::vector<uint8_t> placement;
        if (item.kind == kPlaceClip) {
            placement = BuildPlacementRecord(*templates.clipSession, *templates.clip, item.index, item.position,
                                             item.colour);
        } else {
            const uint8_t fadeKind = FadeKindOf(item.kind);
            // A fade-in is anchored at its start and a fade-out at its end: with length 480 the
            // anchors are 0 and 480. Only a crossfade uses the item's own anchor.
            const uint64_t a = item.kind == kPlaceFadeIn ? 0 : item.kind == kPlaceFadeOut ? item.length : item.anchor;
            std::vector<uint8_t> record;
            if (!BuildFadeRecord(fades, fadeKind, a, item.length, item.slope, record))
                return FailWith(session, fadeKind == kFadeKindCrossfade ? "no crossfade to copy"
                                                                        : "no fade of that kind to copy");
            newFades.insert(newFades.end(), record.begin(), record.end());
            // New fades go to the end of the fade list, so with 10 fades present the first new one
            // has index 10 and the next 11. The item's own index and colour are ignored for fades.
            placement = BuildPlacementRecord(*templates.fadeSession, *templates.fade, fadeCount + made,
                                             item.position, kNoPlacementColour);
            ++made;
        }
        // Equal positions pass: after a placement at 48000 the next item may also sit at 48000,
        // but not at 47999.
        if (item.position < last)
            return FailWith(session, "items must come in time order, after the track's last placement");
        last = item.position;
        newPlacements.insert(newPlacements.end(), placement.begin(), placement.end());
    }

    // The insertion point is the end of the last child, which is the end of the last placement
    // only if nothing else is among the children.
    for (const Block& child : chosen->children)
        if (child.contentType != kPlacementType)
            return FailWith(session, "the channel list holds something other than placements");
    const uint32_t placed = ReadU32(session.image, countAt);
    uint32_t insertAt = 0;
    if (!chosen->children.empty()) {
        insertAt = static_cast<uint32_t>(BlockEnd(chosen->children.back()));
    } else {
        // An empty channel has a 16-bit 1 after its count, and the first placements go in before
        // it. The length is tested ahead of the read so that those two bytes are known to exist.
        insertAt = countAt + 4;
        if (placed != 0 || BlockEnd(*chosen) != uint64_t(insertAt) + 2 || ReadU16(session.image, insertAt) != kEmptyChannelEnd)
            return FailWith(session, "the empty channel list is not as expected");
    }

    std::vector<Splice> splices;
    if (!newPlacements.empty()) PushInsert(splices, insertAt, newPlacements, *chosen);
    PushReplaceU32(splices, countAt, placed + static_cast<uint32_t>(items.size()));
    if (made > 0) {
        // Appending after the last fade record, in the order the items were built, is what makes
        // the indexes given above come true.
        const uint32_t fadesAt = fadeRecords.empty() ? fadeList->offset + kFadeRecordsAt
                                                     : static_cast<uint32_t>(BlockEnd(*fadeRecords.back()));
        PushInsert(splices, fadesAt, newFades, *fadeList);
        PushReplaceU32(splices, fadeList->offset + kFadeCountAt, fadeCount + made);
    }
    const size_t before = session.image.size();
    if (!ApplySplices(session, std::move(splices), static_cast<int>(items.size() + made))) return false;
    if (report) {
        *report = "placed " + std::to_string(items.size()) + " (of them " + std::to_string(made) + " fades) on " +
                  trackName + "; " + std::to_string(before) + " -> " + std::to_string(session.image.size()) +
                  " bytes";
    }
    return true;
}

bool AddPlacements(File& session, const std::string& trackName, uint32_t channel,
                   const std::vector<PlacementItem>& items, const File* parts, std::string* report) {
    return session.Transact(
        [&] { return AddPlacementsImpl(session, trackName, channel, items, parts, report); });
}

}  // namespace Ptx

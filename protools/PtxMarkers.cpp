/*
 * Adds markers to a session by cloning the donor's first marker record and rewriting its number,
 * identifier, two positions and name in each clone. The donor record and the session's marker list
 * are both checked first, and what the edit needs is gathered in SessionMarkers. The clones are
 * then joined into one run of bytes that goes into the list, together with the new count,
 * selection and flag, through a single ApplySplices call. Offsets all refer to the image before
 * that call, so nothing may change the image between the checks and the splices.
 */
#include "protools/PtxMarkers.h"

#include <algorithm>

#include "protools/PtxAudioFile.h"
#include "protools/PtxSplice.h"
#include "protools/PtxTrackListings.h"
#include "protools/PtxTrackRecords.h"

namespace Ptx {

namespace {

// Marker record fields, block bytes; f is the name length.
constexpr uint32_t kMarkerSizeFieldAt = 3;
constexpr uint32_t kMarkerNumberAt = 9;
constexpr uint32_t kMarkerNameLengthAt = 15;
constexpr uint32_t kMarkerNameAt = 19;
// Both positions follow the name, so their place depends on its length: with f = 5 they start at
// 24 and 32, eight bytes each, and the fixed part ends at 40.
constexpr uint32_t kMarkerPositionAfterName = 19;        // + f
constexpr uint32_t kMarkerPositionAgainAfterName = 27;   // + f
constexpr uint32_t kMarkerFixedAfterName = 35;           // + f: first byte the donor may carry
// Distances back from the first child.
constexpr uint32_t kMarkerGuardFromChild = 30;  // two 0xFF
// The sixteen identifier bytes run from 28 to 12 before the child, exactly between the two guard
// bytes and the twelve pad bytes.
constexpr uint32_t kMarkerIdFromChild = 28;     // 16-byte identifier
constexpr uint32_t kMarkerPadFromChild = 12;    // twelve 0xFF
constexpr uint32_t kMarkerIdBytes = 16;
constexpr uint32_t kMaxMarkerNumber = 0xFFFF;  // numbers are 16-bit
constexpr uint32_t kMarkerListCountAt = 9;
constexpr uint32_t kMarkerListFirstAt = 13;
// A list ends a few bytes after its last marker: four in sessions Pro Tools
// saved and in the donors, eight in sessions made from earlier donors.
constexpr uint32_t kSavedMarkerListTailBytes = 4;
constexpr uint32_t kEarlierDonorMarkerListTailBytes = 8;
constexpr uint32_t kSelectionAfterLead = 33;
constexpr uint32_t kNoMarkerSelected = 0xFFFFFFFFu;
constexpr uint32_t kMarkerFlagAt = 15;
constexpr uint8_t kGuardByte = 0xFF;

bool FindDonorMarker(const File& donor, const Block*& out) {
    for (const Block& list : donor.blocks) {
        if (list.contentType != kMarkerListType) continue;
        for (const Block& c : list.children)
            if (c.contentType == kMarkerRecordType) {
                out = &c;
                return true;
            }
    }
    return false;
}

// Failures are recorded in the session, as the donor is read only; f returns the donor's name
// length, on which the other offsets depend.
bool CheckDonorMarker(File& session, const File& donor, const Block& marker, uint32_t& f) {
    const std::vector<uint8_t>& im = donor.image;
    if (marker.children.empty() || BlockSpan(marker) < kMarkerNameAt)
        return FailWith(session, "donor marker not as expected");
    f = ReadU32(im, marker.offset + kMarkerNameLengthAt);
    const uint32_t child = marker.children.front().offset;
    const uint64_t fixedEnd = uint64_t(marker.offset) + kMarkerFixedAfterName + f;
    // This has to pass before anything is subtracted from child: it puts child at 35 or more, so
    // stepping back 28 or 30 bytes cannot wrap.
    if (f > kMaxMarkerNameBytes || child < fixedEnd) return FailWith(session, "donor marker not as expected");
    if (uint64_t(child) - kMarkerIdFromChild < fixedEnd) return FailWith(session, "donor marker ID not where expected");
    const bool guards = im[child - kMarkerGuardFromChild] == kGuardByte &&
                        im[child - kMarkerGuardFromChild + 1] == kGuardByte &&
                        std::all_of(im.begin() + (child - kMarkerPadFromChild), im.begin() + child,
                                    [](uint8_t b) { return b == kGuardByte; });
    if (!guards) return FailWith(session, "donor marker ID not where expected");
    return true;
}

struct SessionMarkers {
    const Block* list = nullptr;
    uint32_t count = 0;
    uint32_t insertAt = 0;
    uint16_t highest = 0;
    // Both 0 in a session that keeps no marker selection or flag, as
    // sessions Pro Tools saved: adding markers leaves them so.
    uint32_t selectionAt = 0;
    uint32_t flagAt = 0;
};

// The marker selection 33 bytes after the selection record's lead, and the
// first marker flag block; a session holds both or neither.
bool ReadSelectionAndFlag(File& session, SessionMarkers& out) {
    const std::vector<uint8_t>& im = session.image;
    const Block* selection = LastTopBlockOfType(session, kMarkerSelectionType);
    const Block* flag = nullptr;
    VisitBlocks(session.blocks, [&flag](const Block& b, int) {
        if (!flag && b.contentType == kMarkerFlagType) flag = &b;
    });
    // Without a selection block whose single child is the lead there is no place to measure from,
    // and the session is refused below.
    const bool led = selection && selection->children.size() == 1 &&
                     selection->children[0].contentType == kMarkerSelectionLeadType;
    const uint32_t selectionAt = led ? uint32_t(BlockEnd(selection->children[0]) + kSelectionAfterLead) : 0;
    const bool roomForSelection = led && BlockEnd(*selection) >= uint64_t(selectionAt) + 4;
    // A selection block that ends before the selection field, with no flag block anywhere, is the
    // form that keeps neither; both offsets stay 0.
    if (!flag && led && !roomForSelection) return true;
    bool fits = roomForSelection && flag;
    if (fits) {
        const uint32_t selected = ReadU32(im, selectionAt);
        const uint32_t flagAt = flag->offset + kMarkerFlagAt;
        // The selection is a zero-based index, so it must lie below the marker count unless
        // nothing is selected; the flag's bounds are tested before its byte is read.
        fits = (selected == kNoMarkerSelected || selected < out.count) && BlockEnd(*flag) >= uint64_t(flagAt) + 1 &&
               im[flagAt] <= 1;
        out.selectionAt = selectionAt;
        out.flagAt = flagAt;
    }
    if (!fits) return FailWith(session, "marker selection or flag not as expected");
    return true;
}

bool ReadSessionMarkers(File& session, SessionMarkers& out) {
    const std::vector<uint8_t>& im = session.image;
    for (const Block& b : session.blocks) {
        if (b.contentType != kMarkerListType) continue;
        if (out.list) return FailWith(session, "two marker lists");
        out.list = &b;
    }
    if (!out.list) return FailWith(session, "no marker list");
    const Block& list = *out.list;
    if (BlockSpan(list) < kMarkerListFirstAt) return FailWith(session, "marker list not as expected");
    out.count = ReadU32(im, list.offset + kMarkerListCountAt);
    // New markers go after the last child, or directly after the count when the list is empty: for
    // an empty list at offset 1000 that is 1013.
    out.insertAt = list.children.empty() ? list.offset + kMarkerListFirstAt : uint32_t(BlockEnd(list.children.back()));
    const uint64_t tail = BlockEnd(list) - out.insertAt;
    bool holds = list.children.size() == out.count &&
                 (tail == kSavedMarkerListTailBytes || tail == kEarlierDonorMarkerListTailBytes);
    for (const Block& c : list.children) {
        if (c.contentType != kMarkerRecordType || BlockSpan(c) < kMarkerNumberAt + 2) {
            holds = false;
            break;
        }
        // An empty list leaves highest at 0, so its first new marker gets number 1.
        out.highest = std::max(out.highest, ReadU16(im, c.offset + kMarkerNumberAt));
    }
    if (!holds) return FailWith(session, "marker list not as expected");
    return ReadSelectionAndFlag(session, out);
}

}  // namespace

bool AddMarkersImpl(File& session, const File& donor, const std::vector<Marker>& markers, std::mt19937& rng,
                    std::string* report) {
    if (markers.empty()) return true;
    const Block* model = nullptr;
    if (!FindDonorMarker(donor, model)) return FailWith(session, "no marker to copy");
    uint32_t f = 0;
    if (!CheckDonorMarker(session, donor, *model, f)) return false;
    SessionMarkers at;
    if (!ReadSessionMarkers(session, at)) return false;

    const std::vector<uint8_t> copy = CopyBlockBytes(donor, *model);
    const uint32_t idAt = model->children.front().offset - model->offset - kMarkerIdFromChild;
    // Numbers continue after the highest and must not wrap onto used ones.
    if (uint64_t(at.highest) + markers.size() > kMaxMarkerNumber) return FailWith(session, "too many marker numbers");
    std::vector<uint8_t> joined;
    // Raised before each use: with a highest number of 7 the new markers get 8, 9 and so on.
    uint16_t number = at.highest;
    for (const Marker& m : markers) {
        const size_t n = m.name.size();
        if (n == 0 || n > kMaxMarkerNameBytes) return FailWith(session, "bad marker name");
        if (m.position < 0) return FailWith(session, "bad marker position");
        std::vector<uint8_t> block = copy;
        PutU16(block, kMarkerNumberAt, ++number);
        const std::vector<uint8_t> id = RandomClipId(rng);
        std::copy(id.begin(), id.begin() + kMarkerIdBytes, block.begin() + idAt);
        // Both positions are written while the donor's name is still in the block, since these
        // offsets count its f bytes; the name is exchanged only afterwards.
        for (uint32_t at8 : {kMarkerPositionAfterName + f, kMarkerPositionAgainAfterName + f}) {
            std::vector<uint8_t> position;
            AppendLe(position, static_cast<uint64_t>(m.position), 8);
            std::copy(position.begin(), position.end(), block.begin() + at8);
        }
        const size_t start = joined.size();
        joined.insert(joined.end(), block.begin(), block.begin() + kMarkerNameLengthAt);
        AppendU32(joined, static_cast<uint32_t>(n));
        joined.insert(joined.end(), m.name.begin(), m.name.end());
        joined.insert(joined.end(), block.begin() + kMarkerNameAt + f, block.end());
        // The size field grows or shrinks by the difference in name length: a donor of size 200
        // with a 5-byte name gives 203 for an 8-byte name. It is written relative to start because
        // joined already holds the earlier clones.
        PutU32(joined, start + kMarkerSizeFieldAt, static_cast<uint32_t>(model->size + n - f));
    }
    const uint32_t m = static_cast<uint32_t>(markers.size());
    std::vector<Splice> splices;
    PushReplaceU32(splices, at.list->offset + kMarkerListCountAt, at.count + m);
    PushInsert(splices, at.insertAt, joined, *at.list);
    if (at.flagAt != 0) {
        // Selects the last marker added: 3 present and 2 new give index 4.
        PushReplaceU32(splices, at.selectionAt, at.count + m - 1);
        splices.push_back({at.flagAt, 1, {1}, 0});
    }
    if (!ApplySplices(session, std::move(splices), static_cast<int>(m))) return false;
    if (report) *report = std::to_string(m) + " marker(s) added";
    return true;
}

}  // namespace Ptx

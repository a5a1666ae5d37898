#pragma once
// Builds the track records of small test sessions: a track list with its two
// groups of rows, a folder table, groups, marker records and edit window
// rows, each shaped as the session writer meets them and each with the knobs
// the tests need to put one field out of place.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protools/PtxTrackListings.h"
#include "protools/PtxTrackRecords.h"
#include "tests/protools/PtxSessionBuilder.h"

namespace PtxTest {

struct TrackSpec {
    uint16_t kind = Ptx::kAudioTrackKind;
    std::string name;
    Ptx::ObjectId id{};
    uint16_t colour = 0x0011;
};

// IDs without the block marker byte, distinct per seed.
inline Ptx::ObjectId TestObjectId(uint8_t seed) {
    return {0x10, 0x20, 0x30, 0x40, static_cast<uint8_t>(0x02 + 2 * seed), 0x11, 0x22, 0x33};
}

inline void AppendId(std::vector<uint8_t>& out, const Ptx::ObjectId& id) {
    Ptx::AppendU32(out, Ptx::kObjectIdTag);
    out.insert(out.end(), id.begin(), id.end());
}

inline std::vector<uint8_t> TrackListEntry(const TrackSpec& t, uint16_t row) {
    std::vector<uint8_t> out;
    Ptx::AppendU16(out, t.kind);
    const std::vector<uint8_t> name = Ptx::LengthPrefixed(t.name);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), {0x61, 0x62, 0x63, 0x64, 0x65, 0x66});
    AppendId(out, t.id);
    Ptx::AppendU16(out, row);
    out.push_back(0x07);
    return out;
}

inline BuildBlock TrackRow(const TrackSpec& t, const std::string& tag) {
    BuildBlock row{Ptx::kTrackRowType, tag, {0x01, 0x00}, {}, {}};
    const std::vector<uint8_t> name = Ptx::LengthPrefixed(t.name);
    row.data.insert(row.data.end(), name.begin(), name.end());
    AppendId(row.data, t.id);
    row.data.insert(row.data.end(), {0x03, 0x04});
    AppendId(row.data, t.id);
    Ptx::AppendU16(row.data, t.colour);
    return row;
}

// The track list: 10 carried bytes, A u16 values, the count and entries,
// then the two groups of rows with the count between them.
struct TrackListShape {
    uint32_t a = 2;
    uint32_t betweenGroups = UINT32_MAX;  // UINT32_MAX: the track count
    std::vector<BuildBlock> extraChildren;  // after group two (or alone, for an empty list)
};

inline BuildBlock TrackListBlock(const std::vector<TrackSpec>& tracks, const TrackListShape& shape = {}) {
    BuildBlock list{Ptx::kTrackListType, "tracklist", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}};
    Ptx::AppendU32(list.data, shape.a);
    for (uint32_t i = 0; i < shape.a; ++i) Ptx::AppendU16(list.data, static_cast<uint16_t>(0x0100 + i));
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    Ptx::AppendU32(list.data, n);
    if (n == 0) Ptx::AppendU32(list.data, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> entry = TrackListEntry(tracks[i], static_cast<uint16_t>(i + 1));
        list.data.insert(list.data.end(), entry.begin(), entry.end());
    }
    for (uint32_t i = 0; i < n; ++i) list.children.push_back(TrackRow(tracks[i], "row1." + std::to_string(i)));
    if (n > 0) Ptx::AppendU32(list.children.back().after, shape.betweenGroups == UINT32_MAX ? n : shape.betweenGroups);
    for (uint32_t i = 0; i < n; ++i) list.children.push_back(TrackRow(tracks[i], "row2." + std::to_string(i)));
    list.children.insert(list.children.end(), shape.extraChildren.begin(), shape.extraChildren.end());
    return list;
}

// Four audio tracks and a basic folder, like the shipped track donor.
inline std::vector<TrackSpec> FiveTracks() {
    return {{Ptx::kAudioTrackKind, "Audio 1", TestObjectId(1)},
            {Ptx::kAudioTrackKind, "Audio 2", TestObjectId(2)},
            {Ptx::kAudioTrackKind, "Audio 3", TestObjectId(3)},
            {Ptx::kAudioTrackKind, "Audio 4", TestObjectId(4)},
            {Ptx::kBasicFolderKind, "Folder 1", TestObjectId(5)}};
}

// Folder table entries: a folder's ID and its members' IDs.
using FolderEntry = std::pair<Ptx::ObjectId, std::vector<Ptx::ObjectId>>;

inline BuildBlock FolderTableBlock(const std::vector<FolderEntry>& entries) {
    BuildBlock table{Ptx::kFolderTableType, "folders", {}, {}, {}};
    Ptx::AppendU32(table.data, static_cast<uint32_t>(entries.size()));
    for (const FolderEntry& e : entries) {
        table.data.insert(table.data.end(), {0x01, 0x02, 0x03, 0x04, 0x05});
        AppendId(table.data, e.first);
        Ptx::AppendU32(table.data, static_cast<uint32_t>(e.second.size()));
        for (const Ptx::ObjectId& m : e.second) {
            table.data.insert(table.data.end(), {0x06, 0x07, 0x08, 0x09, 0x0A});
            AppendId(table.data, m);
        }
    }
    table.data.insert(table.data.end(), {0xEE, 0xEE});  // bytes after the entries stay behind them
    return table;
}

inline BuildBlock GroupBlock(const std::string& name, const std::vector<uint16_t>& indices, const std::string& tag) {
    BuildBlock group{Ptx::kTrackGroupType, tag, Ptx::LengthPrefixed(name), {}, {}};
    group.data.insert(group.data.end(), {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27});
    Ptx::AppendU32(group.data, static_cast<uint32_t>(indices.size()));
    for (uint16_t i : indices) Ptx::AppendU16(group.data, i);
    group.data.insert(group.data.end(), {0x31, 0x32});
    return group;
}

// A marker record for n tracks: n per-track bytes, n marker rows (the last
// the 10-byte closing row), then a child of another type.
struct MarkerShape {
    uint32_t countAt = UINT32_MAX;       // UINT32_MAX: n
    uint32_t countBefore = UINT32_MAX;   // the copy directly before the first child
    uint32_t leadMark = 0xFFFFFFFFu;
    uint32_t closingSize = 10;
    bool otherChildFirst = false;
    bool otherChild = true;
    uint32_t perTrackBytes = UINT32_MAX;  // UINT32_MAX: n
    uint32_t furtherBytes = 3;
};

inline BuildBlock MarkerRecordBlock(uint32_t n, const std::string& tag, const MarkerShape& shape = {}) {
    BuildBlock record{Ptx::kMarkerRecordType, tag, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46}, {}, {}};
    const std::vector<uint8_t> name = Ptx::LengthPrefixed("Markers");
    record.data.insert(record.data.end(), name.begin(), name.end());
    record.data.insert(record.data.end(), 62, 0x4D);
    Ptx::AppendU32(record.data, shape.leadMark);
    Ptx::AppendU32(record.data, shape.countAt == UINT32_MAX ? n : shape.countAt);
    record.data.insert(record.data.end(), shape.perTrackBytes == UINT32_MAX ? n : shape.perTrackBytes, 0x01);
    const std::vector<uint8_t> further{0x71, 0x72, 0x73, 0x74};
    record.data.insert(record.data.end(), further.begin(), further.begin() + shape.furtherBytes);
    Ptx::AppendU32(record.data, shape.countBefore == UINT32_MAX ? n : shape.countBefore);
    BuildBlock other{0x2508, tag + ".other", {0x44, 0x44, 0x44}, {}, {}};
    if (shape.otherChildFirst) record.children.push_back(other);
    for (uint32_t i = 0; i < n; ++i) {
        BuildBlock row{Ptx::kMarkerRowType, tag + ".row" + std::to_string(i), {}, {}, {}};
        if (i + 1 < n) row.data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, static_cast<uint8_t>(i), 0x08, 0x09, 0x0B};
        else row.data = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
        if (i + 1 == n && shape.closingSize != 10) row.data.resize(shape.closingSize - 2, 0x00);
        record.children.push_back(row);
    }
    if (!shape.otherChildFirst && shape.otherChild) record.children.push_back(other);
    return record;
}

// An edit window row list: the head, the row count and one row per key.
inline BuildBlock EditWindowRowsBlock(const std::vector<uint16_t>& keys, const std::string& tag) {
    BuildBlock list{Ptx::kEditWindowRowListType, tag, {0x51, 0x52}, {}, {}};
    BuildBlock head{Ptx::kRowListHeadType, tag + ".head", {0x53, 0x54, 0x55}, {}, {}};
    Ptx::AppendU32(head.after, static_cast<uint32_t>(keys.size()));
    list.children.push_back(head);
    for (size_t i = 0; i < keys.size(); ++i) {
        BuildBlock row{Ptx::kEditWindowRowType, tag + ".row" + std::to_string(i), {}, {}, {}};
        Ptx::AppendU16(row.data, keys[i]);
        row.data.insert(row.data.end(), {0x61, static_cast<uint8_t>(0x30 + i), 0x63, 0x64});
        list.children.push_back(row);
    }
    list.children.back().after.insert(list.children.back().after.end(), {0x77, 0x78});
    return list;
}

inline BuildBlock Enclosed(uint16_t contentType, BuildBlock inner, const std::string& tag) {
    return BuildBlock{contentType, tag, {0x01, 0x02}, {std::move(inner)}, {}};
}

}  // namespace PtxTest

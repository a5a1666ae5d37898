#include "protools/gen/ProToolsDonors.h"

#include "protools/PtxClipEq.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

namespace PtxBuild {

namespace {

using ByteList = std::vector<uint8_t>;

// Object IDs: u32 stamp and u32 random part, 42 before every reference.
constexpr uint32_t kDonorIdStamp = 0xC7D3E1B2u;
constexpr uint32_t kDonorIdRandomBase = 0x3B1D4C00u;
constexpr uint32_t kObjectIdTag = 42;
constexpr uint8_t kDonorSessionId[8] = {0xC7, 0xD3, 0xE1, 0xB2, 0x61, 0x2E, 0x9C, 0x47};
constexpr uint32_t kDonorRate = 48000;
constexpr uint32_t kSessionInfoTexts = 10;
// The descriptor's third child begins at block byte 62; its body runs from
// byte 71 to the UMID's end at byte 306.
constexpr size_t kDescriptorOriginAt = 71;
constexpr size_t kDescriptorOriginBytes = 306 - kDescriptorOriginAt;
constexpr uint16_t kNoColour = 0xFFFE;
// A track subtree's first block, and where an element pool's numbers begin.
constexpr uint16_t kSubtreeLeadType = 0x2616;
constexpr size_t kPoolNumbersAt = 43;
constexpr uint32_t kFirstDonorPoolNumber = 0x100;

ByteList DonorU16(uint32_t v) {
    ByteList out;
    Ptx::AppendU16(out, static_cast<uint16_t>(v));
    return out;
}
ByteList DonorU32(uint32_t v) {
    ByteList out;
    Ptx::AppendU32(out, v);
    return out;
}
ByteList DonorU64(uint64_t v) {
    ByteList out;
    Ptx::AppendLe(out, v, 8);
    return out;
}
ByteList DonorText(const std::string& s) { return Ptx::LengthPrefixed(s); }
ByteList DonorFill(size_t n, uint8_t v = 0) { return ByteList(n, v); }
ByteList DonorJoin(std::initializer_list<ByteList> parts) {
    ByteList out;
    for (const ByteList& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
ByteList DonorRawText(const std::string& s) { return ByteList(s.begin(), s.end()); }

// The block type a Pro Tools 12 session gives each record (one per content
// type); records it does not show keep the builder's default.
uint16_t RealBlockType(uint16_t contentType) {
    static const std::map<uint16_t, uint16_t> types{
        {0x0003, 0x04}, {0x0F3C, 0x01}, {0x0F3D, 0x01}, {0x1001, 0x02}, {0x1003, 0x07}, {0x1004, 0x02},
        {0x1014, 0x06}, {0x1015, 0x01}, {0x1028, 0x09}, {0x1033, 0x02}, {0x103A, 0x01}, {0x104F, 0x0A},
        {0x1050, 0x02}, {0x1052, 0x03}, {0x1054, 0x01}, {0x200B, 0x09}, {0x2011, 0x02}, {0x2015, 0x10},
        {0x201F, 0x05}, {0x2025, 0x04}, {0x2028, 0x03}, {0x202A, 0x05}, {0x2030, 0x04}, {0x2038, 0x01},
        {0x204B, 0x11}, {0x204D, 0x04}, {0x2066, 0x02}, {0x2067, 0x09}, {0x206E, 0x04}, {0x207B, 0x02},
        {0x2106, 0x1E}, {0x2107, 0x05}, {0x210B, 0x01}, {0x210C, 0x01}, {0x2434, 0x01}, {0x2519, 0x07},
        {0x251A, 0x06}, {0x2530, 0x01}, {0x2580, 0x03}, {0x2581, 0x02}, {0x2587, 0x01}, {0x2589, 0x05},
        {0x258A, 0x01}, {0x2619, 0x07}, {0x261B, 0x07}, {0x261C, 0x02}, {0x2624, 0x01}, {0x2628, 0x02},
        {0x2629, 0x05}, {0x262A, 0x01}, {0x2630, 0x01}, {0x2637, 0x01}, {0x4400, 0x02}, {0x4403, 0x01}};
    const auto it = types.find(contentType);
    return it == types.end() ? kDefaultBlockType : it->second;
}

BuildBlock DonorBlock(uint16_t type, const std::string& tag, ByteList data, std::vector<BuildBlock> children = {},
                      ByteList after = {}) {
    BuildBlock b;
    b.blockType = RealBlockType(type);
    b.contentType = type;
    b.tag = tag;
    b.data = std::move(data);
    b.children = std::move(children);
    b.after = std::move(after);
    return b;
}

ByteList TrackIdRef(size_t track, bool plusOne = false) {
    return DonorJoin({DonorU32(kObjectIdTag), DonorTrackId(track, plusOne)});
}

// Volume, folder, then what follows the list in each path record.
ByteList DonorPathList() {
    return DonorJoin({DonorU32(2), DonorText(kDonorVolumeName), DonorText(kDonorFolder)});
}

// The session-info block that opens a Pro Tools 12 session at byte 31: the
// session ID, ten info texts (the count is what readers take the version
// from: 10 for version 12), the session's path and file name, the ID again.
BuildBlock SessionInfoBlock(const std::string& sessionFile) {
    const ByteList sessionId(std::begin(kDonorSessionId), std::end(kDonorSessionId));
    ByteList infos = DonorU32(kSessionInfoTexts);
    for (uint32_t i = 0; i < kSessionInfoTexts; ++i) infos = DonorJoin({infos, DonorU32(0)});
    return DonorBlock(0x2067, "sessionPath",
                      DonorJoin({DonorU32(0), DonorU32(kObjectIdTag), sessionId, DonorFill(2), infos, DonorU32(0),
                                 DonorPathList(), DonorText(sessionFile), DonorFill(24), DonorU32(kObjectIdTag),
                                 sessionId, {0, 0, 0, 0, 1, 1, 3, 0, 1, 1, 0, 1, 1, 1, 1}}));
}

// The bounce folder every donor carries.
void AddPathRecords(BuildSession& spec) {
    spec.blocks.push_back(DonorBlock(0x204B, "bounceFolder",
                                     DonorJoin({DonorFill(2), DonorPathList(), DonorText("Bounced Files")})));
}

// The creator record, last before the index as Pro Tools writes it: the
// product, the version in binary (12, 8, 3) and as text, the platform.
void AddCreator(BuildSession& spec) {
    // The creator names whatever made the donor; the writer rewrites it.
    spec.blocks.push_back(DonorBlock(
        0x0003, "creator",
        DonorJoin({DonorFill(1), DonorText("QX Donor Maker"), DonorU32(3), DonorU32(12), DonorU32(8), DonorU32(3),
                   DonorText("12.8.3"), {1}, DonorText("Release"), {0}, DonorText("Pro Tools Session File"), {6}, {0},
                   DonorText("MacOS"), DonorU32(0), DonorU32(5)})));
}

// Head of a session: creator, rate and view records, the start record and
// the timecode texts.
void AddSessionHead(BuildSession& spec, const std::string& sessionFile) {
    spec.blocks.push_back(SessionInfoBlock(sessionFile));
    // The rate record with the path of the I/O settings it was saved with.
    ByteList settings = DonorU32(5);
    for (const char* text : {"System", "Avid", "Pro Tools", "IO Settings", "Last Used.pio"})
        settings = DonorJoin({settings, DonorText(text)});
    spec.blocks.push_back(DonorBlock(0x1028, "rate", DonorJoin({{4, 0x18}, DonorU32(kDonorRate), DonorFill(4), {0, 1},
                                                                settings, {0, 0, 0, 0, 1, 2, 2, 0, 0, 0x18, 0, 0, 0, 0}})));
    spec.blocks.push_back(
        DonorBlock(0x2025, "view1", DonorJoin({{0}, DonorU64(kDonorRate * 10ULL), {0}, DonorU64(kDonorRate * 60ULL)})));
    spec.blocks.push_back(DonorBlock(0x206E, "view2", DonorJoin({DonorFill(12), DonorU64(kDonorRate * 60ULL)})));
    spec.blocks.push_back(DonorBlock(
        0x2028, "rateDependent", DonorJoin({DonorFill(85), [] {
                                                ByteList out(8);
                                                const double rate = kDonorRate;
                                                std::memcpy(out.data(), &rate, 8);
                                                return out;
                                            }(), DonorFill(4)})));
    // Start record: 01:00:00:00 at 25 fps (rate code 2), start frame 90000.
    const ByteList tc = DonorRawText("01:00:00:00");
    spec.blocks.push_back(DonorBlock(
        0x204D, "start",
        DonorJoin({DonorU32(2), DonorFill(5), DonorU32(90000), DonorFill(8), DonorU32(2), DonorU32(11), tc, DonorU32(2),
                   DonorU32(90000), DonorU32(2), DonorU32(11), tc})));
    // The drop-frame display texts (HH:MM:SS:FF.ss), two each.
    const ByteList tc14 = DonorJoin({DonorU32(14), DonorRawText("01:00:00:00.00")});
    spec.blocks.push_back(DonorBlock(0x2066, "tcDisplay", DonorJoin({DonorFill(2), tc14, DonorFill(2), tc14})));
    spec.blocks.push_back(DonorBlock(0x2530, "tcCounter", DonorJoin({DonorFill(2), tc14, DonorFill(2), tc14})));
    // The timecode format with the start's text, which drop frame rewrites too.
    spec.blocks.push_back(DonorBlock(0x207B, "tcFormat", DonorFill(2),
                                     {DonorBlock(0x4530, "tcText", DonorJoin({DonorText("01:00:00:00"), DonorFill(4)}))}));
}

// The track lists of a session with these tracks (none for the base).
void AddTrackLists(BuildSession& spec, const std::vector<DonorTrack>& tracks) {
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    // Track list: 10 carried bytes, A = 1 u16, the count, the entries.
    ByteList list = DonorJoin({DonorFill(10), DonorU32(1), DonorU16(1), DonorU32(n)});
    if (n == 0) list = DonorJoin({list, DonorU32(0)});
    for (uint32_t i = 0; i < n; ++i)
        list = DonorJoin({list, DonorU16(tracks[i].kind), DonorText(tracks[i].name), DonorFill(6), TrackIdRef(i),
                          DonorU16(i + 1), {0}});
    std::vector<BuildBlock> rows;
    for (int group = 0; group < 2; ++group)
        for (uint32_t i = 0; i < n; ++i) {
            BuildBlock row = DonorBlock(0x251A, "row" + std::to_string(group) + "." + std::to_string(i),
                                        DonorJoin({DonorFill(2), DonorText(tracks[i].name), TrackIdRef(i), DonorFill(4),
                                                   TrackIdRef(i), DonorU16(kNoColour)}));
            if (group == 0 && i + 1 == n) row.after = DonorU32(n);
            rows.push_back(row);
        }
    spec.blocks.push_back(DonorBlock(0x2519, "trackList", list, rows));

    // Track records and channel records: channel numbers run over the audio
    // tracks' channels in track order.
    std::vector<BuildBlock> records;
    std::vector<BuildBlock> channels;
    uint32_t channel = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (tracks[i].kind != 0) continue;
        const uint32_t k = static_cast<uint32_t>(tracks[i].channels);
        ByteList numbers16;
        ByteList numbers32;
        for (uint32_t c = 0; c < k; ++c) {
            numbers16 = DonorJoin({numbers16, DonorU16(channel + c)});
            numbers32 = DonorJoin({numbers32, DonorU32(channel + c)});
            channels.push_back(DonorBlock(0x1052, "channel" + std::to_string(i) + "." + std::to_string(c),
                                          DonorJoin({DonorText(tracks[i].name), DonorU32(0), DonorU16(1)})));
        }
        records.push_back(DonorBlock(0x1014, "record" + std::to_string(i),
                                     DonorJoin({DonorText(tracks[i].name), {0}, DonorU32(k), numbers16, DonorU32(0),
                                                TrackIdRef(i, true), DonorFill(3), DonorU32(0), numbers32, {0},
                                                DonorU32(0), {0}})));
        channel += k;
    }
    spec.blocks.push_back(DonorBlock(0x1015, "trackRecords", DonorU32(static_cast<uint32_t>(records.size())), records));
    spec.blocks.push_back(DonorBlock(0x1054, "channels", DonorU32(static_cast<uint32_t>(channels.size())), channels));

    // Playlists: one per track, named after it, holding its ID once.
    std::vector<BuildBlock> playlists;
    for (uint32_t i = 0; i < n; ++i)
        playlists.push_back(DonorBlock(0x210B, "playlist" + std::to_string(i),
                                       DonorJoin({DonorFill(4), DonorText(tracks[i].name), TrackIdRef(i)})));
    spec.blocks.push_back(DonorBlock(0x2107, "playlists", DonorJoin({DonorFill(9), DonorU32(n)}), playlists));

    // Track subtrees: the ID twice in the subtree and once in its name
    // holder. An audio subtree starts with a block whose trailing bytes say
    // which track record owns the playlist and carry the colour pattern; then
    // its element pool (ten pool numbers after 43 carried bytes). A folder
    // starts with a block carrying its two colour patterns. Both have the
    // track view record (flag after its first child, tail flag after its
    // last) and the name holder.
    std::vector<BuildBlock> subtrees;
    uint32_t pool = kFirstDonorPoolNumber;
    uint32_t recordOrdinal = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const bool audio = tracks[i].kind == 0;
        const std::string t = std::to_string(i);
        std::vector<BuildBlock> parts;
        if (audio) {
            const ByteList owner = DonorJoin({DonorU32(recordOrdinal), DonorU16(1), DonorU32(recordOrdinal),
                                              DonorU16(0xFFFF)});
            parts.push_back(DonorBlock(kSubtreeLeadType, "", DonorFill(2), {},
                                       DonorJoin({owner, {0, 0, 0, 1}, DonorU16(kNoColour), {1, 0x80, 0, 0, 0, 0}})));
            ++recordOrdinal;
            ByteList numbers = DonorFill(kPoolNumbersAt);
            for (uint32_t v = 0; v < 10; ++v) numbers = DonorJoin({numbers, DonorU32(pool + v)});
            pool += 10;
            parts.push_back(DonorBlock(0x261B, "pool" + t, DonorJoin({numbers, {0}})));
        } else {
            parts.push_back(DonorBlock(kSubtreeLeadType, "", DonorFill(2), {},
                                       DonorJoin({{0xE0, 0x3F, 0, 0}, DonorU16(kNoColour), {1, 0, 0x09, 0x3D},
                                                  {0x37, 0x20, 0, 0, 1, 0, 0, 0, 0, 0x5C}})));
        }
        parts.push_back(DonorBlock(
            0x2015, "view" + t, DonorFill(2),
            {DonorBlock(0x2038, "", DonorFill(4), {}, {0}), DonorBlock(0x2038, "", DonorFill(4)),
             DonorBlock(0x2434, "", DonorFill(4), {}, DonorU32(i + 1)), DonorBlock(0x2038, "", DonorFill(4)),
             DonorBlock(0x2580, "", DonorFill(4), {}, DonorJoin({DonorFill(4), DonorU32(0)}))}));
        parts.push_back(DonorBlock(0x2619, "name" + t, DonorJoin({DonorFill(2), DonorText(tracks[i].name), TrackIdRef(i)})));
        parts.push_back(DonorBlock(0x200B, "path" + t, DonorJoin({DonorFill(2), DonorPathList(), DonorU32(kDonorVolumeTag)})));
        subtrees.push_back(DonorBlock(audio ? 0x261C : 0x263B, "subtree" + t, DonorJoin({TrackIdRef(i), TrackIdRef(i)}),
                                      parts));
    }
    spec.blocks.push_back(DonorBlock(0x2624, "subtrees", DonorU32(n), subtrees));
}

// Folder table, the "<ALL>" group, the edit window rows.
void AddTrackWideRecords(BuildSession& spec, const std::vector<DonorTrack>& tracks) {
    const uint32_t n = static_cast<uint32_t>(tracks.size());
    spec.blocks.push_back(DonorBlock(0x210C, "folderTable", DonorU32(0)));
    ByteList members;
    for (uint32_t i = 0; i < n; ++i) members = DonorJoin({members, DonorU16(i)});
    spec.blocks.push_back(
        DonorBlock(0x202A, "allGroup", DonorJoin({DonorText("<ALL>"), DonorFill(7), DonorU32(n), members})));
    std::vector<BuildBlock> rows{DonorBlock(0x2581, "", DonorFill(4), {}, DonorU32(n))};
    for (uint32_t i = 0; i < n; ++i) rows.push_back(DonorBlock(0x2589, "editRow" + std::to_string(i),
                                                            DonorJoin({DonorU16(i), DonorFill(6)})));
    spec.blocks.push_back(DonorBlock(0x2587, "editWindow", DonorFill(2), {DonorBlock(0x258A, "editRows", {}, rows)}));
}

// The file, clip and clip-effects tables, the marker list, selection and flag.
void AddSessionTables(BuildSession& spec) {
    spec.blocks.push_back(
        DonorBlock(0x1004, "fileList", DonorU32(0), {DonorBlock(0x103A, "nodes", DonorU32(0))}));
    spec.blocks.push_back(DonorBlock(0x262A, "clipList", DonorU32(0)));
    spec.blocks.push_back(DonorBlock(0x0F3D, "volumes", DonorU32(0)));
    spec.blocks.push_back(DonorBlock(0x2630, "fadeList", DonorU32(0)));
    spec.blocks.push_back(DonorBlock(0x2637, "gainTable", DonorU32(0)));
    spec.blocks.push_back(DonorBlock(0x4400, "clipEffects", DonorJoin({DonorU32(0), DonorRawText("tSkC"), DonorU32(0)})));
    // The marker list ends four bytes after its count or its last marker.
    spec.blocks.push_back(DonorBlock(0x2030, "markerList", DonorJoin({DonorU32(0), DonorFill(4)})));
    // The selected marker's number; none is selected.
    spec.blocks.push_back(DonorBlock(0x201F, "markerSelection", {},
                                     {DonorBlock(0x2011, "", DonorFill(4), {}, DonorJoin({DonorFill(33), DonorU32(0xFFFFFFFF)}))}));
    spec.blocks.push_back(DonorBlock(0x251C, "markerFlag", DonorJoin({DonorFill(6), {0}, DonorFill(2)})));
}

// One-step list records: every list a track copy adds to has a queue.
constexpr uint16_t kQueuedListTypes[] = {0x2519, 0x1015, 0x1054, 0x2107, 0x2624, 0x0F3D};

void AddListIndex(BuildSession& spec, const std::vector<DonorTrack>& tracks) {
    const char* tags[] = {"trackList", "trackRecords", "channels", "playlists", "subtrees", "volumes"};
    std::vector<BuildRecord> lists;
    for (size_t i = 0; i < std::size(kQueuedListTypes); ++i)
        lists.push_back({{{kQueuedListTypes[i], "", 0, 0}}, {{tags[i]}}});
    // After the list itself, one entry per element a track owns in it: its
    // track record, each channel record, its playlist, its subtree.
    enum { kRecordsList = 1, kChannelsList = 2, kPlaylistsList = 3, kSubtreesList = 4 };
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string t = std::to_string(i);
        if (tracks[i].kind == 0) {
            lists[kRecordsList].entries.push_back({"record" + t});
            for (int c = 0; c < tracks[i].channels; ++c)
                lists[kChannelsList].entries.push_back({"channel" + t + "." + std::to_string(c)});
        }
        lists[kPlaylistsList].entries.push_back({"playlist" + t});
        lists[kSubtreesList].entries.push_back({"subtree" + t});
    }
    spec.index.insert(spec.index.end(), lists.begin(), lists.end());
    if (tracks.empty()) return;
    // Arrays over the tracks: the first rows and the second rows of the track
    // list, each entry one element per track, so a copied track takes its own
    // element into each entry. What only an audio track owns (its view record
    // and element pool) is a per-track record under its subtree's entry: an
    // array of the audio tracks alone would be missing from a session whose
    // tracks so far are folders, and the copy would find no array to join.
    BuildRecord rows{{{0x2519, "", 0, 0}, {0x251A, "trackList", 1, 0}}, {{}, {}}};
    for (size_t i = 0; i < tracks.size(); ++i) {
        const std::string t = std::to_string(i);
        rows.entries[0].push_back("row0." + t);
        rows.entries[1].push_back("row1." + t);
    }
    spec.index.push_back(rows);
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].kind != 0) continue;
        const std::string t = std::to_string(i);
        const uint32_t subtreeEntry = static_cast<uint32_t>(i + 1);  // entry 0 names the list itself
        spec.index.push_back({{{0x2624, "", 1, subtreeEntry}, {0x261C, "subtrees", 0, 0}}, {{"view" + t}, {"pool" + t}}});
    }
}

BuildSession BaseOf(uint8_t cipher, uint8_t key, const std::string& sessionFile,
                    const std::vector<DonorTrack>& tracks) {
    BuildSession spec;
    spec.cipher = cipher;
    spec.keyByte = key;
    AddSessionHead(spec, sessionFile);
    AddTrackLists(spec, tracks);
    AddTrackWideRecords(spec, tracks);
    AddSessionTables(spec);
    AddPathRecords(spec);
    AddCreator(spec);
    AddListIndex(spec, tracks);
    return spec;
}

BuildBlock* TopTagged(BuildSession& spec, const std::string& tag) {
    for (BuildBlock& b : spec.blocks)
        if (b.tag == tag) return &b;
    return nullptr;
}

}  // namespace

const std::vector<DonorTrack>& DonorTracks() {
    static const std::vector<DonorTrack> tracks{
        {"Audio 1", 0, 1}, {"Audio 2", 0, 2}, {"Audio 6", 0, 6}, {"Audio 12", 0, 8}, {"Folder 1", 11, 0}};
    return tracks;
}

std::vector<uint8_t> DonorTrackId(size_t track, bool plusOne) {
    return DonorJoin({DonorU32(kDonorIdStamp),
                      DonorU32(kDonorIdRandomBase + static_cast<uint32_t>(track) * 2 + (plusOne ? 1 : 0))});
}

BuildSession SessionDonorSpec() { return BaseOf(Ptx::kCipherByPage, 0x3b, "QX Session.ptx", {}); }

BuildSession TracksDonorSpec() { return BaseOf(Ptx::kCipherByByte, 0x47, "QX Tracks.ptx", DonorTracks()); }

BuildSession PartsDonorSpec() {
    BuildSession spec = BaseOf(Ptx::kCipherByPage, 0x29, "QX Parts.ptx", {});
    // One mono 24-bit 48 kHz file with its UMID, one volume, the whole-file
    // clip named after its stem and a sub-clip.
    const std::string fileName = "QX Donor.wav";
    const uint32_t frames = kDonorRate * 2;
    const ByteList umid = DonorJoin({{0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0F, 0x10, 0x13, 0, 0, 0},
                                     {0x71, 0x62, 0x53, 0x44, 0x35, 0x26, 0x17, 0x08, 0x19, 0x2A, 0x3B, 0x4C, 0x5D, 0x6E,
                                      0x7F, 0x80}});
    // The descriptor as Pro Tools 12 keeps it: the file's node number, its
    // format child (rate, channels, bits, length, format 3 for WAV, file ID),
    // an empty child, and the child with the byte order, where the audio
    // starts, an ID and the UMID.
    const BuildBlock format = DonorBlock(
        0x1001, "", DonorJoin({DonorU32(kDonorRate), {1, 24}, DonorU32(frames), DonorU32(0), DonorU32(3), {0},
                               DonorU32(kObjectIdTag), ByteList(umid.begin() + 16, umid.begin() + 24)}));
    ByteList origin = DonorFill(kDescriptorOriginBytes, 0);
    auto put = [&origin](size_t blockByte, const ByteList& bytes) {
        std::copy(bytes.begin(), bytes.end(), origin.begin() + (blockByte - kDescriptorOriginAt));
    };
    put(108, {1});  // a WAV: little-endian
    put(110, DonorU32(44));
    put(199, ByteList{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x12, 0x34});
    put(274, umid);
    const BuildBlock descriptor = DonorBlock(
        0x1003, "file0", DonorU32(1), {format, DonorBlock(0x1033, "", {}), DonorBlock(0x2106, "", origin, {}, DonorFill(4))});
    BuildBlock* files = TopTagged(spec, "fileList");
    files->data = DonorU32(1);
    // The file tree as a session keeps it: its Audio Files folder (inside the
    // session's folder), the file, the volume, the folder chain.
    ByteList nodes = DonorJoin({DonorU32(4), {1}, DonorU32(3), DonorText("Audio Files"), DonorFill(4),
                                {2}, DonorU32(0), DonorText(fileName), DonorRawText("EVAW"),
                                {0}, DonorU32(0xFFFFFFFF), DonorText(kDonorVolumeName), DonorU32(kDonorVolumeTag),
                                {1}, DonorU32(2), DonorText(kDonorFolder), DonorFill(4)});
    files->children = {DonorBlock(0x103A, "nodes", nodes), descriptor};
    BuildBlock* volumes = TopTagged(spec, "volumes");
    volumes->data = DonorU32(1);
    volumes->children = {DonorBlock(0x0F3C, "volume0", DonorJoin({DonorText(kDonorVolumeLabel), DonorU32(kDonorVolumeTag),
                                                                DonorText(kDonorVolumeName)}))};
    // Clips: the whole-file clip, then a sub-clip of frames/4 .. frames/2.
    // Each name record ends with the gain-line slot (none) and the clip ID;
    // the clip holds the ID once more, its clip-effects link (the default
    // entry) before its 0x4403 child, and its object number and file index.
    auto clip = [&](const std::string& name, const ByteList& geometry, uint8_t idSeed, uint16_t number) {
        ByteList clipId;
        for (int i = 0; i < 16; ++i) clipId.push_back(static_cast<uint8_t>(idSeed + i));
        BuildBlock nameRecord =
            DonorBlock(0x2628, "", DonorJoin({DonorText(name), geometry, DonorU32(0xFFFFFFFF), DonorU16(0), clipId}));
        nameRecord.after = DonorJoin({DonorU32(0), clipId, {0xFF}, DonorFill(17), DonorU64(Ptx::DefaultClipEffectsId)});
        BuildBlock effects = DonorBlock(0x4403, "", DonorFill(4));
        effects.after = DonorJoin({DonorU32(kObjectIdTag), DonorFill(4), DonorU16(number), DonorFill(3), DonorU32(0),
                                   DonorFill(4)});
        return DonorBlock(0x2629, "clip" + std::to_string(number), {}, {nameRecord, effects});
    };
    const ByteList wholeGeometry = DonorJoin({{0, 0, 0x30, 0, 0}, {static_cast<uint8_t>(frames), static_cast<uint8_t>(frames >> 8),
                                                               static_cast<uint8_t>(frames >> 16)}});
    // Start and length 24000 (two bytes each), the fields, eight 0xFF.
    const ByteList start16 = DonorU16(frames / 4);
    const ByteList subGeometry = DonorJoin({{1, 0x20, 0x20, 0x22, 8}, start16, start16, start16, start16, DonorFill(8, 0xFF)});
    BuildBlock* clips = TopTagged(spec, "clipList");
    clips->data = DonorU32(2);
    clips->children = {clip("QX Donor", wholeGeometry, 0x31, 1), clip("QX Donor-01", subGeometry, 0x61, 2)};
    // Fades of kinds 1 to 3 (anchor and length of 0 bytes, then kind and
    // slope) and the default clip-effects entry.
    BuildBlock* fades = TopTagged(spec, "fadeList");
    fades->data = DonorU32(3);
    for (uint8_t kind = 1; kind <= 3; ++kind)
        fades->children.push_back(DonorBlock(0x262F, "fade" + std::to_string(kind),
                                             DonorJoin({DonorFill(5), {0}, {0x10, 0}, {kind},
                                                        {static_cast<uint8_t>(kind == 2 ? 2 : 1)}, DonorFill(6)})));
    // The default equaliser: every parameter at the value its default setting
    // maps to, so an entry of default settings equals this one.
    ByteList params;
    const Ptx::ClipEqSettings eq;
    std::vector<std::pair<std::string, double>> values;
    const char* bands[4] = {"Low", "Low-Mid", "High-Mid", "High"};
    for (size_t b = 0; b < 4; ++b) {
        const std::string prefix = std::string("EQ ") + bands[b];
        values.push_back({prefix + " Gain", Ptx::EqGainToUnit(eq.bands[b].gainDb)});
        values.push_back({prefix + " Frequency", Ptx::EqFrequencyToUnit(eq.bands[b].frequency)});
        values.push_back({prefix + " Q", Ptx::EqQToUnit(eq.bands[b].q)});
    }
    values.push_back({"Filter 1 In/Out", 0.0});
    values.push_back({"Filter 1 Frequency", Ptx::EqFrequencyToUnit(eq.filter1Frequency)});
    values.push_back({"Filter 2 In/Out", 0.0});
    values.push_back({"Filter 2 Frequency", Ptx::EqFrequencyToUnit(eq.filter2Frequency)});
    for (const auto& [name, value] : values) {
        ByteList v(8);
        std::memcpy(v.data(), &value, 8);
        params = DonorJoin({params, DonorU32(0x00017870), DonorU32(static_cast<uint32_t>(name.size() + 12)), DonorText(name), v});
    }
    const ByteList payloadBody = DonorJoin({DonorFill(8), params});
    const ByteList entry = DonorJoin({DonorU64(Ptx::DefaultClipEffectsId), DonorRawText("tSkC"),
                                      DonorU32(static_cast<uint32_t>(payloadBody.size())), payloadBody});
    TopTagged(spec, "clipEffects")->data = DonorJoin({DonorU32(1), entry, DonorRawText("tSkC"), DonorU32(0)});
    // One track channel with a clip placement and a fade placement, laid out
    // as Pro Tools 12 lays its placements: the record opens the placement and
    // is followed by the placement's kind, which readers find 53 bytes after
    // the placement's marker, and a 1.
    BuildBlock* channels = TopTagged(spec, "channels");
    channels->data = DonorU32(1);
    auto placement = [](uint8_t kind, uint32_t index, uint8_t objectKind, uint16_t colour) {
        ByteList record = DonorJoin({DonorU16(0), DonorU32(index), {0}, DonorU64(0), {objectKind}, DonorU16(colour),
                                     DonorFill(4), DonorFill(8, 0xFF), DonorFill(5)});
        return DonorBlock(0x1050, "", {}, {DonorBlock(0x104F, "", record, {}, {kind, 1})});
    };
    channels->children = {DonorBlock(0x1052, "partsChannel", DonorJoin({DonorText("Audio 1"), DonorU32(2)}),
                                     {placement(0, 0, 3, kNoColour), placement(1, 0, 1, kNoColour)})};
    return spec;
}

BuildSession MarkersDonorSpec() {
    BuildSession spec = BaseOf(Ptx::kCipherByByte, 0x53, "QX Markers.ptx", {});
    // One marker whose record has a child, the 0xFF guards before it and the
    // identifier room.
    const std::string name = "Marker 1";
    const uint32_t f = static_cast<uint32_t>(name.size());
    ByteList body = DonorJoin({DonorFill(4), DonorU16(1), DonorU32(f), DonorRawText(name), DonorFill(62),
                               DonorU32(0xFFFFFFFF), DonorU32(0)});
    // Then the guards: first child - 30 and - 29 are 0xFF, a 16-byte
    // identifier at - 28, twelve 0xFF before the child.
    body = DonorJoin({body, {0xFF, 0xFF},
                      {0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x1F, 0x2E},
                      DonorFill(12, 0xFF)});
    BuildBlock marker = DonorBlock(0x2077, "marker0", body, {DonorBlock(0x2506, "", DonorJoin({DonorFill(4, 0xFF), DonorFill(4)}))});
    BuildBlock* list = TopTagged(spec, "markerList");
    list->data = DonorU32(1);
    list->children = {marker};
    list->children.back().after = DonorFill(4);
    return spec;
}

std::vector<NamedDonor> BuildShippedDonors() {
    return {{Ptx::kDonorSession, BuildPtxSession(SessionDonorSpec())},
            {Ptx::kDonorTracks, BuildPtxSession(TracksDonorSpec())},
            {Ptx::kDonorParts, BuildPtxSession(PartsDonorSpec())},
            {Ptx::kDonorMarkers, BuildPtxSession(MarkersDonorSpec())}};
}

Ptx::DonorRow DonorRowOf(const NamedDonor& donor) {
    return {donor.name, donor.built.plain.size(), Ptx::DonorDigest(donor.built.plain)};
}

std::string DonorTableSource(const std::vector<Ptx::DonorRow>& rows) {
    std::string out =
        "// Written by the donor generator at build time from the donors it wrote\n"
        "// beside the program; not edited by hand.\n"
        "#include \"protools/PtxDonor.h\"\n\n"
        "namespace Ptx {\n\n"
        "const std::vector<DonorRow>& ShippedDonorTable() {\n"
        "    static const std::vector<DonorRow> table{\n";
    for (const Ptx::DonorRow& row : rows) {
        char line[256];
        std::snprintf(line, sizeof(line), "        {\"%s\", %" PRIu64 "u, 0x%016" PRIx64 "u},\n", row.name.c_str(),
                      row.length, row.digest);
        out += line;
    }
    out += "    };\n    return table;\n}\n\n}  // namespace Ptx\n";
    return out;
}

}  // namespace PtxBuild

/*
 * Checks the functions that make a session's per-track listings take in one more track: the folder
 * table, the "<ALL>" groups, the marker records and the edit window rows. Each test builds a small
 * session from block descriptions, lets an extension append splices to a shared TrackAddition,
 * then applies them and compares bytes in the new image. An extension only plans the edit, so
 * offsets taken before Apply() refer to the old image. Refusal tables check the error text as
 * well, and mostly that no splice is left behind by a failed call.
 */
#include "protools/PtxTrackListings.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/protools/PtxTestSessions.h"
#include "tests/protools/PtxTrackSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::FolderEntry;
using PtxTest::TestObjectId;
using PtxTest::TrackSpec;

// Kept apart from the ids 1, 2, 3 and on that Tracks() hands out, and from the 30 used for an
// unrelated folder, so a match in the image can only be the new track.
const Ptx::ObjectId kNewId = TestObjectId(20);

// One built session with the edit pending on it. The offsets in built belong to the unedited
// image, and at() carries them over the edit, so a test can name a block by its tag both before
// and after Apply().
struct Listed {
    PtxTest::BuiltSession built;
    Ptx::File f;
    Ptx::TrackAddition add;

    Listed(const std::vector<TrackSpec>& tracks, const std::vector<BuildBlock>& records,
           const std::string& folderName = "") {
        PtxTest::BuildSession spec;
        spec.blocks = {PtxTest::TrackListBlock(tracks)};
        spec.blocks.insert(spec.blocks.end(), records.begin(), records.end());
        built = PtxTest::BuildPtxSession(spec);
        f = PtxTest::SessionFrom(built);
        const Ptx::Block* list = Ptx::TopBlockOfType(f, Ptx::kTrackListType);
        // The track list is read back from the image, so the extensions see the count and order
        // the file really holds. EXPECT is used because the ASSERT macros return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(list && Ptx::ReadTrackList(f, *list, add.sessionTracks));
        add.newId = kNewId;
        add.folderName = folderName;
    }
    // Empty until Apply() succeeds, so at() passes through no splice before the edit and through
    // all of them after it.
    std::vector<Ptx::Splice> applied;

    // Where a tagged block is now, after any applied edit.
    uint32_t at(const std::string& tag) const { return Ptx::SplicedOffset(applied, built.at.at(tag)); }
    // The tag must still mark the start of a block, as the result is dereferenced unchecked. The
    // reference points into the tree of f, so a block needed across Apply() has to be copied
    // first.
    const Ptx::Block& block(const std::string& tag) const { return *Ptx::FindBlock(f.blocks, at(tag)); }
    // Image offset of byte k behind the block's header.
    uint32_t body(const std::string& tag, uint32_t k) const { return at(tag) + Ptx::kBlockHeaderBytes + k; }
    // Applies what the extensions appended and checks the result is one whole tree.
    void Apply() {
        // A failed ASSERT leaves Apply() only, not the calling test, and applied then stays empty.
        ASSERT_TRUE(Ptx::ApplySplices(f, add.splices, add.newBlocks)) << f.error;
        applied = add.splices;
        // The tree kept up to date by the splices must equal a tree parsed afresh from the new
        // bytes. This catches a parent block whose size was not raised along with its contents.
        EXPECT_EQ(PtxTest::TreeText(f.blocks), PtxTest::TreeText(Ptx::ParseBlockTree(f.image)));
    }
    // The range at to at + n must lie inside the image, since nothing here checks it.
    std::vector<uint8_t> Bytes(uint32_t at, size_t n) const {
        return std::vector<uint8_t>(f.image.begin() + at, f.image.begin() + at + n);
    }
};

std::vector<TrackSpec> Tracks(std::initializer_list<std::pair<uint16_t, const char*>> kindsAndNames) {
    std::vector<TrackSpec> out;
    // Ids count up from 1 in list order, so track i has TestObjectId(i + 1).
    uint8_t seed = 1;
    for (const auto& [kind, name] : kindsAndNames) out.push_back({kind, name, TestObjectId(seed++)});
    return out;
}

std::vector<uint8_t> IdRun(uint8_t lead, const Ptx::ObjectId& id) {
    // Five lead bytes and a 12-byte id make the 17 bytes that both an entry's head and a member
    // start with or consist of.
    std::vector<uint8_t> out(5, lead);
    PtxTest::AppendId(out, id);
    return out;
}

// The donor: the five-track list and its edit window rows with the keys given.
Ptx::File Donor(const std::vector<uint16_t>& keys) {
    PtxTest::BuildSession spec;
    spec.blocks = {PtxTest::TrackListBlock(PtxTest::FiveTracks()), PtxTest::EditWindowRowsBlock(keys, "rows")};
    return PtxTest::SessionFrom(PtxTest::BuildPtxSession(spec));
}

// ---- folder table ----

TEST(PtxTrackListingsTest, FolderWithoutEntryGetsOneAtTheTableEnd) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}, {11, "Folder 1"}});
    const Ptx::ObjectId other = TestObjectId(30);
    Listed s(tracks, {PtxTest::FolderTableBlock({{other, {tracks[0].id}}})}, "Folder 1");
    const uint32_t oldSize = s.block("folders").size;
    // Four bytes of entry count, 21 for the entry's head (17 of id run, 4 of member count) and 17
    // for its one member put the end of the entries at 42. The new bytes are inserted there, so
    // after the edit this old offset is where they begin.
    const uint32_t entriesEnd = s.body("folders", 4 + 21 + 17);
    ASSERT_TRUE(Ptx::ExtendFolderTable(s.f, s.add)) << s.f.error;
    // One splice raises the entry count and one inserts the entry. Entries are plain bytes, so no
    // block is added.
    EXPECT_EQ(s.add.splices.size(), 2u);
    EXPECT_EQ(s.add.newBlocks, 0);
    s.Apply();
    EXPECT_EQ(s.block("folders").size, oldSize + 38);
    EXPECT_EQ(Ptx::ReadU32(s.f.image, s.body("folders", 0)), 2u);
    // A new entry is the folder's id run, a member count of 1 and the new track's id run: 17 + 4 +
    // 17 = 38 bytes.
    std::vector<uint8_t> entry = IdRun(0, tracks[2].id);
    Ptx::AppendU32(entry, 1);
    const std::vector<uint8_t> member = IdRun(0, kNewId);
    entry.insert(entry.end(), member.begin(), member.end());
    ASSERT_EQ(entry.size(), 38u);
    EXPECT_EQ(s.Bytes(entriesEnd, 38), entry);
    // The bytes behind the last entry must be pushed back, not overwritten.
    EXPECT_EQ(s.Bytes(entriesEnd + 38, 2), (std::vector<uint8_t>{0xEE, 0xEE}));
}

TEST(PtxTrackListingsTest, FolderWithEntryGainsAMemberAtTheEndOfItsMembers) {
    // A track of kind 2 can hold members just as kind 11 does, while kind 0 is refused as a folder
    // in the table below.
    const auto tracks = Tracks({{0, "Audio 1"}, {2, "Bus"}, {0, "Audio 2"}, {0, "Audio 3"}});
    const Ptx::ObjectId other = TestObjectId(30);
    Listed s(tracks, {PtxTest::FolderTableBlock({{tracks[1].id, {tracks[2].id, tracks[3].id}}, {other, {}}})}, "Bus");
    // The first entry ends at 4 + 21 + 2 * 17 = 59, which is also where the other folder's entry
    // starts. Inserting here puts the member in the first entry only if that entry's own count is
    // raised too.
    const uint32_t membersEnd = s.body("folders", 4 + 21 + 2 * 17);
    ASSERT_TRUE(Ptx::ExtendFolderTable(s.f, s.add)) << s.f.error;
    s.Apply();
    // The number of entries stays 2; only the member count at 4 + 17 goes from 2 to 3.
    EXPECT_EQ(Ptx::ReadU32(s.f.image, s.body("folders", 0)), 2u);
    EXPECT_EQ(Ptx::ReadU32(s.f.image, s.body("folders", 4 + 17)), 3u);
    EXPECT_EQ(s.Bytes(membersEnd, 17), IdRun(0, kNewId));
    // The entry that follows must arrive whole, 17 bytes further on, with its own lead bytes and
    // its member count of 0.
    std::vector<uint8_t> next{0x01, 0x02, 0x03, 0x04, 0x05};
    PtxTest::AppendId(next, other);
    Ptx::AppendU32(next, 0);
    EXPECT_EQ(s.Bytes(membersEnd + 17, 21), next);
}

TEST(PtxTrackListingsTest, FolderTableRefusals) {
    // Both audio tracks stand after the folder, so a table has to list both as members for the
    // folder to count as the last thing in the session. Listing only Audio 1 leaves Audio 2
    // outside behind it.
    const auto tracks = Tracks({{11, "Folder 1"}, {0, "Audio 1"}, {0, "Audio 2"}});
    struct Case {
        const char* what;
        std::vector<BuildBlock> records;
        std::string folder;
        std::string error;  // empty: passes
    };
    BuildBlock badTag = PtxTest::FolderTableBlock({{tracks[0].id, {tracks[1].id, tracks[2].id}}});
    // The second member starts at 4 + 21 + 17 = 42, and its id begins behind five lead bytes, at
    // 47.
    Ptx::PutU32(badTag.data, 4 + 21 + 17 + 5, 41);  // second member's tag
    BuildBlock countPastEnd = PtxTest::FolderTableBlock({{tracks[0].id, {tracks[1].id, tracks[2].id}}});
    // Two entries are claimed where one exists, so reading the second would run into the bytes
    // behind the entries.
    Ptx::PutU32(countPastEnd.data, 0, 2);
    BuildBlock withChild = PtxTest::FolderTableBlock({});
    withChild.children = {BuildBlock{0x3000, "", {1, 2}, {}, {}}};
    const std::vector<Case> cases{
        {"members follow it", {PtxTest::FolderTableBlock({{tracks[0].id, {tracks[1].id, tracks[2].id}}})},
         "Folder 1", ""},
        {"no folder: nothing to do", {}, "", ""},
        {"a track after it is not its member",
         {PtxTest::FolderTableBlock({{tracks[0].id, {tracks[1].id}}})}, "Folder 1",
         "the folder is not the last thing in the session"},
        {"it has no entry but tracks follow it", {PtxTest::FolderTableBlock({})}, "Folder 1",
         "the folder is not the last thing in the session"},
        {"an audio track's name", {PtxTest::FolderTableBlock({})}, "Audio 2", "no such folder"},
        {"an unknown name", {PtxTest::FolderTableBlock({})}, "Folder 2", "no such folder"},
        {"no folder table", {}, "Folder 1", "folder table not as expected"},
        {"a member tag is not 42", {badTag}, "Folder 1", "folder table not as expected"},
        {"more entries than the table holds", {countPastEnd}, "Folder 1", "folder table not as expected"},
        {"the table has a child", {withChild}, "Folder 1", "folder table not as expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listed s(tracks, c.records, c.folder);
        EXPECT_EQ(Ptx::ExtendFolderTable(s.f, s.add), c.error.empty());
        EXPECT_EQ(s.f.error, c.error);
        // Without a folder name the call succeeds and plans nothing, so there is no edit to apply;
        // that case joins the refusals in the check for empty splices.
        if (c.error.empty() && !c.folder.empty()) s.Apply();
        if (!c.error.empty() || c.folder.empty()) {
            EXPECT_TRUE(s.add.splices.empty());
        }
    }
}

// ---- "<ALL>" groups ----

TEST(PtxTrackListingsTest, EveryAllGroupIsExtended) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}, {0, "Audio 3"}});
    // The name must match in full, so "<ALL" is left alone. The second real group sits inside
    // another block, which shows that the search covers nested blocks and not just the top level.
    Listed s(tracks, {PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "all1"), PtxTest::GroupBlock("<ALL", {5}, "near"),
                      PtxTest::Enclosed(0x3000, PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "all2"), "holder"),
                      PtxTest::GroupBlock("Band", {1}, "band")});
    ASSERT_TRUE(Ptx::ExtendAllGroup(s.f, s.add)) << s.f.error;
    // Two for each of the two groups: the raised count and the new index.
    EXPECT_EQ(s.add.splices.size(), 4u);
    s.Apply();
    for (const char* tag : {"all1", "all2"}) {
        SCOPED_TRACE(tag);
        // The count lies behind the five-letter name at 16 and the 16-bit indices start at 20.
        // After 0, 1, 2 comes 3, the zero-based index of the new fourth track, and then the bytes
        // that followed the list before.
        EXPECT_EQ(Ptx::ReadU32(s.f.image, s.body(tag, 16)), 4u);
        EXPECT_EQ(s.Bytes(s.body(tag, 20), 10), (std::vector<uint8_t>{0, 0, 1, 0, 2, 0, 3, 0, 0x31, 0x32}));
    }
    // This name is one letter shorter, so its count lies one byte earlier, and it still says 1.
    EXPECT_EQ(Ptx::ReadU32(s.f.image, s.body("near", 15)), 1u);
}

TEST(PtxTrackListingsTest, AllGroupRefusals) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}, {0, "Audio 3"}});
    // A group must list all tracks in order, 0 to n - 1. One bad "<ALL>" group refuses the whole
    // step, and a good group met before it must not leave splices behind, or half an edit could be
    // applied.
    const std::vector<std::pair<const char*, std::vector<BuildBlock>>> cases{
        {"no group", {}},
        {"only other groups", {PtxTest::GroupBlock("Band", {0, 1, 2}, "g")}},
        {"listing 0, 2, 1", {PtxTest::GroupBlock("<ALL>", {0, 2, 1}, "g")}},
        {"a good one, then one of two tracks",
         {PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "g"), PtxTest::GroupBlock("<ALL>", {0, 1}, "h")}},
        {"a bad one, then a good one",
         {PtxTest::GroupBlock("<ALL>", {0, 1, 1}, "g"), PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "h")}},
    };
    for (const auto& [what, records] : cases) {
        SCOPED_TRACE(what);
        Listed s(tracks, records);
        EXPECT_FALSE(Ptx::ExtendAllGroup(s.f, s.add));
        EXPECT_EQ(s.f.error, "<ALL> group not as expected");
        EXPECT_TRUE(s.add.splices.empty());
    }
    // A count that claims more indices than the block holds.
    BuildBlock cut = PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "g");
    // Takes off the two bytes behind the list and half of the last 16-bit index, while the count
    // still says 3.
    cut.data.resize(cut.data.size() - 3);
    Listed s(tracks, {cut});
    EXPECT_FALSE(Ptx::ExtendAllGroup(s.f, s.add));
}

// ---- marker records ----

TEST(PtxTrackListingsTest, MarkerRecordGainsAByteBothCountsAndACopyOfItsLastRow) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}});
    Listed s(tracks, {PtxTest::MarkerRecordBlock(2, "m")});
    // A copy, because the sizes and children of the old record are needed after Apply() has
    // changed the tree.
    const Ptx::Block before = s.block("m");
    // Still valid after the edit, as everything inserted goes behind this count.
    const uint32_t countAt = s.body("m", 76 + 7);
    ASSERT_TRUE(Ptx::ExtendMarkerRecord(s.f, s.add)) << s.f.error;
    EXPECT_EQ(s.add.newBlocks, 1);
    // Copied before the edit moves the bytes. With two tracks the marker rows are children 0 and
    // 1, so child 1 is the last.
    const std::vector<uint8_t> lastRow = Ptx::CopyBlockBytes(s.f, before.children[1]);
    s.Apply();
    const Ptx::Block& after = s.block("m");
    EXPECT_EQ(after.size, before.size + 1 + lastRow.size());
    EXPECT_EQ(Ptx::ReadU32(s.f.image, countAt), 3u);
    // Three per-track bytes, one for each track, now stand between the count and the bytes 0x71
    // 0x72 0x73 that follow them.
    EXPECT_EQ(s.Bytes(countAt + 4, 6), (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x71, 0x72, 0x73}));
    ASSERT_EQ(after.children.size(), 4u);
    // The second count is the four bytes right before the first marker row.
    EXPECT_EQ(Ptx::ReadU32(s.f.image, after.children[0].offset - 4), 3u);
    EXPECT_EQ(Ptx::CopyBlockBytes(s.f, after.children[2]), lastRow);
    // The copy goes directly behind the last marker row and ahead of the child of another type, so
    // the marker rows stay one unbroken run.
    EXPECT_EQ(after.children[2].offset, Ptx::BlockEnd(after.children[1]));
    EXPECT_EQ(after.children[3].contentType, 0x2508);
}

TEST(PtxTrackListingsTest, MarkerRecordChecksTable) {
    struct Case {
        const char* what;
        size_t tracks;
        std::vector<BuildBlock> records;
        bool passes;
        size_t splices;
    };
    // Builds a record that departs from the good shape in just what the change sets, so each
    // refusal has a single cause.
    auto shaped = [](uint32_t n, std::function<void(PtxTest::MarkerShape&)> change) {
        PtxTest::MarkerShape shape;
        change(shape);
        return PtxTest::MarkerRecordBlock(n, "m", shape);
    };
    BuildBlock longName = PtxTest::MarkerRecordBlock(2, "m");
    // Overwrites the 32-bit name length at offset 6 of the data without making the name itself
    // longer.
    Ptx::PutU32(longName.data, 6, 256);
    // A good record takes four splices: first count, per-track byte, second count and row copy.
    // Two records therefore give 8, and a session without markers passes with none. A bad record
    // after a good one must bring the number back to 0.
    const std::vector<Case> cases{
        {"no marker records", 2, {}, true, 0},
        {"two good records", 2, {PtxTest::MarkerRecordBlock(2, "m"), PtxTest::MarkerRecordBlock(2, "k")}, true, 8},
        {"marker rows only", 2, {shaped(2, [](auto& s) { s.otherChild = false; })}, true, 4},
        {"fewer per-track bytes than tracks", 5,
         {shaped(5, [](auto& s) { s.perTrackBytes = 0, s.furtherBytes = 0; })}, false, 0},
        {"a session without tracks", 0, {PtxTest::MarkerRecordBlock(1, "m")}, false, 0},
        {"a record of one track in a session of two", 2, {PtxTest::MarkerRecordBlock(1, "m")}, false, 0},
        {"no 0xFFFFFFFF before the count", 2, {shaped(2, [](auto& s) { s.leadMark = 0xFFFFFFFE; })}, false, 0},
        {"count other than n", 2, {shaped(2, [](auto& s) { s.countAt = 3; })}, false, 0},
        {"second count other than n", 2, {shaped(2, [](auto& s) { s.countBefore = 1; })}, false, 0},
        {"closing row of 12", 2, {shaped(2, [](auto& s) { s.closingSize = 12; })}, false, 0},
        {"another child first", 2, {shaped(2, [](auto& s) { s.otherChildFirst = true; })}, false, 0},
        {"name length 256", 2, {longName}, false, 0},
        {"a good record, then a bad one",
         2, {PtxTest::MarkerRecordBlock(2, "m"), shaped(2, [](auto& s) { s.countAt = 1; })}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto tracks = PtxTest::FiveTracks();
        // Cutting the five-track list to the case's size sets n, the number both counts of a
        // record are checked against.
        tracks.resize(c.tracks);
        Listed s(tracks, c.records);
        EXPECT_EQ(Ptx::ExtendMarkerRecord(s.f, s.add), c.passes);
        EXPECT_EQ(s.f.error, c.passes ? "" : "a marker record is not as expected");
        EXPECT_EQ(s.add.splices.size(), c.splices);
        if (c.passes) s.Apply();
    }
}

TEST(PtxTrackListingsTest, MarkerRowAfterTheMarkerRowsIsRefused) {
    BuildBlock record = PtxTest::MarkerRecordBlock(2, "m");
    // The added row stands behind the child of another type, so the marker rows are no longer one
    // run at the front and the place for a new row is unclear.
    record.children.push_back(BuildBlock{Ptx::kMarkerRowType, "", {1, 2, 3, 4, 5, 6, 7, 8}, {}, {}});
    Listed s(Tracks({{0, "Audio 1"}, {0, "Audio 2"}}), {record});
    EXPECT_FALSE(Ptx::ExtendMarkerRecord(s.f, s.add));
}

// ---- edit window rows ----

TEST(PtxTrackListingsTest, NewEditWindowRowCarriesKeyN) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}, {0, "Audio 3"}});
    // The keys may stand in any order as long as 0 to n - 1 each occur once. The new row takes the
    // next free key, here 3.
    Listed s(tracks, {PtxTest::EditWindowRowsBlock({2, 0, 1}, "rows")});
    // Keys 1 twice in the donor: the last row with the copied track's key is taken.
    const Ptx::File donor = Donor({0, 1, 2, 1, 4});
    s.add.donorTrackCount = 5;
    s.add.donorTrackIndex = 1;
    ASSERT_TRUE(Ptx::ExtendEditWindowRows(s.f, donor, s.add)) << s.f.error;
    EXPECT_EQ(s.add.newBlocks, 1);
    // Child 0 of a row list is its head block, so row i is child i + 1. Key 1 occurs in rows 1 and
    // 3, and the later one is child 4.
    const Ptx::Block& donorRow = Ptx::FindEditWindowRows(donor, 5)[0]->children[4];
    std::vector<uint8_t> expected = Ptx::CopyBlockBytes(donor, donorRow);
    // The 16-bit key starts at byte 9 of the copied block. Its high byte is 0 already, so the copy
    // differs from the donor's row in this one byte.
    expected[9] = 3;
    s.Apply();
    const Ptx::Block& list = s.block("rows");
    ASSERT_EQ(list.children.size(), 5u);
    // The row count is the four bytes between the head block and the first row.
    EXPECT_EQ(Ptx::ReadU32(s.f.image, Ptx::BlockEnd(list.children[0])), 4u);
    EXPECT_EQ(Ptx::CopyBlockBytes(s.f, list.children[4]), expected);
    EXPECT_EQ(list.children[4].offset, Ptx::BlockEnd(list.children[3]));
    EXPECT_EQ(s.Bytes(static_cast<uint32_t>(Ptx::BlockEnd(list.children[4])), 2), (std::vector<uint8_t>{0x77, 0x78}));
}

TEST(PtxTrackListingsTest, FirstEditWindowRowGoesAfterTheCount) {
    Listed s({}, {PtxTest::EditWindowRowsBlock({}, "rows")});
    const Ptx::File donor = Donor({0, 1, 2, 3, 4});
    s.add.donorTrackCount = 5;
    s.add.donorTrackIndex = 4;
    ASSERT_TRUE(Ptx::ExtendEditWindowRows(s.f, donor, s.add)) << s.f.error;
    s.Apply();
    const Ptx::Block& list = s.block("rows");
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(Ptx::ReadU32(s.f.image, Ptx::BlockEnd(list.children[0])), 1u);
    // With no row to go behind, the insertion point is the end of the four-byte count.
    EXPECT_EQ(list.children[1].offset, Ptx::BlockEnd(list.children[0]) + 4);
    // In a session without tracks n is 0, so the new row gets key 0 although the donor's row had
    // key 4.
    EXPECT_EQ(Ptx::ReadU16(s.f.image, list.children[1].offset + 9), 0u);
    EXPECT_EQ(s.f.image[list.children[1].offset + 12], 0x34);  // the donor's row 4
}

TEST(PtxTrackListingsTest, RowListInsideTheEnclosingBlockWins) {
    const auto tracks = Tracks({{0, "Audio 1"}, {0, "Audio 2"}});
    // Both lists fit two tracks, but one is inside the enclosing block, two levels down. It must
    // be picked whatever the order, and the loose one ignored.
    Listed s(tracks, {PtxTest::EditWindowRowsBlock({0, 1}, "loose"),
                      PtxTest::Enclosed(Ptx::kEditWindowEnclosingType,
                                        PtxTest::Enclosed(0x3000, PtxTest::EditWindowRowsBlock({1, 0}, "rows"), "mid"),
                                        "outer")});
    const std::vector<const Ptx::Block*> lists = Ptx::FindEditWindowRows(s.f, 2);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0]->offset, s.built.at.at("rows"));
    // Lists are matched by track count too, and neither of these has three rows.
    EXPECT_TRUE(Ptx::FindEditWindowRows(s.f, 3).empty());
    const Ptx::File donor = Donor({0, 1, 2, 3, 4});
    s.add.donorTrackCount = 5;
    ASSERT_TRUE(Ptx::ExtendEditWindowRows(s.f, donor, s.add)) << s.f.error;
    s.Apply();
    // The head block and three rows. The loose list keeps its head and two rows.
    EXPECT_EQ(s.block("rows").children.size(), 4u);
    EXPECT_EQ(s.block("loose").children.size(), 3u);
}

TEST(PtxTrackListingsTest, EditWindowRowRefusals) {
    const auto three = Tracks({{0, "Audio 1"}, {0, "Audio 2"}, {0, "Audio 3"}});
    BuildBlock noCount = PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows");
    // The count behind the head block now says 2 while three rows follow.
    Ptx::PutU32(noCount.children[0].after, 0, 2);
    BuildBlock gap = PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows");
    // One stray byte between the count and the first row breaks the rule that rows start right
    // after it.
    gap.children[0].after.push_back(0x00);
    BuildBlock headless = PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows");
    headless.children[0].contentType = 0x2582;
    // The row of key 0 too short to hold a key; the byte behind it would read as one.
    BuildBlock shortRow = PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows");
    shortRow.children[1].data = {0x00};
    shortRow.children[1].after = {0x00};
    struct Case {
        const char* what;
        std::vector<BuildBlock> records;
        std::vector<uint16_t> donorKeys;
        uint32_t d;
        std::string error;
    };
    // The first message stands for a list that is missing, ambiguous or misshapen, in the session
    // or the donor. The second stands for a well-formed list whose keys are not 0 to n - 1, or a
    // donor without a row for the copied track's key.
    const std::string rows = "edit window rows not as expected", keys = "edit window row keys not as expected";
    const std::vector<Case> cases{
        {"keys 0, 1, 1", {PtxTest::EditWindowRowsBlock({0, 1, 1}, "rows")}, {0, 1, 2, 3, 4}, 0, keys},
        {"keys 1, 2, 3", {PtxTest::EditWindowRowsBlock({1, 2, 3}, "rows")}, {0, 1, 2, 3, 4}, 0, keys},
        {"a row without a key", {shortRow}, {0, 1, 2, 3, 4}, 0, keys},
        {"no donor row of the track", {PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows")}, {0, 1, 2, 3, 3}, 4, keys},
        {"no row list", {}, {0, 1, 2, 3, 4}, 0, rows},
        {"a row list for two tracks", {PtxTest::EditWindowRowsBlock({0, 1}, "rows")}, {0, 1, 2, 3, 4}, 0, rows},
        {"two loose row lists",
         {PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows"), PtxTest::EditWindowRowsBlock({0, 1, 2}, "more")},
         {0, 1, 2, 3, 4}, 0, rows},
        {"a count other than the rows", {noCount}, {0, 1, 2, 3, 4}, 0, rows},
        {"rows not right after the count", {gap}, {0, 1, 2, 3, 4}, 0, rows},
        {"no head block", {headless}, {0, 1, 2, 3, 4}, 0, rows},
        {"a donor without its row list", {PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows")}, {0, 1, 2}, 0, rows},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listed s(three, c.records);
        s.add.donorTrackCount = 5;
        s.add.donorTrackIndex = c.d;
        EXPECT_FALSE(Ptx::ExtendEditWindowRows(s.f, Donor(c.donorKeys), s.add));
        EXPECT_EQ(s.f.error, c.error);
        EXPECT_TRUE(s.add.splices.empty());
        EXPECT_EQ(s.add.newBlocks, 0);
    }
}

// ---- all four ----

TEST(PtxTrackListingsTest, AllFourExtensionsApplyTogether) {
    const auto tracks = Tracks({{0, "Audio 1"}, {11, "Folder 1"}, {0, "Audio 2"}});
    Listed s(tracks,
             {PtxTest::FolderTableBlock({{tracks[1].id, {tracks[2].id}}}), PtxTest::GroupBlock("<ALL>", {0, 1, 2}, "all"),
              PtxTest::MarkerRecordBlock(3, "m"),
              PtxTest::Enclosed(Ptx::kEditWindowEnclosingType, PtxTest::EditWindowRowsBlock({0, 1, 2}, "rows"), "w")},
             "Folder 1");
    const Ptx::File donor = Donor({0, 1, 2, 3, 4});
    s.add.donorTrackCount = 5;
    s.add.donorTrackIndex = 2;
    const size_t before = s.f.image.size();
    ASSERT_TRUE(Ptx::ExtendTrackListings(s.f, donor, s.add)) << s.f.error;
    // In order: folder table, "<ALL>" group, marker record, edit window rows.
    EXPECT_EQ(s.add.splices.size(), 2u + 2u + 4u + 2u);
    // The copied marker row and the copied edit window row.
    EXPECT_EQ(s.add.newBlocks, 2);
    s.Apply();
    // The folder member takes 17 bytes, the group index 2 and the marker's per-track byte 1; the
    // other two numbers are the copied rows. Counts are rewritten in place and add nothing.
    EXPECT_EQ(s.f.image.size(), before + 17 + 2 + 1 + 17 + 15);
    // The first failing extension ends the run with its message.
    Listed bad(tracks, {PtxTest::FolderTableBlock({{tracks[1].id, {tracks[2].id}}})}, "Folder 1");
    EXPECT_FALSE(Ptx::ExtendTrackListings(bad.f, donor, bad.add));
    EXPECT_EQ(bad.f.error, "<ALL> group not as expected");
}

}  // namespace

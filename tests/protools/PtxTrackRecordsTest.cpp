/*
 * Builds small sessions in memory, reads their track records back through the Ptx functions and
 * compares the results with positions worked out by hand. Test blocks go through SessionWith,
 * which serialises them and returns the parsed file, so offsets refer to real image bytes. The
 * track list tests add ReadsTrackList, which finds the list block and then reads its entries.
 * Malformed input is made either by changing the blocks before the build or by overwriting bytes
 * in the finished image. The tests share no state, since each builds its own sessions.
 */
#include "protools/PtxTrackRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "tests/protools/PtxTestSessions.h"
#include "tests/protools/PtxTrackSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::TrackSpec;

// Passing builtOut also hands back the build result, whose map `at` gives the offset of a block by
// its tag. Tests that compare offsets need it; the others leave it null.
Ptx::File SessionWith(const std::vector<BuildBlock>& blocks, PtxTest::BuiltSession* builtOut = nullptr) {
    PtxTest::BuildSession spec;
    spec.blocks = blocks;
    PtxTest::BuiltSession built = PtxTest::BuildPtxSession(spec);
    if (builtOut) *builtOut = built;
    return PtxTest::SessionFrom(built);
}

// False means either that there is no top-level track list or that the list was refused, so a test
// expecting false must be sure the block is there.
bool ReadsTrackList(const Ptx::File& f, std::vector<Ptx::SessionTrackEntry>& entries) {
    const Ptx::Block* list = Ptx::TopBlockOfType(f, Ptx::kTrackListType);
    return list && Ptx::ReadTrackList(f, *list, entries);
}

TEST(PtxTrackRecordsTest, FiveTrackListGivesKindsNamesIdsAndRows) {
    const std::vector<TrackSpec> tracks = PtxTest::FiveTracks();
    Ptx::File f = SessionWith({BuildBlock{0x3000, "", {1, 2, 3}, {}, {}}, PtxTest::TrackListBlock(tracks)});
    std::vector<Ptx::SessionTrackEntry> entries;
    // The asserts end the test here on failure, because the lines below dereference the list block
    // and index the entries.
    ASSERT_TRUE(ReadsTrackList(f, entries));
    ASSERT_EQ(entries.size(), 5u);
    const Ptx::Block& list = *Ptx::TopBlockOfType(f, Ptx::kTrackListType);
    // Before the first entry come 10 carried bytes, the u32 A, A u16 values and the u32 count: 10
    // + 4 + 4 = 18 fixed bytes, plus 2 * 2 for A = 2.
    uint32_t expectedStart = list.offset + Ptx::kBlockHeaderBytes + 18 + 2 * 2;
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].kind, i < 4 ? 0 : 11);
        EXPECT_EQ(entries[i].name, tracks[i].name);
        EXPECT_EQ(entries[i].start, expectedStart);
        // An entry is kind (2), name length (4), the name, 6 bytes, ID tag (4), ID (8), row number
        // (2) and 1 closing byte, so 27 plus the name. The tag follows 2 + 4 + name + 6 bytes,
        // hence 12 plus the name. "Audio 1" gives an entry of 34 bytes with its tag at 19.
        EXPECT_EQ(entries[i].end, entries[i].start + 27 + tracks[i].name.size());
        EXPECT_EQ(entries[i].idTag, entries[i].start + 12 + tracks[i].name.size());
        EXPECT_EQ(Ptx::ReadObjectId(f, entries[i].idTag + 4), tracks[i].id);
        EXPECT_EQ(Ptx::ReadU16(f.image, entries[i].idTag + 12), i + 1);
        // Entries lie end to end, so each one's end is the next one's expected start.
        expectedStart = entries[i].end;
    }
    // The last entry must end exactly where the first row block begins, with no gap or overlap.
    EXPECT_EQ(entries.back().end, list.children.front().offset);
}

// One row of the layout table. `shape` acts before the build and may change sizes; `damage` acts
// on the finished image, where the block sizes are already written. Either may be null.
struct TrackListCase {
    const char* what;
    size_t tracks;
    std::function<void(PtxTest::TrackListShape&)> shape;
    std::function<void(Ptx::File&, const Ptx::Block&)> damage;  // changes bytes only, never sizes
    bool reads;
    // The entry count left after the call, which is 0 for a refused list as well as for an empty
    // one.
    size_t entries;
};

TEST(PtxTrackRecordsTest, TrackListLayoutTable) {
    auto body = [](const Ptx::Block& b, uint32_t k) { return b.offset + Ptx::kBlockHeaderBytes + k; };
    // With A = 2 the count sits at body offset 18 and the first entry at 22;
    // the first of three tracks is "Audio 1" (L = 7).
    const uint32_t firstEntry = 22, rowAt = firstEntry + 24 + 7, tagAt = firstEntry + 12 + 7;
    auto other = [](PtxTest::TrackListShape& s) { s.extraChildren = {BuildBlock{0x3000, "", {9, 9}, {}, {}}}; };
    // A complete track row, so that the empty list is refused for having a row at all and not for
    // a badly formed one.
    auto row = [](PtxTest::TrackListShape& s) {
        s.extraChildren = {PtxTest::TrackRow({0, "Stray", PtxTest::TestObjectId(9)}, "")};
    };
    // Three tracks take 3 * 34 = 102 bytes from offset 22, so the rows start at 124. A count of 2
    // stops 34 bytes short of them, and a count of 4 reads on into them. A name length of 255 is
    // within the limit but would end at 22 + 6 + 255 = 283, past 124. An empty list carries a u32
    // 0 at 22, behind its count. With three tracks children 0 to 2 are group one and 3 to 5 group
    // two, so children[5] is the last row.
    const std::vector<TrackListCase> cases{
        {"empty list", 0, nullptr, nullptr, true, 0},
        {"empty list followed by another block", 0, other, nullptr, true, 0},
        {"empty list whose first child is a track row", 0, row, nullptr, false, 0},
        {"empty list with a count pad other than 0", 0, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, 22), 1); }, false, 0},
        {"three tracks", 3, nullptr, nullptr, true, 3},
        {"three tracks and a further child", 3, other, nullptr, true, 3},
        {"A of 4096", 3, [](PtxTest::TrackListShape& s) { s.a = 4096; }, nullptr, true, 3},
        {"A of 4097", 3, [](PtxTest::TrackListShape& s) { s.a = 4097; }, nullptr, false, 0},
        {"row number is not position + 1", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU16(f.image, body(b, rowAt), 2); }, false, 0},
        {"u32 42 missing", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, tagAt), 41); }, false, 0},
        {"name length 0", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, firstEntry + 2), 0); }, false, 0},
        {"name length 256", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, firstEntry + 2), 256); }, false, 0},
        {"name runs into the rows", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, firstEntry + 2), 255); }, false, 0},
        {"count of two leaves a gap before the rows", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, 18), 2); }, false, 0},
        {"count of four runs into the rows", 3, nullptr,
         [&](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU32(f.image, body(b, 18), 4); }, false, 0},
        {"u32 after row n - 1 other than n", 3, [](PtxTest::TrackListShape& s) { s.betweenGroups = 4; }, nullptr,
         false, 0},
        {"a row of group two is not a track row", 3, nullptr,
         [](Ptx::File& f, const Ptx::Block& b) { Ptx::PutU16(f.image, b.children[5].offset + 7, 0x3000); }, false,
         0},
    };
    for (const TrackListCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TrackSpec> tracks = PtxTest::FiveTracks();
        tracks.resize(c.tracks);
        PtxTest::TrackListShape shape;
        if (c.shape) c.shape(shape);
        Ptx::File f = SessionWith({PtxTest::TrackListBlock(tracks, shape)});
        if (c.damage) {
            c.damage(f, *Ptx::TopBlockOfType(f, Ptx::kTrackListType));
            // The tree was parsed before the damage, so it is built again; otherwise a changed
            // content type would still show its old value in the blocks.
            f.blocks = Ptx::ParseBlockTree(f.image);
        }
        // Starts with one leftover entry, so the size check also proves that the reader clears the
        // vector, even when it fails.
        std::vector<Ptx::SessionTrackEntry> entries(1);
        EXPECT_EQ(ReadsTrackList(f, entries), c.reads);
        EXPECT_EQ(entries.size(), c.entries);
    }
}

TEST(PtxTrackRecordsTest, TrackListWithTooFewRowsOrShiftedGroupTwoFails) {
    std::vector<TrackSpec> tracks = PtxTest::FiveTracks();
    tracks.resize(2);
    BuildBlock list = PtxTest::TrackListBlock(tracks);
    // Copied before the row is removed, so each list has just one defect.
    BuildBlock shifted = list;
    list.children.pop_back();  // three rows for two tracks
    shifted.children[1].after.push_back(0x00);  // group two one byte late
    std::vector<Ptx::SessionTrackEntry> entries;
    EXPECT_FALSE(ReadsTrackList(SessionWith({list}), entries));
    EXPECT_FALSE(ReadsTrackList(SessionWith({shifted}), entries));
}

TEST(PtxTrackRecordsTest, BlocksAndChildrenAreFoundByType) {
    PtxTest::BuiltSession built;
    Ptx::File f = SessionWith({BuildBlock{0x3000, "first", {1, 2}, {}, {}},
                               PtxTest::TrackListBlock(PtxTest::FiveTracks()),
                               BuildBlock{0x3000, "second", {3, 4}, {}, {}}},
                              &built);
    ASSERT_NE(Ptx::TopBlockOfType(f, 0x3000), nullptr);
    EXPECT_EQ(Ptx::TopBlockOfType(f, 0x3000)->offset, built.at.at("first"));
    EXPECT_EQ(Ptx::TopBlockOfType(f, Ptx::kTrackRowType), nullptr);  // only below the top level
    const Ptx::Block& list = *Ptx::TopBlockOfType(f, Ptx::kTrackListType);
    const Ptx::Block* row = Ptx::FindBlock(f.blocks, built.at.at("row2.1"));
    // The five rows of group one are ordinals 0 to 4, so the second row of group two is 5 + 1 = 6.
    EXPECT_EQ(Ptx::ChildOrdinal(list, Ptx::kTrackRowType, row), 6);
    // The answer is -1 for a row asked for under another type, for a block outside the list and
    // for null.
    EXPECT_EQ(Ptx::ChildOrdinal(list, 0x3000, row), -1);
    EXPECT_EQ(Ptx::ChildOrdinal(list, Ptx::kTrackRowType, Ptx::TopBlockOfType(f, 0x3000)), -1);
    EXPECT_EQ(Ptx::ChildOrdinal(list, Ptx::kTrackRowType, nullptr), -1);
    EXPECT_EQ(Ptx::NthLastChild(list, Ptx::kTrackRowType, 0)->offset, built.at.at("row2.4"));
    EXPECT_EQ(Ptx::NthLastChild(list, Ptx::kTrackRowType, 3)->offset, built.at.at("row2.1"));
    // Counting from the end starts at 0 and runs back through both groups: with ten rows, 9 is the
    // very first and 10 finds nothing.
    EXPECT_EQ(Ptx::NthLastChild(list, Ptx::kTrackRowType, 9)->offset, built.at.at("row1.0"));
    EXPECT_EQ(Ptx::NthLastChild(list, Ptx::kTrackRowType, 10), nullptr);
    EXPECT_EQ(Ptx::NthLastChild(list, 0x3000, 0), nullptr);
    EXPECT_EQ(Ptx::CountChildren(list, Ptx::kTrackRowType), 10u);
    EXPECT_EQ(Ptx::ChildInsertPoint(list), built.at.at("row1.0"));
    const Ptx::Block& leaf = *Ptx::TopBlockOfType(f, 0x3000);
    EXPECT_EQ(Ptx::ChildInsertPoint(leaf), leaf.offset + 13);
    // The copy takes in the block's header: 9 header bytes and 2 data bytes make 11.
    EXPECT_EQ(Ptx::CopyBlockBytes(f, leaf),
              std::vector<uint8_t>(f.image.begin() + leaf.offset, f.image.begin() + leaf.offset + 11));
}

TEST(PtxTrackRecordsTest, ObjectIdsReadAndStepInTheirRandomHalf) {
    Ptx::File f = SessionWith({PtxTest::TrackListBlock(PtxTest::FiveTracks())});
    const Ptx::ObjectId id = PtxTest::TestObjectId(3);
    EXPECT_TRUE(Ptx::ImageContains(f, Ptx::ObjectIdBytes(id)));
    // Test IDs differ by 2 per seed in their fifth byte, so seed 3 has 0x08 there, seed 4 has
    // 0x0A, and the stepped 0x09 belongs to no track.
    EXPECT_FALSE(Ptx::ImageContains(f, Ptx::ObjectIdBytes(Ptx::ObjectIdPlusOne(id))));
    EXPECT_FALSE(Ptx::ImageContains(f, {}));
    EXPECT_EQ(Ptx::ObjectIdPlusOne(id), (Ptx::ObjectId{0x10, 0x20, 0x30, 0x40, 0x09, 0x11, 0x22, 0x33}));
    // The stamp half never takes a carry.
    EXPECT_EQ(Ptx::ObjectIdPlusOne({1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF}), (Ptx::ObjectId{1, 2, 3, 4, 0, 0, 0, 0}));
    // The random half counts with its lowest byte first: FF 00 00 00 becomes 00 01 00 00.
    EXPECT_EQ(Ptx::ObjectIdPlusOne({1, 2, 3, 4, 0xFF, 0x00, 0x00, 0x00}), (Ptx::ObjectId{1, 2, 3, 4, 0, 1, 0, 0}));
    // Seven bytes remain where an ID needs eight, so the reader gives a default ID and does not
    // read past the image.
    EXPECT_EQ(Ptx::ReadObjectId(f, static_cast<uint32_t>(f.image.size() - 7)), Ptx::ObjectId{});
}

// The small readers and builders, one case each.
TEST(PtxTrackRecordsTest, SmallReadersAndBuildersTable) {
    // The length is given apart from the text so that the two can disagree.
    auto lengthAt0 = [](uint32_t length, std::vector<uint8_t> text) {
        std::vector<uint8_t> data;
        Ptx::AppendU32(data, length);
        data.insert(data.end(), text.begin(), text.end());
        return data;
    };
    struct StringCase {
        const char* what;
        std::vector<uint8_t> data;
        std::string expected;
    };
    const std::string longest(255, 'n');
    // Refused input and an empty text both read as "", so a caller can't tell them apart by the
    // result.
    const std::vector<StringCase> strings{
        {"a name", lengthAt0(5, {'A', 'u', 'x', ' ', '1'}), "Aux 1"},
        {"255 bytes", lengthAt0(255, std::vector<uint8_t>(255, 'n')), longest},
        {"length 256", lengthAt0(256, std::vector<uint8_t>(256, 'n')), ""},
        {"ends past the block", lengthAt0(6, {'A', 'u', 'x', ' ', '1'}), ""},
        {"empty text", lengthAt0(0, {}), ""},
        {"length field cut off", {5, 0, 0}, ""},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(c.what);
        // A second block behind it: a text running past the first must not be read from there.
        Ptx::File f = SessionWith({BuildBlock{0x3000, "", c.data, {}, {}}, BuildBlock{0x3000, "", {'x', 'x'}, {}, {}}});
        EXPECT_EQ(Ptx::ReadBlockString(f, *Ptx::TopBlockOfType(f, 0x3000), 0), c.expected);
    }

    // The name "Z" ends in the block marker byte, so a run can end on a
    // child's first byte: found before the child, after it, but not across
    // it nor inside it. The 00 01 behind each keeps it from reading as a block.
    PtxTest::BuiltSession built;
    std::vector<uint8_t> name = Ptx::LengthPrefixed("Z");
    std::vector<uint8_t> standalone = name;
    standalone.insert(standalone.end(), {0x00, 0x01});
    BuildBlock child{0x3001, "child", standalone, {}, standalone};
    BuildBlock holder{0x2619, "holder", standalone, {child}, {}};
    // Puts the length bytes of "Z" right before the child, whose marker byte then completes the
    // pattern at body + 7. This is the match across the border that the search must not report.
    holder.data.insert(holder.data.end(), name.begin(), name.end() - 1);
    Ptx::File f = SessionWith({holder}, &built);
    const Ptx::Block& h = *Ptx::TopBlockOfType(f, 0x2619);
    // Confirms that none of the loose marker bytes was parsed as a further child, which would
    // shift the expected positions.
    ASSERT_EQ(h.children.size(), 1u);
    const uint32_t body = h.offset + Ptx::kBlockHeaderBytes;
    EXPECT_EQ(Ptx::FindNameInBlock(f, h, "Z"),
              (std::vector<uint32_t>{body, static_cast<uint32_t>(Ptx::BlockEnd(h.children[0]))}));
    // The child's own copy is found only when the child itself is searched, at the start of its
    // body behind the 9 header bytes.
    EXPECT_EQ(Ptx::FindNameInBlock(f, h.children[0], "Z"), (std::vector<uint32_t>{built.at.at("child") + 9}));
    EXPECT_TRUE(Ptx::FindNameInBlock(f, h, "Y").empty());

    struct ReplaceCase {
        std::string bytes, from, to, expected;
        size_t count;
    };
    // Matches are taken from the left without overlap: "aaaaa" holds "aa" at 0 and 2, leaving the
    // last "a". A replacement equal to the original still counts, and an empty pattern matches
    // nothing.
    const std::vector<ReplaceCase> replaces{
        {"ababa", "aba", "XYZ", "XYZba", 1},
        {"aaaaa", "aa", "b", "bba", 2},
        {"xaay", "aa", "aa", "xaay", 1},
        {"abc", "abcd", "z", "abc", 0},
        {"abc", "", "z", "abc", 0},
        {"abcabc", "bc", "", "aa", 2},
    };
    for (const ReplaceCase& c : replaces) {
        SCOPED_TRACE(c.bytes + " " + c.from);
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(Ptx::ReplaceAllBytes(bytes, {c.from.begin(), c.from.end()}, {c.to.begin(), c.to.end()}), c.count);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.expected);
    }

    std::vector<Ptx::Splice> splices;
    Ptx::PushReplaceU32(splices, 100, 0x01020304u);
    // The optional bytes go behind the little-endian value in the same splice.
    Ptx::PushReplaceU32(splices, 200, 7, {0xAA, 0xBB});
    Ptx::Block into;
    into.offset = 150;
    // An insertion removes nothing and records the offset of the enclosing block, 150, as its
    // parent, where the plain replacement above has 0.
    Ptx::PushInsert(splices, 170, {1, 2, 3}, into);
    ASSERT_EQ(splices.size(), 3u);
    EXPECT_EQ(std::tie(splices[0].offset, splices[0].removed, splices[0].parent), std::make_tuple(100u, 4u, 0u));
    EXPECT_EQ(splices[0].bytes, (std::vector<uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(splices[1].bytes, (std::vector<uint8_t>{7, 0, 0, 0, 0xAA, 0xBB}));
    EXPECT_EQ(std::tie(splices[2].offset, splices[2].removed, splices[2].parent), std::make_tuple(170u, 0u, 150u));
    EXPECT_EQ(splices[2].bytes, (std::vector<uint8_t>{1, 2, 3}));

    // Two colour patterns (the second begins on the first one's last two
    // bytes), then a near miss.
    const std::vector<uint8_t> pattern{0, 0, 0, 1, 0x11, 0x22, 1, 0x80, 0, 0, 0, 0};
    // The leading 9 puts the first pattern at 1 to 12 and its colour at 1 + 4 = 5. The second
    // shares bytes 11 and 12, so its colour is at 11 + 4 = 15. A search that skipped the whole
    // first match would miss it.
    std::vector<uint8_t> bytes{9};
    bytes.insert(bytes.end(), pattern.begin(), pattern.end());
    bytes.insert(bytes.end(), {0, 1, 0x33, 0x44, 1, 0x80, 0, 0, 0, 0});
    std::vector<uint8_t> nearMiss = pattern;
    nearMiss[7] = 0x81;
    bytes.insert(bytes.end(), nearMiss.begin(), nearMiss.end());
    // Copied with the near miss included, so the comparison also shows that its colour stays as it
    // was.
    std::vector<uint8_t> expected = bytes;
    Ptx::PutU16(expected, 5, 0x0203);
    Ptx::PutU16(expected, 15, 0x0203);
    EXPECT_EQ(Ptx::SetTrackColour(bytes, 0x0203), 2u);
    EXPECT_EQ(bytes, expected);
    // One closing zero short, so the pattern is cut off by the end of the data and must not match.
    std::vector<uint8_t> none(pattern.begin(), pattern.end() - 1);
    EXPECT_EQ(Ptx::SetTrackColour(none, 5), 0u);
}

}  // namespace

/*
 * Checks edits to a session image that remove and insert bytes while the block tree, the block
 * sizes, the index pointer and the offsets stored in the index are kept true. The tests build a
 * small session of nested blocks, apply splices and compare the result with a fresh parse and with
 * the offsets the splices should give. Refused edits must leave image and tree untouched. The rest
 * covers the index itself: writing and reading its records, holding them against the tree,
 * replacing its body, and finding its offsets by a scan when the records no longer read.
 */
#include "protools/PtxSplice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "tests/protools/PtxTestSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildPtxSession;
using PtxTest::SampleSpec;
using PtxTest::TreeText;

// A small session with blocks known by tag: A holds A1 and A2, A2 holds A2a, B holds B1 and B1
// holds B1a. The image is built before the file is parsed from it, so the order of the members
// matters.
struct SpliceFixture {
    PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    Ptx::File f = PtxTest::SessionFrom(built);
    // Gives the offset at build time, which a splice does not update. After an insertion in front
    // of a block, the test has to add the shift itself.
    uint32_t at(const char* tag) const { return built.at.at(tag); }
    // Looks the offset from the build up in the present tree, so it works while the block has not
    // moved. For a moved block there may be nothing to dereference.
    const Ptx::Block& block(const char* tag) const { return *Ptx::FindBlock(f.blocks, at(tag)); }
};

// The bytes of one block with its children, in the form in which a splice inserts them.
std::vector<uint8_t> EncodedBlock(const BuildBlock& b) {
    std::vector<uint8_t> out;
    PtxTest::EncodeBlock(b, out, nullptr);
    return out;
}

// Content types of the refs' targets, in ref order.
std::vector<uint16_t> TargetTypes(const Ptx::File& f, const std::vector<Ptx::IndexRef>& refs) {
    std::vector<uint16_t> types;
    for (const Ptx::IndexRef& r : refs) {
        const Ptx::Block* b = Ptx::FindBlock(f.blocks, Ptx::ReadU32(f.image, r.at));
        types.push_back(b ? b->contentType : 0xFFFF);
    }
    return types;
}

// After an edit: the tree is what a fresh parse finds, the pointer names the
// index and every stored offset names a block of the type it named before.
void ExpectWhole(const Ptx::File& before, const Ptx::File& after, const std::vector<Ptx::Splice>& splices) {
    std::string detail;
    EXPECT_TRUE(Ptx::CheckBlockTree(after.image, after.blocks, 0, after.image.size(), detail)) << detail;
    // The splice adjusts the tree in place; a parse of the edited bytes must come to the same one.
    EXPECT_EQ(TreeText(after.blocks), TreeText(Ptx::ParseBlockTree(after.image)));
    const Ptx::Block* index = Ptx::IndexBlock(after);
    ASSERT_NE(index, nullptr);
    // The index lies behind the blocks, so its own start moves with the edits in front of it, and
    // the pointer near the start of the image must follow.
    EXPECT_EQ(index->offset, Ptx::SplicedOffset(splices, Ptx::IndexBlock(before)->offset));
    EXPECT_EQ(Ptx::ReadU32(after.image, Ptx::kIndexPointerAt), index->offset);
    const std::vector<Ptx::IndexRef> oldRefs = Ptx::IndexRefs(before), newRefs = Ptx::IndexRefs(after);
    ASSERT_EQ(newRefs.size(), oldRefs.size());
    EXPECT_EQ(TargetTypes(after, newRefs), TargetTypes(before, oldRefs));
    for (size_t i = 0; i < oldRefs.size(); ++i) {
        // Both numbers move: the place where an offset is stored, inside the index, and the block
        // that it names.
        EXPECT_EQ(newRefs[i].at, Ptx::SplicedOffset(splices, oldRefs[i].at));
        EXPECT_EQ(newRefs[i].target, Ptx::SplicedOffset(splices, oldRefs[i].target));
    }
    std::vector<Ptx::IxRecord> records;
    EXPECT_TRUE(Ptx::ReadIndexRecords(after, records));
}

TEST(PtxSpliceTest, RefusedEditsLeaveImageAndTreeAsTheyWere) {
    SpliceFixture s;
    const uint32_t a = s.at("A"), a1 = s.at("A1"), b = s.at("B");
    const uint32_t bEnd = static_cast<uint32_t>(Ptx::BlockEnd(s.block("B")));
    const std::vector<Ptx::IndexRef> refs = Ptx::IndexRefs(s.f);
    // Five offsets: A1, A2 and B in the first record, a step's parent and one element in the
    // second.
    ASSERT_EQ(refs.size(), 5u);
    const uint32_t stored = refs[0].at;
    // Two sibling blocks in a row, for the cases where inserted bytes are to be taken as blocks.
    const std::vector<uint8_t> twoBlocks = [] {
        std::vector<uint8_t> out = EncodedBlock({0x3300, "", {1, 2}, {}, {}});
        std::vector<uint8_t> second = EncodedBlock({0x3301, "", {3}, {}, {}});
        out.insert(out.end(), second.begin(), second.end());
        return out;
    }();
    struct Case {
        const char* name;
        std::vector<Ptx::Splice> splices;
        // How many blocks the inserted bytes must form side by side; 0 inserts them as plain data.
        int expectedBlocks;
        std::string error;
    };
    // A splice is an offset, a number of bytes to remove, the bytes to insert and the offset of
    // the parent, with 0 leaving the parent to be found. A1 takes 25 bytes, so 26 from one byte
    // before it covers it whole. Removing exactly those 25 is refused too, with a different
    // message depending on whether A is named as the parent.
    const std::vector<Case> cases = {
        {"offset 28", {{28, 0, {1}, 0}}, 0, "splice out of range"},
        {"past the end", {{uint32_t(s.f.image.size() - 2), 3, {}, 0}}, 0, "splice out of range"},
        {"overlap", {{a + 9, 4, {1}, 0}, {a + 11, 0, {2}, 0}}, 0, "overlapping splices"},
        {"parent no block", {{a + 9, 0, {1}, a + 1}}, 0, "splice parent is not a block"},
        {"outside parent", {{a + 9, 0, {1}, a1}}, 0, "splice outside its parent"},
        {"into the parent's header", {{a + 5, 0, {1}, a}}, 0, "splice outside its parent"},
        {"between blocks", {{bEnd, 1, {}, 0}}, 0, "splice outside every block"},
        {"header", {{a + 3, 2, {}, 0}}, 0, "splice touches a block header"},
        {"child header", {{a1 + 3, 0, {1}, 0}}, 0, "splice touches a block header"},
        {"covers a child", {{a + 15, 30, {}, 0}}, 0, "splice crosses a child block"},
        {"whole child", {{a1 - 1, 26, {}, 0}}, 0, "splice crosses a child block"},
        {"exactly a child", {{a1, 25, {}, 0}}, 0, "splice touches a block header"},
        {"exactly a child from its parent", {{a1, 25, {}, a}}, 0, "splice crosses a child block"},
        {"into a child from its parent", {{a1 + 10, 0, {1}, a}}, 0, "splice crosses a child block"},
        {"two blocks counted as three", {{b + 9, 0, twoBlocks, 0}}, 3, "the inserted blocks did not parse as blocks"},
        {"blocks into a leaf", {{a1 + 9, 0, twoBlocks, 0}}, 2, "the inserted blocks did not parse as blocks"},
        {"removes a stored offset", {{stored + 1, 2, {}, 0}}, 0, "splice touches a stored block offset"},
        {"splits a stored offset", {{stored + 3, 0, {1}, 0}}, 0, "splice touches a stored block offset"},
        {"splits the index pointer", {{29, 0, {1}, 0}}, 0, "splice touches a stored block offset"},
        {"one good, one bad", {{a + 9, 0, {1}, 0}, {28, 0, {1}, 0}}, 0, "splice out of range"},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, so that a change left by one case cannot pass as the starting
        // point of the next.
        const std::vector<uint8_t> image = s.f.image;
        const std::string tree = TreeText(s.f.blocks);
        EXPECT_FALSE(Ptx::ApplySplices(s.f, c.splices, c.expectedBlocks)) << c.name;
        // The error is written into the file object even though the rest of it stays as it was.
        EXPECT_EQ(s.f.error, c.error) << c.name;
        EXPECT_EQ(s.f.image, image) << c.name;
        EXPECT_EQ(TreeText(s.f.blocks), tree) << c.name;
    }
}

TEST(PtxSpliceTest, AnInsertionBesideARemovalAndOneEndingAtTheImageEndAreInRange) {
    SpliceFixture s;
    const uint32_t a = s.at("A");
    const Ptx::File before = s.f;
    // Listed back to front, to show that the order in the list does not matter. The removal ends
    // at a + 13, exactly where the insertion stands, which counts as touching and not as
    // overlapping.
    const std::vector<Ptx::Splice> edit = {{a + 13, 0, {0xEE, 0xEF}, 0}, {a + 9, 4, {0xDD}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 0)) << s.f.error;
    // Two bytes and one byte come in and four go out, so the block is one byte smaller.
    EXPECT_EQ(s.block("A").size, before.blocks[1].size - 1);
    EXPECT_EQ(std::vector<uint8_t>(s.f.image.begin() + a + 9, s.f.image.begin() + a + 13),
              PtxTest::Bytes({0xDD, 0xEE, 0xEF, 4}));
    ExpectWhole(before, s.f, edit);

    // Up to the very last byte (a zero of the index's last entry).
    Ptx::File g = before;
    // Replaces a zero by a zero, so the content stays the same and the range check alone is
    // tested: the splice ends exactly at the image's size.
    const std::vector<Ptx::Splice> last = {{uint32_t(g.image.size() - 1), 1, {0}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(g, last, 0)) << g.error;
    ExpectWhole(before, g, last);
}

TEST(PtxSpliceTest, AnInsertionOnAChildsFirstByteLandsBeforeIt) {
    SpliceFixture s;
    const Ptx::File before = s.f;
    const uint32_t a1 = s.at("A1");
    const std::vector<Ptx::Splice> edit = {{a1, 0, {9, 9, 9, 9, 9}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 0)) << s.f.error;
    const Ptx::Block& a = *Ptx::FindBlock(s.f.blocks, s.at("A"));
    // The five bytes belong to A, which grows by them, while A1 keeps its size and moves behind
    // them.
    EXPECT_EQ(a.size, before.blocks[1].size + 5);
    ASSERT_EQ(a.children.size(), 2u);
    EXPECT_EQ(a.children[0].offset, a1 + 5);
    EXPECT_EQ(a.children[0].size, 16u + 2);
    EXPECT_EQ(Ptx::IndexBlock(s.f)->offset, Ptx::IndexBlock(before)->offset + 5);
    ExpectWhole(before, s.f, edit);
}

// The end of A1 is also a place in A, so the offset alone does not say which of them is meant.
// Without a parent the bytes go to A; naming A1 puts them inside it.
TEST(PtxSpliceTest, AnInsertionAtABodysEndGrowsTheBlockOnlyWhenItIsTheParent) {
    for (bool withParent : {false, true}) {
        SpliceFixture s;
        const Ptx::File before = s.f;
        // Copies, not references, since the splice changes the sizes in the tree that they are
        // compared with.
        const Ptx::Block a1 = s.block("A1");
        const Ptx::Block a = s.block("A");
        const std::vector<Ptx::Splice> edit = {
            {static_cast<uint32_t>(Ptx::BlockEnd(a1)), 0, {1, 2, 3}, withParent ? a1.offset : 0}};
        ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 0)) << s.f.error;
        EXPECT_EQ(s.block("A1").size, a1.size + (withParent ? 3 : 0)) << withParent;
        // A encloses A1, so it grows by three in either case.
        EXPECT_EQ(s.block("A").size, a.size + 3) << withParent;
        ExpectWhole(before, s.f, edit);
    }
}

TEST(PtxSpliceTest, InsertedBlocksJoinTheReceivingBlockInOrder) {
    SpliceFixture s;
    const Ptx::File before = s.f;
    // Into the gap behind A1: the new blocks sit between A1 and A2.
    const uint32_t gap = static_cast<uint32_t>(Ptx::BlockEnd(s.block("A1"))) + 2;
    // The first block has a child, which is not counted: two blocks are expected below although
    // three are inserted. The marker byte in the child's data must not be read as one more.
    std::vector<uint8_t> bytes = EncodedBlock({0x3300, "", {1, 2}, {{0x1001, "", {0x5A, 0, 0}, {}, {}}}, {}});
    const std::vector<uint8_t> second = EncodedBlock({0x3301, "", {3}, {}, {}});
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::vector<Ptx::Splice> edit = {{gap, 0, bytes, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 2)) << s.f.error;
    const Ptx::Block& a = s.block("A");
    ASSERT_EQ(a.children.size(), 4u);
    EXPECT_EQ(a.children[1].offset, gap);
    EXPECT_EQ(a.children[1].contentType, 0x3300);
    EXPECT_EQ(a.children[1].children.size(), 1u);
    EXPECT_EQ(a.children[2].contentType, 0x3301);
    // A2 moves back by the whole insertion and keeps its place as the last child.
    EXPECT_EQ(a.children[3].offset, s.at("A2") + bytes.size());
    ExpectWhole(before, s.f, edit);
}

TEST(PtxSpliceTest, WithoutExpectedBlocksInsertedBytesStayData) {
    SpliceFixture s;
    const std::vector<uint8_t> block = EncodedBlock({0x3300, "", {1, 2}, {}, {}});
    ASSERT_TRUE(Ptx::ApplySplices(s.f, {{s.at("A1") + 9, 0, block, 0}}, 0)) << s.f.error;
    // The bytes would parse as a block, but with 0 expected they are not looked at, and A1 grows
    // by their number like with other data.
    EXPECT_TRUE(s.block("A1").children.empty());
    EXPECT_EQ(s.block("A1").size, 16u + 2 + block.size());
    ASSERT_TRUE(Ptx::ApplySplices(s.f, {{s.at("A") + 9, 0, block, 0}}, 0)) << s.f.error;
    EXPECT_EQ(s.block("A").children.size(), 2u) << "the tree does not learn of them";
}

TEST(PtxSpliceTest, EachEnclosingBlockGrowsByAllItsSplices) {
    SpliceFixture s;
    const Ptx::File before = s.f;
    const uint32_t a = s.at("A"), a2 = s.at("A2"), b = s.at("B");
    // Two insertions at the same offset are allowed and both count. A gains 7 + 1 + 1 = 9, and the
    // image gains those 9 less the 2 taken from B.
    const std::vector<Ptx::Splice> edit = {
        {b + 9, 2, {}, 0}, {a2 + 9, 0, {1, 1, 1, 1, 1, 1, 1}, 0}, {a + 9, 0, {5}, 0}, {a + 9, 0, {6}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 0)) << s.f.error;
    EXPECT_EQ(s.block("A").size, before.blocks[1].size + 9);
    // The two bytes put in front of A2 have moved it, so it is looked up at its new offset and not
    // by its tag.
    EXPECT_EQ(Ptx::FindBlock(s.f.blocks, a2 + 2)->size, Ptx::FindBlock(before.blocks, a2)->size + 7);
    EXPECT_EQ(Ptx::FindBlock(s.f.blocks, b + 9)->size, before.blocks[2].size - 2);
    EXPECT_EQ(s.f.image.size(), before.image.size() + 7);
    ExpectWhole(before, s.f, edit);
}

TEST(PtxSpliceTest, ASessionWithoutAnIndexCannotBeSpliced) {
    PtxTest::BuildSession spec = SampleSpec();
    spec.withIndex = false;
    const PtxTest::BuiltSession built = BuildPtxSession(spec);
    Ptx::File f = PtxTest::SessionFrom(built);
    EXPECT_EQ(Ptx::IndexBlock(f), nullptr);
    EXPECT_TRUE(Ptx::IndexRefs(f).empty());
    // Without an index there are no offsets to correct, yet the edit is refused instead of being
    // applied without that step.
    EXPECT_FALSE(Ptx::ApplySplices(f, {{built.at.at("A") + 9, 0, {1}, 0}}, 0));
    EXPECT_EQ(f.error, "the index is not where the pointer says");
    EXPECT_EQ(f.image, built.plain);
}

TEST(PtxSpliceTest, SplicedOffsetsMoveBlocksBehindInsertionsAtTheirStart) {
    // Given out of order on purpose: the one at 50 still counts for offsets behind 100.
    const std::vector<Ptx::Splice> splices = {{100, 4, {1}, 0}, {50, 0, {1, 2}, 0}};
    EXPECT_EQ(Ptx::SplicedOffset(splices, 49), 49u);
    EXPECT_EQ(Ptx::SplicedOffset(splices, 50), 52u);
    EXPECT_EQ(Ptx::SplicedOffset(splices, 101), 103u) << "inside a removed range only earlier splices count";
    // Just behind the removed range both splices count: 104 + 2 - 4 + 1 = 103.
    EXPECT_EQ(Ptx::SplicedOffset(splices, 104), 103u);
}

// Lists the blocks around a range from the outside in. An empty range on a border belongs to the
// block outside it, which is the rule that sends an insertion on a child's first byte to its
// parent.
TEST(PtxSpliceTest, CoveringChainsStopAtTheInnermostBlock) {
    SpliceFixture s;
    const uint32_t a = s.at("A"), a2 = s.at("A2"), a2a = s.at("A2a");
    struct Case {
        uint32_t start, end;
        std::vector<uint32_t> chain;
    };
    // The fifth range starts in A's data and ends within A2's header, so A is the innermost block
    // that holds it whole.
    const Case cases[] = {
        {a2a + 10, a2a + 12, {a, a2, a2a}},
        {a2a, a2a, {a, a2}},          // an insertion point on a first byte is not inside
        {a2a + 1, a2a + 1, {a, a2, a2a}},
        {a2a + 17, a2a + 17, {a, a2}},  // nor one at the end
        {a + 9, a2 + 2, {a}},
        {a, a, {}},
    };
    for (const Case& c : cases) {
        std::vector<const Ptx::Block*> path;
        Ptx::CoveringBlocks(s.f.blocks, c.start, c.end, path);
        std::vector<uint32_t> got;
        for (const Ptx::Block* b : path) got.push_back(b->offset);
        EXPECT_EQ(got, c.chain) << c.start << ".." << c.end;
    }
}

Ptx::IxRecord Record(std::vector<Ptx::IxStep> steps, std::vector<std::vector<uint32_t>> entries) {
    return Ptx::IxRecord{std::move(steps), std::move(entries)};
}

// Compares the written bytes. The number of records is compared as well, because a list that
// cannot be written gives no bytes at all.
bool SameRecords(const std::vector<Ptx::IxRecord>& x, const std::vector<Ptx::IxRecord>& y) {
    return Ptx::WriteIndexRecords(x) == Ptx::WriteIndexRecords(y) && x.size() == y.size();
}

TEST(PtxIndexTest, RecordsAreWrittenInTheirExactLayout) {
    // After the record count come the step count, the step's type, parent, flag and value, then
    // the entry count. The entry has a marker byte of 1, its length in bytes (4 for one offset),
    // the number of offsets, the offset and six zeros.
    const std::vector<Ptx::IxRecord> records = {Record({{0x3000, Ptx::kNoStepParent, 1, 7}}, {{0x40}})};
    EXPECT_EQ(Ptx::WriteIndexRecords(records),
              PtxTest::Bytes({1, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x30, 0xFF, 0xFF, 0xFF, 0xFF, 1, 7, 0, 0, 0, 1, 0, 0, 0,
                              0x01, 4, 0, 1, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // An empty list still writes its count of zero, which sets it apart from a refused one.
    EXPECT_EQ(Ptx::WriteIndexRecords({}), PtxTest::Bytes({0, 0, 0, 0}));
}

TEST(PtxIndexTest, RecordsOutsideTheLayoutAreRefused) {
    const Ptx::IxStep first{0x3000, Ptx::kNoStepParent, 0, 0};
    struct Case {
        const char* name;
        Ptx::IxRecord record;
        const char* why;
    };
    // An entry's length in bytes is stored in 16 bits. 16383 offsets take 65532 bytes and fit,
    // whereas 16384 would need 65536.
    const Case cases[] = {
        {"no step", Record({}, {}), "a record has no step"},
        {"17 steps", Record(std::vector<Ptx::IxStep>(17, first), {}), "a record has more than 16 steps"},
        {"16384 offsets", Record({first}, {std::vector<uint32_t>(16384, 40)}), "an entry has more than 16383 offsets"},
        {"flag 2", Record({{0x3000, Ptx::kNoStepParent, 2, 0}}, {}), "a step's flag is not 0 or 1"},
        {"first step with a parent", Record({{0x3000, 40, 0, 0}}, {}),
         "a step's parent does not fit its place in the record"},
        {"later step without one", Record({first, first}, {}), "a step's parent does not fit its place in the record"},
    };
    SpliceFixture s;
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(Ptx::IndexRecordsFitLayout({c.record}, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
        EXPECT_TRUE(Ptx::WriteIndexRecords({c.record}).empty()) << c.name;
        why.clear();
        // The layout is checked before the records are held against the tree, so the same reason
        // comes back here.
        EXPECT_FALSE(Ptx::IndexRecordsHold(s.f, {c.record}, &why)) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    // The largest entry that fits, and a null pointer for callers who do not want the reason.
    EXPECT_TRUE(Ptx::IndexRecordsFitLayout({Record(std::vector<Ptx::IxStep>(1, first), {std::vector<uint32_t>(16383)})},
                                           nullptr));
}

TEST(PtxIndexTest, ReadsTheRecordsItWasBuiltWith) {
    SpliceFixture s;
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(s.f, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].entries, (std::vector<std::vector<uint32_t>>{{s.at("A1"), s.at("A2")}, {s.at("B")}}));
    ASSERT_EQ(records[1].steps.size(), 2u);
    EXPECT_EQ(records[1].steps[0].flag, 1);
    EXPECT_EQ(records[1].steps[0].value, 7u);
    // The first step has no parent; the second names A by its offset, and this is an offset that
    // splices have to correct too.
    EXPECT_EQ(records[1].steps[1].parent, s.at("A"));
    EXPECT_EQ(records[1].steps[1].contentType, PtxTest::kGroupType);
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(s.f, records, &why)) << why;
}

TEST(PtxIndexTest, ADamagedBodyDoesNotRead) {
    SpliceFixture s;
    const uint32_t body = Ptx::IndexBlock(s.f)->offset + Ptx::kBlockHeaderBytes;
    // Body: count at 0, step count at 4, first step at 8 (parent 10, flag 14),
    // entry count at 19, first entry at 23 (length 24, count 26, trail 36).
    struct Case {
        const char* name;
        uint32_t at;
        uint8_t value;
    };
    // Two records are there, so a count of 3 runs past the end and a count of 1 leaves bytes over.
    // The huge count becomes 0x100002 and must be refused as well. A length of 12 contradicts the
    // two offsets, which take 8.
    const Case cases[] = {
        {"record count", 0, 3},     {"record count huge", 2, 0x10}, {"no steps", 4, 0},
        {"17 steps", 4, 17},        {"first parent", 10, 0},        {"flag", 14, 2},
        {"entry marker", 23, 2},    {"byte length", 24, 12},        {"entry count", 19, 9},
        {"trailing zeros", 36, 1},  {"one record fewer", 0, 1},
    };
    for (const Case& c : cases) {
        Ptx::File f = s.f;
        f.image[body + c.at] = c.value;
        // Starts with one record in it, to show that a failed read empties the list.
        std::vector<Ptx::IxRecord> records(1);
        EXPECT_FALSE(Ptx::ReadIndexRecords(f, records)) << c.name;
        EXPECT_TRUE(records.empty()) << c.name;
    }
}

TEST(PtxIndexTest, RecordsHoldOnlyWhereTheTreeAgrees) {
    SpliceFixture s;
    const uint32_t a = s.at("A");
    const Ptx::IxStep folders{PtxTest::kFolderType, Ptx::kNoStepParent, 0, 0};
    const Ptx::IxStep groupsUnderA{PtxTest::kGroupType, a, 0, 0};
    struct Case {
        const char* name;
        Ptx::IxRecord record;
        // Empty where the record is expected to hold; the loop takes its expected result from
        // this.
        std::string why;
    };
    char notInside[96];
    std::snprintf(notInside, sizeof notInside, "an element (%06x ct 1001) is not inside a 3100 block", s.at("A1"));
    // An entry needs one element under the record's parent: B1a alone fails under A, but together
    // with A2a it holds. An entry without elements therefore fails. A block of the step's own type
    // counts as inside it, which is why A2 passes and A1 does not.
    const Case cases[] = {
        {"step parent", Record({folders, {PtxTest::kGroupType, s.at("B1"), 0, 0}}, {}),
         "a step's parent is not a block of the previous step's type"},
        {"step parent no block", Record({folders, {PtxTest::kGroupType, a + 1, 0, 0}}, {}),
         "a step's parent is not a block of the previous step's type"},
        {"element", Record({folders}, {{a + 1}}), "an element is not a block"},
        {"not inside", Record({{PtxTest::kGroupType, Ptx::kNoStepParent, 0, 0}}, {{s.at("A1")}}), notInside},
        {"other parent", Record({folders, groupsUnderA}, {{s.at("B1a")}}), "an element is not under its record's parent"},
        {"empty entry", Record({folders}, {{}}), "an element is not under its record's parent"},
        {"one-step record under a folder", Record({{PtxTest::kGroupType, Ptx::kNoStepParent, 0, 0}}, {{s.at("A2a")}}),
         "an element is not under its record's parent"},
        {"holds", Record({folders, groupsUnderA}, {{s.at("B1a"), s.at("A2a")}, {s.at("A2")}}), ""},
        {"the block at 20", Record({{0, Ptx::kNoStepParent, 0, 0}}, {{20}}), ""},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(Ptx::IndexRecordsHold(s.f, {c.record}, &why), c.why.empty()) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

TEST(PtxIndexTest, RewriteReplacesTheBodyAndItsSize) {
    SpliceFixture s;
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(s.f, records));
    // Makes one record longer and drops the other, so the new body differs from the old one in
    // both directions.
    records[0].entries.push_back({s.at("A2a"), s.at("B1a")});
    records.pop_back();
    ASSERT_TRUE(Ptx::RewriteIndex(s.f, records)) << s.f.error;
    std::vector<Ptx::IxRecord> back;
    ASSERT_TRUE(Ptx::ReadIndexRecords(s.f, back));
    EXPECT_TRUE(SameRecords(back, records));
    const Ptx::Block* index = Ptx::IndexBlock(s.f);
    // The size counts the two bytes of the content type along with the body.
    EXPECT_EQ(index->size, Ptx::WriteIndexRecords(records).size() + 2);
    EXPECT_EQ(Ptx::BlockEnd(*index), s.f.image.size());
    EXPECT_EQ(TreeText(s.f.blocks), TreeText(Ptx::ParseBlockTree(s.f.image)));
    // Three offsets from the first record and two added; those of the dropped record are gone.
    EXPECT_EQ(Ptx::IndexRefs(s.f).size(), 5u);
}

TEST(PtxIndexTest, RewriteRefusesBadRecordsAndAnIndexThatIsNotLast) {
    SpliceFixture s;
    const std::vector<uint8_t> image = s.f.image;
    // One byte past the start of A there is no block, so the records are refused before the image
    // is touched.
    EXPECT_FALSE(Ptx::RewriteIndex(s.f, {Record({{PtxTest::kFolderType, Ptx::kNoStepParent, 0, 0}}, {{s.at("A") + 1}})}));
    EXPECT_EQ(s.f.error, "new index: an element is not a block");
    EXPECT_EQ(s.f.image, image);

    std::vector<uint8_t> tail;
    PtxTest::EncodeBlock({0x3000, "", {1, 2}, {}, {}}, tail, nullptr);
    Ptx::File f = s.f;
    f.image.insert(f.image.end(), tail.begin(), tail.end());
    // The tree is parsed again so that it knows the appended block; otherwise the index would
    // still look like the last one.
    f.blocks = Ptx::ParseBlockTree(f.image);
    const std::vector<uint8_t> longer = f.image;
    EXPECT_FALSE(Ptx::RewriteIndex(f, {}));
    EXPECT_EQ(f.error, "the index is not the last block");
    EXPECT_EQ(f.image, longer);
}

// The walk and the scan may find the offsets in a different order, so they are sorted by where
// they are stored.
std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> Sorted(const std::vector<Ptx::IndexRef>& refs) {
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> out;
    for (const Ptx::IndexRef& r : refs) out.emplace_back(r.at, r.target, r.childType);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(PtxIndexTest, TheScanFindsWhatTheRecordWalkFinds) {
    SpliceFixture s;
    std::vector<Ptx::IndexRef> walked;
    ASSERT_TRUE(Ptx::IndexRefsFromRecords(s.f, walked));
    ASSERT_EQ(walked.size(), 5u);
    // Set for a step's parent and 0 for an element, and the sample has one step with a parent.
    EXPECT_EQ(std::count_if(walked.begin(), walked.end(), [](const Ptx::IndexRef& r) { return r.childType != 0; }), 1);
    EXPECT_EQ(Sorted(Ptx::IndexRefsByScan(s.f)), Sorted(walked));
    // A damaged record: the walk fails and the scan answers.
    Ptx::File damaged = s.f;
    // Byte 14 of the body is the first step's flag. With 2 in it the records no longer read, while
    // the stored offsets are untouched.
    damaged.image[Ptx::IndexBlock(damaged)->offset + Ptx::kBlockHeaderBytes + 14] = 2;
    std::vector<Ptx::IndexRef> none;
    EXPECT_FALSE(Ptx::IndexRefsFromRecords(damaged, none));
    EXPECT_EQ(Sorted(Ptx::IndexRefs(damaged)), Sorted(walked));
    // Splices still keep a damaged index true.
    const std::vector<Ptx::Splice> edit = {{s.at("A") + 9, 0, {1, 2, 3}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(damaged, edit, 0)) << damaged.error;
    EXPECT_EQ(Sorted(Ptx::IndexRefs(damaged)).size(), 5u);
    // Read from the image after the edit, so this shows that the offsets found by the scan were
    // really rewritten.
    for (const Ptx::IndexRef& r : Ptx::IndexRefs(damaged))
        EXPECT_NE(Ptx::FindBlock(damaged.blocks, Ptx::ReadU32(damaged.image, r.at)), nullptr);
}

TEST(PtxIndexTest, ImagesOfTwentyNineOrThirtyBytesHaveNoIndex) {
    // The single block starts at 20 and ends at 29, so the image holds it and at most one byte
    // more. Reading a pointer or an index there must fail without running past the end.
    for (size_t size : {29u, 30u}) {
        Ptx::File f;
        f.image.assign(size, 0);
        f.image[0] = Ptx::kSessionFirstByte;
        f.image[20] = Ptx::kBlockMarker;
        f.image[23] = 2;
        f.blocks = Ptx::ParseBlockTree(f.image);
        EXPECT_EQ(Ptx::IndexBlock(f), nullptr);
        std::vector<Ptx::IxRecord> records;
        EXPECT_FALSE(Ptx::ReadIndexRecords(f, records));
        EXPECT_TRUE(Ptx::IndexRefs(f).empty());
        EXPECT_FALSE(Ptx::RewriteIndex(f, {}));
        EXPECT_EQ(f.error, "the index is not the last block");
    }
}

TEST(PtxSpliceTest, ARemovalMayEmptyABodyDownToItsContentType) {
    SpliceFixture s;
    const Ptx::File before = s.f;
    const uint32_t b1a = s.at("B1a");
    // Takes the whole body of eight bytes. Nine bytes remain, and of these the size counts the two
    // of the content type.
    const std::vector<Ptx::Splice> edit = {{b1a + 9, 8, {}, 0}};
    ASSERT_TRUE(Ptx::ApplySplices(s.f, edit, 0)) << s.f.error;
    EXPECT_EQ(Ptx::FindBlock(s.f.blocks, b1a)->size, Ptx::kMinBlockSize);
    ExpectWhole(before, s.f, edit);
}

TEST(PtxIndexTest, RecordsOfSixteenStepsRead) {
    PtxTest::BuildSession spec = SampleSpec();
    PtxTest::BuildRecord deep;
    deep.steps.push_back({PtxTest::kFolderType, "", 0, 0});
    // Sixteen steps are the limit, as 17 are refused elsewhere. Naming A again and again is fine
    // here, because reading checks the layout and not the tree.
    for (int i = 1; i < 16; ++i) deep.steps.push_back({PtxTest::kFolderType, "A", 0, uint32_t(i)});
    spec.index.push_back(deep);
    const Ptx::File f = PtxTest::SessionFrom(BuildPtxSession(spec));
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].steps.size(), 16u);
    EXPECT_EQ(records[2].steps[15].value, 15u);
}

TEST(PtxIndexTest, TheScanFindsAStepParentOnlyWithAChildOfItsType) {
    // B holds nothing but its group, A holds a leaf beside its group.
    for (const char* parent : {"A", "B"}) {
        PtxTest::BuildSession spec = SampleSpec();
        spec.index[1].steps[1].parentTag = parent;
        // The element is chosen to lie under the parent in question, so the record stays true in
        // both rounds.
        spec.index[1].entries = {{parent == std::string("A") ? "A2a" : "B1a"}};
        const Ptx::File f = PtxTest::SessionFrom(BuildPtxSession(spec));
        std::vector<Ptx::IndexRef> walked;
        ASSERT_TRUE(Ptx::IndexRefsFromRecords(f, walked));
        EXPECT_EQ(Sorted(Ptx::IndexRefsByScan(f)), Sorted(walked)) << parent;
    }
}

TEST(PtxSpliceTest, GeneratedSessionsStayWholeAcrossAnInsertion) {
    const PtxTest::BuiltSession built = PtxTest::MakeGeneratedSession(200000);
    Ptx::File f = PtxTest::SessionFrom(built);
    const Ptx::File before = f;
    // Makes sure that there are far more offsets to correct than in the small sample.
    ASSERT_GT(Ptx::IndexRefs(f).size(), 150u);
    const Ptx::Block& folder = f.blocks[1];
    // The inserted data is nothing but marker bytes, and the fresh parse in ExpectWhole must still
    // not find a block in it. The reference to the folder is not used after the splice, which may
    // change the tree it points into.
    const std::vector<Ptx::Splice> edit = {{folder.children[3].offset + 20, 0, std::vector<uint8_t>(64, 0x5A), 0}};
    ASSERT_TRUE(Ptx::ApplySplices(f, edit, 0)) << f.error;
    ExpectWhole(before, f, edit);
    std::string why;
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(f, records));
    // The edit has moved the blocks, so the records can hold only if their offsets moved along.
    EXPECT_TRUE(Ptx::IndexRecordsHold(f, records, &why)) << why;
}

}  // namespace

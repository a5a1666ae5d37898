/*
 * Tests how IDs are drawn, how track records, element pools and view records are read or
 * rewritten, and how AddTrack carries a donor's track into a session. The first tests call the
 * single steps on raw images and hand-made blocks, so that offsets can be worked out by hand. The
 * later ones build a donor and a base session from block specs, parse both and run AddTrack from
 * end to end. A second generator with the same seed follows the code's draws, which is how the
 * number of attempts is checked. Refusals are judged by the error text and by an image equal to
 * the one before the call.
 */
#include "protools/PtxTrackAdd.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/Images.h"
#include "protools/PtxDonor.h"
#include "tests/protools/PtxTestSessions.h"
#include "tests/protools/PtxTrackSessions.h"

namespace {

// No block tree is parsed here. The ID tests only need bytes in which an ID can or can't be found,
// and an image under 8 bytes can't hold one at all.
Ptx::File ImageOnly(std::vector<uint8_t> image) {
    Ptx::File f;
    f.image = std::move(image);
    return f;
}

// The ID one attempt draws from a copy of the generator.
Ptx::ObjectId Candidate(std::mt19937& rng, uint32_t stamp) {
    // The order of the two draws matters: the first gives the high half and the second the low
    // half. This has to match DrawTrackObjectId, or each comparison with a copied generator fails.
    const uint32_t a = rng(), b = rng();
    // The high half gets two odd bytes, the low half is even and lies between 0x100 and 0x80FE.
    // With a = 0x12345678 and b = 0x9ABCDEF1, the halves are 0x5678 | 0x0101 = 0x5779 and 0x5EF0 +
    // 0x100 = 0x5FF0, so random is 0x57795FF0.
    const uint32_t random = (((a & 0xFEFE) | 0x0101) << 16) | ((b & 0x7FFE) + 0x100);
    std::vector<uint8_t> bytes;
    Ptx::AppendU32(bytes, stamp);
    Ptx::AppendU32(bytes, random);
    Ptx::ObjectId id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

// Both images are three bytes long and can't contain an ID, so a candidate is refused here only
// for a 0x5A byte in it or in its ID + 1. The loop repeats that rule on the copied generator, and
// the closing comparison of the generators shows that the same number of attempts was made.
TEST(PtxTrackAddTest, DrawnIdCarriesTheStampAndTheMaskedRandomHalf) {
    const uint32_t stamp = 0x6A1B2C3Du;
    for (uint32_t seed : {1u, 7u, 99u, 12345u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed), copy(seed);
        Ptx::File session = ImageOnly({1, 2, 3}), donor = ImageOnly({4, 5, 6});
        Ptx::ObjectId id{};
        ASSERT_TRUE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, stamp, id));
        auto holdsMarker = [](const Ptx::ObjectId& x) { return std::count(x.begin(), x.end(), 0x5A) > 0; };
        Ptx::ObjectId expected{};
        do {
            expected = Candidate(copy, stamp);
        } while (holdsMarker(expected) || holdsMarker(Ptx::ObjectIdPlusOne(expected)));
        EXPECT_EQ(id, expected);
        EXPECT_EQ(Ptx::ReadU32(Ptx::ObjectIdBytes(id), 0), stamp);
        const uint32_t random = Ptx::ReadU32(Ptx::ObjectIdBytes(id), 4);
        // These three checks restate the masks without Candidate: both bytes of the high half are
        // odd, the low half is even, and it is at least 0x100.
        EXPECT_EQ(random & 0x01010000u, 0x01010000u);
        EXPECT_EQ(random & 1u, 0u);
        EXPECT_GE(random & 0xFFFFu, 0x100u);
        EXPECT_EQ(std::count(id.begin(), id.end(), 0x5A), 0);
        EXPECT_EQ(rng(), copy());  // two draws per attempt
    }
}

// The first candidate is refused for the donor's image and the second for the session's, so the
// third must come back after six draws. Seed and stamp have to be such that the third candidate
// and its ID + 1 hold no 0x5A. Check that when changing either of them.
TEST(PtxTrackAddTest, TakenIdsAreDrawnAgain) {
    const uint32_t stamp = 0x01020304u;
    std::mt19937 rng(5), copy(5);
    const Ptx::ObjectId first = Candidate(copy, stamp);
    const Ptx::ObjectId second = Candidate(copy, stamp);
    const Ptx::ObjectId third = Candidate(copy, stamp);
    // The first is in the donor, the second's ID + 1 in the session.
    Ptx::File donor = ImageOnly(Ptx::ObjectIdBytes(first));
    Ptx::File session = ImageOnly(Ptx::ObjectIdBytes(Ptx::ObjectIdPlusOne(second)));
    Ptx::ObjectId id{};
    ASSERT_TRUE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, stamp, id));
    EXPECT_EQ(id, third);
    EXPECT_EQ(rng(), copy());
}

// The stamp is copied into each candidate, so with 0x5A among its bytes no draw can succeed. The
// search has to end after kObjectIdAttempts attempts of two draws each, with an error instead of
// an endless loop.
TEST(PtxTrackAddTest, StampWithTheMarkerByteNeverGivesAnId) {
    std::mt19937 rng(3), copy(3);
    Ptx::File session = ImageOnly({1}), donor = ImageOnly({2});
    Ptx::ObjectId id{};
    EXPECT_FALSE(Ptx::DrawTrackObjectId(session, donor, {}, false, rng, 0x11225A33u, id));
    EXPECT_EQ(session.error, "no free object ID");
    copy.discard(2 * Ptx::kObjectIdAttempts);
    EXPECT_EQ(rng(), copy());
}

// With the keep flag set, the donor's own ID is returned without a draw. The donor image naturally
// contains that ID, so only the session may cause a refusal, either by holding the ID or by
// holding the ID + 1.
TEST(PtxTrackAddTest, KeptDonorIdIsRefusedWhenTheSessionHasIt) {
    const Ptx::ObjectId donorId{1, 2, 3, 4, 6, 7, 8, 9};
    Ptx::File donor = ImageOnly(Ptx::ObjectIdBytes(donorId));
    struct Case {
        std::vector<uint8_t> session;
        bool ok;
    };
    // Two bytes in front put the ID + 1 at offset 2, which shows that it is found away from the
    // start of the image and at an offset that is no multiple of 4 or 8.
    std::vector<uint8_t> withPlusOne{0, 0};
    const std::vector<uint8_t> plusOne = Ptx::ObjectIdBytes(Ptx::ObjectIdPlusOne(donorId));
    withPlusOne.insert(withPlusOne.end(), plusOne.begin(), plusOne.end());
    for (const Case& c : {Case{{0, 1, 2}, true}, Case{Ptx::ObjectIdBytes(donorId), false}, Case{withPlusOne, false}}) {
        std::mt19937 rng(9), copy(9);
        Ptx::File session = ImageOnly(c.session);
        Ptx::ObjectId id{};
        EXPECT_EQ(Ptx::DrawTrackObjectId(session, donor, donorId, true, rng, 0x01020304u, id), c.ok);
        EXPECT_EQ(session.error, c.ok ? "" : "the session already has the donor's ID");
        if (c.ok) {
            EXPECT_EQ(id, donorId);
        }
        EXPECT_EQ(rng(), copy());  // no draw
    }
}

// A track record copy: name, K channel numbers, the ID + 1, N more, their
// K + N u32 copies, M u32 numbers and the closing 0.
std::vector<uint8_t> TrackRecordCopy(const Ptx::ObjectId& idPlusOne, const std::vector<uint16_t>& k,
                                     const std::vector<uint16_t>& n, const std::vector<uint32_t>& m) {
    // The nine header bytes are the 0x5A marker, a u16 block type, a u32 size still left at 0, and
    // the u16 content type 0x1014. The body starts at offset 9, on which the offsets in the tests
    // are based.
    std::vector<uint8_t> out{0x5A, 0x10, 0x00, 0, 0, 0, 0, 0x14, 0x10};
    const std::vector<uint8_t> name = Ptx::LengthPrefixed("Audio 2");
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0x01);
    Ptx::AppendU32(out, static_cast<uint32_t>(k.size()));
    for (uint16_t c : k) Ptx::AppendU16(out, c);
    Ptx::AppendU32(out, 0);
    Ptx::AppendU32(out, 42);
    out.insert(out.end(), idPlusOne.begin(), idPlusOne.end());
    out.insert(out.end(), {0x02, 0x03, 0x04});
    Ptx::AppendU32(out, static_cast<uint32_t>(n.size()));
    for (uint16_t c : n) Ptx::AppendU16(out, c);
    // The u32 copies repeat the K numbers first and then the N numbers, in the same order. The
    // reader compares them one by one, so swapping these two loops would make records with
    // different K and N lists unreadable.
    for (uint16_t c : k) Ptx::AppendU32(out, c);
    for (uint16_t c : n) Ptx::AppendU32(out, c);
    out.push_back(0x05);
    Ptx::AppendU32(out, static_cast<uint32_t>(m.size()));
    for (uint32_t c : m) Ptx::AppendU32(out, c);
    out.push_back(0x00);
    // The size counts everything behind the size field, content type included, hence the 7 bytes
    // taken off. It can only be filled in once the body is complete.
    Ptx::PutU32(out, 3, static_cast<uint32_t>(out.size() - 7));
    return out;
}

// Expects the offset of each number that must change when channels are renumbered. The damaged
// copies then break one rule of the layout at a time, and the last calls try the limits of the
// counts.
TEST(PtxTrackAddTest, TrackRecordLayoutGivesEveryChannelNumber) {
    const Ptx::ObjectId idPlusOne{1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14};
    const std::vector<uint8_t> copy = TrackRecordCopy(idPlusOne, {7, 8}, {7}, {3, 4});
    Ptx::TrackRecordLayout layout;
    ASSERT_TRUE(Ptx::ReadTrackRecordLayout(copy, idPlusOne, layout));
    // p is where the u32 0 before the ID starts: 9 header bytes, 4 of name length, 1 byte and 4 of
    // channel count make 18, then 7 for "Audio 2" and 4 for two channel numbers, so 29. The tag 42
    // is at 33 and the ID at 37.
    const uint32_t p = 18 + 7 + 4;
    EXPECT_EQ(layout.idAt, p + 8);
    EXPECT_EQ(layout.u16Numbers, (std::vector<uint32_t>{25, 27, p + 23}));
    // q is the first u32 copy. From p = 29, the N number is at 52 and q is 54. The copies of 7, 8
    // and 7 are at 54, 58 and 62, one byte and the M count follow, and the M numbers are at 71 and
    // 75 of an 80-byte record.
    const uint32_t q = p + 23 + 2;
    EXPECT_EQ(layout.u32Numbers, (std::vector<uint32_t>{q, q + 4, q + 8, q + 17, q + 21}));

    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // Each change hits one field: q + 4 is the copy of channel 8, q + 8 that of the N number, q +
    // 13 the M count. For another ID, p + 15 is the last ID byte, the top byte of its second u32.
    // Flipping its lowest bit moves the ID by 0x01000000, far beyond the distance of 255 that a
    // record's ID may have from its track's.
    const std::vector<Case> cases{
        {"name length 256", [](auto& c) { Ptx::PutU32(c, 9, 256); }},
        {"no channels", [](auto&) {}},
        {"nine channels", [](auto&) {}},
        {"the u32 before the ID is not 0", [p](auto& c) { Ptx::PutU32(c, p, 1); }},
        {"no tag 42", [p](auto& c) { Ptx::PutU32(c, p + 4, 43); }},
        {"another ID", [p](auto& c) { c[p + 15] ^= 1; }},
        {"a u32 copy differs", [q](auto& c) { Ptx::PutU32(c, q + 4, 9); }},
        {"a last u32 copy differs", [q](auto& c) { Ptx::PutU32(c, q + 8, 8); }},
        {"last byte not 0", [](auto& c) { c.back() = 1; }},
        {"one byte more", [](auto& c) { c.push_back(0); }},
        {"cut short", [](auto& c) { c.resize(c.size() - 5); }},
        {"M of 65", [q](auto& c) { Ptx::PutU32(c, q + 13, 65); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = copy;
        // A wrong channel count needs a whole new record, since changing the count alone would
        // shift all that follows. These two cases are picked by their text, so renaming one in the
        // table leaves its copy undamaged and the test fails.
        if (std::string(c.what) == "no channels") bad = TrackRecordCopy(idPlusOne, {}, {7}, {3});
        if (std::string(c.what) == "nine channels") bad = TrackRecordCopy(idPlusOne, std::vector<uint16_t>(9, 1), {}, {});
        c.damage(bad);
        EXPECT_FALSE(Ptx::ReadTrackRecordLayout(bad, idPlusOne, layout));
    }
    // The largest counts still accepted are 8 for K and 64 for both N and M, and K must be at
    // least 1 while N and M may be 0. The last call goes one over for N.
    EXPECT_TRUE(Ptx::ReadTrackRecordLayout(TrackRecordCopy(idPlusOne, std::vector<uint16_t>(8, 1), {}, {}), idPlusOne,
                                           layout));
    EXPECT_TRUE(Ptx::ReadTrackRecordLayout(
        TrackRecordCopy(idPlusOne, {1}, std::vector<uint16_t>(64, 2), std::vector<uint32_t>(64, 3)), idPlusOne, layout));
    EXPECT_FALSE(Ptx::ReadTrackRecordLayout(TrackRecordCopy(idPlusOne, {1}, std::vector<uint16_t>(65, 2), {}),
                                            idPlusOne, layout));
}

// The pool's ten u32 numbers are found by counting items, where a loose byte is one item and a
// whole child block is one item too. Items 43 to 82 are the 40 bytes of the numbers, so a body
// needs at least 83 items and none of those 40 may be a child.
TEST(PtxTrackAddTest, ElementPoolNumbersSitAtItems43To82) {
    auto pool = [](std::vector<Ptx::Block> children, uint32_t bodyBytes) {
        // The block starts at 100 and its body at 109, after nine header bytes. The size includes
        // the two bytes of the content type, hence the + 2.
        Ptx::Block b{100, 0x10, bodyBytes + 2, Ptx::kElementPoolType, std::move(children)};
        return b;
    };
    const std::vector<uint8_t> image(400, 0);
    uint32_t at = 0;
    ASSERT_TRUE(Ptx::ElementPoolNumbersAt(image, pool({}, 83), at));
    EXPECT_EQ(at, 109u + 43);
    EXPECT_FALSE(Ptx::ElementPoolNumbersAt(image, pool({}, 82), at));
    // A 20-byte child at body offset 10 is item 10.
    ASSERT_TRUE(Ptx::ElementPoolNumbersAt(image, pool({{119, 0x10, 13, 0x3000, {}}}, 120), at));
    // The child takes 7 + 13 = 20 bytes but counts as one item, so everything behind it lies 19
    // bytes further on than its item number: item 43 is at body offset 62.
    EXPECT_EQ(at, 109u + 62);
    // A child on item 43, on item 82 or between them.
    for (uint32_t childAt : {109u + 43, 109u + 60, 109u + 82}) {
        SCOPED_TRACE(childAt);
        EXPECT_FALSE(Ptx::ElementPoolNumbersAt(image, pool({{childAt, 0x10, 13, 0x3000, {}}}, 150), at));
    }
}


// A track view record: the first part, another child, the owner with the
// playlist number behind it, a second part 4 bytes on, and the tail.
struct ViewShape {
    // The byte directly behind the first part. The rewrite sets it to 0; both 0 and 1 are
    // accepted, while 2 is refused.
    uint8_t flag = 1;
    // Stored as the playlist's position plus one, so 3 fits the old position 2 that the tests pass
    // to the rewrite.
    uint32_t playlist = 3;
    // A u32 that starts 4 bytes behind the tail and is also cleared by the rewrite.
    uint32_t tailFlag = 1;
    bool tail = true;
    bool secondOwner = false;
    uint16_t firstType = Ptx::kTrackViewPartType;
    // Zero bytes added behind the playlist number. Any of them breaks the rule that the second
    // part starts exactly 4 bytes after the owner.
    uint8_t gapAfterOwner = 0;
    // When false, only 3 loose bytes follow the tail, so the place of the tail flag lies beyond
    // the end of the record.
    bool tailFlagInside = true;
};

// The order of the children counts, because the rewrite test addresses them by position: 0 is the
// first part, 2 the owner, 3 the second part and 4 the tail. Numbers and flags are not inside
// these children but in the loose bytes behind them, which belong to the record.
PtxTest::BuildBlock ViewRecord(const ViewShape& s) {
    PtxTest::BuildBlock record{Ptx::kTrackViewRecordType, "view", {0x01, 0x02}, {}, {}};
    record.children.push_back({s.firstType, "", {1, 1}, {}, {s.flag, 0x09}});
    record.children.push_back({0x3000, "", {2}, {}, {}});
    if (s.secondOwner) record.children.push_back({Ptx::kTrackViewOwnerType, "", {6}, {}, {}});
    PtxTest::BuildBlock owner{Ptx::kTrackViewOwnerType, "", {3, 3}, {}, {}};
    Ptx::AppendU32(owner.after, s.playlist);
    owner.after.insert(owner.after.end(), s.gapAfterOwner, 0x00);
    record.children.push_back(owner);
    record.children.push_back({Ptx::kTrackViewPartType, "", {4}, {}, {}});
    if (s.tail) {
        PtxTest::BuildBlock tail{Ptx::kTrackViewTailType, "", {5}, {}, {0x0C, 0x0D, 0x0E, 0x0F}};
        if (s.tailFlagInside) Ptx::AppendU32(tail.after, s.tailFlag);
        else tail.after.resize(3);
        record.children.push_back(tail);
    }
    return record;
}

// Sets the bytes that follow a block inside its parent. For a record with a cut tail flag, five
// zeros make the place where the flag would be read, one byte past the record's end, hold a valid
// 0. The refusal then has to come from the record's bounds and not from the value.
PtxTest::BuildBlock TrailedBy(PtxTest::BuildBlock b, std::vector<uint8_t> after) {
    b.after = std::move(after);
    return b;
}

// Holds an audio subtree both as a parsed block and as a byte copy, which is how the rewrite takes
// it: positions come from the block, changes go into the copy. The subtree pointer leads into
// f.blocks, so keep the object in place and leave its tree alone while using it.
struct ViewCopy {
    PtxTest::BuiltSession built;
    Ptx::File f;
    std::vector<uint8_t> copy;
    const Ptx::Block* subtree = nullptr;

    explicit ViewCopy(std::vector<PtxTest::BuildBlock> inside) {
        PtxTest::BuildSession spec;
        spec.blocks = {PtxTest::BuildBlock{Ptx::kAudioSubtreeType, "sub", {7}, std::move(inside), {}}};
        built = PtxTest::BuildPtxSession(spec);
        f = PtxTest::SessionFrom(built);
        subtree = Ptx::FindBlock(f.blocks, built.at.at("sub"));
        copy = Ptx::CopyBlockBytes(f, *subtree);
    }
};

// Moves a track's view record from playlist position 2 to 7, so the stored number goes from 3 to
// 8, and both flags go from 1 to 0. The comparison covers the whole copy, so a change to any other
// byte fails too. The record sits inside another block to show that the search goes deeper than
// the direct children.
TEST(PtxTrackAddTest, TrackViewRecordTakesTheNewPlaylistNumberAndClearsItsFlags) {
    ViewCopy v({PtxTest::BuildBlock{0x3000, "", {1}, {ViewRecord({})}, {}}});  // one level down
    const std::vector<uint8_t> before = v.copy;
    ASSERT_TRUE(Ptx::RewriteTrackViewRecords(*v.subtree, v.copy, true, 2, 7));
    const Ptx::Block& record = *Ptx::FindBlock(v.f.blocks, v.built.at.at("view"));
    // Block offsets count from the start of the image and the copy starts at the subtree, so the
    // base is taken off each of them.
    const uint32_t base = v.subtree->offset;
    const auto& kids = record.children;
    std::vector<uint8_t> expected = before;
    Ptx::PutU32(expected, Ptx::BlockEnd(kids[2]) - base, 8);
    expected[Ptx::BlockEnd(kids[0]) - base] = 0;
    Ptx::PutU32(expected, Ptx::BlockEnd(kids[4]) - base + 4, 0);
    EXPECT_EQ(v.copy, expected);

    // A folder's record has no tail. That is accepted only because the audio argument is false;
    // the first case of the next test is the same lack on an audio track.
    ViewCopy folder({ViewRecord({.flag = 0, .tail = false})});
    EXPECT_TRUE(Ptx::RewriteTrackViewRecords(*folder.subtree, folder.copy, false, 2, 0));
}

TEST(PtxTrackAddTest, TrackViewRecordRefusalsTable) {
    struct Case {
        const char* what;
        std::vector<PtxTest::BuildBlock> inside;
        bool audio;
    };
    // Apart from the last case, each entry is a record that would be accepted but for the one
    // thing its text names. The last one is a folder without any view record, which shows that a
    // folder needs one as well.
    const std::vector<Case> cases{
        {"an audio track's record without its tail", {ViewRecord({.tail = false})}, true},
        {"two owners", {ViewRecord({.secondOwner = true})}, true},
        {"first child of another type", {ViewRecord({.firstType = 0x2039})}, true},
        {"second part not 4 bytes after the owner", {ViewRecord({.gapAfterOwner = 1})}, true},
        {"another playlist number", {ViewRecord({.playlist = 4})}, true},
        {"flag of 2", {ViewRecord({.flag = 2})}, true},
        {"tail flag of 2", {ViewRecord({.tailFlag = 2})}, true},
        {"tail flag past the record", {TrailedBy(ViewRecord({.tailFlagInside = false}), {0, 0, 0, 0, 0})}, true},
        {"two records", {ViewRecord({}), ViewRecord({})}, true},
        {"no record", {PtxTest::BuildBlock{0x3000, "", {1}, {}, {}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewCopy v(c.inside);
        const std::vector<uint8_t> before = v.copy;
        EXPECT_FALSE(Ptx::RewriteTrackViewRecords(*v.subtree, v.copy, c.audio, 2, 7));
    }
}

// ---- adding a track, on a builder base session and track donor ----

using PtxTest::BuildBlock;

// The donor's tracks: "Audio 1" (one channel) and "Folder 1".
const Ptx::ObjectId kAudioId{0x10, 0x20, 0x30, 0x40, 0x02, 0x11, 0x22, 0x33};
// The two IDs share their first four bytes and differ by 2 in the fifth, so the ID + 1 of the
// audio track is not the folder's ID.
const Ptx::ObjectId kFolderId{0x10, 0x20, 0x30, 0x40, 0x04, 0x11, 0x22, 0x33};

// The ID as blocks store it, with its tag in front. The ID itself starts 4 bytes in, which is why
// the tests read it at idTag + 4.
std::vector<uint8_t> Tagged(const Ptx::ObjectId& id) {
    std::vector<uint8_t> out;
    PtxTest::AppendId(out, id);
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The count goes behind the lead bytes and directly before the children. With no lead it is at
// offset 9 of the block, where the tests read it back. It is passed apart from the children, so
// the caller must keep the two equal.
BuildBlock CountedList(uint16_t type, const std::string& tag, uint32_t count, std::vector<BuildBlock> children,
                       std::vector<uint8_t> lead = {}) {
    BuildBlock list{type, tag, std::move(lead), std::move(children), {}};
    Ptx::AppendU32(list.data, count);
    return list;
}

// Puts ten consecutive numbers at body bytes 43 to 82, where ElementPoolNumbersAt looks for them.
// The one byte behind them makes the body 84 long.
BuildBlock ElementPool(const std::string& tag, uint32_t first) {
    BuildBlock pool{Ptx::kElementPoolType, tag, std::vector<uint8_t>(43, 0x01), {}, {}};
    for (uint32_t i = 0; i < 10; ++i) Ptx::AppendU32(pool.data, first + i);
    pool.data.push_back(0x02);
    return pool;
}

// The track's ID appears three times: in the subtree's data, in the name holder and behind the
// name holder. A copy that renames only some of them is caught by the search for the donor's ID in
// the finished session. The view record gets the playlist position plus one.
BuildBlock AudioSubtree(const std::string& name, const Ptx::ObjectId& id, uint32_t recordOrdinal, uint32_t playlist,
                        const std::string& tag, bool colourPattern = true) {
    BuildBlock sub{Ptx::kAudioSubtreeType, tag, Join({{0x01}, Tagged(id)}), {}, {}};
    BuildBlock first{0x3000, "", {0x03}, {}, {}};
    Ptx::AppendU32(first.after, recordOrdinal);
    Ptx::AppendU16(first.after, 1);
    Ptx::AppendU32(first.after, recordOrdinal);
    Ptx::AppendU16(first.after, 0xFFFF);
    // The colour is the u16 at bytes 4 and 5 of this pattern, here 0x0011 with the low byte first.
    // Leaving the pattern out gives a donor whose track can't be coloured.
    if (colourPattern) first.after.insert(first.after.end(), {0, 0, 0, 1, 0x11, 0x00, 1, 0x80, 0, 0, 0, 0});
    sub.children.push_back(first);
    sub.children.push_back(ElementPool(tag + ".pool", 7));
    sub.children.push_back(ViewRecord({.playlist = playlist + 1}));
    sub.children.push_back({Ptx::kNameHolderType, "", Join({Ptx::LengthPrefixed(name), Tagged(id)}), {}, {}});
    sub.children.back().after = Tagged(id);
    return sub;
}

// The folder's form of a subtree: it has no element pool, and its view record has a flag of 0 and
// no tail. The loose bytes hold two patterns of their own that a colour changes, the first
// starting at byte 0 and the second at byte 10.
BuildBlock FolderSubtree(const std::string& name, const Ptx::ObjectId& id, uint32_t playlist, const std::string& tag) {
    BuildBlock sub{Ptx::kFolderSubtreeType, tag, Join({{0x01}, Tagged(id), Tagged(id)}), {}, {}};
    sub.children.push_back({0x3000, "", {0x03}, {}, {}});
    sub.children.back().after = {0xE0, 0x3F, 0x00, 0x00, 0x11, 0x00, 0x01, 0x00, 0x09, 0x3D,
                                 0x37, 0x20, 0x00, 0x44, 0x01, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x00, 0x01};
    sub.children.push_back(ViewRecord({.flag = 0, .playlist = playlist + 1, .tail = false}));
    sub.children.push_back({Ptx::kNameHolderType, "", Join({Ptx::LengthPrefixed(name), Tagged(id)}), {}, {}});
    return sub;
}

// The same layout as TrackRecordCopy with N and M of 0, but without the nine header bytes, because
// the builder writes those for each block.
std::vector<uint8_t> TrackRecordFor(const std::string& name, const Ptx::ObjectId& id,
                                    const std::vector<uint16_t>& channels) {
    std::vector<uint8_t> body = Ptx::LengthPrefixed(name);
    body.push_back(0x01);
    Ptx::AppendU32(body, static_cast<uint32_t>(channels.size()));
    for (uint16_t c : channels) Ptx::AppendU16(body, c);
    Ptx::AppendU32(body, 0);
    const std::vector<uint8_t> tag = Tagged(Ptx::ObjectIdPlusOne(id));
    body.insert(body.end(), tag.begin(), tag.end());
    body.insert(body.end(), {0x02, 0x03, 0x04});
    Ptx::AppendU32(body, 0);
    for (uint16_t c : channels) Ptx::AppendU32(body, c);
    body.push_back(0x05);
    Ptx::AppendU32(body, 0);
    body.push_back(0x00);
    return body;
}

BuildBlock Playlist(const std::string& name, const Ptx::ObjectId& id, const std::string& tag) {
    return {Ptx::kPlaylistType, tag, Join({{0x01, 0x02, 0x03, 0x04}, Ptx::LengthPrefixed(name), Tagged(id)}), {}, {}};
}

// Index records shared by both sessions: the subtree list's list record (its
// first entry names the list itself) and the audio subtree's pool record.
// The donor's audio track: its record's channel numbers, the channel records
// before its own, its own channel records, and its colour pattern.
struct DonorShape {
    // Positions in the channel list, which must be those of the track's own channel records. With
    // 3 other channels and 2 own ones, {3, 4} fits.
    std::vector<uint16_t> recordChannels{0};
    uint32_t otherChannels = 0;
    uint32_t ownChannels = 1;
    bool colourPattern = true;
    // Setting this to "Audio 1" gives the donor two tracks of the same name.
    std::string folderName = "Folder 1";
};

// Positions are tied together across the lists: the audio track is first and the folder second in
// the track list, the playlists and the subtrees, and the numbers given to the subtrees follow
// from that. Change one list and the others, as well as the index, have to follow.
Ptx::File TrackDonor(const DonorShape& shape = {}) {
    PtxTest::BuildSession spec;
    const std::vector<PtxTest::TrackSpec> tracks{{Ptx::kAudioTrackKind, "Audio 1", kAudioId},
                                                 {Ptx::kBasicFolderKind, shape.folderName, kFolderId}};
    std::vector<BuildBlock> channels;
    // Records of other tracks come first, so the track's own start at position otherChannels. Only
    // their name tells the two sorts apart.
    for (uint32_t i = 0; i < shape.otherChannels + shape.ownChannels; ++i)
        channels.push_back({Ptx::kChannelRecordType, "",
                            Join({Ptx::LengthPrefixed(i < shape.otherChannels ? "Other" : "Audio 1"), {0x07}}), {}, {}});
    spec.blocks = {
        PtxTest::TrackListBlock(tracks),
        CountedList(Ptx::kTrackRecordListType, "recs", 1,
                    {{Ptx::kTrackRecordType, "rec0", TrackRecordFor("Audio 1", kAudioId, shape.recordChannels), {}, {}}}),
        CountedList(Ptx::kChannelListType, "chs", static_cast<uint32_t>(channels.size()), channels),
        CountedList(Ptx::kPlaylistListType, "pls", 2,
                    {Playlist("Audio 1", kAudioId, "pl0"), Playlist(shape.folderName, kFolderId, "pl1")},
                    {1, 2, 3, 4, 5, 6, 7, 8, 9}),
        CountedList(Ptx::kTrackSubtreeListType, "subs", 2,
                    {AudioSubtree("Audio 1", kAudioId, 0, 0, "sub0", shape.colourPattern),
                     FolderSubtree(shape.folderName, kFolderId, 1, "sub1")}),
        PtxTest::EditWindowRowsBlock({0, 1}, "rows"),
    };
    // The first record lists the subtree list itself and then both subtrees, so the audio subtree
    // is entry 1. The second record goes through that subtree to its pool, and its first step
    // holds this 1, which has to change when the subtree gets another place in a session.
    spec.index = {{{{Ptx::kTrackSubtreeListType, "", 0, 0}}, {{"subs"}, {"sub0"}, {"sub1"}}},
                  {{{Ptx::kTrackSubtreeListType, "", 1, 1}, {Ptx::kAudioSubtreeType, "subs", 0, 0}}, {{"sub0.pool"}}}};
    return PtxTest::SessionFrom(PtxTest::BuildPtxSession(spec));
}

// A session without tracks: the same lists as in the donor with a count of 0, plus a folder table,
// the <ALL> group and the edit window rows. Its index has only the record for the subtree list, so
// the pool's record has to come from the donor.
Ptx::File BaseSession() {
    PtxTest::BuildSession spec;
    spec.blocks = {
        PtxTest::TrackListBlock({}),
        CountedList(Ptx::kTrackRecordListType, "recs", 0, {}),
        CountedList(Ptx::kChannelListType, "chs", 0, {}),
        CountedList(Ptx::kPlaylistListType, "pls", 0, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
        CountedList(Ptx::kTrackSubtreeListType, "subs", 0, {}),
        PtxTest::FolderTableBlock({}),
        PtxTest::GroupBlock("<ALL>", {}, "all"),
        PtxTest::EditWindowRowsBlock({}, "rows"),
    };
    spec.index = {{{{Ptx::kTrackSubtreeListType, "", 0, 0}}, {{"subs"}}}};
    return PtxTest::SessionFrom(PtxTest::BuildPtxSession(spec));
}

// The folder is added first because the audio track names it as its parent. Afterwards the donor's
// name and ID must be gone from the image, and the index must hold against the new tree.
TEST(PtxTrackAddTest, AudioTrackAndFolderAreAddedAndRegistered) {
    const Ptx::File donor = TrackDonor();
    Ptx::File session = BaseSession();
    std::mt19937 rng(11);
    std::string report;
    const uint32_t stamp = 0x6A1B2C3Du;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Folder 1", "Stems", "", nullptr, rng, stamp, &report, false))
        << session.error;
    const int16_t colour = 0x0042;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Dialog", "Stems", &colour, rng, stamp, &report, false))
        << session.error;
    EXPECT_EQ(report.rfind("added Dialog (1 ch, from Audio 1), ", 0), 0u) << report;

    std::vector<Ptx::SessionTrackEntry> tracks;
    ASSERT_TRUE(Ptx::ReadTrackList(session, *Ptx::TopBlockOfType(session, Ptx::kTrackListType), tracks));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].name, "Stems");
    EXPECT_EQ(tracks[0].kind, Ptx::kBasicFolderKind);
    EXPECT_EQ(tracks[1].name, "Dialog");
    const Ptx::ObjectId id = Ptx::ReadObjectId(session, tracks[1].idTag + 4);
    EXPECT_EQ(Ptx::ReadU32(Ptx::ObjectIdBytes(id), 0), stamp);
    EXPECT_FALSE(Ptx::ImageContains(session, Ptx::LengthPrefixed("Audio 1")));
    EXPECT_FALSE(Ptx::ImageContains(session, Ptx::ObjectIdBytes(kAudioId)));
    EXPECT_EQ(Ptx::CountChildren(*Ptx::TopBlockOfType(session, Ptx::kChannelListType), Ptx::kChannelRecordType), 1u);
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(session, records));
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(session, records, &why)) << why;
    ASSERT_EQ(records.size(), 2u);
    // The entries are the list itself, the folder and the audio track. The audio subtree is
    // therefore entry 2, and the step copied from the donor as 1 must now read 2.
    EXPECT_EQ(records[0].entries.size(), 3u);
    EXPECT_EQ(records[1].steps[0].value, 2u);
    // AddTrack keeps the block tree up to date along with the image. Parsing the image afresh must
    // give the same tree, or later calls would work with stale offsets.
    EXPECT_EQ(PtxTest::TreeText(session.blocks), PtxTest::TreeText(Ptx::ParseBlockTree(session.image)));
}


// Adds the same donor track twice, first under its own name and then under a new one. Both adds
// use one stamp; the IDs differ because the generator runs on.
TEST(PtxTrackAddTest, SecondAudioTrackTakesTheNextChannelAndKeptNamesSkipRenaming) {
    const Ptx::File donor = TrackDonor();
    Ptx::File session = BaseSession();
    std::mt19937 rng(4);
    std::string report;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Audio 1", "", nullptr, rng, 0x01020304u, &report, false))
        << session.error;
    // The ID is reported byte by byte as stored, so the stamp 0x01020304 reads 04030201.
    EXPECT_EQ(report.rfind("added Audio 1 (1 ch, from Audio 1), 7 blocks, ID 04030201", 0), 0u) << report;
    const int16_t colour = 0x0042;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Music", "", &colour, rng, 0x01020304u, nullptr, false))
        << session.error;
    const Ptx::Block& records = *Ptx::TopBlockOfType(session, Ptx::kTrackRecordListType);
    ASSERT_EQ(records.children.size(), 2u);
    EXPECT_EQ(Ptx::ReadU32(session.image, records.offset + 9), 2u);
    const std::vector<uint8_t> second = Ptx::CopyBlockBytes(session, records.children[1]);
    // The sum is 9 header bytes, 4 of name length, 5 of name, 1 byte and 4 of channel count, so
    // 23. The donor's record says channel 0 there, but the first track already took that, so the
    // second gets 1.
    const uint32_t channelAt = 9 + 4 + 5 + 1 + 4;  // "Music"
    EXPECT_EQ(Ptx::ReadU16(second, channelAt), 1u);
    EXPECT_EQ(Ptx::ReadU32(Ptx::CopyBlockBytes(session, *Ptx::TopBlockOfType(session, Ptx::kChannelListType)), 9), 2u);
    EXPECT_TRUE(Ptx::ImageContains(session, {0, 0, 0, 1, 0x42, 0x00, 1, 0x80, 0, 0, 0, 0}));
    EXPECT_TRUE(Ptx::ImageContains(session, {0, 0, 0, 1, 0x11, 0x00, 1, 0x80, 0, 0, 0, 0}));  // the first kept its own
    // Both pools numbered after the highest one before them.
    std::vector<uint32_t> firsts;
    Ptx::VisitBlocks(session.blocks, [&](const Ptx::Block& b, int) {
        uint32_t at = 0;
        if (b.contentType == Ptx::kElementPoolType && Ptx::ElementPoolNumbersAt(session.image, b, at))
            firsts.push_back(Ptx::ReadU32(session.image, at));
    });
    // The donor's pool runs from 7 to 16. In the empty session it becomes 1 to 10, and the second
    // copy goes on with 11 to 20.
    EXPECT_EQ(firsts, (std::vector<uint32_t>{1, 11}));
}

// Each case starts from a fresh session that already has the audio track "Pad". An empty error
// text means that the add must succeed, as it does for a name of 255 bytes, the longest one
// allowed.
TEST(PtxTrackAddTest, RefusalsTable) {
    struct Case {
        const char* what;
        std::string donorTrack, name, folder;
        uint32_t stamp;
        bool keepDonorId;
        std::string error;
    };
    const std::vector<Case> cases{
        {"255-byte name", "Audio 1", std::string(255, 'n'), "", 0x01020304u, false, ""},
        {"256-byte name", "Audio 1", std::string(256, 'n'), "", 0x01020304u, false, "bad name"},
        {"empty name", "Audio 1", "", "", 0x01020304u, false, "bad name"},
        {"existing name", "Audio 1", "Pad", "", 0x01020304u, false, "the session already has a track called Pad"},
        {"unknown donor track", "Audio 2", "Fx", "", 0x01020304u, false, "no such donor track"},
        {"a stamp holding 0x5A", "Audio 1", "Fx", "", 0x015A0304u, false, "no free object ID"},
        {"a folder that is not one", "Audio 1", "Fx", "Pad", 0x01020304u, false, "no such folder"},
        {"kept ID twice", "Audio 1", "Fx", "", 0x01020304u, true, "the session already has the donor's ID"},
    };
    const Ptx::File donor = TrackDonor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptx::File session = BaseSession();
        std::mt19937 rng(2);
        // Pad keeps the donor's ID, which the last case needs in order to be refused. Pad is also
        // the existing name and the track that is not a folder.
        ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Pad", "", nullptr, rng, 0x01020304u, nullptr, true))
            << session.error;
        const std::vector<uint8_t> before = session.image;
        EXPECT_EQ(Ptx::AddTrack(session, donor, c.donorTrack, c.name, c.folder, nullptr, rng, c.stamp, nullptr,
                                c.keepDonorId),
                  c.error.empty());
        EXPECT_EQ(session.error, c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(session.image, before);
        }
    }
}

TEST(PtxTrackAddTest, FailureAfterTheSplicesLeavesTheSessionAsItWasUnlessNotTransactional) {
    Ptx::File donor = TrackDonor();
    // Only the image is changed, after the donor was parsed, so its blocks are still found and the
    // add gets as far as reading the index. By then the session has been spliced, as the run
    // without a transaction shows.
    Ptx::PutU32(donor.image, Ptx::IndexBlock(donor)->offset + 9, 0xFFFFFFFFu);  // the index no longer reads
    for (bool transactional : {true, false}) {
        SCOPED_TRACE(transactional);
        Ptx::File session = BaseSession();
        session.transactional = transactional;
        const std::vector<uint8_t> before = session.image;
        std::mt19937 rng(8), copy(8);
        EXPECT_FALSE(Ptx::AddTrack(session, donor, "Audio 1", "Dialog", "", nullptr, rng, 0x01020304u, nullptr, false));
        EXPECT_EQ(session.error, "an index does not parse");
        // One check for both runs: the image must equal the old one when transactional is set, and
        // must differ from it when it is not.
        EXPECT_EQ(session.image == before, transactional);
        // One ID was drawn before the failure, in a single attempt of two draws. Restoring the
        // session does not wind the generator back.
        copy.discard(2);
        EXPECT_EQ(rng(), copy());
    }
}

// Runs on the session template loaded from the ProTools folder beside the program, so that folder
// must be present. The template has to be without tracks for the count of two to hold.
TEST(PtxTrackAddTest, TracksGoIntoTheGeneratedBaseSession) {
    Ptx::File session;
    ASSERT_TRUE(Ptx::LoadDonorTemplate(session, ProgramFolderUtf8() + "/ProTools/", Ptx::kDonorSession)) << session.error;
    const Ptx::File donor = TrackDonor();
    std::mt19937 rng(6);
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Folder 1", "Stems", "", nullptr, rng, 0x01020304u, nullptr, false))
        << session.error;
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 1", "Dialog", "Stems", nullptr, rng, 0x01020304u, nullptr, false))
        << session.error;
    std::vector<Ptx::SessionTrackEntry> tracks;
    ASSERT_TRUE(Ptx::ReadTrackList(session, *Ptx::TopBlockOfType(session, Ptx::kTrackListType), tracks));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(Ptx::FindEditWindowRows(session, 2).size(), 1u);
    std::vector<Ptx::IxRecord> records;
    ASSERT_TRUE(Ptx::ReadIndexRecords(session, records));
    std::string why;
    EXPECT_TRUE(Ptx::IndexRecordsHold(session, records, &why)) << why;
}

TEST(PtxTrackAddTest, DonorVariantsTable) {
    struct Case {
        const char* what;
        DonorShape shape;
        // Null asks for no colour and leaves the donor's in place.
        const int16_t* colour;
        std::string error;
        uint32_t channels;  // of the added track, when it is added
    };
    static const int16_t kColour = 9;
    // In the third case the donor has nine channel records, 0 to 8, so a track record that names
    // 7, 8 and 9 has one lane too many. A missing colour pattern is an error only when a colour is
    // asked for.
    const std::vector<Case> cases{
        {"two channels", {.recordChannels = {0, 1}, .ownChannels = 2}, nullptr, "", 2},
        {"after other tracks' channels", {.recordChannels = {3, 4}, .otherChannels = 3, .ownChannels = 2}, &kColour,
         "", 2},
        {"channels 7, 8, 9 against records 7 and 8", {.recordChannels = {7, 8, 9}, .otherChannels = 7, .ownChannels = 2},
         nullptr, "donor lanes disagree with its record", 0},
        {"no channel record of its own", {.ownChannels = 0}, nullptr, "donor lanes disagree with its record", 0},
        {"no colour pattern, no colour asked", {.colourPattern = false}, nullptr, "", 1},
        {"no colour pattern, a colour asked", {.colourPattern = false}, &kColour, "donor track colour not found", 0},
        {"two donor tracks of that name", {.folderName = "Audio 1"}, nullptr, "two donor tracks of that name", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Ptx::File donor = TrackDonor(c.shape);
        Ptx::File session = BaseSession();
        std::mt19937 rng(12);
        // This track comes from the default donor and takes channel 0, so the tested track must
        // start at channel 1.
        ASSERT_TRUE(Ptx::AddTrack(session, TrackDonor(), "Audio 1", "Dialog", "", nullptr, rng, 0x01020304u, nullptr,
                                  false))
            << session.error;
        const std::vector<uint8_t> before = session.image;
        EXPECT_EQ(Ptx::AddTrack(session, donor, "Audio 1", "Music", "", c.colour, rng, 0x01020304u, nullptr, false),
                  c.error.empty());
        EXPECT_EQ(session.error, c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(session.image, before);
            continue;
        }
        const Ptx::Block& channels = *Ptx::TopBlockOfType(session, Ptx::kChannelListType);
        EXPECT_EQ(Ptx::CountChildren(channels, Ptx::kChannelRecordType), 1 + c.channels);
        const Ptx::Block& records = *Ptx::TopBlockOfType(session, Ptx::kTrackRecordListType);
        const std::vector<uint8_t> copy = Ptx::CopyBlockBytes(session, records.children.back());
        // Numbering starts after the channel already in the session, whatever the donor's numbers
        // were: 3 and 4 become 1 and 2. The numbers are two bytes apart from offset 23 on, given
        // the five letters of "Music".
        for (uint32_t k = 0; k < c.channels; ++k) EXPECT_EQ(Ptx::ReadU16(copy, 9 + 4 + 5 + 1 + 4 + 2 * k), 1 + k);
    }
}

TEST(PtxTrackAddTest, FolderColourGoesIntoBothPatterns) {
    Ptx::File session = BaseSession();
    std::mt19937 rng(13);
    const int16_t colour = 0x0123;
    ASSERT_TRUE(Ptx::AddTrack(session, TrackDonor(), "Folder 1", "Stems", "", &colour, rng, 0x01020304u, nullptr, false))
        << session.error;
    // 0x0123 is stored low byte first as 23 01 and replaces the 11 00 of the donor.
    EXPECT_TRUE(Ptx::ImageContains(session, {0xE0, 0x3F, 0x00, 0x00, 0x23, 0x01, 0x01, 0x00, 0x09, 0x3D}));
    // In the second pattern it is byte 6 that goes from 0 to 1. The ten bytes looked for here
    // don't contain the colour value itself.
    EXPECT_TRUE(Ptx::ImageContains(session, {0x37, 0x20, 0x00, 0x44, 0x01, 0x00, 0x01, 0x00, 0x00, 0x5C}));
    // Both rows carry the colour in their last two bytes.
    const Ptx::Block& list = *Ptx::TopBlockOfType(session, Ptx::kTrackListType);
    for (const Ptx::Block& row : list.children)
        EXPECT_EQ(Ptx::ReadU16(session.image, static_cast<size_t>(Ptx::BlockEnd(row) - 2)), 0x0123);
}

}  // namespace

namespace {

// A record as Pro Tools 12 saves it: the ID 18 above the track's, nothing
// after the N numbers.
TEST(PtxTrackAddTest, ARecordOfAProTools12SessionKeepsItsIdRelationAndShortForm) {
    // Takes a donor whose second track record is replaced by the short form, and checks that the
    // copy in the session keeps both the form and the distance between the record's ID and the
    // track's.
    PtxTest::BuildSession spec = PtxBuild::TracksDonorSpec();
    std::vector<uint8_t> recordId = PtxBuild::DonorTrackId(1);
    // The distance is added to the second u32 of the ID, so the stamp in the first four bytes
    // stays as it is.
    Ptx::PutU32(recordId, 4, Ptx::ReadU32(recordId, 4) + 18);
    std::vector<uint8_t> data = Ptx::LengthPrefixed("Audio 2");
    data.push_back(1);
    Ptx::AppendU32(data, 2);
    Ptx::AppendU16(data, 1);
    Ptx::AppendU16(data, 2);
    Ptx::AppendU32(data, 0);
    Ptx::AppendU32(data, 42);
    data.insert(data.end(), recordId.begin(), recordId.end());
    data.insert(data.end(), {1, 0, 1});
    Ptx::AppendU32(data, 1);  // N = 1, naming the second lane again
    Ptx::AppendU16(data, 2);
    PtxTest::SpecBlock(spec.blocks, "record1")->data = data;
    const Ptx::File donor = PtxTest::SessionFrom(PtxBuild::BuildPtxSession(spec));
    Ptx::File session = PtxTest::SessionFrom(PtxBuild::BuildPtxSession(PtxBuild::SessionDonorSpec()));
    std::mt19937 rng(3);
    ASSERT_TRUE(Ptx::AddTrack(session, donor, "Audio 2", "Stereo", "", nullptr, rng, 0x01020304u, nullptr, false))
        << session.error;
    const Ptx::SessionTrackEntry track = PtxTest::SessionTracks(session).at(0);
    const Ptx::ObjectId id = Ptx::ReadObjectId(session, track.idTag + 4);
    const Ptx::Block& records = *Ptx::TopBlockOfType(session, Ptx::kTrackRecordListType);
    const std::vector<uint8_t> copy = Ptx::CopyBlockBytes(session, records.children.back());
    Ptx::TrackRecordLayout layout;
    // The reader is given the ID + 1 as for any other record, yet idDelta counts from the track's
    // ID itself, so it is 18 and not 17.
    ASSERT_TRUE(Ptx::ReadTrackRecordLayout(copy, Ptx::ObjectIdPlusOne(id), layout));
    EXPECT_EQ(layout.idDelta, 18u);
    const Ptx::ObjectId expected = Ptx::ObjectIdPlus(id, 18);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), copy.begin() + layout.idAt));
    // Behind the ID come 3 bytes, the N count and one N number. With the name "Stereo" the ID is
    // at 36, so the record must end at 53, and the N number is at 51.
    EXPECT_EQ(layout.idAt + 8 + 3 + 4 + 2, copy.size()) << "nothing after the N numbers";
    EXPECT_EQ(layout.u32Numbers.size(), 0u);
    ASSERT_EQ(layout.u16Numbers.size(), 3u);
    EXPECT_EQ(layout.u16Numbers[2], copy.size() - 2);
    EXPECT_EQ(Ptx::ReadU16(copy, layout.u16Numbers[0]), 0u) << "renumbered from the session's first lane";
    EXPECT_EQ(Ptx::ReadU16(copy, layout.u16Numbers[1]), 1u);
    // N repeats the donor's channel 2, which became 1, so this number must be mapped like the K
    // numbers and not be given a channel of its own.
    EXPECT_EQ(Ptx::ReadU16(copy, layout.u16Numbers[2]), 1u);

    // An ID more than 255 above the track's is another object's.
    Ptx::PutU32(recordId, 4, Ptx::ReadU32(recordId, 4) + 300);
    // The ID starts at byte 28 of the data: 4 + 7 for the name, 1 byte, the count, two channel
    // numbers of 2 bytes each, the 0 and the tag. There is no header in this count, since data is
    // only the body.
    std::copy(recordId.begin(), recordId.end(), data.begin() + 4 + 7 + 1 + 4 + 4 + 4 + 4);
    PtxTest::SpecBlock(spec.blocks, "record1")->data = data;
    const Ptx::File far = PtxTest::SessionFrom(PtxBuild::BuildPtxSession(spec));
    EXPECT_FALSE(Ptx::AddTrack(session, far, "Audio 2", "Far", "", nullptr, rng, 0x01020304u, nullptr, false));
    EXPECT_EQ(session.error, "donor track record not as expected");
}

}  // namespace

// Sub-clips: their geometry, the copy of a sub-clip template with its own
// name, file, identifiers and object number, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "protools/PtxAudioFile.h"
#include "protools/PtxClipGain.h"
#include "protools/PtxSplice.h"
#include "protools/PtxSubClip.h"
#include "tests/protools/PtxFileSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildSession;

// Checks how a sub-clip's position is encoded and how new sub-clips are added to a session held in
// memory. The adding tests start from donor sessions, call the add functions, then read the new
// clip's fields back from the raw image bytes and compare them with literal values or with the
// template the clip was copied from. Refusal tests patch or rebuild a session, then expect an
// exact error text, in most of them also an image equal to the one taken just before the call.
// Donor sessions are copied before being changed, so the fixture's parts stay usable as a
// reference.
TEST(PtxSubClipGeometryTest, FieldsTakeTheBytesTheirValuesNeed) {
    struct Case {
        uint64_t start, length;
        std::vector<uint8_t> geometry;
    };
    // Each encoding is a five-byte header, then start, length, start and start again,
    // little-endian, each in as few bytes as its value needs; a zero start takes none. The high
    // half of header byte 1 is the start's size, that of byte 2 the length's, and byte 3 holds the
    // start's size in both halves. For start 300 and length 1 the sizes are 2 and 1: 20 10 22,
    // then 2C 01, 01, 2C 01, 2C 01. The pairs 255/256 and 2^32/0xFFFFFF sit on size boundaries.
    const Case cases[] = {
        {0, 48000, {0x01, 0x00, 0x20, 0x00, 0x08, 0x80, 0xBB}},
        {300, 1, {0x01, 0x20, 0x10, 0x22, 0x08, 0x2C, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x01}},
        {0, 1, {0x01, 0x00, 0x10, 0x00, 0x08, 0x01}},
        {255, 256, {0x01, 0x10, 0x20, 0x11, 0x08, 0xFF, 0x00, 0x01, 0xFF, 0xFF}},
        {1ULL << 32, 0xFFFFFF,
         {0x01, 0x50, 0x30, 0x55, 0x08, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ptx::SubClipGeometry(c.start, c.length), c.geometry) << c.start;
}

// Where a clip's fields are, read from the session.
struct SubClipFields {
    std::string name;
    // The trailing eight bytes are read too, so a test can see that they stay 0xFF when the fields
    // before them change size.
    std::vector<uint8_t> geometry;  // header, fields and the eight bytes after them
    uint32_t fileAfterRecord = 0, fileAtEnd = 0, gainSlot = 0;
    uint16_t number = 0;
    std::vector<uint8_t> id;
    // Occurrences of the ID in the whole clip; a well-formed sub-clip holds it twice.
    size_t idCount = 0;
    std::vector<uint8_t> afterRecord;  // the clip's bytes after its name record
};

// The caller passes the size of header plus fields, because it varies with start and length. It
// affects only the geometry member, so tests that read other fields can pass a size that doesn't
// match the clip.
SubClipFields SubClipAt(const Ptx::File& f, size_t index, size_t geometryBytes) {
    const Ptx::Block& clip = PtxTest::TopBlocksOfType(f, Ptx::kClipListType).back()->children.at(index);
    const Ptx::Block& record = clip.children.at(0);
    SubClipFields c;
    // The name is a four-byte length at offset 9 followed by its characters at 13, so everything
    // behind it shifts with the name. Later fields are therefore found by counting back from the
    // end of the record or of the clip.
    const uint32_t length = Ptx::ReadU32(f.image, record.offset + 9);
    c.name.assign(f.image.begin() + record.offset + 13, f.image.begin() + record.offset + 13 + length);
    c.geometry = PtxTest::ImageBytes(f, record.offset + 13 + length, geometryBytes + 8);
    c.fileAfterRecord = Ptx::ReadU32(f.image, Ptx::BlockEnd(record));
    c.fileAtEnd = Ptx::ReadU32(f.image, Ptx::BlockEnd(clip) - 8);
    c.gainSlot = Ptx::ReadU32(f.image, Ptx::BlockEnd(record) - 22);
    c.number = Ptx::ReadU16(f.image, Ptx::BlockEnd(clip) - 13);
    // The ID is the last 16 bytes of the name record. Its second copy lies after the record,
    // behind the four-byte file index.
    c.id = PtxTest::ImageBytes(f, Ptx::BlockEnd(record) - 16, 16);
    const std::vector<uint8_t> whole = PtxTest::ImageBytes(f, clip.offset, Ptx::BlockSpan(clip));
    c.idCount = PtxTest::Occurrences(whole, c.id);
    c.afterRecord = PtxTest::ImageBytes(f, Ptx::BlockEnd(record), Ptx::BlockEnd(clip) - Ptx::BlockEnd(record));
    return c;
}

struct PtxSubClipTest : ::testing::Test {
    libtest::TempDir dir;
    // A fixed seed makes the generated IDs the same on every run.
    std::mt19937 rng{77};
    Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    // A value no add in these tests returns, so a call that fails to set the index shows up.
    unsigned clip = 99;
};

TEST_F(PtxSubClipTest, ASubClipOfTheSessionsOwnTemplateGetsItsOwnFields) {
    Ptx::File session = parts;
    // Read from the untouched parts. The template's header and fields take 13 bytes, against 12
    // for the new clip at start 300 and length 1 (5 + 2 + 1 + 2 + 2).
    const SubClipFields donor = SubClipAt(parts, 1, 13);
    std::string report;
    ASSERT_TRUE(Ptx::AddSubClip(session, 0, 300, 1, "cut", nullptr, rng, clip, &report)) << session.error;
    EXPECT_EQ(clip, 2u);
    EXPECT_EQ(report, "sub-clip 'cut' #2 of file 0: 1 samples from 300");
    // The clip list stores its own count, which must rise from 2 to 3 along with the new child
    // block.
    EXPECT_EQ(Ptx::ReadU32(session.image, PtxTest::TopBlocksOfType(session, Ptx::kClipListType).at(0)->offset + 9), 3u);
    const SubClipFields c = SubClipAt(session, 2, 12);
    EXPECT_EQ(c.name, "cut");
    std::vector<uint8_t> geometry{0x01, 0x20, 0x10, 0x22, 0x08, 0x2C, 0x01, 0x01, 0x2C, 0x01, 0x2C, 0x01};
    geometry.insert(geometry.end(), 8, 0xFF);
    EXPECT_EQ(c.geometry, geometry);
    EXPECT_EQ(c.fileAfterRecord, 0u);
    EXPECT_EQ(c.fileAtEnd, 0u);
    // All ones means that the clip has no gain line.
    EXPECT_EQ(c.gainSlot, 0xFFFFFFFFu);
    EXPECT_EQ(c.number, 3u);
    EXPECT_EQ(c.idCount, 2u);
    EXPECT_NE(c.id, donor.id);
    // The ID is random, but it must not contain the byte value that marks a block.
    EXPECT_EQ(std::count(c.id.begin(), c.id.end(), Ptx::kBlockMarker), 0);
    // What follows the name record is the template's, with the new ID,
    // number and file index.
    std::vector<uint8_t> expected = donor.afterRecord;
    // Offset 4 skips the file index, which is 0 in both template and copy and so needs no change
    // here.
    std::copy(c.id.begin(), c.id.end(), expected.begin() + 4);
    // The number is 16 bits, low byte first. Writing the low byte is enough, as the template's
    // number 2 already has a zero high byte.
    expected[expected.size() - 13] = 3;
    EXPECT_EQ(c.afterRecord, expected);
    PtxTest::ExpectSessionWhole(session);

    // Two sub-clips may share a name.
    ASSERT_TRUE(Ptx::AddSubClip(session, 0, 0, 48000, "cut", nullptr, rng, clip, nullptr)) << session.error;
    EXPECT_EQ(clip, 3u);
    EXPECT_EQ(SubClipAt(session, 3, 7).geometry,
              (std::vector<uint8_t>{0x01, 0x00, 0x20, 0x00, 0x08, 0x80, 0xBB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF}));
    EXPECT_EQ(SubClipAt(session, 3, 7).number, 4u);
}

TEST_F(PtxSubClipTest, ABatchAddsItsClipsInOneSpliceOrNoneAtAll) {
    Ptx::File session = parts;
    const std::vector<uint8_t> before = session.image;
    // The splice total is a running count, so only its growth across the call is meaningful.
    const uint64_t splices = Ptx::GetSpliceTotals().calls.load();
    // 255 bytes is the longest name accepted; the last part of this test adds one more.
    const std::string longest(255, 'n');
    // The old 42 must be gone afterwards: the call replaces the list and doesn't append to it.
    std::vector<unsigned> indexes{42};
    ASSERT_TRUE(Ptx::AddSubClipsImpl(session, {{0, 10, 20, "a"}, {0, 30, 40, longest}, {0, 0, 1, "c"}}, nullptr, rng,
                                     indexes))
        << session.error;
    EXPECT_EQ(Ptx::GetSpliceTotals().calls.load(), splices + 1);
    EXPECT_EQ(indexes, (std::vector<unsigned>{2, 3, 4}));
    EXPECT_EQ(SubClipAt(session, 3, 7).name, longest);
    EXPECT_EQ(SubClipAt(session, 4, 7).number, 5u);
    PtxTest::ExpectSessionWhole(session);

    // Gain lines of a batch: one splice, numbered in order; a clip twice refuses the whole batch.
    ASSERT_TRUE(Ptx::AddClipGainsImpl(session, {{3, 30, {{0, -3.0f}}}, {2, 10, {{0, 1.0f}, {5, 2.0f}}}}))
        << session.error;
    // Slots follow the order of the batch, not of the clips: clip 3 is listed first and gets 0,
    // clip 2 gets 1.
    EXPECT_EQ(SubClipAt(session, 3, 7).gainSlot, 0u);
    EXPECT_EQ(SubClipAt(session, 2, 7).gainSlot, 1u);
    const std::vector<uint8_t> withGains = session.image;
    // Clip 4 has no gain yet, so only its second entry is at fault, and still the first must leave
    // no trace.
    EXPECT_FALSE(Ptx::AddClipGainsImpl(session, {{4, 0, {{0, 0.0f}}}, {4, 0, {{0, 0.0f}}}}));
    EXPECT_EQ(session.error, "the clip already has gain, or its record is not as expected");
    EXPECT_EQ(session.image, withGains);

    // A name one byte too long anywhere in the batch adds nothing.
    session = parts;
    EXPECT_FALSE(Ptx::AddSubClipsImpl(session, {{0, 10, 20, "a"}, {0, 30, 40, longest + "n"}}, nullptr, rng, indexes));
    EXPECT_EQ(session.error, "bad sub-clip");
    EXPECT_EQ(session.image, before);
}

TEST_F(PtxSubClipTest, ANewSubClipHasNoGainLine) {
    Ptx::File session = parts;
    const Ptx::Block& record = PtxTest::TopBlocksOfType(session, Ptx::kClipListType).at(0)->children.at(1).children.at(0);
    // Gives the template a gain slot. If the copy kept it, two clips would point to the same gain
    // line.
    Ptx::PutU32(session.image, Ptx::BlockEnd(record) - 22, 7);
    ASSERT_TRUE(Ptx::AddSubClip(session, 0, 10, 20, "cut", nullptr, rng, clip, nullptr)) << session.error;
    EXPECT_EQ(SubClipAt(session, 2, 7).gainSlot, 0xFFFFFFFFu);
    EXPECT_EQ(SubClipAt(session, 1, 13).gainSlot, 7u) << "the template keeps its own";
}

// The base session with two files has only whole-file clips: the template
// comes from the parts donor, the numbers from the session.
TEST_F(PtxSubClipTest, ATemplateOnlyInThePartsDonorIsCopiedWithTheSessionsNumbers) {
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const Ptx::Location film = PtxTest::FilmLocation();
    // Each added file brings one whole-file clip, so the clips have indexes 0 and 1 and the
    // sub-clip below gets index 2.
    for (const char* name : {"a.wav", "b.wav"})
        ASSERT_TRUE(Ptx::AddAudioFile(session, PtxTest::WriteTestWav(dir, name), &parts, &film, true, rng, clip, nullptr))
            << session.error;
    const std::vector<uint8_t> before = session.image;
    EXPECT_FALSE(Ptx::AddSubClip(session, 1, 0, 100, "cut", nullptr, rng, clip, nullptr));
    EXPECT_EQ(session.error, "no sub-clip to copy (in the session or its parts)");
    EXPECT_EQ(session.image, before);

    ASSERT_TRUE(Ptx::AddSubClip(session, 1, 24000, 100, "b-01", &parts, rng, clip, nullptr)) << session.error;
    EXPECT_EQ(clip, 2u);
    const SubClipFields c = SubClipAt(session, 2, 8);
    EXPECT_EQ(c.name, "b-01");
    // The template's file index is 0, so a 1 here and at the clip's end shows that both copies
    // were rewritten.
    EXPECT_EQ(c.fileAfterRecord, 1u);
    EXPECT_EQ(c.fileAtEnd, 1u);
    EXPECT_EQ(c.number, 3u) << "the donor's own sub-clip is number 2";
    EXPECT_EQ(c.idCount, 2u);
    PtxTest::ExpectSessionWhole(session);
    // Now the session holds a template of its own.
    ASSERT_TRUE(Ptx::AddSubClip(session, 0, 1, 2, "a-01", nullptr, rng, clip, nullptr)) << session.error;
    EXPECT_EQ(SubClipAt(session, 3, 8).number, 4u);
}

TEST_F(PtxSubClipTest, RefusalsNameWhatIsWrongAndLeaveTheSessionAsItWas) {
    struct Case {
        const char* what;
        // Applied to a fresh copy of the parts before the call; the remaining fields are arguments
        // of that call or the error expected from it.
        std::function<void(Ptx::File&)> change;
        unsigned file;
        uint64_t length;
        std::string name;
        const char* error;
    };
    // The explicit return type keeps this a reference into the given session; plain deduction
    // would copy the block and return it by value.
    auto subRecord = [](const Ptx::File& f) -> const Ptx::Block& {
        return PtxTest::TopBlocksOfType(f, Ptx::kClipListType).at(0)->children.at(1).children.at(0);
    };
    auto subClip = [](const Ptx::File& f) -> const Ptx::Block& {
        return PtxTest::TopBlocksOfType(f, Ptx::kClipListType).at(0)->children.at(1);
    };
    auto none = [](Ptx::File&) {};
    // The patches hit single fields. The parts hold two clips and one file, so a count of 3 or
    // file 1 is wrong. Number 65535 leaves no next 16-bit number. The two bytes at record end - 18
    // follow the gain slot. Flipping a bit at record end + 4 spoils the second ID copy, leaving
    // one. The template's name has 11 bytes, so 13 + 11 + 4 is the last header byte, and 13 + 11 +
    // 5 + 8 is the first 0xFF byte after the fields.
    const std::vector<Case> cases{
        {"length 0", none, 0, 0, "cut", "bad sub-clip"},
        {"no name", none, 0, 5, "", "bad sub-clip"},
        {"a 256-byte name", none, 0, 5, std::string(256, 'n'), "bad sub-clip"},
        {"file 1 of 1", none, 1, 5, "cut", "no such file"},
        {"a clip count of 3", [](Ptx::File& f) { Ptx::PutU32(f.image, PtxTest::TopBlocksOfType(f, Ptx::kClipListType).at(0)->offset + 9, 3); },
         0, 5, "cut", "clip list count disagrees"},
        {"a 65535th clip", [&](Ptx::File& f) { Ptx::PutU16(f.image, Ptx::BlockEnd(subClip(f)) - 13, 65535); }, 0, 5, "cut",
         "more clips than a Pro Tools session holds"},
        {"file indexes that differ", [&](Ptx::File& f) { Ptx::PutU32(f.image, Ptx::BlockEnd(subRecord(f)), 1); }, 0, 5,
         "cut", "sub-clip file index not where expected"},
        {"a gain slot not followed by 0",
         [&](Ptx::File& f) { Ptx::PutU16(f.image, Ptx::BlockEnd(subRecord(f)) - 18, 1); }, 0, 5, "cut",
         "sub-clip gain field not where expected"},
        {"a clip ID once", [&](Ptx::File& f) { f.image[Ptx::BlockEnd(subRecord(f)) + 4] ^= 1; }, 0, 5, "cut",
         "sub-clip ID not found twice"},
        {"a clip's 42", [&](Ptx::File& f) { Ptx::PutU32(f.image, Ptx::BlockEnd(subClip(f)) - 21, 43); }, 0, 5, "cut",
         "sub-clip object number not where expected"},
        {"a flag of 9", [&](Ptx::File& f) { f.image[subRecord(f).offset + 13 + 11 + 4] = 9; }, 0, 5, "cut",
         "no sub-clip to copy (in the session or its parts)"},
        {"a guard byte", [&](Ptx::File& f) { f.image[subRecord(f).offset + 13 + 11 + 5 + 8] = 0xFE; }, 0, 5, "cut",
         "no sub-clip to copy (in the session or its parts)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ptx::File session = parts;
        c.change(session);
        // Taken after the patch, so the comparison covers only what the refused call did.
        const std::vector<uint8_t> before = session.image;
        EXPECT_FALSE(Ptx::AddSubClip(session, c.file, 0, c.length, c.name, nullptr, rng, clip, nullptr));
        EXPECT_EQ(session.error, c.error);
        EXPECT_EQ(session.image, before);
    }
}

TEST_F(PtxSubClipTest, SessionsWithoutTheListsAreRefused) {
    BuildSession noFiles = PtxBuild::PartsDonorSpec();
    PtxTest::DropSpecBlock(noFiles, "fileList");
    Ptx::File session = PtxTest::SessionOfSpec(noFiles);
    EXPECT_FALSE(Ptx::AddSubClip(session, 0, 0, 5, "cut", nullptr, rng, clip, nullptr));
    EXPECT_EQ(session.error, "no such file") << "clips but no file list";

    BuildSession noClips = PtxBuild::PartsDonorSpec();
    PtxTest::DropSpecBlock(noClips, "clipList");
    session = PtxTest::SessionOfSpec(noClips);
    // The parts offer a template here, so the refusal comes from the session having no list to add
    // to.
    EXPECT_FALSE(Ptx::AddSubClip(session, 0, 0, 5, "cut", &parts, rng, clip, nullptr));
    EXPECT_EQ(session.error, "no clip list");
}

// A template whose clip ends right after its name record and file index.
TEST_F(PtxSubClipTest, ATemplateClipTooShortForItsEndFieldsIsRefused) {
    // With only four bytes after the record, the file index expected eight bytes before the clip's
    // end would fall inside the record itself.
    const Ptx::File shortParts = PtxTest::PartsWithShortClip(1);
    Ptx::File session = PtxTest::ShippedDonor(Ptx::kDonorSession);
    const Ptx::Location film = PtxTest::FilmLocation();
    // The file comes from the intact parts, and its whole-file clip can't serve as a template, so
    // the next call has to turn to the short one.
    ASSERT_TRUE(Ptx::AddAudioFile(session, PtxTest::WriteTestWav(dir, "a.wav"), &parts, &film, true, rng, clip, nullptr))
        << session.error;
    const std::vector<uint8_t> before = session.image;
    EXPECT_FALSE(Ptx::AddSubClip(session, 0, 0, 5, "cut", &shortParts, rng, clip, nullptr));
    EXPECT_EQ(session.error, "sub-clip file index not where expected");
    EXPECT_EQ(session.image, before);
}

}  // namespace

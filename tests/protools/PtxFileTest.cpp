/*
 * Exercises a session's way from disk to memory and back: reading and deciphering, parsing the
 * image into a block tree, checking that tree, looking blocks up, and saving under a new name.
 * Sessions are built in memory with both their plain and enciphered bytes, so each stage can be
 * compared with a known result. The save tests work on real files and links in a temporary folder,
 * because what counts there is which names exist and which file each one leads to. A save goes
 * through a partial file beside the target, and several tests plant something at that name first.
 */
#include "protools/PtxFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

#include "tests/library/TempDir.h"
#include "tests/protools/PtxTestSessions.h"

namespace {

using PtxTest::BuildBlock;
using PtxTest::BuildPtxSession;
using PtxTest::SampleSpec;
using PtxTest::TreeText;

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The size must be at least 20, since bytes 18 and 19 are written. With key byte 0x35 (53) and
// type 1, a zero at byte n deciphers to n, so even the 64-byte images hold no 0x5A (90) marker
// from byte 20 on.
std::vector<uint8_t> HeadOnly(uint8_t first, uint8_t cipher, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = first;
    bytes[Ptx::kCipherTypeAt] = cipher;
    bytes[Ptx::kCipherKeyAt] = 0x35;
    return bytes;
}

TEST(PtxReadTest, RefusesWhatIsNoSessionWithItsReason) {
    libtest::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    // The sizes sit on the limit: 29 is the 20-byte head plus one nine-byte block header, so 28 is
    // too short while 29 gets as far as the search for blocks.
    const Case cases[] = {
        {"short", HeadOnly(0x03, 0x01, 28), "too short"},
        {"empty-29", HeadOnly(0x03, 0x01, 29), "no blocks"},
        {"byte0", HeadOnly(0x04, 0x01, 64), "not a Pro Tools session (byte 0 is not 0x03)"},
        {"cipher", HeadOnly(0x03, 0x02, 64), "unknown cipher type"},
    };
    for (const Case& c : cases) {
        Ptx::File f;
        EXPECT_FALSE(Ptx::ReadPtxFile(f, dir.Write(c.name, AsText(c.bytes)))) << c.name;
        EXPECT_EQ(f.error, c.error) << c.name;
        EXPECT_TRUE(f.transactional);
    }
    Ptx::File f;
    const std::string missing = dir.File("missing.ptx");
    EXPECT_FALSE(Ptx::ReadPtxFile(f, missing));
    EXPECT_EQ(f.error, "cannot open " + missing);
}

// Opening a FIFO for reading normally blocks until a writer appears, so a reader that simply
// opened the path would hang this test instead of failing it.
TEST(PtxReadTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    libtest::TempDir dir;
    const std::string fifo = dir.File("pipe.ptx");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Ptx::File f;
    EXPECT_FALSE(Ptx::ReadPtxFile(f, fifo));
    EXPECT_EQ(f.error, "cannot open " + fifo);
}

TEST(PtxReadTest, ReadsAndSavesBothCipherTypesByteForByte) {
    for (uint8_t cipher : {Ptx::kCipherByByte, Ptx::kCipherByPage}) {
        libtest::TempDir dir;
        // Under the page cipher the first page is XORed with 0, so a session shorter than 4096
        // bytes would look the same enciphered and plain, and the round trip would prove nothing.
        PtxTest::BuildSession spec = SampleSpec(cipher);
        // Long enough to reach the second 4096-byte page.
        spec.blocks.push_back({0x1001, "big", std::vector<uint8_t>(9000, 0x00), {}, {}});
        const PtxTest::BuiltSession built = BuildPtxSession(spec);
        const std::string in = dir.Write("in.ptx", AsText(built.file));
        Ptx::File f;
        ASSERT_TRUE(Ptx::ReadPtxFile(f, in)) << f.error;
        EXPECT_EQ(f.image, built.plain);
        EXPECT_TRUE(f.error.empty());
        const std::string out = dir.File("out.ptx");
        ASSERT_TRUE(Ptx::SavePtxFile(f, out)) << f.error;
        EXPECT_EQ(libtest::ReadFile(out), AsText(built.file)) << int(cipher);
        EXPECT_EQ(f.image, built.plain) << "the session in memory stays plain";
        // The partial file must be gone once the target has its name.
        EXPECT_FALSE(std::filesystem::exists(Ptx::PtxPartialPath(out)));
    }
}

// The key byte is a product mod 256 from which the delta is recovered: 1 * 53 gives 53 for type 1,
// and 1 * 11 gives 11 for type 5, where the delta is then negated to 255. An image of zeros shows
// the key stream directly.
TEST(PtxXorTest, KeyTablesFollowTheCipherType) {
    // Type 0x01, key byte 53: delta 1, so byte n is XORed with n mod 256.
    std::vector<uint8_t> a(600, 0);
    a[Ptx::kCipherTypeAt] = Ptx::kCipherByByte;
    a[Ptx::kCipherKeyAt] = 53;
    ASSERT_TRUE(Ptx::XorPtxImage(a));
    // Byte 19 holds the key and stays plain. Had the XOR begun one byte earlier, it would read 53
    // ^ 19 = 38 and the file could not be deciphered again.
    EXPECT_EQ(a[19], 53);
    EXPECT_EQ(a[20], 20);
    EXPECT_EQ(a[255], 255);
    EXPECT_EQ(a[256], 0);
    EXPECT_EQ(a[300], 300 - 256);
    // Type 0x05, key byte 11: i = 1, delta 255; bytes 20-4095 use entry 0.
    std::vector<uint8_t> b(3 * 4096, 0);
    b[Ptx::kCipherTypeAt] = Ptx::kCipherByPage;
    b[Ptx::kCipherKeyAt] = 11;
    ASSERT_TRUE(Ptx::XorPtxImage(b));
    EXPECT_EQ(b[20], 0);
    EXPECT_EQ(b[4095], 0);
    EXPECT_EQ(b[4096], 255);
    EXPECT_EQ(b[8191], 255);
    // Byte 8192 opens page 2, and 2 * 255 = 510, which is 254 mod 256.
    EXPECT_EQ(b[8192], 254);
    // Its own inverse; unknown types and short images are left alone.
    ASSERT_TRUE(Ptx::XorPtxImage(b));
    // After the second pass only the two head bytes that choose the key are left nonzero.
    EXPECT_EQ(b, [] { std::vector<uint8_t> z(3 * 4096, 0); z[18] = 5; z[19] = 11; return z; }());
    std::vector<uint8_t> c(40, 7);
    c[Ptx::kCipherTypeAt] = 0x02;
    EXPECT_FALSE(Ptx::XorPtxImage(c));
    EXPECT_EQ(c[30], 7);
    // Nineteen bytes end just before the key byte. Byte 18 is 1, a known type, so it is the length
    // that gets this image refused.
    std::vector<uint8_t> d(19, 1);
    EXPECT_FALSE(Ptx::XorPtxImage(d));
}

TEST(PtxSaveTest, NeverReplacesAnythingAtTheTarget) {
    libtest::TempDir dir;
    Ptx::File f = PtxTest::SessionFrom(BuildPtxSession(SampleSpec()));
    const std::string existing = dir.Write("existing.ptx", "mine");
    // With its mode set to 0 this file normally cannot be opened, so the refusal must not depend
    // on being able to read the target.
    const std::string locked = dir.Write("locked.ptx", "locked");
    ::chmod(locked.c_str(), 0);
    const std::string dangling = dir.File("dangling.ptx");
    // A check that follows links finds nothing behind this one and would take the name as free.
    ASSERT_EQ(::symlink(dir.File("nowhere").c_str(), dangling.c_str()), 0);
    for (const std::string& target : {existing, locked, dangling}) {
        f.error.clear();
        const std::vector<uint8_t> before = f.image;
        // A refused save touches nothing, not even a leftover partial.
        libtest::WriteFile(Ptx::PtxPartialPath(target), "stale");
        EXPECT_FALSE(Ptx::SavePtxFile(f, target));
        EXPECT_EQ(f.error, "refusing to overwrite " + target);
        // Saving enciphers the session, so a refusal must not leave the image in memory scrambled.
        EXPECT_EQ(f.image, before);
        EXPECT_EQ(libtest::ReadFile(Ptx::PtxPartialPath(target)), "stale");
    }
    ::chmod(locked.c_str(), 0600);
    EXPECT_EQ(libtest::ReadFile(existing), "mine");
    EXPECT_EQ(libtest::ReadFile(locked), "locked");
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
}

// An earlier session set aside as a second name of its own keeps its name
// until the new one replaces it; a target that is some other file, even one
// with the same bytes or a link to the copy, is still refused.
TEST(PtxSaveTest, ReplacesOnlyASecondNameOfTheSetAsideCopy) {
    libtest::TempDir dir;
    const PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    Ptx::File f = PtxTest::SessionFrom(built);
    const std::string target = dir.Write("out.ptx", "earlier");
    const std::string copy = dir.File("out.ptx.qx-previous");
    // A hard link makes both names lead to one file. This is the state in which the target may be
    // replaced, as the earlier bytes stay reachable through the copy.
    ASSERT_EQ(::link(target.c_str(), copy.c_str()), 0);
    ASSERT_TRUE(Ptx::SavePtxFile(f, target, copy)) << f.error;
    EXPECT_EQ(libtest::ReadFile(target), AsText(built.file));
    // Writing into the target in place would have changed the copy as well. It keeps its bytes
    // because only the name is moved to a new file.
    EXPECT_EQ(libtest::ReadFile(copy), "earlier");
    EXPECT_FALSE(std::filesystem::exists(Ptx::PtxPartialPath(target)));

    const std::string other = dir.Write("other.ptx", "earlier");
    // Equal bytes in a separate file: the rule compares which file a name leads to, not what the
    // file contains.
    const std::string otherCopy = dir.Write("other.ptx.qx-previous", "earlier");
    const std::string linked = dir.File("linked.ptx");
    // Followed, this link would lead to the very file of the copy, so the target has to be
    // examined as a link.
    ASSERT_EQ(::symlink(otherCopy.c_str(), linked.c_str()), 0);
    for (const std::string& refused : {other, linked}) {
        f.error.clear();
        libtest::WriteFile(Ptx::PtxPartialPath(refused), "stale");
        EXPECT_FALSE(Ptx::SavePtxFile(f, refused, otherCopy));
        EXPECT_EQ(f.error, "refusing to overwrite " + refused);
        EXPECT_EQ(libtest::ReadFile(Ptx::PtxPartialPath(refused)), "stale") << "a refused save wrote";
    }
    EXPECT_EQ(libtest::ReadFile(other), "earlier");
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    // A copy that was moved away rather than linked leaves the name free.
    const std::string moved = dir.File("moved.ptx");
    // Nothing exists at the target, so naming a copy that is unrelated to it does no harm.
    ASSERT_TRUE(Ptx::SavePtxFile(f, moved, otherCopy)) << f.error;
    EXPECT_EQ(libtest::ReadFile(moved), AsText(built.file));
}

// The hook is a plain function and cannot capture a local, hence the global list. Clear it before
// each save that is to be judged.
std::vector<std::string> gFolderCommits;
// Returning 0 lets the write go on. The path handed over at the folder stage is the session's own,
// which is why the test compares file names and not folders.
int RecordFolderCommits(const char* path, Platform::detail::WriteStage stage) {
    if (stage == Platform::detail::WriteStage::kFolderSync) gFolderCommits.emplace_back(path);
    return 0;
}

// The session's name is committed with its folder once the rename gives it:
// a power cut after a save must not take the new session's name away.
TEST(PtxSaveTest, TheSessionsFolderIsCommittedAfterItsRename) {
    libtest::TempDir dir;
    Ptx::File f = PtxTest::SessionFrom(BuildPtxSession(SampleSpec()));
    const std::string fresh = dir.File("fresh.ptx");
    const std::string target = dir.Write("out.ptx", "earlier");
    const std::string copy = dir.File("out.ptx.qx-previous");
    ASSERT_EQ(::link(target.c_str(), copy.c_str()), 0);
    gFolderCommits.clear();
    Platform::detail::SetWriteFaultHookForTests(RecordFolderCommits);
    const bool first = Ptx::SavePtxFile(f, fresh);
    // Copied before the list is cleared, so that each save's commits are judged apart.
    const std::vector<std::string> afterFirst = gFolderCommits;
    gFolderCommits.clear();
    const bool second = Ptx::SavePtxFile(f, target, copy);
    // The hook is removed before the first ASSERT, because a failing ASSERT leaves the function at
    // once and would keep the hook installed for later tests.
    Platform::detail::SetWriteFaultHookForTests(nullptr);
    ASSERT_TRUE(first && second) << f.error;
    // Exactly one folder commit per save, both for a fresh name and for a replaced one.
    EXPECT_EQ(afterFirst, std::vector<std::string>{fresh});
    EXPECT_EQ(gFolderCommits, std::vector<std::string>{target});
}

TEST(PtxSaveTest, AStalePartialIsReplacedAndALinkThereIsNotFollowed) {
    libtest::TempDir dir;
    const PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    Ptx::File f = PtxTest::SessionFrom(built);
    const std::string target = dir.File("out.ptx");
    // Should the leftover be longer than the session, writing over it without truncating would
    // leave a tail of x bytes in the saved file.
    dir.Write("out.ptx.qx-partial", std::string(100000, 'x'));
    ASSERT_TRUE(Ptx::SavePtxFile(f, target)) << f.error;
    EXPECT_EQ(libtest::ReadFile(target), AsText(built.file));
    EXPECT_FALSE(std::filesystem::exists(Ptx::PtxPartialPath(target)));

    const std::string victim = dir.Write("victim", "keep");
    const std::string second = dir.File("second.ptx");
    // Opening the partial's name through this link would write the session into victim. The link
    // itself has to give way to a new file.
    ASSERT_EQ(::symlink(victim.c_str(), Ptx::PtxPartialPath(second).c_str()), 0);
    ASSERT_TRUE(Ptx::SavePtxFile(f, second)) << f.error;
    EXPECT_EQ(libtest::ReadFile(victim), "keep");
    EXPECT_EQ(libtest::ReadFile(second), AsText(built.file));
}

TEST(PtxSaveTest, AMissingFolderOrUnknownCipherFailsWithItsReason) {
    libtest::TempDir dir;
    Ptx::File f = PtxTest::SessionFrom(BuildPtxSession(SampleSpec()));
    const std::string nowhere = dir.File("no/such/folder/out.ptx");
    EXPECT_FALSE(Ptx::SavePtxFile(f, nowhere));
    // The reason names the session the caller asked for, not the partial file beside it.
    EXPECT_EQ(f.error, "cannot create " + nowhere);
    // With no key table for type 7 the image cannot be enciphered, and the save must then leave no
    // file at the target.
    f.image[Ptx::kCipherTypeAt] = 0x07;
    EXPECT_FALSE(Ptx::SavePtxFile(f, dir.File("x.ptx")));
    EXPECT_EQ(f.error, "cipher");
    EXPECT_FALSE(std::filesystem::exists(dir.File("x.ptx")));
}

// The head and the block at 20, then the given bytes.
std::vector<uint8_t> ImageWith(const std::vector<uint8_t>& tail) {
    // The head brings the block at 20, so in the tests below blocks[0] is that block and the first
    // block of the tail is blocks[1].
    std::vector<uint8_t> image = PtxTest::SessionHead(Ptx::kCipherByByte, 0x35, {0x10, 0x20});
    image.insert(image.end(), tail.begin(), tail.end());
    return image;
}

// Offsets in the result count from the block's own marker: type at 1, size at 3, content type at
// 7, body at 9.
std::vector<uint8_t> Encoded(const BuildBlock& b) {
    std::vector<uint8_t> out;
    PtxTest::EncodeBlock(b, out, nullptr);
    return out;
}

TEST(PtxParseTest, HeadersThatAreNoBlocksAreSkippedByteByByte) {
    const std::vector<uint8_t> valid = Encoded({0x1001, "", {1, 2, 3}, {}, {}});
    struct Case {
        const char* name;
        std::vector<uint8_t> notBlock;
    };
    // Each case breaks one rule of a header: the type's high byte is 0, the size is at least 2
    // because it counts the content type, and the block ends inside the image.
    const Case cases[] = {
        {"type high byte", {0x5A, 0x10, 0x01, 2, 0, 0, 0, 0x01, 0x10}},
        {"size 0", {0x5A, 0x10, 0x00, 0, 0, 0, 0, 0x01, 0x10}},
        {"size 1", {0x5A, 0x10, 0x00, 1, 0, 0, 0, 0x01, 0x10}},
        {"size past the end", {0x5A, 0x10, 0x00, 0xFF, 0, 0, 0, 0x01, 0x10}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> tail = c.notBlock;
        tail.insert(tail.end(), valid.begin(), valid.end());
        const std::vector<uint8_t> image = ImageWith(tail);
        const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(image);
        ASSERT_EQ(blocks.size(), 2u) << c.name;
        // The valid block takes 9 + 3 = 12 bytes at the very end. It is found only if the parser
        // moves on a single byte after a bad header and does not trust the size given there.
        EXPECT_EQ(blocks[1].offset, image.size() - valid.size()) << c.name;
        EXPECT_EQ(blocks[1].contentType, 0x1001) << c.name;
    }
}

TEST(PtxParseTest, AChildMustEndInsideItsParent) {
    for (int overrun : {0, 1, 3}) {
        std::vector<uint8_t> child = Encoded({0x1001, "", {1, 2, 3, 4}, {}, {}});
        // The child's true size is 2 + 4 = 6, which ends it exactly at its parent's end and is
        // allowed. Sizes 7 and 9 reach past it, and the bytes then stay plain data of the parent.
        Ptx::PutU32(child, 3, Ptx::ReadU32(child, 3) + overrun);
        BuildBlock parent{0x3000, "", child, {}, {}};
        std::vector<uint8_t> tail = Encoded(parent);
        // Without these bytes the longer child would also run past the image, and that check could
        // hide a failure of the one on the parent.
        tail.insert(tail.end(), 16, 0);  // room behind the parent
        const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(ImageWith(tail));
        ASSERT_GE(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].children.size(), overrun == 0 ? 1u : 0u) << overrun;
    }
}

TEST(PtxParseTest, LeafBodiesHoldNoChildren) {
    // A complete, valid block. Inside type 0x3000 it becomes a child, while inside a leaf type the
    // same bytes must stay data, since leaf data may look like a block by chance.
    const std::vector<uint8_t> inner = Encoded({0x3000, "", {1, 2}, {}, {}});
    for (uint16_t type : {0x1001, 0x1014, 0x103A, 0x104F, 0x2628, 0x3000}) {
        const std::vector<uint8_t> image = ImageWith(Encoded({type, "", inner, {}, {}}));
        const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(image);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[1].children.size(), type == 0x3000 ? 1u : 0u) << std::hex << type;
        EXPECT_EQ(Ptx::IsLeafContentType(type), type != 0x3000);
    }
}

TEST(PtxParseTest, DepthStopsAtSixtyFour) {
    BuildBlock chain{0x3000, "", {1, 2}, {}, {}};
    for (int i = 0; i < 65; ++i) chain = BuildBlock{0x3000, "", {}, {chain}, {}};
    // 66 nested blocks: depths 0 to 65.
    const std::vector<uint8_t> image = ImageWith(Encoded(chain));
    const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(image);
    int deepest = 0, count = 0;
    Ptx::VisitBlocks(blocks, [&](const Ptx::Block&, int depth) {
        deepest = std::max(deepest, depth);
        ++count;
    });
    EXPECT_EQ(deepest, Ptx::kMaxBlockDepth);
    // The block at 20 plus depths 0 to 64 of the chain. The 66th block, at depth 65, stays
    // unparsed in its parent's body.
    EXPECT_EQ(count, 1 + 65);
    const uint32_t chainAt = blocks[1].offset;
    Ptx::Block b;
    EXPECT_FALSE(Ptx::ParseBlockAt(image, chainAt, image.size(), b, Ptx::kMaxBlockDepth + 1));
    // A block at the limit itself is accepted, but its inner blocks would be one level too deep,
    // so it comes back without children.
    EXPECT_TRUE(Ptx::ParseBlockAt(image, chainAt, image.size(), b, Ptx::kMaxBlockDepth));
    EXPECT_TRUE(b.children.empty());
}

TEST(PtxParseTest, TheBlockAtTwentyHasContentTypeZeroWhateverItsBytesSay) {
    PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    // Byte 27 is where the content type of the block at 20 would sit. If it held 0, the check
    // below would pass even for a parser that read it.
    ASSERT_NE(Ptx::ReadU16(built.plain, 27), 0);
    const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(built.plain);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks[0].offset, 20u);
    EXPECT_EQ(blocks[0].contentType, 0);
    std::string detail;
    EXPECT_TRUE(Ptx::CheckBlockTree(built.plain, blocks, 0, built.plain.size(), detail)) << detail;
    // Tags, in file order, come out as the tree's offsets.
    std::vector<const Ptx::Block*> flat;
    Ptx::FlattenBlocks(blocks, flat);
    for (const auto& [tag, at] : built.at) EXPECT_NE(Ptx::FindFlattened(flat, at), nullptr) << tag;
    // Strictly rising offsets mean that a parent comes before its children and that no block is
    // listed twice.
    for (size_t i = 1; i < flat.size(); ++i) EXPECT_LT(flat[i - 1]->offset, flat[i]->offset);
}

TEST(PtxParseTest, TheTreeCheckNamesTheFirstDisagreement) {
    const PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    const std::vector<Ptx::Block> good = Ptx::ParseBlockTree(built.plain);
    const uint32_t a1 = built.at.at("A1");
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, std::vector<Ptx::Block>&)> spoil;
        const char* detail;
    };
    // Each case spoils either the image or the tree, so that the two no longer agree. A null
    // detail marks the one change that must pass: the block at 20 has content type 0 whatever its
    // bytes say.
    const Case cases[] = {
        {"type", [&](auto& img, auto&) { img[a1 + 1] ^= 1; }, "a block's header disagrees"},
        {"size", [&](auto& img, auto&) { img[a1 + 3] ^= 1; }, "a block's header disagrees"},
        {"marker", [&](auto& img, auto&) { img[a1] = 0; }, "a block's header disagrees"},
        {"content type", [&](auto& img, auto&) { img[a1 + 7] ^= 1; }, "a block's content type disagrees"},
        {"head content type", [&](auto& img, auto&) { img[27] ^= 1; }, nullptr},
        {"past the parent", [&](auto&, auto& t) { t[1].children[0].size += 1000; }, "a block is out of place"},
        {"siblings out of order", [&](auto&, auto& t) { std::swap(t[1], t[2]); }, "a block is out of place"},
        {"below the body", [&](auto&, auto& t) { t[1].children[0].offset = t[1].offset + 8; },
         "a block is out of place"},
        {"size below two", [&](auto&, auto& t) { t[1].children[0].size = 1; }, "a block is out of place"},
    };
    for (const Case& c : cases) {
        // Image and tree are copied afresh for each case, so one case's damage cannot cause the
        // next one's result.
        std::vector<uint8_t> image = built.plain;
        std::vector<Ptx::Block> tree = good;
        c.spoil(image, tree);
        std::string detail;
        const bool ok = Ptx::CheckBlockTree(image, tree, 0, image.size(), detail);
        EXPECT_EQ(ok, c.detail == nullptr) << c.name;
        if (c.detail) {
            EXPECT_EQ(detail, c.detail) << c.name;
        }
    }
}

TEST(PtxLookupTest, FindsBlocksAndTheirPaths) {
    const PtxTest::BuiltSession built = BuildPtxSession(SampleSpec());
    const std::vector<Ptx::Block> blocks = Ptx::ParseBlockTree(built.plain);
    const uint32_t a = built.at.at("A"), a2 = built.at.at("A2"), a2a = built.at.at("A2a");
    ASSERT_NE(Ptx::FindBlock(blocks, a2a), nullptr);
    EXPECT_EQ(Ptx::FindBlock(blocks, a2a)->contentType, 0x1014);
    // One byte into the block is no match, as a lookup goes by the offset of the marker.
    EXPECT_EQ(Ptx::FindBlock(blocks, a2a + 1), nullptr);
    std::vector<const Ptx::Block*> path;
    ASSERT_TRUE(Ptx::FindBlockPath(blocks, a2a, path));
    // The path runs from the outermost block down to the one asked for, which is itself the last
    // entry.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0]->offset, a);
    EXPECT_EQ(path[1]->offset, a2);
    EXPECT_EQ(path[2]->offset, a2a);
    path.clear();
    // This offset lies inside A, A2 and A2a, so the search may enter them before it fails, and has
    // to remove from the path whatever it added.
    EXPECT_FALSE(Ptx::FindBlockPath(blocks, a2a + 2, path));
    EXPECT_TRUE(path.empty()) << "a failed descent is taken back";
}

TEST(PtxFieldsTest, LittleEndianFieldsAndLengthPrefixedTexts) {
    std::vector<uint8_t> b;
    Ptx::AppendU16(b, 0x1234);
    Ptx::AppendU32(b, 0xA1B2C3D4u);
    // Only the lowest five bytes of the value are written, lowest first.
    Ptx::AppendLe(b, 0x0102030405ULL, 5);
    EXPECT_EQ(b, PtxTest::Bytes({0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Ptx::ReadU16(b, 0), 0x1234);
    EXPECT_EQ(Ptx::ReadU32(b, 2), 0xA1B2C3D4u);
    Ptx::PutU16(b, 0, 0xBEEF);
    Ptx::PutU32(b, 2, 0x01020304u);
    EXPECT_EQ(Ptx::ReadU16(b, 0), 0xBEEF);
    EXPECT_EQ(Ptx::ReadU32(b, 2), 0x01020304u);
    // The prefix is a four-byte count of the text's bytes, and no terminator follows the text.
    EXPECT_EQ(Ptx::LengthPrefixed("Kick"), PtxTest::Bytes({4, 0, 0, 0, 'K', 'i', 'c', 'k'}));
    Ptx::File f;
    // FailWith stores the reason and returns false, so a caller can fail with a single return
    // statement.
    EXPECT_FALSE(Ptx::FailWith(f, "why"));
    EXPECT_EQ(f.error, "why");
    EXPECT_EQ(Ptx::TrackCopyContentTypes().size(), 6u);
    EXPECT_EQ(Ptx::TrackCopyContentTypes().count(0x2519), 1u);
}

}  // namespace

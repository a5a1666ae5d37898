/*
 * Builds trees of CompoundEntry, writes them as compound files, and reads them back or inspects
 * the bytes. SampleTree feeds WrittenSample, whose output is either compared as a tree by
 * ExpectSameTree or damaged at a known offset by ExpectPatchRefused, which expects a refusal. The
 * small byte helpers pick little-endian fields straight out of the file, so checks on the header,
 * directory and allocation tables do not depend on the reader under test. libgsf acts as a second
 * implementation in both directions. The tests share no state, and the two that touch the disk
 * each work in their own temporary directory.
 */
#include "aaf/sdk/AafCompound.h"

#include "core/FileUtil.h"
#include "tests/aaf/GsfCompound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

CompoundEntry CompoundStream(const std::string& name, std::string bytes) {
    CompoundEntry e;
    e.name = name;
    e.bytes = std::move(bytes);
    return e;
}

CompoundEntry CompoundStorage(const std::string& name, uint8_t classByte, std::vector<CompoundEntry> children) {
    CompoundEntry e;
    e.name = name;
    e.isStorage = true;
    // Every byte of the class id gets the same value, so storages given different bytes cannot be
    // mixed up unnoticed when trees are compared.
    e.classId.fill(classByte);
    e.children = std::move(children);
    return e;
}

std::string Pattern(size_t size, uint8_t seed) {
    std::string s(size, '\0');
    // The unsigned arithmetic wraps through the mask: Pattern(3, 1) gives 1, 32, 63. Because 31 is
    // odd the sequence repeats only after 256 bytes, so neighbouring 64-byte mini sectors of one
    // stream differ.
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

// Streams below and above the mini stream cutoff, nested and empty storages.
CompoundEntry SampleTree() {
    // With the format's 4096-byte cutoff, the streams of 40, 300 and 1 bytes go to the mini
    // stream, while those of 4096 and 9000 bytes take whole sectors. Each storage has its own
    // class byte. Counts and sizes used further down (ten entries below the root, two levels of
    // storages, the 300-byte stream) depend on this exact tree.
    CompoundEntry root = CompoundStorage("", 0x42, {});
    root.children.push_back(CompoundStream("properties", Pattern(40, 1)));
    root.children.push_back(CompoundStorage(
        "Header-2", 0x11,
        {CompoundStream("properties", Pattern(300, 2)), CompoundStream("big stream", Pattern(9000, 3)),
         CompoundStream("empty", ""),
         CompoundStorage("Mobs-1901{0}", 0x22, {CompoundStream("properties", Pattern(4096, 4))}),
         CompoundStorage("Empty storage", 0x33, {})}));
    root.children.push_back(CompoundStorage("MetaDictionary-1", 0x44, {CompoundStream("caf\xC3\xA9", "x")}));
    return root;
}

// Siblings come back in the order of the file's directory, not in the order they were added, so
// both sides are sorted before comparing. The plain byte order used here need not match the
// directory's; it only has to be the same for both trees.
void SortTree(CompoundEntry& e) {
    std::sort(e.children.begin(), e.children.end(),
              [](const CompoundEntry& a, const CompoundEntry& b) { return a.name < b.name; });
    for (CompoundEntry& c : e.children) SortTree(c);
}

// Takes both trees by value, so sorting leaves the caller's trees alone. The pointers in the work
// list stay valid because neither copy changes after the sort.
void ExpectSameTree(CompoundEntry a, CompoundEntry b) {
    SortTree(a);
    SortTree(b);
    std::vector<std::pair<const CompoundEntry*, const CompoundEntry*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        ASSERT_EQ(x->isStorage, y->isStorage) << x->name;
        // The root's name is left out of the comparison: the sample gives it an empty one, and the
        // file need not return that.
        if (x != &a) {
            EXPECT_EQ(x->name, y->name);
        }
        if (x->isStorage) {
            EXPECT_TRUE(x->classId == y->classId) << x->name;
        }
        EXPECT_TRUE(x->Bytes() == y->Bytes()) << x->name;
        // Must stop here when the counts differ, since the loop below indexes both child lists
        // with the size of the first.
        ASSERT_EQ(x->children.size(), y->children.size()) << x->name;
        for (size_t i = 0; i < x->children.size(); ++i) todo.push_back({&x->children[i], &y->children[i]});
    }
}

// The casts to uint8_t keep bytes of 0x80 and above from being sign-extended into the high half.
// Bytes 0x34 0x12 give 0x1234.
uint16_t HeaderU16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void PutU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

std::string WrittenSample(uint32_t sector) {
    std::string bytes, error;
    // An EXPECT, since gtest's ASSERT macros can only be used in functions that return void. After
    // a failed write the caller still gets whatever bytes holds.
    EXPECT_TRUE(WriteCompoundBytes(SampleTree(), sector, &bytes, &error)) << error;
    return bytes;
}

// Offset of the directory entry whose UTF-16 name is name, or npos.
size_t FindDirEntry(const std::string& file, const std::string& name, size_t from = 0) {
    // Widens each char to one UTF-16 unit by adding a zero byte, which is right for ASCII names
    // only.
    std::string utf16;
    for (char c : name) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += std::string(2, '\0');
    // Directory entries are 128 bytes and lie on 128-byte boundaries, so from must be a multiple
    // of 128. The length field at offset 64 counts bytes including the terminator: "big stream" is
    // 10 units plus one, so 22. The scan covers the whole file, and checking that field as well as
    // the text keeps stream data from matching by its text alone.
    for (size_t at = from; at + 128 <= file.size(); at += 128)
        if (file.compare(at, utf16.size(), utf16) == 0 && HeaderU16(file, at + 64) == utf16.size()) return at;
    return std::string::npos;
}

// A copy of good with width bytes at `at` set to value must be refused with a reason and nothing read.
void ExpectPatchRefused(const std::string& good, size_t at, uint32_t value, int width, const char* what) {
    std::string bytes = good;
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    // Small streams are either copied or shared, and the damage has to be caught both ways. back
    // is new in each pass, so the check for no children concerns that read alone.
    for (bool share : {false, true}) {
        CompoundReadLimits limits;
        limits.shareSmallStreams = share;
        CompoundEntry back;
        std::string error;
        EXPECT_FALSE(ReadCompoundBytes(bytes, limits, &back, &error)) << what << (share ? ", shared" : "");
        EXPECT_FALSE(error.empty()) << what;
        EXPECT_TRUE(back.children.empty()) << what;
    }
}

TEST(AafCompoundTest, TreesComeBackWithBothSectorSizes) {
    for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
        SCOPED_TRACE(sector);
        const std::string bytes = WrittenSample(sector);
        ASSERT_FALSE(bytes.empty());
        // The version and sector shift in the header tell readers the sector size.
        EXPECT_EQ(HeaderU16(bytes, 26), sector == kCompoundSmallSector ? 3 : 4);
        // The field holds a power of two: 9 stands for 512-byte sectors.
        EXPECT_EQ(1u << HeaderU16(bytes, 30), sector);
        EXPECT_EQ(bytes.size() % sector, 0u);
        uint32_t seen = 0;
        std::string error;
        ASSERT_TRUE(CheckCompoundHeader(bytes, &seen, &error)) << error;
        EXPECT_EQ(seen, sector);
        CompoundEntry back;
        ASSERT_TRUE(ReadCompoundBytes(bytes, {}, &back, &error)) << error;
        ExpectSameTree(SampleTree(), back);
        ASSERT_NE(FindCompoundChild(back, "Header-2"), nullptr);
        // Lookup is case-sensitive, although the writer refuses two siblings whose names differ
        // only in case.
        EXPECT_EQ(FindCompoundChild(back, "header-2"), nullptr);
        // Small streams shared from the mini stream read the same, hold no
        // copy, and write back as the copies do.
        CompoundReadLimits sharing;
        sharing.shareSmallStreams = true;
        CompoundEntry shared;
        ASSERT_TRUE(ReadCompoundBytes(bytes, sharing, &shared, &error)) << error;
        ExpectSameTree(SampleTree(), shared);
        const CompoundEntry* props = FindCompoundChild(*FindCompoundChild(shared, "Header-2"), "properties");
        ASSERT_NE(props, nullptr);
        // A shared entry leaves its own bytes empty and reaches the data through sharedHolder, so
        // callers have to use Bytes(). This stream has 300 bytes, which is below the cutoff and so
        // eligible for sharing.
        EXPECT_TRUE(props->bytes.empty() && props->sharedHolder != nullptr && !props->Bytes().empty());
        std::string fromCopies, fromShared;
        ASSERT_TRUE(WriteCompoundBytes(back, sector, &fromCopies, &error)) << error;
        ASSERT_TRUE(WriteCompoundBytes(shared, sector, &fromShared, &error)) << error;
        EXPECT_TRUE(fromShared == fromCopies);
    }
}

TEST(AafCompoundTest, FilesAreReplacedWholeAndReadBack) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("aaf_compound_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "a.aaf").string();
    std::string error;
    // Puts a file in place first, so the write below has to replace an existing one.
    ASSERT_TRUE(WriteFileAtomically(path, "older file"));
    ASSERT_TRUE(WriteCompoundFile(path, SampleTree(), kCompoundSmallSector, &error)) << error;
    CompoundEntry back;
    ASSERT_TRUE(ReadCompoundFile(path, {}, &back, &error)) << error;
    ExpectSameTree(SampleTree(), back);

    // An entry that cannot be stored leaves the earlier file as it was.
    std::string before;
    ASSERT_TRUE(ReadWholeFile(path, &before));
    CompoundEntry bad = SampleTree();
    bad.children.push_back(CompoundStream("a/b", "x"));
    EXPECT_FALSE(WriteCompoundFile(path, bad, kCompoundSmallSector, &error));
    std::string after;
    ASSERT_TRUE(ReadWholeFile(path, &after));
    EXPECT_TRUE(before == after);
    // Exactly one file may be left in the directory, so neither the successful write nor the
    // refused one leaves a temporary file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_FALSE(ReadCompoundFile((dir / "missing.aaf").string(), {}, &back, &error));
    CompoundReadLimits small;
    // The sample holds a 9000-byte stream, so its file is well over this limit.
    small.maxFileBytes = 1000;
    EXPECT_FALSE(ReadCompoundFile(path, small, &back, &error));
    fs::remove_all(dir);
}

// The file is written in pieces as it is made; its bytes are those made in
// memory, also past the header's 109 allocation table sectors.
TEST(AafCompoundTest, AFileWrittenInPiecesHoldsTheBytesMadeInMemory) {
    const fs::path dir = fs::temp_directory_path() / ("aaf_compound_pieces_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "a.aaf").string();
    // The 40 essence streams add up to 8,060,060 bytes. With 512-byte sectors one table sector
    // holds 128 links and so covers 64 KiB, and the 109 listed in the header cover 7,143,424
    // bytes. This tree therefore needs table sectors beyond those.
    CompoundEntry large = SampleTree();
    for (int i = 0; i < 40; ++i)
        large.children.push_back(CompoundStorage("Mob-" + std::to_string(i), uint8_t(i),
                                                 {CompoundStream("properties", Pattern(100 + i, uint8_t(i))),
                                                  CompoundStream("essence", Pattern(200000 + 77 * i, uint8_t(i)))}));
    CompoundClassId headerClass;
    // A value other than the root's class byte 0x42, passed to both writers so that the header's
    // class id takes part in the comparison.
    headerClass.fill(0x5A);
    const CompoundEntry trees[] = {SampleTree(), large};
    for (const CompoundEntry& root : trees) {
        for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
            SCOPED_TRACE(sector);
            std::string inMemory, onDisk, error;
            ASSERT_TRUE(WriteCompoundBytes(root, sector, &inMemory, &error, &headerClass)) << error;
            ASSERT_TRUE(WriteCompoundFile(path, root, sector, &error, &headerClass)) << error;
            ASSERT_TRUE(ReadWholeFile(path, &onDisk));
            EXPECT_EQ(onDisk.size(), inMemory.size());
            // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of binary data
            // on a mismatch.
            EXPECT_TRUE(onDisk == inMemory);
            if (&root == &trees[1] && sector == kCompoundSmallSector) {
                EXPECT_GT(inMemory.size(), size_t{109} * 128 * 512);  // the index goes on past the header
            }
        }
    }
    fs::remove_all(dir);
}

TEST(AafCompoundTest, EntriesThatCannotBeStoredAreRefused) {
    struct Case {
        const char* what;
        CompoundEntry entry;
    };
    // A stream may not have children, even when its own data is empty.
    CompoundEntry streamWithChildren = CompoundStream("s", "");
    streamWithChildren.children.push_back(CompoundStream("t", "x"));
    const Case cases[] = {
        {"32 units", CompoundStream(std::string(32, 'n'), "")},
        {"empty name", CompoundStream("", "")},
        {"not UTF-8", CompoundStream("a\xFF", "")},
        {"colon", CompoundStream("a:b", "")},
        {"bang", CompoundStream("!a", "")},
        {"stream with entries", streamWithChildren},
    };
    for (const Case& c : cases) {
        CompoundEntry root = CompoundStorage("", 0, {c.entry});
        std::string bytes, error;
        EXPECT_FALSE(WriteCompoundBytes(root, kCompoundSmallSector, &bytes, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
    // Names within one storage must differ by more than case, so this pair is refused although the
    // strings are unequal.
    CompoundEntry twins = CompoundStorage("", 0, {CompoundStream("Name", "a"), CompoundStream("NAME", "b")});
    std::string bytes, error;
    EXPECT_FALSE(WriteCompoundBytes(twins, kCompoundSmallSector, &bytes, &error));
    // Only the two sector sizes are accepted, not just any power of two. The next check shows that
    // the root has to be a storage.
    EXPECT_FALSE(WriteCompoundBytes(SampleTree(), 1024, &bytes, &error));
    EXPECT_FALSE(WriteCompoundBytes(CompoundStream("root", ""), kCompoundSmallSector, &bytes, &error));
    // 31 units is the longest name, counted in UTF-16 (é is one unit, two bytes).
    std::string longest = std::string(29, 'n') + "\xC3\xA9" + "n";
    // This name has 29 + 1 + 1 = 31 units but 32 bytes in UTF-8, so a limit counted in bytes would
    // wrongly refuse it.
    CompoundEntry ok = CompoundStorage("", 0, {CompoundStream(longest, "a")});
    ASSERT_TRUE(WriteCompoundBytes(ok, kCompoundSmallSector, &bytes, &error)) << error;
    CompoundEntry back;
    ASSERT_TRUE(ReadCompoundBytes(bytes, {}, &back, &error)) << error;
    ASSERT_EQ(back.children.size(), 1u);
    EXPECT_EQ(back.children[0].name, longest);
}

TEST(AafCompoundTest, DamagedHeadersAreRefused) {
    const std::string good = WrittenSample(kCompoundSmallSector);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width;
    };
    // Each case changes one header field of an otherwise good file. Some values are wrong by
    // themselves, such as a shift of 40, which has to be refused before it is used to shift a
    // 32-bit number. Others only contradict another field, such as version 4 with 512-byte
    // sectors, or an index start while the index sector count is zero. The large starts and counts
    // point far beyond the end of the file.
    const Case cases[] = {
        {"signature", 0, 0x12345678u, 4},
        {"byte order", 28, 0xFEFFu, 2},
        {"version 4 with 512", 26, 4, 2},
        {"sector shift", 30, 10, 2},
        {"huge sector shift", 30, 40, 2},
        {"mini sector shift", 32, 7, 2},
        {"mini cutoff", 56, 512, 4},
        {"no allocation table", 44, 0, 4},
        {"allocation table sectors", 44, 0x7FFFFFFFu, 4},
        {"directory start", 48, 0x00FFFFFFu, 4},
        {"mini table start", 60, 0x00FFFFFFu, 4},
        {"mini table sectors", 64, 0x00FFFFFFu, 4},
        {"index sectors", 72, 0x00FFFFFFu, 4},
        {"index start without sectors", 68, 3, 4},
    };
    for (const Case& c : cases) ExpectPatchRefused(good, c.at, c.value, c.width, c.what);
}

TEST(AafCompoundTest, AVersion3FileThatCountsItsDirectorySectorsIsRead) {
    // Writers that save a file in place fill the count in; the directory's chain still rules.
    std::string bytes = WrittenSample(kCompoundSmallSector);
    for (uint32_t count : {1u, 860u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        // All four bytes at offset 40 are rewritten in each round, so nothing of the previous
        // count remains.
        for (int i = 0; i < 4; ++i) bytes[40 + i] = static_cast<char>(count >> (8 * i));
        CompoundEntry back;
        std::string error;
        ASSERT_TRUE(ReadCompoundBytes(bytes, {}, &back, &error)) << error;
        ExpectSameTree(SampleTree(), back);
    }
}

TEST(AafCompoundTest, TruncatedAndCorruptedFilesFailCleanly) {
    for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
        const std::string good = WrittenSample(sector);
        CompoundEntry back;
        std::string error;
        for (size_t cut : {size_t{0}, size_t{8}, size_t{511}, size_t{sector - 1}, good.size() / 2, good.size() - 1}) {
            // A cut file is refused or reads back less, never more than it holds.
            if (ReadCompoundBytes(std::string_view(good).substr(0, cut), {}, &back, &error)) {
                EXPECT_NE(cut, size_t{0});
            }
        }
        // Every byte flipped in turn: whatever comes back stays within the file.
        for (size_t at = 0; at < good.size(); at += (sector == kCompoundSmallSector ? 1 : 7)) {
            std::string bytes = good;
            bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
            if (ReadCompoundBytes(bytes, {}, &back, &error)) {
                std::vector<const CompoundEntry*> todo{&back};
                uint64_t total = 0;
                while (!todo.empty()) {
                    const CompoundEntry* e = todo.back();
                    todo.pop_back();
                    total += e->bytes.size();
                    for (const CompoundEntry& c : e->children) todo.push_back(&c);
                }
                // Sectors may not be shared between streams, so the copied data can never add up
                // to more than the file. A larger total would mean that a damaged chain or size
                // made the reader take the same bytes twice or invent some.
                EXPECT_LE(total, bytes.size()) << at;
            }
        }
    }
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(113);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    CompoundEntry back;
    std::string error;
    EXPECT_FALSE(ReadCompoundBytes(noise, {}, &back, &error));
    // With a valid header in front of the noise, the refusal has to come from the tables or the
    // directory behind it. The temporary string lives until memcpy returns.
    std::memcpy(noise.data(), WrittenSample(kCompoundSmallSector).data(), 512);
    EXPECT_FALSE(ReadCompoundBytes(noise, {}, &back, &error));
}

TEST(AafCompoundTest, OversizedStreamsAndLimitsAreRefused) {
    std::string bytes = WrittenSample(kCompoundSmallSector);
    const size_t entry = FindDirEntry(bytes, "big stream");
    ASSERT_NE(entry, std::string::npos);
    // Offset 120 of a directory entry holds the stream size. The chain still has only the 18
    // sectors that 9000 bytes need, so the reader must not believe a size near 2 GiB.
    PutU32(bytes, entry + 120, 0x7FFFFFF0u);
    CompoundEntry back;
    std::string error;
    EXPECT_FALSE(ReadCompoundBytes(bytes, {}, &back, &error));

    const std::string good = WrittenSample(kCompoundSmallSector);
    CompoundReadLimits shallow;
    // The deepest storage, Mobs-1901{0} inside Header-2, lies two levels below the root, so a
    // limit of 1 fails and 2 is just enough.
    shallow.maxDepth = 1;
    EXPECT_FALSE(ReadCompoundBytes(good, shallow, &back, &error));
    shallow.maxDepth = 2;
    EXPECT_TRUE(ReadCompoundBytes(good, shallow, &back, &error)) << error;
    CompoundReadLimits few;
    // The sample has ten entries without the root, which does not count towards the limit.
    few.maxEntries = 9;
    EXPECT_FALSE(ReadCompoundBytes(good, few, &back, &error));
    few.maxEntries = 10;
    EXPECT_TRUE(ReadCompoundBytes(good, few, &back, &error)) << error;
}

uint32_t FileU32(const std::string& b, size_t at) {
    // The high half is widened to uint32_t before the shift; as a promoted int, a value such as
    // 0xFFFF would not fit after moving up 16 bits.
    return static_cast<uint32_t>(HeaderU16(b, at)) | static_cast<uint32_t>(HeaderU16(b, at + 2)) << 16;
}

// A storage of many entries and a stream whose allocation table needs more
// sectors than the header indexes (two index sectors with 512-byte sectors),
// as large sessions have.
CompoundEntry LargeTree() {
    CompoundEntry root = SampleTree();
    CompoundEntry many = CompoundStorage("Mobs-1901", 0x55, {});
    for (int i = 0; i < 3000; ++i)
        many.children.push_back(CompoundStorage("Mobs-1901{" + std::to_string(i) + "}", 0x66,
                                                {CompoundStream("properties", Pattern(10 + i % 200, 7))}));
    root.children.push_back(std::move(many));
    // At 512 bytes a sector this stream alone takes 33,204 sectors, hence 260 table sectors at 128
    // links each. The header lists 109 of them, and the other 151 exceed the 127 that one index
    // sector can list beside its link to the next.
    root.children.push_back(CompoundStream("essence", Pattern(17'000'000, 9)));
    return root;
}

TEST(AafCompoundTest, LibgsfReadsOurFilesAndWeReadItsFiles) {
    for (const CompoundEntry& tree : {SampleTree(), LargeTree()}) {
        for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
            SCOPED_TRACE(sector);
            std::string ours, error;
            ASSERT_TRUE(WriteCompoundBytes(tree, sector, &ours, &error)) << error;
            CompoundEntry back;
            // Reading our file with libgsf, and its file with our reader, reveals mistakes that
            // our writer and reader share and that a round trip between the two would hide.
            ASSERT_TRUE(gsftest::ReadWithGsf(ours, &back));
            ExpectSameTree(tree, back);
            const std::string theirs = gsftest::WriteWithGsf(tree, sector);
            ASSERT_FALSE(theirs.empty());
            ASSERT_TRUE(ReadCompoundBytes(theirs, {}, &back, &error)) << error << " " << tree.children.size();
            ExpectSameTree(tree, back);
        }
    }
    // The large tree's allocation table is indexed past the header.
    std::string bytes, error;
    ASSERT_TRUE(WriteCompoundBytes(LargeTree(), kCompoundSmallSector, &bytes, &error)) << error;
    EXPECT_GT(FileU32(bytes, 44), 109u);
    EXPECT_GE(FileU32(bytes, 72), 2u);
}

// Checks the sibling tree under entry `at` of the directory starting at dir:
// in name order, no red entry under a red one, equal black counts on every
// path. Returns the black count, or -1.
int CheckSiblingTree(const std::string& file, size_t dir, uint32_t at, bool parentRed, std::vector<std::string>* names) {
    // An empty link counts as one black, so a black entry without children returns 2.
    if (at == 0xFFFFFFFFu) return 1;
    // Finds an entry by plain multiplication, which holds only while the directory's sectors
    // follow one another in the file.
    const size_t e = dir + size_t{at} * 128;
    const bool red = file[e + 67] == 0;
    if (red && parentRed) return -1;
    const int left = CheckSiblingTree(file, dir, FileU32(file, e + 68), red, names);
    std::string name;
    // Stops before the two-byte terminator and keeps the low byte of each unit. "s1" has length 6,
    // so i takes the values 0 and 2.
    for (size_t i = 0; i + 2 < HeaderU16(file, e + 64); i += 2) name += file[e + i];
    // Added between the visits to the left and right subtrees, so names ends up in the tree's own
    // order.
    names->push_back(name);
    const int right = CheckSiblingTree(file, dir, FileU32(file, e + 72), red, names);
    // A failure on the right needs no test of its own: left is at least 1 by then, so -1 differs
    // from it.
    if (left < 0 || left != right) return -1;
    return left + (red ? 0 : 1);
}

TEST(AafCompoundTest, EntriesOfAStorageFormABalancedRedBlackTreeInDirectoryOrder) {
    for (int count : {1, 2, 3, 4, 7, 8, 100, 1000}) {
        SCOPED_TRACE(count);
        CompoundEntry root = CompoundStorage("", 0x42, {});
        // Names are added from the highest number down, so the expected order cannot come from
        // simply keeping the order of insertion.
        for (int i = 0; i < count; ++i) root.children.push_back(CompoundStream("s" + std::to_string(count - i), "x"));
        root.children.push_back(CompoundStream("S", "y"));  // shorter names come first
        std::string bytes, error;
        ASSERT_TRUE(WriteCompoundBytes(root, kCompoundSmallSector, &bytes, &error)) << error;
        // The header fills the space of one sector ahead of sector 0, so sector n starts at (n +
        // 1) * 512.
        const size_t dir = (size_t{FileU32(bytes, 48)} + 1) * 512;
        // Entry 0 is the root, and offset 76 holds its link to the top of the tree of its
        // children.
        const uint32_t top = FileU32(bytes, dir + 76);
        ASSERT_NE(top, 0xFFFFFFFFu);
        EXPECT_EQ(bytes[dir + top * 128 + 67], 1) << "the top entry is black";
        std::vector<std::string> names;
        // The result includes the empty link, so each path has blacks - 1 black entries and the
        // tree holds at least 2^(blacks - 1) - 1 entries. A result of 3 thus needs three names or
        // more.
        const int blacks = CheckSiblingTree(bytes, dir, top, false, &names);
        EXPECT_GT(blacks, 0);
        // A balanced tree: black count bounds the depth.
        EXPECT_LE(size_t{1} << (blacks - 1), names.size() + 1);
        ASSERT_EQ(names.size(), static_cast<size_t>(count + 1));
        EXPECT_EQ(names[0], "S");
        // Starts at 2 because names[0] is the separate "S" checked above. The rest share the
        // prefix "s", so length and then byte order match the directory's order: s9 comes before
        // s10.
        for (size_t i = 2; i < names.size(); ++i) {
            const bool ordered = names[i - 1].size() < names[i].size() ||
                                 (names[i - 1].size() == names[i].size() && names[i - 1] < names[i]);
            EXPECT_TRUE(ordered) << names[i - 1] << " before " << names[i];
        }
    }
}

TEST(AafCompoundTest, LoopsAndSharedEntriesInTheFileAreRefused) {
    const std::string good = WrittenSample(kCompoundSmallSector);
    const size_t dir = (size_t{FileU32(good, 48)} + 1) * 512;
    const size_t header = FindDirEntry(good, "Header-2");
    const size_t big = FindDirEntry(good, "big stream");
    // The Header's 300-byte property stream, five mini sectors long.
    size_t props = FindDirEntry(good, "properties");
    // Three entries are called "properties", with 40, 300 and 4096 bytes, so the size has to tell
    // them apart. Moving on by 128 starts the next search at the following entry.
    while (props != std::string::npos && FileU32(good, props + 120) != 300)
        props = FindDirEntry(good, "properties", props + 128);
    ASSERT_NE(header, std::string::npos);
    ASSERT_NE(big, std::string::npos);
    ASSERT_NE(props, std::string::npos);
    const uint32_t headerIndex = static_cast<uint32_t>((header - dir) / 128);
    // The first table sector holds the links of sectors 0 to 127. The sample file is small enough
    // for all its sectors to fall in that range, so the link of sector s is at fat + 4 * s.
    const size_t fat = (size_t{FileU32(good, 76)} + 1) * 512;
    const uint32_t bigStart = FileU32(good, big + 116);
    const uint32_t dirStart = FileU32(good, 48);
    const size_t miniFat = (size_t{FileU32(good, 60)} + 1) * 512;
    const uint32_t propsStart = FileU32(good, props + 116);
    // The root's 40-byte property stream.
    const size_t other = FindDirEntry(good, "properties");
    ASSERT_NE(other, props);
    // The mini table has room for mini sectors the mini stream does not hold.
    const uint32_t miniSectors = FileU32(good, dir + 120) / 64;
    // The sample's small streams need 1 + 5 + 1 = 7 mini sectors, while one table sector has 128
    // links. An index just past the mini stream is therefore still inside the table, and only a
    // check against the stream's own size can refuse it.
    ASSERT_LT(miniSectors + 1, FileU32(good, 64) * 512 / 4);
    // Within an entry the patches hit the name length at 64, the type at 66, the siblings at 68
    // and 72, the child at 76, the first sector at 116 and the size at 120. Setting the size of
    // "big stream" to 4000 puts it below the cutoff, so its sector number is taken for a mini
    // sector. "properties" has a stored length of 22 bytes; 66 exceeds the 64-byte name field and
    // 21 splits a unit.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        int width = 4;
    } cases[] = {
        {"an entry is its own sibling", header + 68, headerIndex},
        {"a storage holds itself", header + 76, headerIndex},
        {"a storage holds the root", header + 76, 0},
        {"a link past the directory", header + 72, 100000},
        {"a stream's chain loops", fat + 4 * bigStart, bigStart},
        {"a stream's chain leaves the file", fat + 4 * bigStart, 0xFFFFFFF0u},
        {"the directory's chain loops", fat + 4 * dirStart, dirStart},
        {"a mini chain loops", miniFat + 4 * propsStart, propsStart},
        {"a mini chain runs past the mini stream", miniFat + 4 * propsStart, miniSectors},
        {"a 9000-byte stream told to be in the mini stream", big + 120, 4000},
        {"a stream starts outside the mini stream", props + 116, 1u << 20},
        {"a stream starts past the mini stream, inside its table", props + 116, miniSectors + 1},
        {"the allocation table outside the file", 76, 1u << 20},
        {"an empty entry in a storage", header + 66, 0, 1},
        {"a name without its end", props + 64, 66, 2},
        {"a name of odd length", props + 64, 21, 2},
        {"a name with a NUL inside", props + 2, 0, 2},
        {"two streams sharing their sectors", other + 116, propsStart},
    };
    for (const Case& c : cases) ExpectPatchRefused(good, c.at, c.value, c.width, c.what);
}

} // namespace

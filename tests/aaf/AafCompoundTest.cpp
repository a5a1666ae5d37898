#include "aaf/sdk/AafCompound.h"

#include "core/FileUtil.h"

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
    e.classId.fill(classByte);
    e.children = std::move(children);
    return e;
}

std::string Pattern(size_t size, uint8_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    return s;
}

// Streams below and above the mini stream cutoff, nested and empty storages.
CompoundEntry SampleTree() {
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

void SortTree(CompoundEntry& e) {
    std::sort(e.children.begin(), e.children.end(),
              [](const CompoundEntry& a, const CompoundEntry& b) { return a.name < b.name; });
    for (CompoundEntry& c : e.children) SortTree(c);
}

void ExpectSameTree(CompoundEntry a, CompoundEntry b) {
    SortTree(a);
    SortTree(b);
    std::vector<std::pair<const CompoundEntry*, const CompoundEntry*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        ASSERT_EQ(x->isStorage, y->isStorage) << x->name;
        if (x != &a) {
            EXPECT_EQ(x->name, y->name);
        }
        if (x->isStorage) {
            EXPECT_TRUE(x->classId == y->classId) << x->name;
        }
        EXPECT_TRUE(x->bytes == y->bytes) << x->name;
        ASSERT_EQ(x->children.size(), y->children.size()) << x->name;
        for (size_t i = 0; i < x->children.size(); ++i) todo.push_back({&x->children[i], &y->children[i]});
    }
}

uint16_t HeaderU16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void PutU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

std::string WrittenSample(uint32_t sector) {
    std::string bytes, error;
    EXPECT_TRUE(WriteCompoundBytes(SampleTree(), sector, &bytes, &error)) << error;
    return bytes;
}

// Offset of the directory entry whose UTF-16 name is name, or npos.
size_t FindDirEntry(const std::string& file, const std::string& name) {
    std::string utf16;
    for (char c : name) {
        utf16 += c;
        utf16 += '\0';
    }
    utf16 += std::string(2, '\0');
    for (size_t at = 0; at + 128 <= file.size(); at += 128)
        if (file.compare(at, utf16.size(), utf16) == 0 && HeaderU16(file, at + 64) == utf16.size()) return at;
    return std::string::npos;
}

TEST(AafCompoundTest, TreesComeBackWithBothSectorSizes) {
    for (uint32_t sector : {kCompoundSmallSector, kCompoundLargeSector}) {
        SCOPED_TRACE(sector);
        const std::string bytes = WrittenSample(sector);
        ASSERT_FALSE(bytes.empty());
        // The version and sector shift in the header tell readers the sector size.
        EXPECT_EQ(HeaderU16(bytes, 26), sector == kCompoundSmallSector ? 3 : 4);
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
        EXPECT_EQ(FindCompoundChild(back, "header-2"), nullptr);
    }
}

TEST(AafCompoundTest, FilesAreReplacedWholeAndReadBack) {
    const fs::path dir = fs::temp_directory_path() / ("aaf_compound_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "a.aaf").string();
    std::string error;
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_FALSE(ReadCompoundFile((dir / "missing.aaf").string(), {}, &back, &error));
    CompoundReadLimits small;
    small.maxFileBytes = 1000;
    EXPECT_FALSE(ReadCompoundFile(path, small, &back, &error));
    fs::remove_all(dir);
}

TEST(AafCompoundTest, EntriesThatCannotBeStoredAreRefused) {
    struct Case {
        const char* what;
        CompoundEntry entry;
    };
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
    CompoundEntry twins = CompoundStorage("", 0, {CompoundStream("Name", "a"), CompoundStream("NAME", "b")});
    std::string bytes, error;
    EXPECT_FALSE(WriteCompoundBytes(twins, kCompoundSmallSector, &bytes, &error));
    EXPECT_FALSE(WriteCompoundBytes(SampleTree(), 1024, &bytes, &error));
    EXPECT_FALSE(WriteCompoundBytes(CompoundStream("root", ""), kCompoundSmallSector, &bytes, &error));
    // 31 units is the longest name, counted in UTF-16 (é is one unit, two bytes).
    std::string longest = std::string(29, 'n') + "\xC3\xA9" + "n";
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
    const Case cases[] = {
        {"signature", 0, 0x12345678u, 4},
        {"byte order", 28, 0xFEFFu, 2},
        {"version 4 with 512", 26, 4, 2},
        {"sector shift", 30, 10, 2},
        {"huge sector shift", 30, 40, 2},
        {"mini sector shift", 32, 7, 2},
        {"mini cutoff", 56, 512, 4},
        {"directory sectors in version 3", 40, 1, 4},
        {"no allocation table", 44, 0, 4},
        {"allocation table sectors", 44, 0x7FFFFFFFu, 4},
        {"directory start", 48, 0x00FFFFFFu, 4},
        {"mini table start", 60, 0x00FFFFFFu, 4},
        {"mini table sectors", 64, 0x00FFFFFFu, 4},
        {"index sectors", 72, 0x00FFFFFFu, 4},
        {"index start without sectors", 68, 3, 4},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        if (c.width == 2) {
            bytes[c.at] = static_cast<char>(c.value);
            bytes[c.at + 1] = static_cast<char>(c.value >> 8);
        } else {
            PutU32(bytes, c.at, c.value);
        }
        CompoundEntry back;
        std::string error;
        EXPECT_FALSE(ReadCompoundBytes(bytes, {}, &back, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_TRUE(back.children.empty()) << c.what;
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
                EXPECT_LE(total, bytes.size()) << at;
            }
        }
    }
    std::mt19937 random(113);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    CompoundEntry back;
    std::string error;
    EXPECT_FALSE(ReadCompoundBytes(noise, {}, &back, &error));
    std::memcpy(noise.data(), WrittenSample(kCompoundSmallSector).data(), 512);
    EXPECT_FALSE(ReadCompoundBytes(noise, {}, &back, &error));
}

TEST(AafCompoundTest, OversizedStreamsAndLimitsAreRefused) {
    std::string bytes = WrittenSample(kCompoundSmallSector);
    const size_t entry = FindDirEntry(bytes, "big stream");
    ASSERT_NE(entry, std::string::npos);
    PutU32(bytes, entry + 120, 0x7FFFFFF0u);
    CompoundEntry back;
    std::string error;
    EXPECT_FALSE(ReadCompoundBytes(bytes, {}, &back, &error));

    const std::string good = WrittenSample(kCompoundSmallSector);
    CompoundReadLimits shallow;
    shallow.maxDepth = 1;
    EXPECT_FALSE(ReadCompoundBytes(good, shallow, &back, &error));
    shallow.maxDepth = 2;
    EXPECT_TRUE(ReadCompoundBytes(good, shallow, &back, &error)) << error;
    CompoundReadLimits few;
    few.maxEntries = 9;
    EXPECT_FALSE(ReadCompoundBytes(good, few, &back, &error));
    few.maxEntries = 10;
    EXPECT_TRUE(ReadCompoundBytes(good, few, &back, &error)) << error;
}

} // namespace

/*
 * Exercises the fingerprint file format and the cache folder built on it. SamplePrint makes a
 * print, Written stores it and hands back the raw bytes, and tests either decode those bytes with
 * U32At and ChunkFrameCounts or edit them and ask ReadsBack whether the reader still accepts them.
 * Later tests cover pruning by age and size, running without a cache folder, and how a cache name
 * is derived. The fixture points LOCALAPPDATA at a temporary folder for each test, so the cache
 * functions work there.
 */
#include "conform/FingerprintCache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/FileUtil.h"
#include "tests/library/TempDir.h"

namespace fs = std::filesystem;
using PictureConform::Fingerprint;
using PictureConform::kFingerprintFrameBytes;

namespace {

// Fills the stored fields with distinct values, so that a swapped or skipped field shows up in a
// comparison. Zero frames is allowed and leaves both vectors empty.
Fingerprint SamplePrint(size_t frames) {
    Fingerprint p;
    p.fpsNum = 24000;
    p.fpsDen = 1001;
    p.startTimecode = "01:00:00;00";
    p.fileName = "reel 1 v2.mov";
    p.description = "FFmpeg h264 1920x1080";
    p.fileSize = 123456789012ull;
    p.writeTime = 133000000000000000ull;
    p.contentId = 0x0123456789abcdefull;
    // Deliberately not zero: the file does not hold this count, and the round trip test expects 0
    // after reading.
    p.irregularFrames = 7;
    p.frames.resize(frames * kFingerprintFrameBytes);
    // i * 31 alone repeats every 256 bytes, which would make later chunks look like earlier ones;
    // the slowly growing i / 577 shifts the pattern so that misplaced chunks are noticed.
    for (size_t i = 0; i < p.frames.size(); ++i) p.frames[i] = static_cast<uint8_t>((i * 31 + i / 577) & 0xff);
    p.filled.resize(frames);
    for (size_t i = 0; i < frames; ++i) p.filled[i] = i % 5 == 3;
    return p;
}

// Reads little-endian, so the bytes 01 02 00 00 give 513. The inner cast to uint8_t stops a
// negative char from spreading its sign into the higher bits. The caller must make sure that four
// bytes exist at the offset.
uint32_t U32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
    return v;
}

void PutU32At(std::string& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Where the chunk count sits: after the fixed head and the strings of SamplePrint.
size_t ChunkCountOffset(const Fingerprint& p) {
    // The fixed head is 22 bytes: magic at 0, version at 4, columns at 6, rows at 8, rate
    // numerator at 10, denominator at 14 and frame count at 18. Each string has a 4 byte length
    // before it, and the 24 bytes are three 64-bit numbers. For SamplePrint this gives 22 + 4 + 11
    // + 4 + 13 + 24 + 4 + 21 = 103.
    return 22 + 4 + p.startTimecode.size() + 4 + p.fileName.size() + 24 + 4 + p.description.size();
}

// The inflated size of each chunk of a written file.
std::vector<size_t> ChunkFrameCounts(const std::string& bytes, const Fingerprint& p) {
    std::vector<size_t> counts;
    size_t at = ChunkCountOffset(p);
    const uint32_t chunks = U32At(bytes, at);
    // Steps over the 4 byte count and the one byte that tells whether chunks are compressed.
    at += 5;
    // Room for one full chunk of 1024 frames at 577 bytes each. A chunk that inflates to more
    // makes uncompress fail, and the empty result then fails the caller's comparison.
    std::vector<unsigned char> out(1024 * 577);
    for (uint32_t k = 0; k < chunks; ++k) {
        const uint32_t length = U32At(bytes, at);
        // uncompress takes the room available in size and puts the inflated length there, so it
        // must be reset for each chunk.
        uLongf size = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length) != Z_OK)
            return {};
        counts.push_back(size / 577);
        at += 4 + length;
    }
    return counts;
}

struct FingerprintCacheTest : ::testing::Test {
    libtest::TempDir dir;
    // Empty when the variable was not set, so that TearDown can tell unset from set to an empty
    // string.
    std::optional<std::string> savedLocal;

    void SetUp() override {
        if (const char* v = std::getenv("LOCALAPPDATA")) savedLocal = v;
        setenv("LOCALAPPDATA", dir.path.c_str(), 1);
    }
    void TearDown() override {
        if (savedLocal)
            setenv("LOCALAPPDATA", savedLocal->c_str(), 1);
        else
            unsetenv("LOCALAPPDATA");
    }
    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void. Each call overwrites print.qxfp, which tests also read by that name.
    std::string Written(const Fingerprint& p) {
        const std::string path = dir.File("print.qxfp");
        EXPECT_TRUE(WriteFingerprintFile(p, path));
        std::string bytes;
        EXPECT_TRUE(ReadWholeFile(path, &bytes));
        return bytes;
    }
    bool ReadsBack(const std::string& bytes) {
        const std::string path = dir.Write("edited.qxfp", bytes);
        Fingerprint back;
        return ReadFingerprintFile(path, back);
    }
};

TEST_F(FingerprintCacheTest, FramesGoInChunksOf1024AndReadBackEqual) {
    const Fingerprint p = SamplePrint(2500);
    const std::string bytes = Written(p);
    // The explicit length 10 is needed because the literal contains zero bytes; without it the
    // string would end after the version's first byte.
    EXPECT_EQ(bytes.substr(0, 10), std::string("QXFP\x01\x00\x20\x00\x12\x00", 10)) << "version 1, 32 x 18 cells";
    EXPECT_EQ(ChunkFrameCounts(bytes, p), (std::vector<size_t>{1024, 1024, 452}));
    Fingerprint back;
    ASSERT_TRUE(ReadFingerprintFile(dir.File("print.qxfp"), back));
    EXPECT_EQ(back.fpsNum, p.fpsNum);
    EXPECT_EQ(back.fpsDen, p.fpsDen);
    EXPECT_EQ(back.startTimecode, p.startTimecode);
    EXPECT_EQ(back.fileName, p.fileName);
    EXPECT_EQ(back.description, p.description);
    EXPECT_EQ(back.fileSize, p.fileSize);
    EXPECT_EQ(back.writeTime, p.writeTime);
    EXPECT_EQ(back.contentId, p.contentId);
    EXPECT_EQ(back.frames, p.frames);
    EXPECT_EQ(back.filled, p.filled);
    EXPECT_EQ(back.irregularFrames, 0);  // not stored
}

TEST_F(FingerprintCacheTest, AnEmptyFingerprintIsAValidFile) {
    const Fingerprint p = SamplePrint(0);
    const std::string bytes = Written(p);
    EXPECT_EQ(U32At(bytes, ChunkCountOffset(p)), 0u);
    EXPECT_TRUE(ReadsBack(bytes));
    // With no chunks the data stops where the head does, so dropping one byte damages the head
    // itself.
    EXPECT_FALSE(ReadsBack(bytes.substr(0, bytes.size() - 1))) << "a head cut short is no empty fingerprint";
}

TEST_F(FingerprintCacheTest, ForeignOrDamagedFilesAreRefused) {
    // 1100 frames make two chunks, 1024 and 76, so the edits below can reach a full chunk and a
    // partial one.
    const Fingerprint p = SamplePrint(1100);
    const std::string good = Written(p);
    ASSERT_TRUE(ReadsBack(good));
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // Starts from a fresh copy of the good bytes each time, so every case carries exactly one kind
    // of damage.
    auto edited = [&](const char* what, auto edit) {
        std::string bytes = good;
        edit(bytes);
        cases.push_back({what, bytes});
    };
    edited("magic", [](std::string& b) { b[0] = 'X'; });
    edited("version 2", [](std::string& b) { b[4] = 2; });
    edited("17 rows", [](std::string& b) { b[8] = 17; });
    edited("31 columns", [](std::string& b) { b[6] = 31; });
    edited("zero rate numerator", [](std::string& b) { PutU32At(b, 10, 0); });
    edited("zero rate denominator", [](std::string& b) { PutU32At(b, 14, 0); });
    edited("over 50,000,000 frames", [](std::string& b) { PutU32At(b, 18, 50000001); });
    // 1101 frames still mean two chunks, but the last would need 77 frames and holds 76. The next
    // case asks for 75, so a mismatch must be caught in both directions.
    edited("more frames than chunks", [](std::string& b) { PutU32At(b, 18, 1101); });
    edited("fewer frames than the last chunk holds", [](std::string& b) { PutU32At(b, 18, 1099); });
    edited("a chunk cut short", [](std::string& b) { b.resize(b.size() - 10); });
    edited("a long string", [&](std::string& b) { PutU32At(b, 22, 0x100001); });
    // Skips the count and flag (5) and the first chunk's length (4), then flips bits 20 bytes into
    // its data: 103 + 29 = offset 132.
    edited("damaged deflate data", [&](std::string& b) { b[ChunkCountOffset(p) + 5 + 4 + 20] ^= 0x55; });
    edited("only the magic", [](std::string& b) { b.resize(4); });
    edited("a chunk length past the end", [&](std::string& b) { PutU32At(b, ChunkCountOffset(p) + 5, 0xffffffffu); });
    // The first string's length sits at 22. A length equal to the whole file size cannot fit, as
    // 26 bytes already lie before the text.
    edited("a string length past the end", [&](std::string& b) { PutU32At(b, 22, static_cast<uint32_t>(b.size())); });
    for (const Case& c : cases) EXPECT_FALSE(ReadsBack(c.bytes)) << c.what;
    EXPECT_TRUE(ReadsBack(good + "trailing bytes are ignored"));
    Fingerprint longText = SamplePrint(1);
    // 0x100001 is one byte over 1 MiB. Here the text really is present, so the refusal must come
    // from the limit and not from running out of bytes; exactly 0x100000 is accepted below.
    longText.description.assign(0x100001, 'x');
    EXPECT_FALSE(ReadsBack(Written(longText))) << "a string over 1 MiB, all of it in the file";
    longText.description.resize(0x100000);
    EXPECT_TRUE(ReadsBack(Written(longText)));
    Fingerprint missing;
    EXPECT_FALSE(ReadFingerprintFile(dir.File("missing.qxfp"), missing));
    // A FIFO under a cache name is refused at once, not waited on.
    if (::mkfifo(dir.File("pipe.qxfp").c_str(), 0600) == 0) { EXPECT_FALSE(ReadFingerprintFile(dir.File("pipe.qxfp"), missing)); }
}

TEST_F(FingerprintCacheTest, AChunkOfTheWrongInflatedSizeFailsTheRead) {
    // Frame count 1 with one chunk that holds two frames.
    Fingerprint two = SamplePrint(2);
    std::string bytes = Written(two);
    PutU32At(bytes, 18, 1);
    EXPECT_FALSE(ReadsBack(bytes));
    // Stored chunks (compression 0) must be exactly frames x 577 bytes.
    Fingerprint one = SamplePrint(1);
    // Keeps the head up to the chunk count and drops the rest, so that chunks can be added by
    // hand.
    std::string stored = Written(one).substr(0, ChunkCountOffset(one));
    stored += std::string("\x01\x00\x00\x00\x00", 5);  // one chunk, stored as it is
    std::string record(577, '\x02');
    // Appends a chunk as the format wants it, length first and then the payload. For 577 bytes the
    // length is stored as 41 02 00 00.
    auto withChunk = [&](const std::string& payload) {
        std::string b = stored;
        b.resize(b.size() + 4);
        PutU32At(b, b.size() - 4, static_cast<uint32_t>(payload.size()));
        return b + payload;
    };
    EXPECT_TRUE(ReadsBack(withChunk(record)));
    EXPECT_FALSE(ReadsBack(withChunk(record + "x")));
}

TEST_F(FingerprintCacheTest, ANewFileReplacesAnOlderOneOfTheSameName) {
    const std::string path = dir.File("print.qxfp");
    libtest::WriteFile(path, "damaged");
    ASSERT_TRUE(WriteFingerprintFile(SamplePrint(3), path));
    Fingerprint back;
    EXPECT_TRUE(ReadFingerprintFile(path, back));
    for (const auto& entry : fs::directory_iterator(dir.path))
        EXPECT_EQ(entry.path().filename(), "print.qxfp") << "no temporary file is left";
}

TEST_F(FingerprintCacheTest, PruningRemovesJustEnoughLeastRecentlyUsedFingerprints) {
    const fs::path folder = FingerprintCacheFolder();
    EXPECT_EQ(folder, dir.path / "Tessaloom" / "PictureFingerprints");
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // Four files of 100 bytes, oldest first.
    for (int i = 0; i < 4; ++i) {
        const fs::path p = folder / ("file" + std::to_string(i) + ".qxfp");
        libtest::WriteFile(p.string(), std::string(100, 'x'));
        // Set after the content is written, since writing would move the time to now. The files
        // end up 10, 9, 8 and 7 hours old.
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
    }
    const fs::path other = folder / "notes.txt";
    libtest::WriteFile(other.string(), std::string(1000, 'x'));
    // Older and larger than the fingerprints, so it would be the first to go, or would push the
    // total over 400, if pruning looked at it.
    fs::last_write_time(other, now - std::chrono::hours(100));
    PruneFingerprintCache(400);
    EXPECT_TRUE(fs::exists(folder / "file0.qxfp")) << "a cache of exactly the limit stays whole";
    // Removing file0 leaves 300, still over 250; removing file1 leaves 200, and pruning stops
    // there.
    PruneFingerprintCache(250);
    EXPECT_FALSE(fs::exists(folder / "file0.qxfp"));
    EXPECT_FALSE(fs::exists(folder / "file1.qxfp"));
    EXPECT_TRUE(fs::exists(folder / "file2.qxfp"));
    EXPECT_TRUE(fs::exists(folder / "file3.qxfp"));
    EXPECT_TRUE(fs::exists(other)) << "other files are neither counted nor deleted";
}

TEST_F(FingerprintCacheTest, ACacheOfFourGibibytesAndOneByteLosesOnlyItsOldestFile) {
    const fs::path folder = FingerprintCacheFolder();
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    // Sparse files: sizes count, disk space does not.
    const uint64_t sizes[] = {1, kFingerprintCacheLimit / 2, kFingerprintCacheLimit / 2};
    for (int i = 0; i < 3; ++i) {
        const fs::path p = folder / ("f" + std::to_string(i) + ".qxfp");
        libtest::WriteFile(p.string(), "");
        fs::resize_file(p, sizes[i]);
        fs::last_write_time(p, now - std::chrono::hours(10 - i));
    }
    PruneFingerprintCache();
    EXPECT_FALSE(fs::exists(folder / "f0.qxfp"));
    EXPECT_TRUE(fs::exists(folder / "f1.qxfp"));
    EXPECT_TRUE(fs::exists(folder / "f2.qxfp"));
}

TEST_F(FingerprintCacheTest, WithoutACacheFolderNothingIsStoredOrFound) {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // Copied before unsetenv, because a pointer from getenv may no longer be valid once the
    // environment changes.
    const std::optional<std::string> savedHome = home ? std::optional<std::string>(home) : std::nullopt;
    const std::optional<std::string> savedXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
    unsetenv("LOCALAPPDATA");
    unsetenv("HOME");
    unsetenv("XDG_CACHE_HOME");
    const std::string video = dir.Write("clip.mov", "frames");
    EXPECT_EQ(FingerprintCacheFolder(), "");
    PictureConform::FileIdentity identity;
    ASSERT_TRUE(PictureConform::GetFileIdentity(video, identity));
    EXPECT_EQ(FingerprintCachePath(identity), "");
    SaveFingerprintToCache(video, SamplePrint(2));
    Fingerprint back;
    EXPECT_FALSE(LoadCachedFingerprint(video, back));
    // Restored here because TearDown takes care of LOCALAPPDATA alone.
    if (savedHome) setenv("HOME", savedHome->c_str(), 1);
    if (savedXdg) setenv("XDG_CACHE_HOME", savedXdg->c_str(), 1);
    // The walk counts folders as well as files, so 1 means that clip.mov is there and not even an
    // empty cache folder was made.
    size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(dir.path); it != fs::recursive_directory_iterator(); ++it) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(FingerprintCacheTest, TheCacheNameComesFromPathSizeAndTime) {
    PictureConform::FileIdentity a{"/pictures/reel1.mov", 1000, 5};
    const std::string name = fs::path(FingerprintCachePath(a)).filename().string();
    EXPECT_EQ(name.size(), 16u + 5u);
    EXPECT_EQ(name.substr(16), ".qxfp");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u);
    // Works out the name separately from the code under test, so a change to the naming, which
    // would leave existing cache files unfound, fails here.
    uint64_t h = 0x14650fb0739d0383ull;
    auto step = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
    for (char c : a.canonicalPath) step(static_cast<uint8_t>(c));
    // Both numbers go in as eight bytes, lowest first: a size of 1000 is e8 03 and then six zeros.
    for (uint64_t v : {a.size, a.writeTime})
        for (int i = 0; i < 8; ++i) step(static_cast<uint8_t>(v >> (8 * i)));
    h = (h ^ 2) * 0x9ffaac085635bc91ull;
    char expected[32];
    // Padding to 16 digits keeps the name at 21 characters even when the hash starts with zeros.
    std::snprintf(expected, sizeof expected, "%016llx.qxfp", static_cast<unsigned long long>(h));
    EXPECT_EQ(name, expected);
    for (PictureConform::FileIdentity b : {PictureConform::FileIdentity{"/pictures/reel2.mov", 1000, 5},
                                           PictureConform::FileIdentity{"/pictures/reel1.mov", 1001, 5},
                                           PictureConform::FileIdentity{"/pictures/reel1.mov", 1000, 6}})
        EXPECT_NE(FingerprintCachePath(b), FingerprintCachePath(a)) << b.canonicalPath;
}

}  // namespace

/*
 * Exercises two edits of WAV files on disk: a rewrite that copies the chunks without "fact" and
 * sets the channel mask, and a stamp that changes the mask alone. Each fixture is built, edited
 * and read back whole, and the helpers here find chunks and decode little-endian numbers
 * independently of the code under test. Refused inputs are compared before and after, since a
 * false result promises an untouched file.
 */
#include "library/WavChunkEdits.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/library/WavFixture.h"

namespace {
using libtest::ReadFile;
using libtest::TempDir;
using wavfixture::PutU32;
using wavfixture::RawChunk;

constexpr uint32_t kMask = 0x60F;

// Reads from the highest byte down, so 0F 06 00 00 gives 0x60F. The cast to uint8_t matters where
// char is signed: 0xFE would otherwise widen to a negative number and set the upper bits. The
// caller must make sure that at + 3 is inside bytes.
uint32_t U32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// A WAVE_FORMAT_EXTENSIBLE "fmt " body of 40 bytes, mask 0.
std::string ExtensibleFormat(int channels, uint8_t cbSize = 22) {
    std::string fmt;
    fmt += char(0xFE), fmt += char(0xFF);
    fmt += char(channels), fmt += char(0);
    PutU32(fmt, 48000);
    PutU32(fmt, 48000u * uint32_t(channels) * 2);
    fmt += char(channels * 2), fmt += char(0);
    fmt += char(16), fmt += char(0);
    // Counts the bytes after this field: 2 for the valid bits, 4 for the mask and 16 for the
    // subformat make 22. The mask therefore lies at offset 20 of the body.
    fmt += char(cbSize), fmt += char(0);
    fmt += char(16), fmt += char(0);       // valid bits
    PutU32(fmt, 0);                        // channel mask
    fmt += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);  // PCM
    return fmt;
}

// Offset of a chunk's body in a RIFF file; npos when absent.
size_t ChunkBody(const std::string& bytes, const char* id) {
    // The first chunk header follows the 12 bytes of form, size and "WAVE".
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = U32At(bytes, at + 4);
        if (bytes.compare(at, 4, id) == 0) return at + 8;
        // The pad byte is not part of the size field: a chunk of 41 bytes moves on by 8 + 41 + 1 =
        // 50.
        at += 8 + size + (size & 1);
    }
    return std::string::npos;
}
}  // namespace

TEST(WavChunkEdits, RewriteDropsFactAndSetsTheMaskOfAnExtensibleFormat) {
    struct Case {
        std::string fmt;
        bool masked;
    };
    const Case cases[] = {{ExtensibleFormat(2), true}, {wavfixture::PcmFormat(2, 48000), false}};
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.File("a.wav");
        // Odd, so padded by one byte, and as long as a format: only "fmt " gets the mask.
        const std::string data(41, '\x05');
        wavfixture::WriteRiff(path, "RIFF", {{"fmt ", c.fmt}, {"fact", std::string("\x10\0\0\0", 4)}, {"data", data}});
        ASSERT_TRUE(RewriteWavChunks(path, kMask));

        const std::string out = ReadFile(path);
        // With the 40-byte format this is 4 + 48 + 50 = 102, and the file is 110 bytes long; the
        // 12 bytes of "fact" no longer count.
        EXPECT_EQ(U32At(out, 4), 4 + (8 + c.fmt.size()) + 8 + data.size() + 1);
        EXPECT_EQ(out.size(), 8 + U32At(out, 4));
        EXPECT_EQ(ChunkBody(out, "fact"), std::string::npos);
        const size_t fmt = ChunkBody(out, "fmt ");
        ASSERT_NE(fmt, std::string::npos);
        std::string expectedFmt = c.fmt;
        if (c.masked) expectedFmt.replace(20, 4, std::string("\x0F\x06\0\0", 4));
        EXPECT_EQ(out.substr(fmt, c.fmt.size()), expectedFmt);
        const size_t body = ChunkBody(out, "data");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(out.substr(body), data + '\0');
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST(WavChunkEdits, RewriteRefusesWhatItCannotCopyWhole) {
    TempDir dir;
    const std::string rf64 = dir.File("big.wav");
    wavfixture::WriteRiff(rf64, "RF64", {{"fmt ", ExtensibleFormat(2)}, {"data", "abcd"}});
    const std::string cut = dir.File("cut.wav");
    // The header claims 400 bytes where only 4 follow.
    wavfixture::WriteRiff(cut, "RIFF", {{"fmt ", ExtensibleFormat(2)}, {"data", "abcd", 400}});
    const std::string shortHeader = dir.File("short.wav");
    wavfixture::WriteRiff(shortHeader, "RIFF", {{"fmt ", ExtensibleFormat(2)}});
    // Three bytes are too few for another 8-byte chunk header.
    libtest::WriteFile(shortHeader, ReadFile(shortHeader) + "dat");
    for (const std::string& path : {rf64, cut, shortHeader, dir.File("none.wav")}) {
        const std::string before = ReadFile(path);
        EXPECT_FALSE(RewriteWavChunks(path, kMask)) << path;
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    }
}

TEST(WavChunkEdits, RewriteNeverWritesThroughALinkAtItsTemporaryName) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    wavfixture::WriteRiff(path, "RIFF", {{"fmt ", ExtensibleFormat(2)}, {"data", "abcd"}});
    const std::string victim = dir.Write("victim.txt", "keep");
    // Opening the temporary name in a way that follows this link would overwrite the victim.
    std::filesystem::create_symlink(victim, path + ".tmp");
    ASSERT_TRUE(RewriteWavChunks(path, kMask));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_EQ(U32At(ReadFile(path), ChunkBody(ReadFile(path), "fmt ") + 20), kMask);
}

TEST(WavChunkEdits, StampWritesTheMaskOfExtensibleFilesOnly) {
    TempDir dir;
    wavfixture::WavSpec spec;
    spec.channels = 2;
    const std::string pcm = dir.File("pcm.wav");
    ASSERT_TRUE(wavfixture::WriteWav(pcm, spec));
    const std::string shortCb = dir.File("cb.wav");
    // The body keeps its 40 bytes, so only the declared 21 instead of 22 can be the ground for
    // refusing it.
    wavfixture::WriteRiff(shortCb, "RIFF", {{"fmt ", ExtensibleFormat(2, 21)}, {"data", "abcd"}});
    const std::string notWave = dir.Write("text.wav", "RIFF\x04\0\0\0TEXTmore bytes here");
    for (const std::string& path : {pcm, shortCb, notWave, dir.File("none.wav")}) {
        const std::string before = ReadFile(path);
        EXPECT_FALSE(StampWavChannelMask(path, kMask)) << path;
        EXPECT_EQ(ReadFile(path), before);
    }

    std::string ds64;
    for (int i = 0; i < 28; ++i) ds64 += '\0';
    const std::string rf64 = dir.File("big.wav");
    // The search must pass ds64 and the padded 3-byte chunk: the headers lie at 12, 48 and 60, so
    // the format body starts at 68 and its mask at 88.
    wavfixture::WriteRiff(rf64, "RF64", {{"ds64", ds64}, {"JUNK", "odd"}, {"fmt ", ExtensibleFormat(6)}, {"data", "ab"}});
    spec.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    const std::string wavex = dir.File("wavex.wav");
    ASSERT_TRUE(wavfixture::WriteWav(wavex, spec));
    for (const std::string& path : {rf64, wavex}) {
        const std::string before = ReadFile(path);
        ASSERT_TRUE(StampWavChannelMask(path, kMask)) << path;
        // The whole file is compared, so the stamp may change these four bytes and nothing else,
        // length included.
        std::string expected = before;
        const size_t fmt = ChunkBody(before, "fmt ");
        expected.replace(fmt + 20, 4, std::string("\x0F\x06\0\0", 4));
        EXPECT_EQ(ReadFile(path), expected);
    }
}

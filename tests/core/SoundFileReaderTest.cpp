#include "core/SoundFileReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

namespace {

using libtest::ReadFile;
using libtest::TempDir;
using libtest::WriteFile;
using hangguard::RunWithinSeconds;
using hangguard::SpinningWav;
using hangguard::U32BE;
using hangguard::U32LE;

bool WriteSound(const std::string& path, int format, int rate, int channels, int frames) {
    return wavfixture::WriteSignal(path, channels, rate, frames, [](int64_t, int) { return 0.25f; }, {}, format);
}

int OpenWithinSeconds(const std::string& path, int seconds) {
    return RunWithinSeconds(
        [&] {
            SoundReader reader;
            return OpenSoundReader(path, reader);
        },
        seconds);
}

TEST(SoundFileReader, TheSpinningWavIsRefusedWithinSeconds) {
    TempDir dir;
    const std::string path = dir.File("spin.wav");
    WriteFile(path, SpinningWav());
    ASSERT_EQ(ReadFile(path).size(), 28u);
    EXPECT_EQ(OpenWithinSeconds(path, 5), 0);
}

TEST(SoundFileReader, FilesRealProgramsWriteOpenAndDamagedOnesAreRefused) {
    TempDir dir;
    const std::string wav = dir.File("a.wav"), aiff = dir.File("a.aiff"), rf64 = dir.File("a.rf64");
    const std::string flac = dir.File("a.flac");
    ASSERT_TRUE(WriteSound(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, 4800));
    ASSERT_TRUE(WriteSound(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 1, 441));
    ASSERT_TRUE(WriteSound(rf64, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 96000, 1, 960));
    ASSERT_TRUE(WriteSound(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 480));
    const std::string wavBytes = ReadFile(wav), aiffBytes = ReadFile(aiff);

    // A recording cut short still opens; its data chunk claims more than is there.
    const std::string cut = dir.File("cut.wav");
    WriteFile(cut, wavBytes.substr(0, wavBytes.size() - 600));
    // A chunk before the sound that runs past the end, in either byte order.
    const std::string listPast = dir.File("list.wav");
    WriteFile(listPast, "RIFF" + U32LE(uint32_t(wavBytes.size() + 8)) + "WAVE" + "LIST" + U32LE(0x7FFFFFF0) +
                            wavBytes.substr(12));
    const std::string aiffPast = dir.File("past.aiff");
    WriteFile(aiffPast, aiffBytes.substr(0, 12) + "ANNO" + U32BE(0x7FFFFFF0) + aiffBytes.substr(12));
    // A WAVE header whose rate no recording has.
    std::string fastBytes = wavBytes;
    const size_t fmt = fastBytes.find("fmt ");
    ASSERT_NE(fmt, std::string::npos);
    fastBytes.replace(fmt + 12, 4, U32LE(5000000));
    const std::string fast = dir.File("fast.wav");
    WriteFile(fast, fastBytes);

    const struct {
        std::string path;
        bool opens;
        int rate;
    } cases[] = {{wav, true, 48000},      {aiff, true, 44100},      {rf64, true, 96000},     {flac, true, 48000},
                 {cut, true, 48000},      {listPast, false, 0},     {aiffPast, false, 0},    {fast, false, 0},
                 {dir.File("none"), false, 0}, {dir.path.string(), false, 0}};
    for (const auto& c : cases) {
        SoundReader reader;
        std::string error;
        EXPECT_EQ(OpenSoundReader(c.path, reader, &error), c.opens) << c.path << ": " << error;
        EXPECT_EQ(bool(reader), c.opens) << c.path;
        if (c.opens) {
            EXPECT_EQ(reader.info.samplerate, c.rate) << c.path;
        } else {
            EXPECT_FALSE(error.empty()) << c.path;
        }
    }
}

TEST(SoundFileReader, AFifoIsRefusedWithoutBlocking) {
    TempDir dir;
    const std::string fifo = dir.File("pipe.wav");
    if (::mkfifo(fifo.c_str(), 0600) != 0) GTEST_SKIP() << "this file system refuses FIFOs";
    EXPECT_EQ(OpenWithinSeconds(fifo, 5), 0);
}

TEST(SoundFileReader, WholeFilesReadWithinTheBudgetAndEndlessRereadingRunsOut) {
    TempDir dir;
    const std::string path = dir.File("mono8.wav");
    constexpr int kFrames = 96000;
    ASSERT_TRUE(WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 48000, 1, kFrames));

    SoundReader reader;
    ASSERT_TRUE(OpenSoundReader(path, reader));
    std::vector<float> block(512);
    sf_count_t total = 0;
    for (sf_count_t got; (got = sf_readf_float(reader.handle, block.data(), 512)) > 0;) total += got;
    EXPECT_EQ(total, kFrames);
    EXPECT_FALSE(reader.Exhausted());

    // A decoder that keeps going back over the same bytes is stopped.
    int rounds = 0;
    while (!reader.Exhausted() && rounds < 10 * kSoundIoBaseCalls) {
        sf_seek(reader.handle, 0, SEEK_SET);
        sf_readf_float(reader.handle, block.data(), 1);
        ++rounds;
    }
    EXPECT_TRUE(reader.Exhausted());
    EXPECT_LT(rounds, kSoundIoBaseCalls);
    EXPECT_EQ(sf_readf_float(reader.handle, block.data(), 1), 0);
}

TEST(SoundFileReader, TheChunkWalkVisitsEveryChunkAndStopsWhenAsked) {
    TempDir dir;
    const std::string path = dir.File("walk.wav");
    WriteFile(path, "RIFF" + U32LE(4 + 9 + 1 + 12) + "WAVE" + "odd " + U32LE(1) + "x" + std::string(1, '\0') +
                        "data" + U32LE(4) + "abcd");
    Platform::FileHandle file;
    ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
    std::vector<std::string> seen;
    EXPECT_EQ(WalkSoundChunks(file, Platform::OpenFileSize(file),
                              [&](const SoundChunk& c) {
                                  seen.emplace_back(c.id, 4);
                                  return true;
                              }),
              ChunkWalk::Whole);
    EXPECT_EQ(seen, (std::vector<std::string>{"odd ", "data"}));
    seen.clear();
    WalkSoundChunks(file, Platform::OpenFileSize(file), [&](const SoundChunk& c) {
        seen.emplace_back(c.id, 4);
        return false;
    });
    EXPECT_EQ(seen.size(), 1u);

    WriteFile(path, "NOPE" + std::string(24, '\0'));
    Platform::FileHandle other;
    ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &other, nullptr));
    EXPECT_EQ(WalkSoundChunks(other, Platform::OpenFileSize(other)), ChunkWalk::NotChunked);
}

std::string U64LE(uint64_t v) { return U32LE(static_cast<uint32_t>(v)) + U32LE(static_cast<uint32_t>(v >> 32)); }

std::string Chunk(const std::string& id, const std::string& body, bool bigEndian = false) {
    const uint32_t size = static_cast<uint32_t>(body.size());
    return id + (bigEndian ? U32BE(size) : U32LE(size)) + body + (size & 1 ? std::string(1, '\0') : "");
}

// Each size check of the walk, one crafted file each: what it visits (id and
// size) and whether the file counts as whole.
TEST(SoundFileReader, TheChunkWalkChecksEverySizeAgainstTheFile) {
    const std::string fmt = Chunk("fmt ", std::string(16, '\1'));
    const auto wav = [](const std::string& body) { return "RIFF" + U32LE(4 + uint32_t(body.size())) + "WAVE" + body; };
    const std::string comm = Chunk("COMM", std::string(18, '\1'), true);
    const struct {
        const char* what;
        std::string bytes;
        ChunkWalk expected;
        std::vector<std::string> seen;
    } cases[] = {
        {"the header alone", wav(""), ChunkWalk::Whole, {}},
        {"a chunk ending exactly at the end", wav(fmt + Chunk("LIST", "abcd")), ChunkWalk::Whole,
         {"fmt :16", "LIST:4"}},
        {"an empty chunk as the last eight bytes", wav(fmt + Chunk("junk", "")), ChunkWalk::Whole,
         {"fmt :16", "junk:0"}},
        {"a chunk running past the end", wav(fmt + "LIST" + U32LE(100) + "abcd"), ChunkWalk::Damaged, {"fmt :16"}},
        {"sound data cut short", wav(fmt + "data" + U32LE(1000) + "abcdefghij"), ChunkWalk::Whole,
         {"fmt :16", "data:1000"}},
        {"an odd-sized chunk's pad byte", wav(fmt + Chunk("odd ", "xyz") + Chunk("data", "ab")), ChunkWalk::Whole,
         {"fmt :16", "odd :3", "data:2"}},
        {"a zero-sized data chunk", wav(fmt + Chunk("data", "") + Chunk("LIST", "abcd")), ChunkWalk::Whole,
         {"fmt :16", "data:0", "LIST:4"}},
        {"a second fmt chunk", wav(fmt + fmt + Chunk("data", "abcd")), ChunkWalk::Whole,
         {"fmt :16", "fmt :16", "data:4"}},
        {"a few bytes short of a header", wav(fmt + Chunk("data", "abcd") + "xyz"), ChunkWalk::Whole,
         {"fmt :16", "data:4"}},
        {"data sized by ds64",
         "RF64" + U32LE(0xFFFFFFFF) + "WAVE" + Chunk("ds64", U64LE(0) + U64LE(4) + U64LE(1) + U32LE(0)) + fmt +
             "data" + U32LE(0xFFFFFFFF) + "abcd" + Chunk("LIST", "ab"),
         ChunkWalk::Whole, {"ds64:28", "fmt :16", "data:4", "LIST:2"}},
        {"AIFF with its sound cut short",
         "FORM" + U32BE(0) + "AIFF" + comm + "SSND" + U32BE(100) + std::string(8, '\0'), ChunkWalk::Whole,
         {"COMM:18", "SSND:100"}},
        {"AIFF with a chunk past the end", "FORM" + U32BE(0) + "AIFF" + comm + "MARK" + U32BE(100) + "ab",
         ChunkWalk::Damaged, {"COMM:18"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("crafted.wav");
        WriteFile(path, c.bytes);
        Platform::FileHandle file;
        ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
        std::vector<std::string> seen;
        EXPECT_EQ(WalkSoundChunks(file, Platform::OpenFileSize(file),
                                  [&](const SoundChunk& chunk) {
                                      seen.push_back(std::string(chunk.id, 4) + ":" + std::to_string(chunk.size));
                                      return true;
                                  }),
                  c.expected);
        EXPECT_EQ(seen, c.seen);
    }
}

}  // namespace

namespace {

std::string FlacBlock(bool last, unsigned type, uint32_t length, const std::string& body) {
    std::string h(4, '\0');
    h[0] = static_cast<char>((last ? 0x80 : 0) | type);
    h[1] = static_cast<char>(length >> 16);
    h[2] = static_cast<char>(length >> 8);
    h[3] = static_cast<char>(length);
    return h + body;
}

TEST(SoundFileReader, FlacMetadataBlocksMustEndInsideTheFile) {
    const std::string info = FlacBlock(false, 0, 34, std::string(34, '\0'));
    const struct {
        const char* what;
        std::string bytes;
        ChunkWalk expected;
    } cases[] = {
        {"whole", "fLaC" + FlacBlock(true, 0, 34, std::string(34, '\0')) + "frames", ChunkWalk::Whole},
        {"block past the end", "fLaC" + info + FlacBlock(true, 82, 4802118, "RIFF"), ChunkWalk::Damaged},
        {"invalid block type", "fLaC" + info + FlacBlock(true, 127, 0, ""), ChunkWalk::Damaged},
        {"no last block", "fLaC" + info, ChunkWalk::Damaged},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.File("meta.flac");
        WriteFile(path, c.bytes);
        Platform::FileHandle file;
        ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
        EXPECT_EQ(WalkSoundChunks(file, Platform::OpenFileSize(file)), c.expected) << c.what;
    }
}

}  // namespace

// The one chunk walk: every size checked against the file, and the WAV
// shapes the exports and readers meet, from bytes written here and from
// files sox and ffmpeg make.
#include "core/SoundChunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Spawn.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

namespace {

using libtest::ReadFile;
using libtest::TempDir;
using libtest::WriteFile;
using hangguard::U32BE;
using hangguard::U32LE;

TEST(SoundChunks, TheChunkWalkVisitsEveryChunkAndStopsWhenAsked) {
    TempDir dir;
    const std::string path = dir.File("walk.wav");
    // The RIFF size adds up to the form name (4), the odd chunk's header and one byte (9), its pad
    // byte (1) and the data chunk (12). A walk that forgot the pad byte would read the next id one
    // byte too early and miss the data chunk.
    WriteFile(path, "RIFF" + U32LE(4 + 9 + 1 + 12) + "WAVE" + "odd " + U32LE(1) + "x" + std::string(1, '\0') +
                        "data" + U32LE(4) + "abcd");
    Platform::FileHandle file;
    ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
    std::vector<std::string> seen;
    EXPECT_EQ(WalkSoundChunks(file, Platform::OpenFileSize(file),
                              [&](const SoundChunk& c) {
                                  // The length is given because an id is four characters, with no
                                  // terminator to rely on.
                                  seen.emplace_back(c.id, 4);
                                  return true;
                              }),
              ChunkWalk::Whole);
    EXPECT_EQ(seen, (std::vector<std::string>{"odd ", "data"}));
    seen.clear();
    // The same open file is walked a second time, so a walk must not depend on where the last one
    // stopped reading. Returning false ends it after the first chunk.
    WalkSoundChunks(file, Platform::OpenFileSize(file), [&](const SoundChunk& c) {
        seen.emplace_back(c.id, 4);
        return false;
    });
    EXPECT_EQ(seen.size(), 1u);

    // 28 bytes are more than a container header needs, so the file is turned down for its first
    // four bytes and not for its length.
    WriteFile(path, "NOPE" + std::string(24, '\0'));
    Platform::FileHandle other;
    ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &other, nullptr));
    EXPECT_EQ(WalkSoundChunks(other, Platform::OpenFileSize(other)), ChunkWalk::NotChunked);
}

// The low half comes first, so 4 becomes a byte of 4 followed by seven zeros.
std::string U64LE(uint64_t v) { return U32LE(static_cast<uint32_t>(v)) + U32LE(static_cast<uint32_t>(v >> 32)); }

// Builds a chunk as RIFF and AIFF store it. The size states the body alone, and an odd body gets a
// pad byte that is not counted: "xyz" states 3 but takes 8 + 3 + 1 = 12 bytes. Only the size field
// depends on the byte order.
std::string Chunk(const std::string& id, const std::string& body, bool bigEndian = false) {
    const uint32_t size = static_cast<uint32_t>(body.size());
    return id + (bigEndian ? U32BE(size) : U32LE(size)) + body + (size & 1 ? std::string(1, '\0') : "");
}

// Each size check of the walk, one crafted file each: what it visits (id and
// size) and whether the file counts as whole.
TEST(SoundChunks, TheChunkWalkChecksEverySizeAgainstTheFile) {
    TempDir dir;
    // Wave64's container header as libsndfile writes it; chunk ids are the
    // first four bytes of a GUID, sizes count the 24-byte chunk header.
    const std::string w64 = dir.File("a.w64");
    ASSERT_TRUE(wavfixture::WriteSignal(w64, 1, 48000, 8, [](int64_t, int) { return 0.0f; }, {},
                                        SF_FORMAT_W64 | SF_FORMAT_PCM_16));
    // The first 40 bytes are the container header: two 16-byte GUIDs with a 64-bit size between
    // them. The chunks libsndfile wrote after it are dropped, so each case can add its own.
    const std::string w64Header = ReadFile(w64).substr(0, 40);
    // The rest of the GUID stays zero, as the walk goes by its first four bytes. An empty chunk
    // states 24 and must be reported as 0. No alignment bytes are added, so a body whose length is
    // not a multiple of eight can only come last.
    const auto w64Chunk = [](const std::string& id, const std::string& body) {
        return id + std::string(12, '\0') + U64LE(24 + body.size()) + body;
    };
    const auto u64be = [](uint64_t v) { return U32BE(uint32_t(v >> 32)) + U32BE(uint32_t(v)); };
    // CAF sizes are 64-bit and big-endian, and unlike those of Wave64 they leave out the chunk's
    // own header.
    const std::string caf = "caff" + U32BE(0x00010000) + "desc" + u64be(32) + std::string(32, '\1');
    // The body is filler, since the walk measures this chunk and does not read its fields.
    const std::string fmt = Chunk("fmt ", std::string(16, '\1'));
    // The container size is always right here, so the WAV cases differ only in their chunks. The
    // AIFF cases below state 0 for it and are walked all the same.
    const auto wav = [](const std::string& body) { return "RIFF" + U32LE(4 + uint32_t(body.size())) + "WAVE" + body; };
    const std::string comm = Chunk("COMM", std::string(18, '\1'), true);
    const struct {
        const char* what;
        std::string bytes;
        // A chunk that runs past the end makes the file Damaged, unless it is the sound itself:
        // data or SSND cut short still counts as Whole, as a recording that stopped early can
        // still be read. Fewer than eight bytes at the end cannot hold a chunk header and are
        // passed over.
        ChunkWalk expected;
        // Sizes are those the walk reports. Data cut short keeps its stated size, 1000 with ten
        // bytes present. A data size of 0xFFFFFFFF is replaced by the second 64-bit value of ds64,
        // here 4, and a ds64 of sixteen bytes is long enough for that. CAF data sized -1 becomes
        // what is left of the file, 8 bytes.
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
        {"data sized by a ds64 of sixteen bytes",
         "RF64" + U32LE(0xFFFFFFFF) + "WAVE" + Chunk("ds64", U64LE(0) + U64LE(4)) + fmt + "data" +
             U32LE(0xFFFFFFFF) + "abcd",
         ChunkWalk::Whole, {"ds64:16", "fmt :16", "data:4"}},
        {"CAF sound data sized -1 runs to the end", caf + "free" + u64be(0) + "data" + u64be(~uint64_t(0)) + "abcdefgh",
         ChunkWalk::Whole, {"desc:32", "free:0", "data:8"}},
        {"a CAF chunk other than the sound sized -1", caf + "free" + u64be(~uint64_t(0)) + "abcd", ChunkWalk::Damaged,
         {"desc:32"}},
        {"an empty Wave64 chunk", w64Header + w64Chunk("junk", "") + w64Chunk("data", "abcd"), ChunkWalk::Whole,
         {"junk:0", "data:4"}},
        {"AIFF with its sound cut short",
         "FORM" + U32BE(0) + "AIFF" + comm + "SSND" + U32BE(100) + std::string(8, '\0'), ChunkWalk::Whole,
         {"COMM:18", "SSND:100"}},
        {"AIFF with a chunk past the end", "FORM" + U32BE(0) + "AIFF" + comm + "MARK" + U32BE(100) + "ab",
         ChunkWalk::Damaged, {"COMM:18"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Wave64, CAF and AIFF bytes go under the same .wav name, so the walk has to tell the form
        // from the content.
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
        // Chunks before the damage are still reported, but the one that runs past the end is not.
        EXPECT_EQ(seen, c.seen);
    }
}

// Builds a FLAC metadata block. The top bit of the first byte marks the last block, the other
// seven bits hold the type, and the length follows as 24 bits, high byte first. The length is
// passed apart from the body so that a case can state more than it contains.
std::string FlacBlock(bool last, unsigned type, uint32_t length, const std::string& body) {
    std::string h(4, '\0');
    h[0] = static_cast<char>((last ? 0x80 : 0) | type);
    h[1] = static_cast<char>(length >> 16);
    h[2] = static_cast<char>(length >> 8);
    h[3] = static_cast<char>(length);
    return h + body;
}

TEST(SoundChunks, FlacMetadataBlocksMustEndInsideTheFile) {
    // This block is not marked as the last, so a walk has to go on to another one after it.
    const std::string info = FlacBlock(false, 0, 34, std::string(34, '\0'));
    const struct {
        const char* what;
        std::string bytes;
        // The limits are tight: a last block stating 4 with four bytes there is Whole, and one
        // stating 5 is Damaged. A file that ends before any block is marked last is Damaged even
        // though each block fits. What follows the last block, such as "frames", is not looked at.
        ChunkWalk expected;
    } cases[] = {
        {"whole", "fLaC" + FlacBlock(true, 0, 34, std::string(34, '\0')) + "frames", ChunkWalk::Whole},
        {"block past the end", "fLaC" + info + FlacBlock(true, 82, 4802118, "RIFF"), ChunkWalk::Damaged},
        {"invalid block type", "fLaC" + info + FlacBlock(true, 127, 0, ""), ChunkWalk::Damaged},
        {"no last block", "fLaC" + info, ChunkWalk::Damaged},
        {"last block ending at the end", "fLaC" + info + FlacBlock(true, 4, 4, "abcd"), ChunkWalk::Whole},
        {"last block a byte past the end", "fLaC" + info + FlacBlock(true, 4, 5, "abcd"), ChunkWalk::Damaged},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const std::string path = dir.File("meta.flac");
        WriteFile(path, c.bytes);
        Platform::FileHandle file;
        ASSERT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
        // No visitor is passed, as only the verdict matters here.
        EXPECT_EQ(WalkSoundChunks(file, Platform::OpenFileSize(file)), c.expected) << c.what;
    }
}

// A chunk as "id:size@offset".
std::string Placed(const SoundChunk& chunk) {
    // The offset is that of the body and not of the header: the first chunk after the 12-byte RIFF
    // header is placed at 12 + 8 = 20.
    return std::string(chunk.id, 4) + ":" + std::to_string(chunk.size) + "@" + std::to_string(chunk.dataOffset);
}

// Each chunk a walk visits.
std::vector<std::string> WalkWav(const std::string& path, ChunkWalk* result) {
    std::vector<std::string> seen;
    Platform::FileHandle file;
    // If the file cannot be opened, *result is left untouched, so callers set it before the call.
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return seen;
    *result = WalkWavChunks(file, Platform::OpenFileSize(file), [&](const SoundChunk& chunk) {
        seen.push_back(Placed(chunk));
        return true;
    });
    return seen;
}

// The data size is the second of the three 64-bit values. The first one is left at 0, and the walk
// does not mind.
std::string Ds64(uint64_t dataSize) { return Chunk("ds64", U64LE(0) + U64LE(dataSize) + U64LE(1) + U32LE(0)); }

TEST(SoundChunks, TheWavWalkOnTheShapesTheWritersAndReadersMeet) {
    const std::string fmt = Chunk("fmt ", std::string(16, '\1'));
    const auto riff = [](const std::string& body) { return "RIFF" + U32LE(4 + uint32_t(body.size())) + "WAVE" + body; };
    const auto rf64 = [](const std::string& body) { return "RF64" + U32LE(0xFFFFFFFF) + "WAVE" + body; };
    // WalkWavChunks takes only RIFF and RF64 files of the form WAVE; the last cases show other
    // containers, and a file too short for the header, turned down as NotChunked.
    const struct {
        const char* what;
        std::string bytes;
        ChunkWalk expected;
        // Offsets show that pad bytes are skipped. In the first case junk starts at 20 and ends at
        // 23, the pad byte brings it to 24, and the next header puts fmt at 32. After fmt's 16
        // bytes another header puts data at 56.
        std::vector<std::string> seen;
    } cases[] = {
        {"an odd-sized chunk and its pad byte before fmt", riff(Chunk("junk", "abc") + fmt + Chunk("data", "ab")),
         ChunkWalk::Whole, {"junk:3@20", "fmt :16@32", "data:2@56"}},
        {"odd-sized data and its pad byte before a chunk after it",
         riff(fmt + Chunk("data", "abc") + Chunk("iXML", "<x/>")), ChunkWalk::Whole,
         {"fmt :16@20", "data:3@44", "iXML:4@56"}},
        {"odd-sized data as the last chunk without its pad byte", riff(fmt + "data" + U32LE(3) + "abc"),
         ChunkWalk::Whole, {"fmt :16@20", "data:3@44"}},
        {"two iXML chunks, both in file order", riff(fmt + Chunk("iXML", "first") + Chunk("data", "ab") +
                                                     Chunk("iXML", "second")),
         ChunkWalk::Whole, {"fmt :16@20", "iXML:5@44", "data:2@58", "iXML:6@68"}},
        {"RF64 data sized by ds64 and a chunk after it",
         rf64(Ds64(5) + fmt + "data" + U32LE(0xFFFFFFFF) + "abcde" + std::string(1, '\0') + Chunk("LIST", "info")),
         ChunkWalk::Whole, {"ds64:28@20", "fmt :16@56", "data:5@80", "LIST:4@94"}},
        {"RF64 data without ds64 runs to the end", rf64(fmt + "data" + U32LE(0xFFFFFFFF) + "abcd"), ChunkWalk::Whole,
         {"fmt :16@20", "data:4294967295@44"}},
        {"a ds64 too short for its data size is passed over",
         rf64(Chunk("ds64", U64LE(0)) + fmt + "data" + U32LE(0xFFFFFFFF) + "abcd"), ChunkWalk::Whole,
         {"ds64:8@20", "fmt :16@36", "data:4294967295@60"}},
        {"a ds64 after the data sizes nothing", rf64(fmt + "data" + U32LE(0xFFFFFFFF) + "ab" + Ds64(2)),
         ChunkWalk::Whole, {"fmt :16@20", "data:4294967295@44"}},
        {"a ds64 running past the end", rf64("ds64" + U32LE(28) + U64LE(0)), ChunkWalk::Damaged, {}},
        {"a truncated last chunk", riff(fmt + Chunk("data", "ab") + "LIST" + U32LE(8) + "ab"), ChunkWalk::Damaged,
         {"fmt :16@20", "data:2@44"}},
        {"a data size past the end of the file", riff(fmt + "data" + U32LE(4096) + "ab" + Chunk("LIST", "ab")),
         ChunkWalk::Whole, {"fmt :16@20", "data:4096@44"}},
        {"a chunk size past the end of the file", riff(Chunk("bext", "ab") + "iXML" + U32LE(0xFFFFFFF0) + "<x/>"),
         ChunkWalk::Damaged, {"bext:2@20"}},
        {"RIFX is not a form the exports write",
         "RIFX" + U32BE(12) + "WAVE" + "fmt " + U32BE(4) + "abcd", ChunkWalk::NotChunked, {}},
        {"AIFF", "FORM" + U32BE(12) + "AIFF" + "COMM" + U32BE(4) + "abcd", ChunkWalk::NotChunked, {}},
        {"a RIFF form other than WAVE", "RIFF" + U32LE(12) + "AVI " + Chunk("LIST", "abcd"), ChunkWalk::NotChunked,
         {}},
        {"shorter than the RIFF header", "RIFF" + U32LE(4), ChunkWalk::NotChunked, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("shape.wav");
        WriteFile(path, c.bytes);
        ChunkWalk result = ChunkWalk::NotChunked;
        // Data that has no usable ds64 before it keeps 4294967295 as its size and ends the walk,
        // so a ds64 behind it is not visited. The same goes for a data size of 4096 in a shorter
        // file: the LIST after it does not appear.
        EXPECT_EQ(WalkWav(path, &result), c.seen);
        EXPECT_EQ(result, c.expected);
        // A file still in memory walks the same.
        std::vector<std::string> seen;
        EXPECT_EQ(WalkWavChunks(c.bytes, [&](const SoundChunk& chunk) {
                      seen.push_back(Placed(chunk));
                      return true;
                  }),
                  c.expected);
        EXPECT_EQ(seen, c.seen);
    }
}

// Checks both sides of kMaxSoundChunks: a file with exactly that many chunks is Whole, and one
// more makes it Damaged.
TEST(SoundChunks, OneLimitOnTheNumberOfChunks) {
    TempDir dir;
    const std::string path = dir.File("many.wav");
    std::string body;
    // An empty chunk is only its eight-byte header, which keeps the file small.
    for (int i = 0; i < kMaxSoundChunks; ++i) body += Chunk("junk", "");
    // Opens the file anew on each call, because it is rewritten between the two counts.
    const auto count = [&](ChunkWalk* result) {
        // The visitor raises this before comparing it with zero, so it always asks to go on and
        // only the limit or the end of the file can stop the walk.
        int visited = 0;
        Platform::FileHandle file;
        EXPECT_TRUE(Platform::OpenRegularFile(path.c_str(), &file, nullptr));
        *result = WalkWavChunks(file, Platform::OpenFileSize(file), [&](const SoundChunk&) { return ++visited > 0; });
        return visited;
    };
    ChunkWalk result = ChunkWalk::NotChunked;
    WriteFile(path, "RIFF" + U32LE(0) + "WAVE" + body);
    EXPECT_EQ(count(&result), kMaxSoundChunks);
    EXPECT_EQ(result, ChunkWalk::Whole);
    // The chunk over the limit is not visited, so the count stays the same and only the verdict
    // tells the two files apart.
    WriteFile(path, "RIFF" + U32LE(0) + "WAVE" + body + Chunk("junk", ""));
    EXPECT_EQ(count(&result), kMaxSoundChunks);
    EXPECT_EQ(result, ChunkWalk::Damaged);
}

// True only if the tool starts and exits with 0. The two spell their version option differently,
// and the status is looked at only after a successful start.
bool ToolRuns(const std::string& tool) {
    int status = -1;
    return RunProgram({tool, tool == "sox" ? "--version" : "-version"}, nullptr, &status) && status == 0;
}

// ffmpeg's RF64: ds64, an extensible fmt, bext and LIST before data of an odd
// size, which its ds64 states with the pad byte counted in; sox's WAV: a fact
// chunk, and odd-sized data followed by its pad byte.
TEST(SoundChunks, TheWavWalkReadsWhatSoxAndFfmpegWrite) {
    // A machine without the tools skips the test and does not fail it.
    if (!ToolRuns("ffmpeg") || !ToolRuns("sox")) GTEST_SKIP() << "ffmpeg or sox is not installed";
    TempDir dir;
    const std::string ffmpeg = dir.File("ffmpeg.wav"), sox = dir.File("sox.wav");
    int status = -1;
    // The tone is 0.01 s at 48000 Hz, which is 480 samples, trimmed to 441. An odd number of
    // samples at three bytes each gives the odd data size, 1323, that the test is about.
    ASSERT_TRUE(RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=0.01", "-af", "atrim=end_sample=441",
                            "-c:a", "pcm_s24le", "-rf64", "always", "-write_bext", "1", "-y", ffmpeg},
                           nullptr, &status));
    ASSERT_EQ(status, 0);
    // The length "441s" is in samples and not in seconds, so sox writes as much sound as ffmpeg.
    ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "48000", "-b", "24", "-c", "1", sox, "synth", "441s", "sine", "440"},
                           nullptr, &status));
    ASSERT_EQ(status, 0);

    // 441 samples of three bytes each, then the pad byte ends the file.
    const struct {
        std::string path;
        std::vector<std::string> ids;
        uint64_t dataSize;
    } cases[] = {{ffmpeg, {"ds64", "fmt ", "bext", "LIST", "data"}, 1324}, {sox, {"fmt ", "fact", "data"}, 1323}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ChunkWalk result = ChunkWalk::NotChunked;
        const std::vector<std::string> seen = WalkWav(c.path, &result);
        EXPECT_EQ(result, ChunkWalk::Whole);
        // This has to stop the test on a mismatch, since the loop below indexes the expected ids
        // by the number seen and the last check needs at least one chunk.
        ASSERT_EQ(seen.size(), c.ids.size());
        // Only the ids are compared, as the sizes of the other chunks are up to the tools.
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].substr(0, 4), c.ids[i]);
        const size_t bytes = ReadFile(c.path).size();
        // Data is the last chunk in both files. Its 1323 bytes and the pad byte take up the final
        // 1324, so the body starts that far from the end whether or not the stated size counts the
        // pad byte.
        EXPECT_EQ(seen.back(), "data:" + std::to_string(c.dataSize) + "@" + std::to_string(bytes - 1324));
    }
}

}  // namespace

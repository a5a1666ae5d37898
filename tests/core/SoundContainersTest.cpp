// Every container the library scan takes is walked or checked before the
// decoder sees it, and content of no known container is refused.
#include "core/SoundFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/SoundChunks.h"
#include "tests/core/HangGuard.h"
#include "tests/library/WavFixture.h"

namespace {

using libtest::ReadFile;
using libtest::TempDir;
using libtest::WriteFile;
using hangguard::RunWithinSeconds;
using hangguard::SpinningRifx;
using hangguard::U32BE;

// An open that fails also gives Damaged, so that result alone does not prove a walk took place;
// Whole or NotChunked does.
ChunkWalk WalkFile(const std::string& path, std::vector<std::string>* ids = nullptr) {
    Platform::FileHandle file;
    if (!Platform::OpenRegularFile(path.c_str(), &file, nullptr)) return ChunkWalk::Damaged;
    return WalkSoundChunks(file, Platform::OpenFileSize(file), [ids](const SoundChunk& chunk) {
        // The id is copied as exactly four bytes, so it needs no terminating zero.
        if (ids) ids->push_back(std::string(chunk.id, 4));
        return true;
    });
}

TEST(SoundContainers, TheSpinningRifxIsRefusedWithinSeconds) {
    TempDir dir;
    const std::string path = dir.File("spin.wav");
    WriteFile(path, SpinningRifx());
    ASSERT_EQ(ReadFile(path).size(), 28u);
    EXPECT_EQ(WalkFile(path), ChunkWalk::Damaged);
    // The result is the lambda's own answer as a number: 0 for a refused open, 1 for one that
    // succeeded.
    EXPECT_EQ(RunWithinSeconds(
                  [&] {
                      SoundReader reader;
                      return OpenSoundReader(path, reader);
                  },
                  5),
              0);
}

TEST(SoundContainers, EachContainerOpensWhenWholeAndIsRefusedWhenAChunkOrHeaderRunsPastTheEnd) {
    TempDir dir;
    struct Case {
        const char* name;
        int format;
        const char* soundId;          // the chunk of the samples; empty for headers without chunks
        size_t damageAt;              // where a size is overwritten to run past the end
        std::string damage;
    };
    // Each damageAt is counted from the start of the file. In RIFX, SVX and AIFF a 12-byte header
    // and a 4-byte id put the first chunk's size at 16; in CAF an 8-byte header and the id put it
    // at 12, and in W64 a 40-byte header and a 16-byte id put it at 56. The last two hold sizes of
    // 8 bytes, big-endian and little-endian, hence the longer damage. The W64 string needs its
    // explicit length, since a plain literal would end at the first zero.
    const Case cases[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, "data", 16, U32BE(0x7FFFFFF0)},
        {"a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, "data", 56, std::string("\xF0\xFF\xFF\x7F\0\0\0\0", 8)},
        {"a.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "data", 12, U32BE(0) + U32BE(0x7FFFFFF0)},
        {"a.svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, "BODY", 16, U32BE(0x7FFFFFF0)},
        {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "SSND", 16, U32BE(0x7FFFFFF0)},
        {"a.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "", 4, U32BE(0x7FFFFFF0)},
        {"a.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, "", 0, ""},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(c.name);
        // 2205 mono frames of 16 bits are 4410 bytes of samples, so cutting a file to 1000 bytes
        // below really shortens it.
        ASSERT_TRUE(wavfixture::WriteSignal(path, 1, 22050, 2205, [](int64_t, int) { return 0.25f; }, {}, c.format))
            << c.name;
        std::vector<std::string> ids;
        EXPECT_EQ(WalkFile(path, &ids), ChunkWalk::Whole) << c.name;
        // AU and PAF have no chunk ids to look for, yet their walk must still end as Whole.
        if (*c.soundId) {
            EXPECT_NE(std::find(ids.begin(), ids.end(), c.soundId), ids.end()) << c.name;
            EXPECT_GE(ids.size(), 2u) << c.name;
        }
        SoundReader reader;
        std::string error;
        ASSERT_TRUE(OpenSoundReader(path, reader, &error)) << c.name << ": " << error;
        EXPECT_EQ(reader.info.samplerate, 22050) << c.name;
        reader.Close();

        std::string bytes = ReadFile(path);
        // The replacement is as long as what it overwrites, so the file keeps its size and only
        // the claimed size is wrong.
        if (c.damage.empty())
            bytes.resize(1000);  // shorter than its fixed header
        else
            bytes.replace(c.damageAt, c.damage.size(), c.damage);
        const std::string damaged = dir.File(std::string("damaged-") + c.name);
        WriteFile(damaged, bytes);
        EXPECT_EQ(WalkFile(damaged), ChunkWalk::Damaged) << c.name;
        EXPECT_FALSE(OpenSoundReader(damaged, reader, &error)) << c.name;
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(error.rfind("damaged", 0), 0u) << c.name << ": " << error;
    }
}

TEST(SoundContainers, ContentOfNoKnownContainerIsRefusedBeforeTheDecoder) {
    TempDir dir;
    const std::string voc = dir.File("a.voc");
    ASSERT_TRUE(wavfixture::WriteSignal(voc, 1, 22050, 2205, [](int64_t, int) { return 0.25f; }, {},
                                        SF_FORMAT_VOC | SF_FORMAT_PCM_16));
    // Every name ends in .wav, so the extension cannot be what decides. The last two begin like a
    // known container but go wrong after the first four bytes: a RIFF of type AVI, and a W64 id
    // followed by zeros.
    const struct {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"voc.wav", ReadFile(voc)},
        {"text.wav", "not a sound at all, only some words in a file"},
        {"riff.wav", "RIFF" + std::string(4, '\0') + "AVI LIST" + std::string(16, '\0')},
        {"w64.wav", "riff" + std::string(60, '\0')},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        WriteFile(path, c.bytes);
        EXPECT_EQ(WalkFile(path), ChunkWalk::NotChunked) << c.name;
        SoundReader reader;
        std::string error;
        EXPECT_FALSE(OpenSoundReader(path, reader, &error)) << c.name;
        EXPECT_EQ(error, "unsupported format") << c.name;
    }
}

}  // namespace

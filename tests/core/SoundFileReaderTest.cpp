#include "core/SoundFileReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    // Framed streams, walked by no chunk rule: Ogg pages, MPEG frames, and
    // MPEG behind an ID3 tag.
    const std::string ogg = dir.File("a.ogg"), mp3 = dir.File("a.mp3"), tagged = dir.File("tagged.mp3");
    ASSERT_TRUE(WriteSound(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 1, 4800));
    ASSERT_TRUE(WriteSound(mp3, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 44100));
    const std::string mp3Bytes = ReadFile(mp3);
    ASSERT_NE(mp3Bytes.substr(0, 3), "ID3");
    // An ID3v2 tag of 20 bytes (its size in 7-bit bytes) before the frames.
    WriteFile(tagged, std::string("ID3\x04\x00\x00\x00\x00\x00\x14", 10) + std::string(20, '\0') + mp3Bytes);
    const std::string wavBytes = ReadFile(wav), aiffBytes = ReadFile(aiff);
    // A WAVE whose sound lies past the first read of its head, behind 40 KB of padding.
    const std::string padded = dir.File("padded.wav");
    WriteFile(padded, "RIFF" + U32LE(uint32_t(wavBytes.size() + 8 + 40000)) + "WAVE" + "JUNK" + U32LE(40000) +
                          std::string(40000, '\0') + wavBytes.substr(12));
    const std::string empty = dir.File("empty.wav");
    WriteFile(empty, "");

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
                 {ogg, true, 48000},      {mp3, true, 44100},       {tagged, true, 44100},   {padded, true, 48000},
                 {empty, false, 0},       {dir.File("none"), false, 0}, {dir.path.string(), false, 0}};
    // Opened by path, and opened with its head read first (as a scan does):
    // the same files open, with the same reasons for those that do not.
    for (const auto& c : cases) {
        std::string errors[2];
        for (int route = 0; route < 2; ++route) {
            SoundReader reader;
            std::string& error = errors[route];
            bool opened = false;
            if (route == 0) {
                opened = OpenSoundReader(c.path, reader, &error);
            } else {
                SoundFileStart start;
                opened = OpenSoundFileStart(c.path, start, &error) && OpenSoundReader(start, reader, &error);
                EXPECT_FALSE(start.file.IsOpen()) << c.path;
            }
            EXPECT_EQ(opened, c.opens) << c.path << " route " << route << ": " << error;
            EXPECT_EQ(bool(reader), c.opens) << c.path;
            if (c.opens) {
                EXPECT_EQ(reader.info.samplerate, c.rate) << c.path;
                float frames[64];
                EXPECT_GT(sf_readf_float(reader.handle, frames, 32 / std::max(reader.info.channels, 1)), 0) << c.path;
            } else {
                EXPECT_FALSE(error.empty()) << c.path;
            }
        }
        EXPECT_EQ(errors[0], errors[1]) << c.path;
    }
    // Too short to be anything, and a first byte of 0xFF without the rest of
    // an MPEG frame sync: no decoder is asked to guess at them.
    const std::string notMpeg = dir.File("not.mp3");
    WriteFile(notMpeg, std::string("\xFF\x10", 2) + std::string(4000, 'x'));
    for (const std::string& path : {empty, notMpeg}) {
        SoundReader reader;
        std::string error;
        EXPECT_FALSE(OpenSoundReader(path, reader, &error)) << path;
        EXPECT_EQ(error, kUnsupportedFormatText) << path;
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

TEST(SoundFileReader, ReadingAheadGivesTheSameSamplesThroughReadsAndSeeks) {
    TempDir dir;
    // 24-bit frames of three and six bytes, so reads straddle the buffer's
    // edges, and long enough for several buffers.
    for (int channels : {1, 2}) {
        const std::string path = dir.File("ahead" + std::to_string(channels) + ".wav");
        constexpr int kFrames = 300007;
        const auto signal = [](int64_t i, int c) {
            return float(((i * 7919 + c * 104729) % 65536) - 32768) / 40000.0f;
        };
        ASSERT_TRUE(
            wavfixture::WriteSignal(path, channels, 48000, kFrames, signal, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
        SoundReader plain, ahead;
        ASSERT_TRUE(OpenSoundReader(path, plain));
        ASSERT_TRUE(OpenSoundReader(path, ahead, nullptr, SoundReadOrder::Sequential));
        ASSERT_EQ(ahead.info.frames, kFrames);
        // Small reads, one larger than the buffer, seeks back into and past
        // what was read, and on to the end.
        const struct {
            sf_count_t seekTo;  // -1: read on from where the last read ended
            sf_count_t frames;
        } steps[] = {{-1, 1},         {-1, 7},     {-1, 4097}, {-1, 200000}, {100, 3},
                     {150000, 50000}, {299990, 64}, {5, 1},     {-1, 300000}};
        for (const auto& [seekTo, frames] : steps) {
            if (seekTo >= 0) {
                ASSERT_EQ(sf_seek(plain.handle, seekTo, SEEK_SET), seekTo);
                ASSERT_EQ(sf_seek(ahead.handle, seekTo, SEEK_SET), seekTo);
            }
            std::vector<float> a(size_t(frames * channels), -9.0f), b(a.size(), -9.0f);
            const sf_count_t gotPlain = sf_readf_float(plain.handle, a.data(), frames);
            ASSERT_EQ(sf_readf_float(ahead.handle, b.data(), frames), gotPlain) << seekTo << " " << frames;
            ASSERT_GT(gotPlain, 0);
            EXPECT_EQ(a, b) << "after a seek to " << seekTo << ", " << frames << " frames";
        }
        EXPECT_FALSE(ahead.Exhausted());
    }
}

TEST(SoundFileReader, AFileCutShortWhileReadAheadReadsEndsAtWhatIsLeft) {
    TempDir dir;
    const std::string path = dir.File("cut.wav");
    constexpr int kFrames = 200000;
    ASSERT_TRUE(WriteSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, kFrames));
    // Another program rewrites the file after it was opened: the reads end
    // where its bytes end, and never wait for more.
    const int result = RunWithinSeconds(
        [&] {
            SoundReader reader;
            if (!OpenSoundReader(path, reader, nullptr, SoundReadOrder::Sequential)) return false;
            if (::truncate(path.c_str(), 44 + 4 * 1000) != 0) return false;
            std::vector<float> block(2 * 4096);
            sf_count_t total = 0;
            for (sf_count_t got; (got = sf_readf_float(reader.handle, block.data(), 4096)) > 0;) total += got;
            return total < kFrames;
        },
        10);
    EXPECT_EQ(result, 1);
}

}  // namespace

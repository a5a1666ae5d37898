// The delivered broadcast WAV and RF64 files, read back through libsndfile
// and byte by byte.
#include "delivery/BroadcastWav.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/FileUtil.h"
#include "delivery/ExportJournal.h"
#include "delivery/SpeakerLayout.h"
#include "engine/Equaliser.h"
#include "library/Metadata.h"
#include "tests/delivery/DeliveryWriterFixture.h"

namespace {
using namespace deliverytest;
namespace fs = std::filesystem;

// The identifier, reference and token are handed to SetCodingHistory together. The tests look for
// the reference in the originator reference field and for the token at the end of the coding
// history.
constexpr const char* kPrintId = "000102030405060708090a0b0c0d0e0f";
constexpr const char* kPrintRef = "QX000G40R40M30E209185GR38E1W";
constexpr const char* kPrintToken = "~QX000G40R4";
// The largest positive 24-bit sample, 2^23 - 1 steps of 2^23. The negative side reaches a full
// -1.0, so clamping is lopsided: 1.5 reads back as this value and -2.0 as -1.0.
constexpr float kFullScale24 = 8388607.0f / 8388608.0f;

// The flag keeps a file without a bext chunk apart from one whose fields are blank, since the
// zeroed info looks the same in both cases. Check it before trusting a field.
struct Bext {
    bool read = false;
    SF_BROADCAST_INFO info{};
};

// A file that cannot be opened and one without broadcast info both come back with read still
// false. The handle is closed before returning, so the caller may rewrite or delete the file
// straight away.
Bext ReadBext(const std::string& path) {
    Bext bext;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return bext;
    bext.read = sf_command(file, SFC_GET_BROADCAST_INFO, &bext.info, sizeof bext.info) == SF_TRUE;
    sf_close(file);
    return bext;
}

// The bext text fields have a fixed width and need no terminator when full, so the length is
// bounded by the field size instead of trusting a NUL. Padding after a shorter text is dropped.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Despite the name this is a sine of 0.01 radian per sample, about 628 samples to a cycle, that
// stays within plus or minus scale. It is fully determined by its arguments, so two calls give
// equal samples to compare.
std::vector<float> Ramp(size_t n, float scale) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = scale * std::sin(0.01f * float(i));
    return v;
}

// The file with its origination date and time blanked: two writes differ only there.
std::string WithoutOriginationTime(std::string bytes) {
    // The 8 bytes are the chunk header, and the 320 are the description (256), originator (32) and
    // originator reference (32). The 18 blanked bytes are the date (10) and time (8). Without a
    // bext chunk the bytes come back unchanged.
    const size_t bext = FindChunk(bytes, "bext");
    if (bext != std::string::npos) bytes.replace(bext + 8 + 320, 18, 18, '\0');
    return bytes;
}

class BroadcastWavTest : public DeliveryWriterTest {};

TEST_F(BroadcastWavTest, StereoFileCarriesBextIdentityAndFullScaleClamp) {
    // The coding history is pending state that the writer picks up by itself, so it has to be set
    // before the write; nothing in the write call below mentions it.
    SetCodingHistory(kPrintId, kPrintRef, kPrintToken, "mixdown", "1.4.0", 48000, 2);
    const std::string path = dir_.File("mix.wav");
    const float inf = std::numeric_limits<float>::infinity();
    // The samples cover both clamps, NaN and both infinities, next to ordinary values that must
    // pass unharmed. Non-finite input is expected as silence, not as full scale.
    const std::vector<float> left{1.5f, -2.0f, std::nanf(""), inf, 0.25f};
    const std::vector<float> right{0.5f, -0.5f, -inf, 0.0f, -1.0f};
    ASSERT_TRUE(WriteBWFStereo(path, left.data(), right.data(), 5, 48000, 1.0, "Reel 1", ""));

    SF_INFO info{};
    const std::vector<float> frames = ReadFrames(path, &info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 2);
    ASSERT_EQ(frames.size(), 10u);
    const float expectedLeft[] = {kFullScale24, -1.0f, 0.0f, 0.0f, 0.25f};
    for (size_t i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(frames[2 * i], expectedLeft[i]) << i;
    // Frames are interleaved, so index 5 is the right channel of frame 2 (2 * 2 + 1), where the
    // input was minus infinity.
    EXPECT_FLOAT_EQ(frames[5], 0.0f);

    const Bext bext = ReadBext(path);
    ASSERT_TRUE(bext.read);
    EXPECT_EQ(Field(bext.info.description, 256), "Reel 1");
    EXPECT_EQ(Field(bext.info.originator, 32), "Tessaloom");
    EXPECT_EQ(bext.info.version, 1);
    // The start of 1.0 s becomes a sample count, 1.0 * 48000 = 48000. The count is 64 bits wide
    // and split over two fields, so the high half must be zero.
    EXPECT_EQ(bext.info.time_reference_low, 48000u);
    EXPECT_EQ(bext.info.time_reference_high, 0u);
    EXPECT_EQ(Field(bext.info.originator_reference, 32), kPrintRef);
    EXPECT_EQ(Field(bext.info.coding_history, bext.info.coding_history_size),
              std::string("A=PCM,F=48000,W=24,M=stereo,T=Tessaloom 1.4.0 mixdown ") + kPrintToken);
    EXPECT_EQ(Field(bext.info.origination_date, 10).size(), 10u);
    EXPECT_EQ(Field(bext.info.origination_time, 8).size(), 8u);
}

// The identity is the originator reference plus the coding history. It is written only when a
// history is pending, its id is acceptable and the originator is enabled; each of the last three
// cases breaks one of these conditions. The starts also probe the time reference: 2.5 s gives
// 120000, -2.0 s is held at 0, and 0.00001 s is 0.48 of a sample and gives 0.
TEST_F(BroadcastWavTest, IdentityOnlyWhilePendingAndNotConfidential) {
    struct Case {
        const char* name;
        const char* printId;
        bool pending;
        bool confidential;
        double start;
        bool identity;
        uint32_t timeReference;
    } cases[] = {
        {"pending", kPrintId, true, false, 2.5, true, 120000},
        {"confidential", kPrintId, true, true, 0.0, false, 0},
        {"cleared", kPrintId, false, false, -2.0, false, 0},
        {"short id", "abc", true, false, 0.00001, false, 0},
    };
    const std::vector<float> mono(100, 0.1f);
    for (const Case& c : cases) {
        // Starting from a cleared history keeps the "cleared" case from inheriting what an earlier
        // case set.
        ClearCodingHistory();
        if (c.pending) SetCodingHistory(c.printId, kPrintRef, kPrintToken, "", "", 48000, 1);
        SetBroadcastOriginatorEnabled(!c.confidential);
        const std::string path = dir_.File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteBWFClipMono(path, mono.data(), 100, 48000, c.start, "")) << c.name;
        const Bext bext = ReadBext(path);
        ASSERT_TRUE(bext.read) << c.name;
        // Switching the originator off removes the identity but not this field: the program's name
        // is expected in the confidential case as well.
        EXPECT_EQ(Field(bext.info.originator, 32), "Tessaloom") << c.name;
        // The write passes an empty description, and the writer fills in a default text instead of
        // leaving the field blank.
        EXPECT_EQ(Field(bext.info.description, 256), "Tessaloom export") << c.name;
        EXPECT_EQ(bext.info.time_reference_low, c.timeReference) << c.name;
        EXPECT_EQ(Field(bext.info.originator_reference, 32), c.identity ? kPrintRef : "") << c.name;
        EXPECT_EQ(bext.info.version, 1) << c.name;
        // The stage and version were set as empty strings. The empty version leaves its separating
        // space behind, hence the two spaces in the text, and the empty stage is replaced by
        // "export".
        EXPECT_EQ(Field(bext.info.coding_history, bext.info.coding_history_size),
                  c.identity ? std::string("A=PCM,F=48000,W=24,M=mono,T=Tessaloom  export ") + kPrintToken : "")
            << c.name;
    }
}

// The two lengths sit on either side of the limit. At the limit the chunk lies before the samples;
// one byte more and it has to follow them, and then the header size and the padding must be right
// as well.
TEST_F(BroadcastWavTest, LongIxmlIsAppendedAfterCloseWithPadAndSize) {
    const std::vector<float> left(64, 0.1f), right(64, -0.1f);
    for (size_t length : {kIxmlChunkCallLimit, kIxmlChunkCallLimit + 1}) {
        const std::string ixml(length, 'x');
        const std::string path = dir_.File("ixml" + std::to_string(length) + ".wav");
        ASSERT_TRUE(WriteBWFStereo(path, left.data(), right.data(), 64, 48000, 0.0, "", ixml));
        const std::string bytes = libtest::ReadFile(path);
        // The size field of a RIFF file counts what follows the first 8 bytes. An appended chunk
        // makes it stale unless it is rewritten, and readers could then miss the new chunk.
        EXPECT_EQ(LE32(bytes, 4), bytes.size() - 8) << length;
        const size_t chunk = FindChunk(bytes, "iXML");
        ASSERT_NE(chunk, std::string::npos) << length;
        EXPECT_EQ(LE32(bytes, chunk + 4), length);
        EXPECT_EQ(bytes.compare(chunk + 8, length, ixml), 0);
        const bool appended = length > kIxmlChunkCallLimit;
        EXPECT_EQ(chunk > FindChunk(bytes, "data"), appended) << length;
        if (appended) {
            // RIFF chunks start at even offsets, and a chunk of odd length is followed by one zero
            // byte that its own size field does not count. The longer text is of odd length, so
            // the file must end exactly one byte after it.
            EXPECT_EQ(chunk % 2, 0u);
            EXPECT_EQ(bytes.size(), chunk + 8 + length + 1);  // the pad byte
            EXPECT_EQ(bytes.back(), '\0');
        }
        // 64 stereo frames give 128 samples. An appended chunk must not be taken for audio, nor
        // cost any.
        EXPECT_EQ(ReadFrames(path).size(), 128u) << length;
    }
    EXPECT_EQ(Captured().withoutProvenance, 0);
}

TEST_F(BroadcastWavTest, AppendPastTheRiffLimitIsCountedAndKeepsTheFile) {
    // The explicit length of 12 is needed because the text holds NUL bytes; without it the string
    // would end after "RIFF".
    const std::string path = dir_.Write("huge.wav", std::string("RIFF\0\0\0\0WAVE", 12));
    // The file now has 4294967280 bytes. The chunk would add 8 + 20 = 28, giving 4294967308, which
    // no longer fits a 32-bit size field. The append must refuse before it touches the file, which
    // the unchanged size below confirms.
    fs::resize_file(path, 0xFFFFFFF0ull);  // sparse
    EXPECT_FALSE(AppendIxmlChunk(path, std::string(20, 'x')));
    EXPECT_EQ(Captured().withoutProvenance, 1);
    EXPECT_EQ(fs::file_size(path), 0xFFFFFFF0ull);

    // Three more refusals follow, but the counter only goes from 1 to 3, so a false result does
    // not by itself mean that a loss was counted.
    EXPECT_FALSE(AppendIxmlChunk(path, ""));
    // The text opens with a proper RIFF tag but has TEXT where a wave file has WAVE, so checking
    // the first four bytes alone would let it through.
    const std::string notWave = dir_.Write("text.wav", "RIFF1234TEXTmore");
    EXPECT_FALSE(AppendIxmlChunk(notWave, "<x/>"));
    EXPECT_FALSE(AppendIxmlChunk(dir_.File("missing.wav"), "<x/>"));
    EXPECT_EQ(Captured().withoutProvenance, 3);
}

TEST_F(BroadcastWavTest, Rf64DecisionAtTheWavLimit) {
    // 715653120 frames * 2 channels * 3 bytes = 4293918720 bytes, which is 4 GiB less 1 MiB. The
    // limit is on the sample data, so that margin is what remains for headers and other chunks.
    // The limit itself still counts as a WAV.
    constexpr int64_t kLastWavFrames = 715653120;
    // Starts out true so that the first call has to write false into it, not merely leave it
    // alone.
    bool rf64 = true;
    EXPECT_TRUE(DecideRf64(kLastWavFrames, 2, "a stereo file", "/x.wav", &rf64));
    EXPECT_FALSE(rf64);
    EXPECT_EQ(PcmByteSize(kLastWavFrames, 2, 3), kWavDataLimitBytes);
    // One frame more crosses the limit. The answer is a refusal because RF64 is not allowed yet,
    // but the flag still reports that RF64 would be needed; callers have to look at the return
    // value first.
    EXPECT_FALSE(DecideRf64(kLastWavFrames + 1, 2, "a stereo file", "/x.wav", &rf64));
    EXPECT_TRUE(rf64);
    ASSERT_EQ(Captured().failures.size(), 1u);
    EXPECT_EQ(Captured().failures[0], "a stereo file exceeds the WAV 4 GB limit");
    SetRf64Allowed(true);
    EXPECT_TRUE(DecideRf64(kLastWavFrames + 1, 2, "a stereo file", "/x.wav", &rf64));
    EXPECT_TRUE(rf64);
    // A channel count of 0 is counted as one channel: 10 * 1 * 3 = 30 bytes.
    EXPECT_EQ(PcmByteSize(10, 0, 3), 30);
    EXPECT_EQ(Captured().failures.size(), 1u);
}

TEST_F(BroadcastWavTest, SmallFileDownTheRf64PathGetsMaskIxmlAndReadsBack) {
    // Lowering the limit sends a small file down the RF64 path: 4000 frames * 6 channels * 3 bytes
    // = 72000 bytes against 1000. Both settings are needed, since without the permission the write
    // would be refused.
    SetWavDataLimitForTests(1000);
    SetRf64Allowed(true);
    std::vector<std::vector<float>> channels(6, Ramp(4000, 0.5f));
    const std::string ixml(kIxmlChunkCallLimit + 1, 'i');
    const std::string path = dir_.File("big.wav");
    ASSERT_TRUE(WriteBWFMulti(path, channels, 0x3F, 48000, 0.0, "", false, true, ixml));
    const std::string bytes = libtest::ReadFile(path);
    ASSERT_EQ(bytes.compare(0, 4, "RF64"), 0);
    ASSERT_EQ(bytes.compare(12, 4, "ds64"), 0);
    // In RF64 the real size lives in the ds64 chunk, as a 64-bit number at byte 20: 12 bytes of
    // file header, then 8 of chunk header.
    EXPECT_EQ(LE64(bytes, 20), bytes.size() - 8);
    const size_t fmt = FindChunk(bytes, "fmt ");
    ASSERT_NE(fmt, std::string::npos);
    EXPECT_EQ(LE32(bytes, fmt + 8) & 0xFFFF, 0xFFFEu);
    // The speaker mask lies 20 bytes into the fmt body, after the 16 plain bytes, the extension
    // size and the valid bits. With the 8-byte chunk header that makes 28.
    EXPECT_EQ(LE32(bytes, fmt + 28), 0x3Fu);
    // Counted back from the end: the text, one pad byte because its length is odd, and the 8-byte
    // chunk header. The chunk must therefore be the last thing in the file.
    const size_t tail = bytes.size() - ixml.size() - 1 - 8;
    EXPECT_EQ(bytes.compare(tail, 4, "iXML"), 0);
    SF_INFO info{};
    const std::vector<float> frames = ReadFrames(path, &info);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, 4000);
    ASSERT_EQ(frames.size(), 24000u);
    // Index 605 is channel 5 of frame 100 in the interleaved samples. The tolerance allows for
    // rounding to 24 bits.
    EXPECT_NEAR(frames[6 * 100 + 5], channels[5][100], 1e-6);

    // Scaled in place over its whole length.
    ASSERT_TRUE(BringFileToGain(path, 0.5f));
    const std::vector<float> halved = ReadFrames(path);
    ASSERT_EQ(halved.size(), 24000u);
    // Index 23994 is channel 0 of the last frame, so a gain pass that stopped early would be
    // caught here.
    EXPECT_NEAR(halved[6 * 3999], 0.5f * channels[0][3999], 1e-6);
}

// The same low limit as in the test above but without the RF64 permission: 1000 frames * 2 * 3 =
// 6000 bytes are over 1000. The refusal must come with one recorded failure and no file left
// behind.
TEST_F(BroadcastWavTest, Rf64OutsideTheWavExportIsRefused) {
    SetWavDataLimitForTests(1000);
    const std::vector<float> left(1000, 0.1f);
    const std::string path = dir_.File("refused.wav");
    EXPECT_FALSE(WriteBWFStereo(path, left.data(), left.data(), 1000, 48000, 0.0, "", ""));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(Captured().failures.size(), 1u);
    EXPECT_EQ(Captured().failures[0], "a stereo file exceeds the WAV 4 GB limit");
}

// The format tag is 1 for plain PCM and 0xFFFE for the extensible header. A mask alone does not
// bring the extensible header, as "plain51" shows, and asking for it has no effect on the
// ambisonic case, which stays plain.
TEST_F(BroadcastWavTest, MultichannelHeaderFollowsExtensibleAndAmbisonic) {
    struct Case {
        const char* name;
        size_t channels;
        uint32_t mask;
        bool ambisonic, extensible;
        uint32_t tag;
    } cases[] = {
        {"plain51", 6, 0x3F, false, false, 1},
        {"wavex51", 6, 0x3F, false, true, 0xFFFE},
        {"bed714", 12, 0, false, false, 1},
        {"ambix", 4, 0, true, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<float>> channels(c.channels, Ramp(500, 0.3f));
        const std::string path = dir_.File(std::string(c.name) + ".wav");
        ASSERT_TRUE(WriteBWFMulti(path, channels, c.mask, 48000, 0.0, c.name, c.ambisonic, c.extensible, "<i/>"))
            << c.name;
        const std::string bytes = libtest::ReadFile(path);
        EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0) << c.name;
        EXPECT_EQ(LE32(bytes, 4), bytes.size() - 8) << c.name;
        const size_t fmt = FindChunk(bytes, "fmt ");
        ASSERT_NE(fmt, std::string::npos) << c.name;
        // The 32-bit read takes in the tag and the channel count behind it, so the upper half is
        // masked away.
        EXPECT_EQ(LE32(bytes, fmt + 8) & 0xFFFF, c.tag) << c.name;
        if (c.tag == 0xFFFE) {
            EXPECT_EQ(LE32(bytes, fmt + 28), c.mask) << c.name;
            EXPECT_EQ(FindChunk(bytes, "fact"), std::string::npos) << c.name;
        }
        EXPECT_NE(FindChunk(bytes, "iXML"), std::string::npos) << c.name;
        SF_INFO info{};
        EXPECT_EQ(ReadFrames(path, &info).size(), c.channels * 500) << c.name;
    }
}

TEST_F(BroadcastWavTest, BlockFormWritesTheSameBytesAsTheWholeBuffer) {
    SetCodingHistory(kPrintId, kPrintRef, kPrintToken, "stem", "1.4.0", 48000, 2);
    // The odd 77 frames leave a last block that is only partly filled, where a block-wise writer
    // most easily goes wrong.
    const int64_t frames = 3 * kBwfBlockFrames + 77;
    std::vector<std::vector<float>> channels(6);
    // The scale grows by 0.4 per channel, so from the third channel on (1.2) the samples go past
    // full scale. Both forms have to treat overloud material alike too.
    for (size_t c = 0; c < channels.size(); ++c) channels[c] = Ramp(size_t(frames), 0.4f * float(c + 1));
    const std::string ixml(kIxmlChunkCallLimit + 3, 'b');
    struct Case {
        const char* name;
        size_t channels;
        bool extensible;
    } cases[] = {{"stereo", 2, false}, {"multi", 6, true}};
    for (const Case& c : cases) {
        const std::string whole = dir_.File(std::string(c.name) + "_whole.wav");
        const std::string streamed = dir_.File(std::string(c.name) + "_blocks.wav");
        if (c.channels == 2) {
            ASSERT_TRUE(WriteBWFStereo(whole, channels[0].data(), channels[1].data(), frames, 48000, 3.0, "d", ixml));
        } else {
            std::vector<std::vector<float>> six(channels.begin(), channels.begin() + 6);
            ASSERT_TRUE(WriteBWFMulti(whole, six, 0x3F, 48000, 3.0, "d", false, true, ixml));
        }
        BwfFileSpec spec;
        spec.path = streamed;
        spec.channels = int(c.channels);
        spec.startSeconds = 3.0;
        spec.description = "d";
        spec.ixml = ixml;
        spec.channelMask = 0x3F;
        spec.extensible = c.extensible;
        float peak = 0.0f;
        // The block form cannot look ahead, so it is told the peak of the complete audio before
        // the first block, taken over the channels it will receive.
        for (size_t k = 0; k < c.channels; ++k) peak = std::max(peak, SamplePeak(channels[k].data(), frames));
        BwfBlockWriter writer;
        ASSERT_TRUE(OpenBwfBlockWriter(writer, c.channels == 2 ? BwfWriterKind::kStereo : BwfWriterKind::kMulti,
                                       spec, frames, peak));
        // The steps are uneven: 1000, 3001, 3, 10, 31 and so on. The position moves by the old
        // step before the next one is worked out, so no frames are skipped or sent twice, and no
        // append size may show in the bytes.
        for (int64_t at = 0, step = 1000; at < frames; at += step, step = step * 3 % 9001 + 1) {
            std::vector<const float*> pointers;
            for (size_t k = 0; k < c.channels; ++k) pointers.push_back(channels[k].data() + at);
            // The last step is cut to what remains; otherwise the pointers would be read past the
            // end of the channels.
            ASSERT_TRUE(AppendBwfBlock(writer, pointers.data(), std::min(step, frames - at)));
        }
        ASSERT_TRUE(CloseBwfBlockWriter(writer));
        const std::string a = libtest::ReadFile(whole), b = libtest::ReadFile(streamed);
        EXPECT_EQ(a.size(), b.size()) << c.name;
        // The date and time are blanked because the two writes may fall in different seconds.
        // Comparing inside EXPECT_TRUE also keeps a mismatch from printing the complete files.
        EXPECT_TRUE(WithoutOriginationTime(a) == WithoutOriginationTime(b)) << c.name;
    }
}

TEST_F(BroadcastWavTest, BlockWriterLeftOpenDeletesItsFile) {
    const std::string path = dir_.File("left.wav");
    std::string temp;
    {
        // The inner block ends the writer's life without a close, which must remove the unfinished
        // file. The temporary path is copied out because the writer is gone by the time it is
        // checked.
        BwfBlockWriter writer;
        BwfFileSpec spec;
        spec.path = path;
        ASSERT_TRUE(OpenBwfBlockWriter(writer, BwfWriterKind::kStereo, spec, 100, 0.5f));
        // Written beside the target, which it reaches only when complete.
        temp = writer.tempPath;
        EXPECT_EQ(fs::path(temp).parent_path(), fs::path(path).parent_path());
        EXPECT_TRUE(fs::exists(temp));
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(temp));
    // Fewer frames than announced count as a file cut short.
    BwfBlockWriter writer;
    BwfFileSpec spec;
    spec.path = path;
    ASSERT_TRUE(OpenBwfBlockWriter(writer, BwfWriterKind::kStereo, spec, 100, 0.5f));
    // 50 of the 100 announced frames. The append itself succeeds; the shortfall shows only at the
    // close, which then has to fail and delete the temporary file.
    const std::vector<float> half(50, 0.1f);
    const float* pointers[2] = {half.data(), half.data()};
    ASSERT_TRUE(AppendBwfBlock(writer, pointers, 50));
    EXPECT_FALSE(CloseBwfBlockWriter(writer));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(writer.tempPath));
    // One failure for the complete test: the writer abandoned above recorded none, only the short
    // close did.
    ASSERT_EQ(Captured().failures.size(), 1u);
    EXPECT_EQ(Captured().failures[0], "a stereo file was cut short mid-write");
}

// Runs in a child whose file size limit stands in for a full disk.
void WriteOnAFullDisk(const std::string& path) {
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with an error that the writer can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // 256 KiB against 200000 frames * 2 channels * 3 bytes = 1200000 bytes, so the disk "fills" in
    // the middle of the samples. The limit holds for the process from here on, which is why this
    // needs a child of its own.
    rlimit limit{256 * 1024, 256 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The free space reported here, 12 MiB, is what the failure message must quote.
    SetDeliveryFreeSpaceQueryForTests([](const std::string&, uint64_t& available) {
        available = 12ull << 20;
        return true;
    });
    const std::vector<float> left(200000, 0.1f);
    const bool written = WriteBWFStereo(path, left.data(), left.data(), 200000, 48000, 0.0, "", "");
    const bool ok = !written && !fs::exists(path) && Captured().failures.size() == 1 &&
                    Captured().failures[0] == "disk full (12 MB free)";
    // Expectations that fail in a child would not reach the parent, so the outcome travels as the
    // exit code. _exit skips destructors and exit handlers, so the child does not tear down the
    // folder that the parent still uses.
    _exit(ok ? 0 : 1);
}

TEST_F(BroadcastWavTest, WriteCutShortOnAFullDiskIsDeletedWithTheFreeSpace) {
    const std::string path = dir_.File("full.wav");
    EXPECT_EXIT(WriteOnAFullDisk(path), ::testing::ExitedWithCode(0), "");
}

// No frames, no channels, an empty first channel and channels of unequal length are turned away
// without a file and without a recorded failure. A folder that does not exist is different: that
// request was valid, so its failure is recorded.
TEST_F(BroadcastWavTest, RefusalsWriteNothing) {
    const std::vector<float> samples(10, 0.1f);
    EXPECT_FALSE(WriteBWFClipMono(dir_.File("a.wav"), samples.data(), 0, 48000, 0.0, ""));
    EXPECT_FALSE(WriteBWFStereo(dir_.File("b.wav"), samples.data(), samples.data(), 0, 48000, 0.0, "", ""));
    EXPECT_FALSE(WriteBWFMulti(dir_.File("c.wav"), {}, 0, 48000, 0.0, "", false, false, ""));
    EXPECT_FALSE(WriteBWFMulti(dir_.File("d.wav"), {{}, {0.1f}}, 0, 48000, 0.0, "", false, false, ""));
    EXPECT_FALSE(WriteBWFMulti(dir_.File("e.wav"), {{0.1f, 0.2f}, {0.1f}}, 0, 48000, 0.0, "", false, false, ""));
    EXPECT_TRUE(fs::is_empty(dir_.path));
    EXPECT_TRUE(Captured().failures.empty());
    EXPECT_FALSE(WriteBWFStereo(dir_.File("no/such/folder.wav"), samples.data(), samples.data(), 10, 48000, 0.0, "",
                                ""));
    ASSERT_EQ(Captured().failures.size(), 1u);
    EXPECT_EQ(Captured().failures[0], "a stereo file could not be created");
}

// The two checks have different thresholds. 100 MB is enough to start a mixdown but still gets a
// failed file explained as a full disk, while with 300 MB the given message is kept. When the free
// space cannot be found out, the answer is to go ahead.
TEST_F(BroadcastWavTest, FreeSpaceChecksNameWhatIsRefused) {
    struct Case {
        uint64_t available;
        bool known;
        bool enough;
        std::string fileMessage;
    } cases[] = {
        {12ull << 20, true, false, "disk full (12 MB free)"},
        {100ull << 20, true, true, "disk full (100 MB free)"},
        {300ull << 20, true, true, "kept"},
        {0, false, true, "kept"},
    };
    // The lambda below captures nothing, so it can reach the case at hand only through static
    // storage.
    static Case current;
    for (const Case& c : cases) {
        current = c;
        SetDeliveryFreeSpaceQueryForTests([](const std::string&, uint64_t& available) {
            available = current.available;
            return current.known;
        });
        // Failures pile up from case to case, so they are emptied before each check is counted.
        Captured().failures.clear();
        EXPECT_EQ(CheckFreeSpace(dir_.path.string(), "the mixdown"), c.enough) << c.available;
        if (!c.enough) {
            ASSERT_EQ(Captured().failures.size(), 1u);
            EXPECT_EQ(Captured().failures[0], "disk full (12 MB free) - the mixdown refused before writing anything");
        }
        EXPECT_EQ(CheckFileFreeSpace("x.wav", "kept"), c.fileMessage) << c.available;
    }
    SetDeliveryFreeSpaceQueryForTests(nullptr);
    EXPECT_TRUE(CheckFreeSpace(dir_.path.string(), "the mixdown"));
}

TEST_F(BroadcastWavTest, ExistingFileIsSetAsideIntoTheWriterJournal) {
    const std::string path = dir_.Write("mix.wav", "old delivery");
    const std::vector<float> samples(10, 0.1f);
    {
        ExportJournal journal;
        // Makes the journal the one the writer reports to. It is declared after the journal and so
        // ends before it.
        CurrentJournalScope scope(journal);
        ASSERT_TRUE(WriteBWFStereo(path, samples.data(), samples.data(), 10, 48000, 0.0, "", ""));
        ASSERT_EQ(journal.setAside.size(), 1u);
        // The old delivery must still be readable, under another name, after the new file has
        // taken its place.
        EXPECT_EQ(libtest::ReadFile(journal.setAside[0].setAsidePath), "old delivery");
        // The finished file is entered by the test itself before the commit. After the journal has
        // gone, the path must hold the new take: 10 stereo frames, 20 samples.
        journal.written.push_back(path);
        journal.Commit();
    }
    EXPECT_EQ(ReadFrames(path).size(), 20u);
}

TEST_F(BroadcastWavTest, ClipWriterAppliesItsPendingEqualiserAndIxml) {
    // A constant value is pure offset, which a low cut removes, so the last of the 4800 samples
    // shows whether the filter ran and had time to settle.
    const std::vector<float> dc(4800, 0.5f);
    ChannelEQ eq;
    eq.lowCut = 200.0f;
    SetPendingClipEqualiser(eq);
    SetPendingClipIxml("<BWFXML/>");
    const std::string path = dir_.File("clip.wav");
    ASSERT_TRUE(WriteBWFClipMono(path, dc.data(), 4800, 48000, 0.0, "Door"));
    const std::vector<float> filtered = ReadFrames(path);
    ASSERT_EQ(filtered.size(), 4800u);
    EXPECT_LT(std::fabs(filtered.back()), 0.01f);  // the low cut removed the offset
    EXPECT_NE(FindChunk(libtest::ReadFile(path), "iXML"), std::string::npos);

    // The second write uses the same path and samples. Only the reset stands between them, so an
    // equaliser or iXML that lingered would show up in the new file.
    ResetPendingClipWriter();
    ASSERT_TRUE(WriteBWFClipMono(path, dc.data(), 4800, 48000, 0.0, "Door"));
    EXPECT_NEAR(ReadFrames(path).back(), 0.5f, 1e-6);
    EXPECT_EQ(FindChunk(libtest::ReadFile(path), "iXML"), std::string::npos);
}

// A clip made in memory is the file libsndfile writes on disk, mended the
// same way: the bext version and coding history, and an iXML too long for
// libsndfile appended after the samples.
TEST_F(BroadcastWavTest, ClipMadeInMemoryMatchesTheFileWrittenOnDisk) {
    struct Case {
        const char* name;
        bool identity;
        std::string ixml;
        int64_t frames;
    };
    // Of odd length, so the chunk ends on a pad byte.
    const std::string longIxml = "<BWFXML>" + std::string(kIxmlChunkCallLimit, 'x') + "</BWFXML>";
    ASSERT_EQ(longIxml.size() % 2, 1u);
    // The odd counts matter because a mono frame takes 3 bytes: 4801 frames make 14403 bytes and
    // 333 make 999, both odd, so the data chunk needs a pad byte. In the last case the appended
    // iXML has to come after that pad.
    const Case cases[] = {
        {"plain", false, "", 4800},
        {"identity, odd frames", true, "", 4801},
        {"short iXML", true, "<BWFXML><NOTE>door</NOTE></BWFXML>", 1000},
        {"long iXML", true, longIxml, 333},
    };
    for (const Case& c : cases) {
        if (c.identity) SetCodingHistory(kPrintId, kPrintRef, kPrintToken, "aaf essence", "1.4.0", 48000, 1);
        else ClearCodingHistory();
        SetPendingClipIxml(c.ixml);
        const std::vector<float> samples = Ramp(size_t(c.frames), 0.8f);
        std::string written[2];
        for (int route = 0; route < 2; ++route) {
            // Route 0 puts the in-memory limit at 0 and route 1 at -1, so the same clip is made in
            // both ways. The loop ends on -1, and the checks after it read the file of route 1.
            SetInMemoryClipLimitForTests(route == 0 ? 0 : -1);
            const std::string path = dir_.File(std::string("route") + char('0' + route) + ".wav");
            ASSERT_TRUE(WriteBWFClipMono(path, samples.data(), c.frames, 48000, 12.5, "Door")) << c.name;
            written[route] = WithoutOriginationTime(libtest::ReadFile(path));
        }
        EXPECT_EQ(written[0], written[1]) << c.name;
        EXPECT_EQ(FindChunk(written[1], "iXML") != std::string::npos, !c.ixml.empty()) << c.name;
        const Bext bext = ReadBext(dir_.File("route1.wav"));
        EXPECT_EQ(bext.info.version, 1) << c.name;
        EXPECT_EQ(Field(bext.info.originator_reference, sizeof bext.info.originator_reference) == kPrintRef,
                  c.identity)
            << c.name;
        EXPECT_EQ(ReadFrames(dir_.File("route1.wav")).size(), size_t(c.frames)) << c.name;
    }
}

// The peak is the largest magnitude, so -0.75 gives 0.75. A run holding only non-finite values, or
// no samples at all, has a peak of 0.
TEST_F(BroadcastWavTest, SamplePeakIgnoresNonFiniteValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> v{0.5f, -0.75f, std::nanf(""), -inf, inf};
    EXPECT_FLOAT_EQ(SamplePeak(v.data(), 5), 0.75f);
    EXPECT_FLOAT_EQ(SamplePeak(v.data() + 2, 3), 0.0f);
    EXPECT_FLOAT_EQ(SamplePeak(v.data(), 0), 0.0f);
    // Longer runs, the loudest and the non-finite values anywhere in them.
    for (size_t n : {16u, 17u, 40u, 1000u}) {
        for (size_t at = 0; at < n; at += 7) {
            std::vector<float> run(n, 0.25f);
            // Every fifth sample is spoiled, NaN at even positions and minus infinity at odd ones.
            // The peak is set afterwards because its position may be one of these, as at 0 or 35.
            for (size_t i = 0; i < n; i += 5) run[i] = i % 2 ? -inf : std::nanf("");
            run[at] = -0.5f;
            run[(at + 3) % n] = inf;
            if ((at + 3) % n == at) run[at] = -0.5f;
            EXPECT_FLOAT_EQ(SamplePeak(run.data(), int64_t(n)), 0.5f) << n << " " << at;
        }
    }
}

// Without a layout name the channel count picks the mode, and a count without a usual layout is
// spelled out, as "3 channels". A given name wins for 4 channels, but two channels stay "stereo"
// in lower case even when named "Stereo".
TEST(CodingHistoryMode, NamesTheLayoutOfTheFileNotJustStereo) {
    struct Case {
        int channels;
        const char* layoutName;
        const char* mode;
    };
    const Case cases[] = {{1, nullptr, "mono"},   {2, nullptr, "stereo"},     {6, nullptr, "5.1"},
                          {8, nullptr, "7.1"},    {12, nullptr, "7.1.4"},     {4, "AmbiX", "AmbiX"},
                          {6, "5.1", "5.1"},      {3, nullptr, "3 channels"}, {2, "Stereo", "stereo"}};
    for (const Case& c : cases) EXPECT_EQ(CodingHistoryMode(c.channels, c.layoutName), c.mode) << c.channels;
    SetCodingHistory(kPrintId, kPrintRef, kPrintToken, "mixdown", "1.4.0", 48000, 12);
    EXPECT_EQ(GetPendingCodingHistory().codingHistory,
              std::string("A=PCM,F=48000,W=24,M=7.1.4,T=Tessaloom 1.4.0 mixdown ") + kPrintToken);
    // The pending history is shared by the program, and this test has no fixture to clean up after
    // it.
    ClearCodingHistory();
}

TEST_F(BroadcastWavTest, AMultichannelFileNamesEachChannelInItsIxmlTrackList) {
    struct Case {
        int32_t code;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {kLayoutCode51, {"L", "R", "C", "LFE", "Ls", "Rs"}},
        // The rears before the sides, as the mask's back and side bits say.
        {kLayoutCode71, {"L", "R", "C", "LFE", "Lrs", "Rrs", "Ls", "Rs"}},
        {kLayoutCode714, {"L", "R", "C", "LFE", "Lrs", "Rrs", "Ls", "Rs", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {kLayoutCodeAmbiX, {"W", "Y", "Z", "X"}},
    };
    for (const Case& c : cases) {
        const SpeakerLayout layout = MakeSpeakerLayout(c.code);
        const std::string path = dir_.File(std::string(layout.name) + ".wav");
        std::vector<std::vector<float>> channels(layout.roles.size(), Ramp(480, 0.2f));
        // The names must be there whether the caller brings no iXML or a document of its own. Both
        // rounds write to the same path, so after the loop the file is the one with the document.
        for (const std::string& ixml : {std::string(), std::string("<BWFXML>\n  <PROJECT>x</PROJECT>\n</BWFXML>\n")}) {
            ASSERT_TRUE(WriteBWFMulti(path, channels, layout.channelMask, 48000, 0.0, "", layout.ambisonic,
                                      layout.extensible, ixml));
            EXPECT_EQ(ReadIxmlTrackNames(path, int(c.names.size())), c.names) << layout.name;
        }
        std::string bytes;
        ReadWholeFile(path, &bytes);
        EXPECT_NE(bytes.find("<PROJECT>x</PROJECT>"), std::string::npos) << "the rest of the document stays";
    }
    // The list is added only where it belongs: a document that already has a track list, even an
    // empty one, and one without a BWFXML root both come back as they were.
    EXPECT_EQ(WithIxmlTrackList("<BWFXML><TRACK_LIST></TRACK_LIST></BWFXML>", {"L", "R"}),
              "<BWFXML><TRACK_LIST></TRACK_LIST></BWFXML>");
    EXPECT_EQ(WithIxmlTrackList("<i/>", {"L", "R"}), "<i/>");
}

}  // namespace

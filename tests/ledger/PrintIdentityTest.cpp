/*
 * Checks that an identity's id, reference and token come from the same 16 bytes, and that the
 * token can be found again in a file name or a WAV's broadcast extension. The early tests work on
 * strings alone, while the later ones write small audio files into a temporary folder and read
 * them back. The last test covers a hash of the decoded samples, which must ignore the container.
 */
#include "ledger/PrintIdentity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/library/WavFixture.h"

namespace {

struct IdentityCase {
    uint8_t first;  // byte i is first + i * step
    uint8_t step;
    const char* printId;
    const char* printRef;
    const char* printToken;
};

// Sixteen bytes are 128 bits, so the reference needs 26 characters of 5 bits, with two zero bits
// filling the last. For bytes of 0xFF that last character is 11100, which is 28 or W. The token
// keeps the first 8 characters, which cover the first 5 bytes.
TEST(PrintIdentity, TheThreeFormsOfKnownBytes) {
    const IdentityCase cases[] = {
        {0x00, 1, "000102030405060708090a0b0c0d0e0f", "QX000G40R40M30E209185GR38E1W", "~QX000G40R4"},
        {0x00, 0, "00000000000000000000000000000000", "QX00000000000000000000000000", "~QX00000000"},
        {0xFF, 0, "ffffffffffffffffffffffffffffffff", "QXZZZZZZZZZZZZZZZZZZZZZZZZZW", "~QXZZZZZZZZ"},
    };
    for (const IdentityCase& c : cases) {
        uint8_t bytes[kPrintIdentityBytes];
        for (size_t i = 0; i < kPrintIdentityBytes; ++i) bytes[i] = uint8_t(c.first + i * c.step);
        PrintIdentity id = MakePrintIdentity(bytes);
        EXPECT_EQ(id.printId, c.printId);
        EXPECT_EQ(id.printRef, c.printRef);
        EXPECT_EQ(id.printToken, c.printToken);
        EXPECT_TRUE(IsValidPrintIdentity(id));
    }
    const uint8_t two[] = {0xA5, 0x5A};
    EXPECT_EQ(EncodeCrockfordBase32(two, 2, 4), "MND0");  // 10100 10101 01101 0(000)
}

TEST(PrintIdentity, NewIdentitiesAreValidAndDiffer) {
    PrintIdentity a = NewPrintIdentity();
    PrintIdentity b = NewPrintIdentity();
    EXPECT_TRUE(IsValidPrintIdentity(a));
    EXPECT_NE(a.printId, b.printId);
    EXPECT_EQ(a.printRef.size(), 28u);
    EXPECT_EQ(a.printToken.size(), 11u);
    EXPECT_EQ(a.printRef.substr(2, 8), a.printToken.substr(3));  // a lost name keeps its token in the reference
    EXPECT_FALSE(IsValidPrintIdentity(PrintIdentity{}));
}

TEST(PrintIdentity, FindPrintRefTakesTheFirstWholeToken) {
    const std::pair<const char*, const char*> cases[] = {
        {"Door slam ~QX000G40R4.wav", "~QX000G40R4"},
        {"door ~qx000g40r4", ""},
        {"a ~QX000g40r4b", "~QX000g40r4"},
        {"~QX12345OIL ~QX000G40R4", "~QX000G40R4"},
        {"x~QX0000000", ""},
        {"", ""},
    };
    for (const auto& [text, token] : cases) EXPECT_EQ(FindPrintRef(text), token) << text;
}

// A WAV with a broadcast extension holding the reference and coding history.
void WriteBextWav(const std::string& path, const char* reference, const char* history) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    SF_BROADCAST_INFO bext{};
    // Fixed-width fields: a text that fills one has no terminator.
    std::memcpy(bext.originator_reference, reference, std::min(std::strlen(reference), sizeof(bext.originator_reference)));
    std::memcpy(bext.coding_history, history, std::min(std::strlen(history), sizeof(bext.coding_history)));
    bext.coding_history_size = uint32_t(std::strlen(history));
    // libsndfile has to get the extension before the first frame is written, as it belongs to the
    // header.
    ASSERT_EQ(sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    float silence[16] = {};
    sf_writef_float(f, silence, 16);
    sf_close(f);
}

TEST(PrintIdentity, ParsePrintIdReadsTheReferenceThenTheCodingHistory) {
    libtest::TempDir dir;
    WriteBextWav(dir.File("ref.wav"), "QX000G40R40M30E209185GR38E1W", "");
    EXPECT_EQ(ParsePrintId(dir.File("ref.wav")), "~QX000G40R4");
    WriteBextWav(dir.File("history.wav"), "", "A=PCM,F=48000,W=24,M=mono,T=Tessaloom;~QXZZZZZZZZ\r\n");
    EXPECT_EQ(ParsePrintId(dir.File("history.wav")), "~QXZZZZZZZZ");
    WriteBextWav(dir.File("other.wav"), "QX12", "none here");
    EXPECT_EQ(ParsePrintId(dir.File("other.wav")), "");
    ASSERT_TRUE(wavfixture::WriteWav(dir.File("plain.wav"), {}));
    EXPECT_EQ(ParsePrintId(dir.File("plain.wav")), "");
    EXPECT_EQ(ParsePrintId(dir.File("missing.wav")), "");
}

TEST(PrintIdentity, PcmHashFollowsTheSamplesNotTheContainer) {
    libtest::TempDir dir;
    auto tone = [](int64_t i, int c) { return float(0.5 * std::sin(0.01 * double(i) + c)); };
    const int pcm24 = SF_FORMAT_PCM_24;
    // WAV stores samples low byte first and AIFF high byte first, so equal hashes mean that sample
    // values are hashed, not stored bytes.
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("a.wav"), 2, 48000, 70000, tone, {}, SF_FORMAT_WAV | pcm24));
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("a.aiff"), 2, 48000, 70000, tone, {}, SF_FORMAT_AIFF | pcm24));
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("tagged.wav"), 2, 48000, 70000, tone, {}, SF_FORMAT_WAV | pcm24,
                                        "<BWFXML><NOTE>x</NOTE></BWFXML>"));
    auto louder = [&](int64_t i, int c) { return i == 500 && c == 1 ? 0.9f : tone(i, c); };
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("b.wav"), 2, 48000, 70000, louder, {}, SF_FORMAT_WAV | pcm24));
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("short.wav"), 2, 48000, 69999, tone, {}, SF_FORMAT_WAV | pcm24));
    ASSERT_TRUE(wavfixture::WriteSignal(dir.File("empty.wav"), 2, 48000, 0, tone));

    const uint64_t h = PcmHash(dir.File("a.wav"));
    EXPECT_NE(h, 0u);
    EXPECT_EQ(PcmHash(dir.File("a.aiff")), h);
    EXPECT_EQ(PcmHash(dir.File("tagged.wav")), h);
    EXPECT_NE(PcmHash(dir.File("b.wav")), h);
    EXPECT_NE(PcmHash(dir.File("short.wav")), h);
    // Zero stands for no hash, for a file without frames as for a missing one.
    EXPECT_EQ(PcmHash(dir.File("empty.wav")), 0u);
    EXPECT_EQ(PcmHash(dir.File("missing.wav")), 0u);
}

} // namespace

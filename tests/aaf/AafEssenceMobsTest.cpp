/*
 * Checks two results against fixed expectations: the file URL worked out from an essence path and
 * an AAF path, and the WAVE header bytes worked out from a length in frames and a sample rate. The
 * URL cases run through one table. The header is compared byte for byte once, then field by field
 * at the sizes where 32 bits run out.
 */
#include "aaf/AafEssenceMobs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/Spawn.h"

namespace {

struct LocatorCase {
    const char* essence;
    const char* aaf;
    const char* url;
};

TEST(AafEssenceMobsTest, LocatorsAreAbsoluteFileUrlsOfTheEssencesPlace) {
    const std::string here = std::filesystem::current_path().string();
    // Marks such as ~-._ stay as they are, while a space, a bracket, # or a non-ASCII byte becomes
    // %XX, so the two UTF-8 bytes of one accented letter give %C3%A9.
    const LocatorCase cases[] = {
        {"/out/Show/Audio Files/Track 1_001_x.wav", "/out/Show/Show.aaf",
         "file:///out/Show/Audio%20Files/Track%201_001_x.wav"},
        {"/elsewhere/Door (take 2).wav", "/out/Show/Show.aaf", "file:///elsewhere/Door%20%28take%202%29.wav"},
        {"/out/Show/Caf\xC3\xA9~-._#.wav", "/out/Show/Show.aaf", "file:///out/Show/Caf%C3%A9~-._%23.wav"},
        {"/out/Show/../Show/./a.wav", "/out/Show/Show.aaf", "file:///out/Show/a.wav"},
        // A relative essence path lies beside the AAF file.
        {"Audio Files/b.wav", "/out/Show/Show.aaf", "file:///out/Show/Audio%20Files/b.wav"},
    };
    for (const LocatorCase& c : cases) EXPECT_EQ(EssenceLocatorUrl(c.essence, c.aaf), c.url) << c.essence;
    // With no folder in either path the working directory decides, so the expected URL can only be
    // built at run time.
    EXPECT_EQ(EssenceLocatorUrl("b.wav", "Show.aaf"), FileUri(here + "/b.wav"));
}

uint32_t Le32(const std::array<uint8_t, kAafWaveSummaryBytes>& h, size_t at) {
    // The caller keeps at + 4 within the header. The copy takes the machine's own byte order,
    // which matches the header on a little-endian machine.
    uint32_t v = 0;
    std::memcpy(&v, &h[at], 4);
    return v;
}

TEST(AafEssenceMobsTest, TheSummaryIsTheHeaderOfAMono24BitFile) {
    const std::array<uint8_t, kAafWaveSummaryBytes> h = AafWaveSummary(48000, 48000);
    // 48000 frames of 3 bytes make 144000 (0x00023280) bytes of data, and the RIFF size adds 36 to
    // that: 144036 (0x000232A4).
    const uint8_t expected[] = {0x52, 0x49, 0x46, 0x46, 0xA4, 0x32, 0x02, 0x00, 0x57, 0x41, 0x56, 0x45, 0x66, 0x6D, 0x74,
                                0x20, 0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x80, 0x32,
                                0x02, 0x00, 0x03, 0x00, 0x18, 0x00, 0x64, 0x61, 0x74, 0x61, 0x80, 0x32, 0x02, 0x00};
    EXPECT_EQ(std::memcmp(h.data(), expected, sizeof(expected)), 0);
    // 4.5 billion bytes do not fit in 32 bits, so both size fields stop at the largest value
    // instead of wrapping round.
    const std::array<uint8_t, kAafWaveSummaryBytes> large = AafWaveSummary(1'500'000'000, 48000);
    EXPECT_EQ(Le32(large, 40), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(large, 4), 0xFFFFFFFFu);
    const std::array<uint8_t, kAafWaveSummaryBytes> edge = AafWaveSummary(0x55555555, 44100);  // exactly 32 bits of data
    EXPECT_EQ(Le32(edge, 40), 0xFFFFFFFFu);
    EXPECT_EQ(Le32(edge, 24), 44100u);
    // Bytes per second: 44100 frames of 3 bytes.
    EXPECT_EQ(Le32(edge, 28), 132300u);
    // A negative length counts as no data.
    EXPECT_EQ(Le32(AafWaveSummary(-5, 48000), 40), 0u);
}

} // namespace

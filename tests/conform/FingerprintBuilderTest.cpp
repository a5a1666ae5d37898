/*
 * Turns timed frames into a fingerprint and checks the result: a builder is started with
 * BeginFingerprint, fed times and cell blocks through AddFingerprintFrame, and closed with
 * FinishFingerprint. A frame's index follows from its time since the first frame and the rate, so
 * the tests feed times that skip, repeat or go back. Cells gives a frame a recognisable value,
 * which FrameByte reads back from the finished print.
 */
#include "conform/PictureFingerprint.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/Hash.h"

using namespace PictureConform;

namespace {

std::array<uint8_t, kFingerprintFrameBytes> Cells(uint8_t value) {
    std::array<uint8_t, kFingerprintFrameBytes> cells;
    cells.fill(value);
    cells[7] = static_cast<uint8_t>(value ^ 0x5a);  // frames differ in more than one byte
    return cells;
}

// Reads cell 0, which holds the value as given to Cells, since that helper alters cell 7 alone.
// The frame index is not checked against the print's length.
uint8_t FrameByte(const Fingerprint& print, size_t frame) { return print.frames[frame * kFingerprintFrameBytes]; }

}  // namespace

// At 24 fps, 0.042 x 24 = 1.008 gives index 1 and 0.125 x 24 gives index 3. Index 2 is the hole: a
// copy of index 1, flagged in filled and counted once as irregular.
TEST(FingerprintBuilderTest, FramesLandOnTheGridAndHolesAreFilledWithThePreviousFrame) {
    FingerprintBuilder b;
    BeginFingerprint(b, 24, 1);
    ASSERT_TRUE(AddFingerprintFrame(b, 0.000, Cells(10).data()));
    ASSERT_TRUE(AddFingerprintFrame(b, 0.042, Cells(20).data()));
    ASSERT_TRUE(AddFingerprintFrame(b, 0.125, Cells(30).data()));
    const Fingerprint print = FinishFingerprint(b);
    ASSERT_EQ(print.filled, (std::vector<uint8_t>{0, 0, 1, 0}));
    ASSERT_EQ(print.frames.size(), 4u * kFingerprintFrameBytes);
    EXPECT_EQ(FrameByte(print, 0), 10);
    EXPECT_EQ(FrameByte(print, 1), 20);
    EXPECT_TRUE(std::equal(print.frames.begin() + kFingerprintFrameBytes, print.frames.begin() + 2 * kFingerprintFrameBytes,
                           print.frames.begin() + 2 * kFingerprintFrameBytes));
    EXPECT_EQ(FrameByte(print, 3), 30);
    EXPECT_EQ(print.irregularFrames, 1);
    EXPECT_EQ(print.fpsNum, 24);
    EXPECT_EQ(print.fpsDen, 1);
}

TEST(FingerprintBuilderTest, TheFirstFrameIsIndexZeroWhateverItsTime) {
    FingerprintBuilder b;
    BeginFingerprint(b, 25, 1);
    ASSERT_TRUE(AddFingerprintFrame(b, 3600.0, Cells(1).data()));
    ASSERT_TRUE(AddFingerprintFrame(b, 3600.04, Cells(2).data()));
    const Fingerprint print = FinishFingerprint(b);
    EXPECT_EQ(print.filled, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(print.irregularFrames, 0);
}

TEST(FingerprintBuilderTest, ALateOrRepeatedFrameIsDroppedAndCounted) {
    FingerprintBuilder b;
    BeginFingerprint(b, 24, 1);
    ASSERT_TRUE(AddFingerprintFrame(b, 0.0, Cells(1).data()));
    ASSERT_TRUE(AddFingerprintFrame(b, 1.0 / 24, Cells(2).data()));
    ASSERT_TRUE(AddFingerprintFrame(b, 2.0 / 24, Cells(3).data()));
    // Dropping is no failure, so the call still returns true; the value 9 must not show up in the
    // print.
    ASSERT_TRUE(AddFingerprintFrame(b, 1.0 / 24, Cells(9).data()));  // late
    ASSERT_TRUE(AddFingerprintFrame(b, 2.0 / 24, Cells(9).data()));  // twice
    const Fingerprint print = FinishFingerprint(b);
    ASSERT_EQ(print.filled.size(), 3u);
    EXPECT_EQ(FrameByte(print, 1), 2);
    EXPECT_EQ(FrameByte(print, 2), 3);
    EXPECT_EQ(print.irregularFrames, 2);
}

TEST(FingerprintBuilderTest, AHoleOfMoreThanTenMinutesOfFramesCannotBeFollowed) {
    FingerprintBuilder b;
    BeginFingerprint(b, 24, 1);
    ASSERT_TRUE(AddFingerprintFrame(b, 0.0, Cells(1).data()));
    // Exactly 24 x 600 missing frames are still filled ...
    ASSERT_TRUE(AddFingerprintFrame(b, (24.0 * 600 + 1) / 24, Cells(2).data()));
    // 14400 filled frames plus the two real ones, at indexes 0 and 14401. The next time lies 14402
    // indexes further on, which leaves 14401 missing.
    EXPECT_EQ(b.print.filled.size(), 24u * 600 + 2);
    // ... one more is refused.
    EXPECT_FALSE(AddFingerprintFrame(b, (24.0 * 600 + 1) / 24 + (24.0 * 600 + 2) / 24, Cells(3).data()));
}

TEST(FingerprintBuilderTest, TheContentIdHashesAtMostTheFirst256Frames) {
    // With 257 frames the changed one has index 256, just past the hashed range; with 100 it has
    // index 99, inside it.
    auto build = [](int frames, uint8_t lastValue) {
        FingerprintBuilder b;
        BeginFingerprint(b, 24, 1);
        for (int i = 0; i < frames; ++i)
            AddFingerprintFrame(b, i / 24.0, Cells(i == frames - 1 ? lastValue : static_cast<uint8_t>(i)).data());
        return FinishFingerprint(b);
    };
    // A change in frame 257 leaves the id alone, one in frame 100 of 100 does not.
    EXPECT_EQ(build(257, 1).contentId, build(257, 2).contentId);
    EXPECT_NE(build(100, 1).contentId, build(100, 2).contentId);
    const Fingerprint p = build(256, 5);
    EXPECT_EQ(p.contentId, HashBytesFnv1a(kConformHashBasis, p.frames.data(), p.frames.size()));
    FingerprintBuilder empty;
    BeginFingerprint(empty, 24, 1);
    EXPECT_EQ(FinishFingerprint(empty).contentId, kConformHashBasis);
}

// Clip gain lines: the line's layout in the gain table, the clip's slot, the
// limits of a line and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "protools/PtxAudioFile.h"
#include "protools/PtxClipGain.h"
#include "tests/protools/PtxPartsVariants.h"

namespace {

using Ptx::ClipGainPoint;
using PtxTest::BuildSession;

// Exercises Ptx::AddClipGain by reading back the bytes it writes. A test copies the fixture's
// donor session, adds a line to a clip, then looks at two places that must agree: the gain table,
// found through GainTableOf, and the index of the line kept in the clip's own record, read by
// GainSlotOf. Refused calls are checked for their error text and, where the lines themselves are
// bad, for an untouched image. The last test alters the session's records instead of the
// arguments.
const Ptx::Block& GainTableOf(const Ptx::File& f) {
    return *PtxTest::TopBlocksOfType(f, Ptx::kClipGainTableType).back();
}

// The slot is found by counting back from the end of the clip's first child, so the length of
// whatever precedes it does not matter. It fills bytes -22 to -19, and the u16 at -18 follows it.
uint32_t GainSlotOf(const Ptx::File& f, size_t clip) {
    const Ptx::Block& c = PtxTest::TopBlocksOfType(f, Ptx::kClipListType).back()->children.at(clip);
    return Ptx::ReadU32(f.image, Ptx::BlockEnd(c.children.at(0)) - 22);
}

// Times run 0, 10, 20 and so on, strictly rising, and the gain is in range, so the number of
// points is the only thing that can get such a line refused.
std::vector<ClipGainPoint> RampOf(size_t n) {
    std::vector<ClipGainPoint> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = {static_cast<uint32_t>(i * 10), -6.0f};
    return points;
}

// Copies the float's bits unchanged, so the comparison is exact and no rounding can hide a
// difference.
std::vector<uint8_t> FloatBytes(float v) {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

struct PtxClipGainTest : ::testing::Test {
    // GoogleTest builds a new fixture for each test. Tests still edit a copy, which keeps this one
    // as the reference for an unchanged image.
    Ptx::File parts = PtxTest::ShippedDonor(Ptx::kDonorParts);
    std::string report;
};

TEST_F(PtxClipGainTest, ALineJoinsTheTableAndTheClipNamesIt) {
    // The first call takes clip 1 rather than clip 0, so the line index and the clip index differ
    // and a mix-up between them would show.
    Ptx::File session = parts;
    const std::vector<ClipGainPoint> points{{0, -3.5f}, {100, 0.0f}, {2000, 6.0f}};
    ASSERT_TRUE(Ptx::AddClipGain(session, 1, 24000, points, &report)) << session.error;
    EXPECT_EQ(report, "clip #1: gain line #0, 3 points from -3.50 dB");
    const Ptx::Block& table = GainTableOf(session);
    EXPECT_EQ(Ptx::ReadU32(session.image, table.offset + 9), 1u);
    // The expected line is a 4-byte tag, a u32 length, two zero bytes, a u32 point count, the u16
    // 4, a u16 holding the count less one, and the u32 start. The length covers what follows it:
    // 14 fixed bytes plus 8 per point, so 14 + 8 * 3 = 38. The start 24000 is 0x5DC0, low byte
    // first.
    std::vector<uint8_t> want{0x01, 0x46, 0x01, 0x00, 38, 0, 0, 0, 0, 0, 3, 0, 0, 0, 4, 0, 2, 0, 0xC0, 0x5D, 0, 0};
    for (const ClipGainPoint& p : points) {
        Ptx::AppendU32(want, p.time);
        const std::vector<uint8_t> g = FloatBytes(p.gainDb);
        want.insert(want.end(), g.begin(), g.end());
    }
    // Comparing up to the table's end also proves that nothing follows the line.
    EXPECT_EQ(PtxTest::ImageBytes(session, table.offset + 13, Ptx::BlockEnd(table) - table.offset - 13), want);
    EXPECT_EQ(GainSlotOf(session, 1), 0u);
    // The other clip must keep the no-line marker. Index 0 is a real line, so zero cannot stand
    // for none.
    EXPECT_EQ(GainSlotOf(session, 0), Ptx::kNoGainLine);
    ASSERT_TRUE(Ptx::AddClipGain(session, 0, 0, {{5, 1.25f}}, &report)) << session.error;
    // The report is replaced, not appended to, and a single point is written without the plural.
    EXPECT_EQ(report, "clip #0: gain line #1, 1 point from 1.25 dB");
    EXPECT_EQ(GainSlotOf(session, 0), 1u);
    // The table is looked up again after the second edit instead of reusing the earlier reference.
    EXPECT_EQ(Ptx::ReadU32(session.image, GainTableOf(session).offset + 9), 2u);
    PtxTest::ExpectSessionWhole(session);
}

TEST_F(PtxClipGainTest, LinesAtTheLimitsAreAccepted) {
    struct Case {
        const char* name;
        std::vector<ClipGainPoint> points;
        uint64_t start;
    };
    const Case cases[] = {
        {"65535 points", RampOf(65535), 0},
        {"-144 and 36 dB", {{0, -144.0f}, {1, 36.0f}}, 0},
        {"a 32-bit start", {{0, 0.0f}}, 0xFFFFFFFFull},
    };
    for (const Case& c : cases) {
        Ptx::File session = parts;
        ASSERT_TRUE(Ptx::AddClipGain(session, 0, c.start, c.points, nullptr)) << c.name << ": " << session.error;
        const Ptx::Block& table = GainTableOf(session);
        // The line starts after the 9 bytes before the block's data and the table's u32 count: 9 +
        // 4 = 13.
        const uint32_t line = table.offset + 13;
        const uint32_t n = static_cast<uint32_t>(c.points.size());
        EXPECT_EQ(Ptx::ReadU32(session.image, line + 4), 14 + 8 * n) << c.name;
        EXPECT_EQ(Ptx::ReadU32(session.image, line + 10), n) << c.name;
        // For 65535 points this u16 holds 65534.
        EXPECT_EQ(Ptx::ReadU16(session.image, line + 16), n - 1) << c.name;
        EXPECT_EQ(Ptx::ReadU32(session.image, line + 18), c.start) << c.name;
        EXPECT_EQ(Ptx::BlockEnd(table), line + 22 + 8 * uint64_t(n)) << c.name;
    }
}

TEST_F(PtxClipGainTest, BadLinesAreRefusedAndLeaveTheSessionAsItWas) {
    // NaN compares false with both limits, so a plain test for too low or too high would let it
    // pass. It sits in the second point to show that later points are checked too.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<ClipGainPoint> points;
        uint64_t start;
        const char* error;
    };
    // Each case breaks one rule, so the expected error is unambiguous. The start 0x100000000 would
    // become 0 if cut to 32 bits, and nextafter gives the nearest float outside each limit.
    const Case cases[] = {
        {"no points", {}, 0, "bad gain line"},
        {"65536 points", RampOf(65536), 0, "bad gain line"},
        {"start beyond 32 bits", {{0, 0.0f}}, 0x100000000ull, "bad gain line"},
        {"NaN", {{0, 0.0f}, {1, nan}}, 0, "gain out of range"},
        {"infinite", {{0, inf}}, 0, "gain out of range"},
        {"below -144", {{0, std::nextafter(-144.0f, -200.0f)}}, 0, "gain out of range"},
        {"above 36", {{0, std::nextafter(36.0f, 40.0f)}}, 0, "gain out of range"},
        {"equal times", {{0, 0.0f}, {7, 1.0f}, {7, 2.0f}}, 0, "gain points must come in time order"},
        {"falling times", {{8, 0.0f}, {7, 1.0f}}, 0, "gain points must come in time order"},
    };
    for (const Case& c : cases) {
        Ptx::File session = parts;
        EXPECT_FALSE(Ptx::AddClipGain(session, 0, c.start, c.points, &report)) << c.name;
        EXPECT_EQ(session.error, c.error) << c.name;
        // The whole image is compared, so a refusal after a partial write would fail here.
        EXPECT_EQ(session.image, parts.image) << c.name;
    }
}

TEST_F(PtxClipGainTest, ASecondLineForOneClipIsRefused) {
    Ptx::File session = parts;
    ASSERT_TRUE(Ptx::AddClipGain(session, 1, 0, {{0, 0.0f}}, nullptr)) << session.error;
    // The reference is the session after the first line, since that line must survive the refused
    // second call.
    const Ptx::File once = session;
    EXPECT_FALSE(Ptx::AddClipGain(session, 1, 0, {{0, 0.0f}}, nullptr));
    EXPECT_EQ(session.error, "the clip already has gain, or its record is not as expected");
    EXPECT_EQ(session.image, once.image);
}

TEST_F(PtxClipGainTest, SessionsWithoutTheRecordsAreRefused) {
    // The number in each case is the clip passed to AddClipGain. Clips count from 0, so 2 is the
    // first index past the donor's two.
    const PtxTest::PartsVariantCase cases[] = {
        {"no table", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "gainTable"); }, 0, "no clip gain table"},
        {"count without lines", [](BuildSession& s) { Ptx::PutU32(PtxTest::SpecBlock(s.blocks, "gainTable")->data, 0, 1); },
         0, "clip gain table not as expected"},
        {"a line of another tag",
         [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "gainTable")->data;
             // Count 1, then a tag starting with 0x02 where a line has 0x01. The length is 0, so
             // the tag is wrong while the line stays inside the table.
             d = PtxTest::Bytes({1, 0, 0, 0, 0x02, 0x46, 0x01, 0x00, 0, 0, 0, 0});
         },
         0, "clip gain table not as expected"},
        {"a line past the end",
         [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "gainTable")->data;
             // The tag is right here, but the length claims one byte more than the table holds.
             d = PtxTest::Bytes({1, 0, 0, 0, 0x01, 0x46, 0x01, 0x00, 1, 0, 0, 0});
         },
         0, "clip gain table not as expected"},
        {"no clip list", [](BuildSession& s) { PtxTest::DropSpecBlock(s, "clipList"); }, 0, "no clip list"},
        {"no such clip", [](BuildSession&) {}, 2, "no such clip"},
        {"no name record", [](BuildSession& s) { PtxTest::SpecBlock(s.blocks, "clip1")->children.clear(); }, 0,
         "no such clip"},
        {"slot's u16 not 0", [](BuildSession& s) {
             std::vector<uint8_t>& d = PtxTest::SpecBlock(s.blocks, "clip1")->children.at(0).data;
             // This is the low byte of the u16 right after the slot. The slot itself is left
             // alone, so the refusal comes from the neighbouring field.
             d[d.size() - 18] = 1;
         },
         0, "the clip already has gain, or its record is not as expected"},
    };
    // The line passed in is valid, so a refusal can only come from the altered session or the clip
    // index.
    PtxTest::ExpectPartsVariantsRefused(
        cases, [](Ptx::File& f, uint32_t clip) { return Ptx::AddClipGain(f, clip, 0, {{0, 0.0f}}, nullptr); });
}

}  // namespace
